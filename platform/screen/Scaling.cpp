/*
 * Shrinks a picture with a box filter until it fits the given bounds, keeping its proportions and
 * never enlarging it.
 */
#include <algorithm>
#include <cmath>

#include "platform/screen/Screen.hpp"

namespace vd::screen {

Image scaledToFit(const Image& image, int width, int height) {
    if (image.width < 1 || image.height < 1 || width < 1 || height < 1) return image;
    // The tighter side decides: 400×200 into 100×100 gives min(0.25, 0.5, 1) = 0.25, hence 100×50.
    // The 1.0 stops enlargement.
    const double scale = std::min({static_cast<double>(width) / image.width,
                                   static_cast<double>(height) / image.height, 1.0});
    Image out;
    out.width = std::max(1, static_cast<int>(image.width * scale));
    // A thin picture keeps at least one row: 1000×2 into 100×100 would come to 0.2 rows, cut to 0.
    out.height = std::max(1, static_cast<int>(image.height * scale));
    if (out.width == image.width && out.height == image.height) return image;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    // Each output pixel averages the source pixels it covers.
    for (int oy = 0; oy < out.height; ++oy) {
        const int y0 = oy * image.height / out.height;
        const int y1 = std::max(y0 + 1, (oy + 1) * image.height / out.height);
        for (int ox = 0; ox < out.width; ++ox) {
            const int x0 = ox * image.width / out.width;
            // Neighbouring spans share their edge, so each source column counts once: 5 columns
            // into 2 give 0–2 and 2–5, ends excluded.
            const int x1 = std::max(x0 + 1, (ox + 1) * image.width / out.width);
            unsigned sum[4] = {0, 0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* row = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x0) * 4;
                for (int x = x0; x < x1; ++x, row += 4) {
                    for (int k = 0; k < 4; ++k) sum[k] += row[k];
                }
            }
            const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            std::uint8_t* p = out.pixels.data() + (static_cast<std::size_t>(oy) * out.width + ox) * 4;
            for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(sum[k] / count);
        }
    }
    return out;
}

}  // namespace vd::screen
