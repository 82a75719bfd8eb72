#pragma once

// Contrast between two opaque sRGB colours as the accessibility guidelines
// define it: (lighter luminance + 0.05) / (darker luminance + 0.05), from 1
// (the same) to 21 (black on white). Body text needs at least 4.5.

#include <cstdint>
#include <vector>

namespace vd::test {

// The relative luminance of 0xRRGGBB (alpha ignored), 0…1.
double relativeLuminance(std::uint32_t rgb);
double contrastRatio(std::uint32_t rgbA, std::uint32_t rgbB);

// The contrast of text as drawn, from the 0xRRGGBB pixels of the area it
// is drawn in: the most frequent colour is what it is drawn on, the pixel
// that differs most from it is the text's own colour (antialiased edges
// only come closer to the background). 1 for an empty area.
double drawnContrast(const std::vector<std::uint32_t>& pixels);

}  // namespace vd::test
