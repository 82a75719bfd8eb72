#pragma once

// Contrast between two opaque sRGB colours as the accessibility guidelines
// define it: (lighter luminance + 0.05) / (darker luminance + 0.05), from 1
// (the same) to 21 (black on white). Body text needs at least 4.5.

#include <cstdint>

namespace vd::test {

// The relative luminance of 0xRRGGBB (alpha ignored), 0…1.
double relativeLuminance(std::uint32_t rgb);
double contrastRatio(std::uint32_t rgbA, std::uint32_t rgbB);

}  // namespace vd::test
