/*
 * Turns packed colours into luminances, luminances into a ratio, and a set of pixels into the
 * strongest ratio against its commonest colour.
 */
#include "tests/support/Contrast.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vd::test {
namespace {

// Only the low byte counts, so callers shift without masking. 0x80 gives 128/255 = 0.502, which
// becomes about 0.216.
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

// Equal counts go to the smaller colour value, so the hash map's order cannot change the result.
// Six white, two black and one 0x808080 pixel give 21, from black on white.
double drawnContrast(const std::vector<std::uint32_t>& pixels) {
    std::unordered_map<std::uint32_t, int> counts;
    for (const std::uint32_t pixel : pixels) ++counts[pixel & 0xFFFFFFu];
    std::uint32_t background = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most || (count == most && colour < background)) most = count, background = colour;
    double best = 1;
    for (const auto& [colour, count] : counts) best = std::max(best, contrastRatio(colour, background));
    return best;
}

}  // namespace vd::test
