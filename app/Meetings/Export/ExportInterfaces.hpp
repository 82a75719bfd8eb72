#pragma once

// What the rest of the program uses of the export room: a stored meeting as
// one playable composition (its tracks, clips and their turns), the
// composition's audio and picture renderers, and the poster frame of a
// screen recording. The export itself and its command-line mode are made
// over these by app/Wiring.cpp.

#include "app/Meetings/Export/CompositionRender.hpp"
#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "app/Meetings/Export/PosterFrame.hpp"
