#pragma once

// Screen pictures (BGRA) as the planar 8-bit 4:2:0 Y'CbCr movie encoders
// take, in one pass over each source row. A 1080p screen recording converts
// 30 pictures a second; FFmpeg's scaler takes its general path for this
// pair of formats, several passes a row, about a fifth of the frame's time.

#include <cstdint>

#include "platform/media/Video.hpp"

namespace vd::media {

// The three planes of an 8-bit 4:2:0 picture: chroma at half the width and
// half the height.
struct Yuv420Planes {
    std::uint8_t* y = nullptr;
    int yStride = 0;
    std::uint8_t* u = nullptr;
    int uStride = 0;
    std::uint8_t* v = nullptr;
    int vStride = 0;
};

// IMAGE (width and height even, at least 2) into OUT, with the colours
// FFmpeg's scaler gives the same pair of formats (BT.601, limited range),
// each value within one step of its: luma from each pixel; chroma from each
// pair of pixels across, weighted 1-3-3-1 over four rows down (the rows
// beyond the picture's edge repeat its edge). Alpha is not read.
void bgraToYuv420(const BgraImage& image, const Yuv420Planes& out);

}  // namespace vd::media
