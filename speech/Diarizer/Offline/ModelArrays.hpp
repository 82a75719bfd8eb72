#pragma once

// Small helpers of the offline stages around model arrays: reading an
// output as floats whatever its layout, and the standard-error profiling
// line of a stage.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MultiArray.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech::offline {

// Every element of ARRAY in row-major order, as 32-bit floats.
std::vector<float> readFloats(const vd::ml::MultiArray& array);

// Writes "[Profiling] " + LINE + "\n" to standard error in one write; a
// failed write is logged on LOGGER as a warning.
void emitProfileLog(std::string_view line, const AppLogger& logger);

// Milliseconds with the printf format FORMAT ("%.2f").
std::string formatMilliseconds(double seconds, const char* format);

}  // namespace vd::speech::offline
