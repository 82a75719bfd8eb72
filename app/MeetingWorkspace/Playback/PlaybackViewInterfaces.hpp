#pragma once

// The playback widgets other rooms embed: the surface that shows a
// player's pictures, a transcript block that reads along (and its text
// view, which the transcript's rows hand their words to), and the pieces
// of the meeting page: live lanes, the timeline card, the screen clips'
// panel and the screen-recording sheet.

#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingLiveLanes.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingTimelineCard.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingVideoView.hpp"
#include "app/MeetingWorkspace/Playback/view/ReadAlongText.hpp"
#include "app/MeetingWorkspace/Playback/view/ScreenRecordingSheet.hpp"
#include "app/MeetingWorkspace/Playback/view/TranscriptTextView.hpp"
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"
