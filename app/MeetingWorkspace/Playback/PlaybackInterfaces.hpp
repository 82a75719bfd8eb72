#pragma once

// What the rest of the program uses of playback: the shared player with its
// clock, the speaker colours, and the sheet that plays a whole screen
// recording.

#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"
#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/ScreenRecordingPlayback.hpp"
#include "app/MeetingWorkspace/Playback/VideoFrameSource.hpp"
