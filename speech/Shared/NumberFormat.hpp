#pragma once

#include <string>

namespace vd::speech {

// A double as log messages print it: the shortest decimal that reads back
// to the same value, whole numbers with a trailing ".0" (3.0, 16000.0,
// 0.3333333333333333, 1e-05, inf, nan).
std::string formatDouble(double value);

}  // namespace vd::speech
