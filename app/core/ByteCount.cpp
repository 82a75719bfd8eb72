/*
 * Scales a count down by thousands to the largest fitting unit, then prints KB whole and larger
 * units with one decimal.
 */
#include "app/core/ByteCount.hpp"

#include <cmath>
#include <cstdio>

namespace vd::app {

std::string formatByteCount(std::int64_t bytes) {
    if (bytes <= 0) return "Zero KB";
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // The limit of 4 keeps unit inside the table; 1500000 takes two passes and ends as 1.5 with
    // "MB".
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f %s", std::round(value), units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

}  // namespace vd::app
