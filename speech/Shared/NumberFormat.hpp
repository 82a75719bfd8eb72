#pragma once

#include <string>

namespace vd::speech {

// A double as log messages print it: the shortest decimal that reads back
// to the same value, whole numbers with a trailing ".0" (3.0, 16000.0,
// 0.3333333333333333, 1e-05, inf, nan).
std::string formatDouble(double value);

// VALUE with DECIMALS digits after the point, as printf's "%.Nf" writes it
// in the C locale (2.40, 9.8), whatever the process's locale.
std::string formatFixed(double value, int decimals);

}  // namespace vd::speech
