#pragma once

// The playback widgets other rooms embed: the surface that shows a
// player's pictures.

#include "app/MeetingWorkspace/Playback/PlaybackInterfaces.hpp"
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"
