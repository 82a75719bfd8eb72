#pragma once

// Numbers written as files, logs and services read them. printf writes
// its decimal point in the C library's numeric locale, which the Qt
// application sets from the user's: under de_DE "%.2f" gives "0,50".

#include <string>

namespace vd::text {

// PATTERN filled as printf fills it in the C locale ("%.2f" of 0.5 is
// "0.50" whatever the process's locale); any length.
[[gnu::format(printf, 1, 2)]] std::string formatC(const char* pattern, ...);

}  // namespace vd::text
