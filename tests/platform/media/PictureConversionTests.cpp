// The screen pictures' conversion to 4:2:0 against FFmpeg's scaler, the
// conversion it stands in for: every value within one step, on noise, on
// gradients and on hard-edged stripes, at widths that leave the wide
// vector loop's remainder to the narrow one and the scalar one; and the
// colours of flat pictures.

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/media/PictureConversion.hpp"

namespace vd::media {
namespace {

// Holds the three planes of one 4:2:0 picture without row padding: u and v have half the width and
// half the height of y. The halves round down, so the sizes used here are all even. A 34 by 480
// picture has 16320 luma bytes and 4080 in each chroma plane.
struct Planes {
    Planes(int w, int h)
        : y(static_cast<std::size_t>(w) * h), u(static_cast<std::size_t>(w / 2) * (h / 2)), v(u.size()), width(w) {}
    // The order of declaration matters, since v is sized from u and members are initialised in
    // this order.
    std::vector<std::uint8_t> y, u, v;
    int width;
    // The view only borrows the vectors' memory, so it must not outlive this object.
    Yuv420Planes view() { return {y.data(), width, u.data(), width / 2, v.data(), width / 2}; }
};

// The largest difference of two planes.
int largest(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Both planes must have the same size, because only the length of a bounds the loop. The bytes
    // are promoted to int before the subtraction, so a negative difference doesn't wrap.
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

TEST(PictureConversionTest, MatchesFfmpegsScalerWithinOneStep) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const auto& [w, h] : {std::pair{1920, 1080}, {34, 480}, {642, 10}, {16, 16}, {1366, 768}, {1048, 20}}) {
        // Rows padded past the picture, with an alpha that must not count.
        const int stride = w * 4 + 12;
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(stride) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = bgra.data() + static_cast<std::size_t>(y) * stride + 4 * x;
                if (x < w / 3) {
                    p[0] = rng(), p[1] = rng(), p[2] = rng();
                } else if (x < 2 * w / 3) {
                    // Blue rises across the picture and green down it, while red wraps from 255 to
                    // 0 along diagonals.
                    p[0] = x * 255 / w, p[1] = y * 255 / h, p[2] = (x + y) & 255;
                } else {
                    // Cells 7 wide and 5 high have odd sides, so some edges cut through a 2 by 2
                    // chroma block: columns 6 and 7 share a chroma sample but lie in different
                    // cells.
                    const bool on = (x / 7 + y / 5) & 1;
                    p[0] = on ? 250 : 3, p[1] = on ? 10 : 240, p[2] = on ? 128 : 60;
                }
                p[3] = rng();
            }
        }
        Planes ours(w, h), theirs(w, h);
        bgraToYuv420({bgra.data(), w, h, stride}, ours.view());
        // Source and target sizes are equal, so the scaler changes only the pixel format and the
        // chroma resolution.
        SwsContext* scaler =
            sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        ASSERT_NE(scaler, nullptr);
        const std::uint8_t* source[4] = {bgra.data(), nullptr, nullptr, nullptr};
        const int sourceStrides[4] = {stride, 0, 0, 0};
        std::uint8_t* target[4] = {theirs.y.data(), theirs.u.data(), theirs.v.data(), nullptr};
        const int targetStrides[4] = {w, w / 2, w / 2, 0};
        sws_scale(scaler, source, sourceStrides, 0, h, target, targetStrides);
        sws_freeContext(scaler);
        EXPECT_LE(largest(ours.y, theirs.y), 1) << w << "x" << h;
        EXPECT_LE(largest(ours.u, theirs.u), 1) << w << "x" << h;
        EXPECT_LE(largest(ours.v, theirs.v), 1) << w << "x" << h;
    }
}

// Expects exact values, as a flat picture has no edges to average. Black and white map to luma 16
// and 235, and greys keep both chroma planes at 128. Mid grey gives 16 + 219 * 128 / 255 = 125.9,
// rounded to 126.
TEST(PictureConversionTest, FlatColoursTakeTheirStudioValues) {
    struct Case {
        std::uint8_t r, g, b;
        int y, u, v;
    };
    for (const Case& c :
         {Case{0, 0, 0, 16, 128, 128}, Case{255, 255, 255, 235, 128, 128}, Case{128, 128, 128, 126, 128, 128},
          Case{255, 0, 0, 81, 90, 240}, Case{0, 255, 0, 145, 54, 34}, Case{0, 0, 255, 41, 240, 110}}) {
        const int w = 24, h = 6;
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
        // Bytes go in as blue, green, red; alpha stays 0 and must not darken the result.
        for (std::size_t i = 0; i < bgra.size(); i += 4) bgra[i] = c.b, bgra[i + 1] = c.g, bgra[i + 2] = c.r;
        Planes out(w, h);
        bgraToYuv420({bgra.data(), w, h, w * 4}, out.view());
        for (const std::uint8_t value : out.y) ASSERT_EQ(value, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        for (const std::uint8_t value : out.u) ASSERT_EQ(value, c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        for (const std::uint8_t value : out.v) ASSERT_EQ(value, c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

}  // namespace
}  // namespace vd::media
