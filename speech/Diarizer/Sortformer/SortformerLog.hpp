#pragma once

// Numbers in the Sortformer diarizers' log lines.

#include <cstdio>
#include <string>

namespace vd::speech::sortformer {

// VALUE with DECIMALS digits after the point ("1.27").
inline std::string fixedDecimals(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace vd::speech::sortformer
