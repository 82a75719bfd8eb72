#include "tests/support/Contrast.hpp"

#include <algorithm>
#include <cmath>

namespace vd::test {
namespace {

double linear(std::uint32_t channel) {
    const double c = static_cast<double>(channel & 0xFFu) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double relativeLuminance(std::uint32_t rgb) {
    return 0.2126 * linear(rgb >> 16) + 0.7152 * linear(rgb >> 8) + 0.0722 * linear(rgb);
}

double contrastRatio(std::uint32_t rgbA, std::uint32_t rgbB) {
    const double a = relativeLuminance(rgbA);
    const double b = relativeLuminance(rgbB);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace vd::test
