#pragma once

// What the rest of the program uses of playback: the shared player with its
// clock, and the speaker colours.

#include "app/MeetingWorkspace/Playback/MeetingTimeline.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/VideoFrameSource.hpp"
