#pragma once

// PNG encoding of 8-bit RGB or RGBA pixels, compressed in horizontal strips
// on the shared executor. Each strip is a stretch of one deflate stream
// ending at a full flush, so the file is one ordinary zlib stream that any
// PNG reader takes; a 5K screenshot encodes several times faster than with
// one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vd::image {

struct PngPixels {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerLine = 0;  // at least width × channels
    int channels = 4;              // 3: RGB, 4: RGBA (straight alpha)
};

struct PngOptions {
    // zlib's level (1 fastest … 9 smallest).
    int level = 1;
    // Pixels per metre for the pHYs chunk; 0 writes none.
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
    // Marks the pixels as sRGB (the sRGB chunk).
    bool srgb = true;
    // Most strips compressed at once; 0: one per core.
    std::size_t maxParallel = 0;
};

// The PNG file's bytes; nothing for empty or inconsistent pixels.
std::optional<std::string> encodePng(const PngPixels& pixels, const PngOptions& options = {});

}  // namespace vd::image
