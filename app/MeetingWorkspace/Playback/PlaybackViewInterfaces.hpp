#pragma once

// The playback widgets other rooms embed: the surface that shows a
// player's pictures, and a transcript block that reads along.

#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/view/ReadAlongText.hpp"
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"
