/*
 * Feeds a steady tone through the tempo filter and checks that the output gets shorter while its
 * pitch stays, then that a reset empties the filter and changes its tempo.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/media/Tempo.hpp"
#include "tests/support/ToneFiles.hpp"

namespace vd::media {
namespace {

constexpr int kRate = 48000;

// Two seconds of a 440 Hz stereo tone through the filter in small pieces,
// as a player feeds it.
std::vector<float> sped(TempoFilter& filter) {
    std::vector<float> in(2 * 512), out;
    std::vector<float> piece(2 * 4096);
    // The division rounds down to 187 blocks, or 95744 frames, slightly under two seconds.
    for (int block = 0; block < 2 * kRate / 512; ++block) {
        for (int i = 0; i < 512; ++i) {
            // The phase counts frames across blocks, so the tone has no jumps at block borders.
            const float v = 0.3f * std::sin(2 * M_PI * 440 * (block * 512 + i) / kRate);
            in[2 * i] = in[2 * i + 1] = v;
        }
        filter.push(in.data(), 512);
        // Drains until pull returns 0; it counts frames, hence two floats for each. Whatever the
        // filter still holds after the last push is left out.
        while (const std::size_t n = filter.pull(piece.data(), 4096))
            out.insert(out.end(), piece.begin(), piece.begin() + 2 * n);
    }
    return out;
}

TEST(TempoTest, ShortensByTheTempoAndKeepsThePitch) {
    for (const double tempo : {1.25, 1.5, 2.0}) {
        const auto filter = TempoFilter::create(kRate, 2, tempo);
        const auto out = sped(*filter);
        const double seconds = static_cast<double>(out.size()) / 2 / kRate;
        EXPECT_NEAR(seconds, 2 / tempo, 0.15) << tempo;
        // Skips the first 0.2 s, 9600 stereo frames, before measuring.
        EXPECT_NEAR(vd::test::toneFrequency(out.data() + kRate / 5 * 2, kRate / 2, kRate, 2), 440, 5) << tempo;
    }
}

TEST(TempoTest, ResetDropsWhatWasHeldAndTakesTheNewTempo) {
    const auto filter = TempoFilter::create(kRate, 2, 1.5);
    std::vector<float> in(2 * kRate / 2, 0.1f), out(2 * kRate);
    // Half a second goes in and none is pulled before the reset, so any output afterwards would be
    // old sound.
    filter->push(in.data(), kRate / 2);
    filter->reset(2.0);
    EXPECT_EQ(filter->tempo(), 2.0);
    EXPECT_EQ(filter->pull(out.data(), kRate), 0u);
    EXPECT_THROW(filter->reset(0.1), std::invalid_argument);
}

}  // namespace
}  // namespace vd::media
