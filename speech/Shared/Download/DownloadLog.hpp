#pragma once

// The one log of the download and cache code (category "DownloadUtils").

#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

const AppLogger& downloadLogger();

}  // namespace vd::speech
