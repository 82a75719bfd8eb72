/*
 * Checks the log-mel spectrogram against a slow reference in double precision, then against frame
 * counts and values worked out by hand. The reference applies pre-emphasis, cuts windowed frames,
 * takes a plain DFT of each and sums the power under triangular mel bands before the logarithm. A
 * parameterised test runs both on the same signal for several configurations. The remaining tests
 * cover the output layouts, short and empty input, padding, the window and filterbank, rejected
 * settings and the independence of one call from the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <vector>

#include "speech/Shared/AudioMelSpectrogram.hpp"

namespace vd::speech {
namespace {

using Mode = AudioMelSpectrogram::LogFloorMode;
using Padding = AudioMelSpectrogram::PaddingMode;

using Config = AudioMelSpectrogram::Config;

AudioMelSpectrogram make(const Config& c) { return AudioMelSpectrogram(c); }

// A deterministic test signal: two tones and some noise.
std::vector<float> testSignal(std::size_t n, double rate) {
    std::vector<float> x(n);
    // The seed is fixed and unsigned arithmetic wraps by definition, so the noise is the same on
    // each run.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits of the state are scaled to the range from 0 up to 1, so the noise
        // stays within 0.025 of zero.
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                  0.2 * std::sin(2 * std::numbers::pi * 2500 * t) + noise);
    }
    return x;
}

// The straightforward computation in double precision: Slaney mel scale with
// area normalisation, a centred Hann window and a naive DFT per frame.
double hzToMel(double f) { return f >= 1000 ? 15.0 + std::log(f / 1000) / (std::log(6.4) / 27) : f * 3 / 200; }
// Inverse of hzToMel. Both scales are linear up to 1000 Hz, which is 15 mel, and logarithmic
// above, and the branches meet there. For example 6400 Hz is 15 + 27 = 42 mel, and 42 mel gives
// 6400 Hz again.
double melToHz(double m) { return m >= 15.0 ? 1000 * std::exp((m - 15.0) * std::log(6.4) / 27) : m * 200 / 3; }

std::vector<std::vector<double>> referenceFilterbank(const Config& c) {
    const int bins = c.nFFT / 2 + 1;
    const double melMax = hzToMel(c.sampleRate / 2.0);
    std::vector<double> hz(static_cast<std::size_t>(c.nMels + 2));
    // The nMels + 2 edges are evenly spaced in mel. Band m rises from edge m to edge m + 1 and
    // falls to edge m + 2, so neighbouring bands overlap.
    for (int i = 0; i < c.nMels + 2; ++i) hz[static_cast<std::size_t>(i)] = melToHz(melMax * i / (c.nMels + 1));
    std::vector<std::vector<double>> bank(static_cast<std::size_t>(c.nMels),
                                          std::vector<double>(static_cast<std::size_t>(bins)));
    for (int m = 0; m < c.nMels; ++m) {
        const double l = hz[static_cast<std::size_t>(m)], ce = hz[static_cast<std::size_t>(m + 1)],
                     r = hz[static_cast<std::size_t>(m + 2)];
        for (int k = 0; k < bins; ++k) {
            // Centre frequency of bin k; at 16 kHz with nFFT 512 the bins are 31.25 Hz apart.
            const double f = static_cast<double>(c.sampleRate) * k / c.nFFT;
            double w = 0;
            if (f >= l && f < ce) w = (f - l) / (ce - l);
            else if (f >= ce && f <= r) w = (r - f) / (r - ce);
            // The factor gives each triangle an area of 1: a band 100 Hz wide peaks at 0.02. Wider
            // bands therefore have lower peaks.
            bank[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] = w * 2 / (r - l);
        }
    }
    return bank;
}

// Frame-major log-mel of `x` as the reference computes it.
std::vector<double> referenceMel(const Config& c, const std::vector<float>& x, double last, bool centre,
                                 std::optional<int> expected, int* frameCount) {
    const int pad = centre ? c.nFFT / 2 : 0;
    const int length = static_cast<int>(x.size());
    std::vector<double> y(static_cast<std::size_t>(length + 2 * pad), 0.0);
    for (int i = 0; i < length; ++i) {
        // Pre-emphasis needs the sample before each one. For the first, that is the value handed
        // in by the caller, so a signal cut into pieces can be continued.
        const double previous = i == 0 ? last : x[static_cast<std::size_t>(i - 1)];
        y[static_cast<std::size_t>(pad + i)] = x[static_cast<std::size_t>(i)] - c.preemph * previous;
    }
    // Integer division truncates toward zero, so audio slightly shorter than nFFT still makes one
    // frame. With no audio, (0 - 512) / 160 + 1 is -2, which the maximum turns into 0.
    int frames =
        centre ? (length + 2 * pad - c.winLength) / c.hopLength + 1 : std::max((length - c.nFFT) / c.hopLength + 1, 0);
    // An expected count replaces the computed one, even if frames then reach past the audio.
    if (expected) frames = *expected;
    *frameCount = frames;
    // A periodic window leaves out the closing zero that a symmetric one has as its last value.
    const double denominator = c.windowPeriodic ? c.winLength : c.winLength - 1;
    const auto bank = referenceFilterbank(c);
    const int bins = c.nFFT / 2 + 1;
    // The window is centred in the frame: 400 samples in 512 leave 56 zeros on each side.
    const int offset = (c.nFFT - c.winLength) / 2;
    std::vector<double> out;
    for (int t = 0; t < frames; ++t) {
        std::vector<double> frame(static_cast<std::size_t>(c.nFFT), 0.0);
        for (int j = 0; j < c.winLength; ++j) {
            const int s = t * c.hopLength + offset + j;
            // Samples past the end stay zero, so a frame wholly past it has no power and gives the
            // log of the floor.
            if (s < static_cast<int>(y.size())) {
                frame[static_cast<std::size_t>(offset + j)] =
                    y[static_cast<std::size_t>(s)] * 0.5 * (1 - std::cos(2 * std::numbers::pi * j / denominator));
            }
        }
        std::vector<double> power(static_cast<std::size_t>(bins));
        for (int k = 0; k < bins; ++k) {
            std::complex<double> sum = 0;
            for (int n = 0; n < c.nFFT; ++n)
                sum += frame[static_cast<std::size_t>(n)] * std::polar(1.0, -2 * std::numbers::pi * k * n / c.nFFT);
            // std::norm is the squared magnitude, so this is power and needs no square root.
            power[static_cast<std::size_t>(k)] = std::norm(sum);
        }
        for (int m = 0; m < c.nMels; ++m) {
            double v = 0;
            for (int k = 0; k < bins; ++k)
                v +=
                    bank[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] * power[static_cast<std::size_t>(k)];
            // Additive mode shifts each value by the floor, while clamped mode changes only values
            // below it.
            out.push_back(c.logFloorMode == Mode::additive ? std::log(v + c.logFloor)
                                                           : std::log(std::max(v, static_cast<double>(c.logFloor))));
        }
    }
    return out;
}

// One configuration for the comparison. The name appears in the failure message, and the optional
// count is passed on as the expected number of frames.
struct Variant {
    const char* name;
    Config config;
    bool centre;
    std::optional<int> expected;
};

class MelAgainstReference : public ::testing::TestWithParam<Variant> {};

TEST_P(MelAgainstReference, MatchesTheStraightforwardComputation) {
    const Variant& v = GetParam();
    const auto x = testSignal(2400, v.config.sampleRate);
    // A nonzero previous sample makes an error in the pre-emphasis of the very first sample
    // visible.
    const float last = 0.3f;
    auto mel = make(v.config);
    const auto result = mel.computeFlatTransposed(x, last, v.centre ? Padding::center : Padding::prePadded, v.expected);
    int frames = 0;
    const auto reference = referenceMel(v.config, x, last, v.centre, v.expected, &frames);
    ASSERT_EQ(result.melLength, frames);
    // melLength counts the real frames, while numFrames may be larger after rounding up to padTo.
    // The array is sized by numFrames, and any extra frames must hold plain zeros, not the log of
    // the floor.
    ASSERT_GE(result.numFrames, frames);
    ASSERT_EQ(result.mel.size(), static_cast<std::size_t>(result.numFrames * v.config.nMels));
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) worst = std::max(worst, std::fabs(result.mel[i] - reference[i]));
    // The difference is between logarithms, so 2e-3 allows about 0.2 percent in power.
    EXPECT_LT(worst, 2e-3) << v.name;
    for (std::size_t i = reference.size(); i < result.mel.size(); ++i)
        ASSERT_EQ(result.mel[i], 0.0f) << "padding frame";
}

// The tests are named by index, because gtest accepts only letters, digits and underscores and the
// descriptive names have spaces and commas. In the last variant 2400 samples give 12 frames by
// themselves; asking for 16 makes the last one start at sample 2400, where the audio has ended.
INSTANTIATE_TEST_SUITE_P(
    Variants, MelAgainstReference,
    ::testing::Values(
        Variant{"common", Config{}, true, std::nullopt},
        Variant{"80 bands, nFFT 400, periodic, clamped, no pre-emphasis, padTo 8",
                Config{.nMels = 80,
                       .nFFT = 400,
                       .preemph = 0.0f,
                       .padTo = 8,
                       .logFloor = 1e-10f,
                       .logFloorMode = Mode::clamped,
                       .windowPeriodic = true},
                true, std::nullopt},
        Variant{
            "short window in a long frame at 8 kHz",
            Config{.sampleRate = 8000, .nMels = 40, .nFFT = 256, .hopLength = 80, .winLength = 200, .logFloor = 1e-6f},
            true, std::nullopt},
        Variant{"pre-padded with an expected frame count beyond the audio", Config{}, false, 16}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(AudioMelSpectrogram, BandMajorLayoutIsTheTransposeOfFrameMajor) {
    AudioMelSpectrogram mel;
    const auto x = testSignal(3200, 16000);
    const auto a = mel.computeFlatTransposed(x, 0.1f);
    const auto b = mel.computeFlat(x, 0.1f);
    ASSERT_EQ(a.numFrames, b.numFrames);
    ASSERT_EQ(a.melLength, b.melLength);
    for (int t = 0; t < a.numFrames; ++t) {
        for (int m = 0; m < 128; ++m) {
            // The stride of the band-major layout is numFrames. With 21 frames, band 2 of frame 1
            // is at 1 * 128 + 2 = 130 in one array and at 2 * 21 + 1 = 43 in the other.
            ASSERT_EQ(a.mel[static_cast<std::size_t>(t * 128 + m)],
                      b.mel[static_cast<std::size_t>(m * b.numFrames + t)]);
        }
    }
}

TEST(AudioMelSpectrogram, SimpleFormWindowsFromTheFrameStartWithoutPreEmphasis) {
    Config c;
    c.preemph = 0;
    c.winLength = 400;
    auto mel = make(c);
    const auto x = testSignal(1200, 16000);
    const auto result = mel.compute(x);
    const int frames = (1200 - 400) / 160 + 1;
    ASSERT_EQ(result.melLength, frames);
    // The nested result has a single outer entry, then one row per band, each with one value per
    // frame.
    ASSERT_EQ(result.mel.size(), 1u);
    ASSERT_EQ(result.mel[0].size(), 128u);
    ASSERT_EQ(result.mel[0][0].size(), static_cast<std::size_t>(frames));

    // Reference frame t: x[t*hop ... t*hop+400) windowed, zeros after.
    const auto bank = referenceFilterbank(c);
    for (int t = 0; t < frames; ++t) {
        std::vector<std::complex<double>> bins(257);
        for (int k = 0; k < 257; ++k) {
            std::complex<double> sum = 0;
            for (int j = 0; j < 400; ++j) {
                // The window is symmetric, hence 399, and starts at the first sample of the frame.
                // referenceMel would skip 56 samples first, so it cannot serve as the reference
                // here.
                const double w = 0.5 * (1 - std::cos(2 * std::numbers::pi * j / 399.0));
                sum +=
                    x[static_cast<std::size_t>(t * 160 + j)] * w * std::polar(1.0, -2 * std::numbers::pi * k * j / 512);
            }
            bins[static_cast<std::size_t>(k)] = sum;
        }
        for (int m = 0; m < 128; m += 17) {
            double v = 0;
            for (int k = 0; k < 257; ++k)
                v += bank[static_cast<std::size_t>(m)][static_cast<std::size_t>(k)] *
                     std::norm(bins[static_cast<std::size_t>(k)]);
            EXPECT_NEAR(result.mel[0][static_cast<std::size_t>(m)][static_cast<std::size_t>(t)],
                        std::log(v + c.logFloor), 2e-3);
        }
    }
    EXPECT_EQ(mel.compute(std::vector<float>(300, 0.0f)).melLength, 1);  // (300 - 400) / 160 truncates to 0
    // (100 - 400) / 160 truncates to -1, which leaves no frame. Empty input falls below zero and
    // also gives an empty result.
    EXPECT_TRUE(mel.compute(std::vector<float>(100, 0.0f)).mel.empty());
    EXPECT_TRUE(mel.compute(std::vector<float>()).mel.empty());
}

TEST(AudioMelSpectrogram, FrameCountsAndPadding) {
    AudioMelSpectrogram common;
    const std::vector<float> second(16000, 0.01f);
    auto r = common.computeFlatTransposed(second);
    // Half of nFFT is added at each end: (16000 + 512 - 400) / 160 + 1 = 101.
    EXPECT_EQ(r.melLength, 101);
    EXPECT_EQ(r.numFrames, 101);
    EXPECT_EQ(r.mel.size(), 101u * 128u);

    Config padded;
    padded.padTo = 16;
    auto mel16 = make(padded);
    r = mel16.computeFlatTransposed(second);
    EXPECT_EQ(r.melLength, 101);
    // 101 is rounded up to 112, the next multiple of 16. melLength stays at 101, so the 11 added
    // frames can be told from real ones.
    EXPECT_EQ(r.numFrames, 112);
    for (std::size_t i = 101u * 128u; i < r.mel.size(); ++i) ASSERT_EQ(r.mel[i], 0.0f);

    r = common.computeFlatTransposed(std::vector<float>(500, 0.1f), 0, Padding::prePadded);
    EXPECT_EQ(r.melLength, 1);
    r = common.computeFlatTransposed(std::vector<float>(), 0, Padding::prePadded);
    EXPECT_EQ(r.melLength, 0);
    // Without any audio there is still one frame of zeros, so a caller must go by melLength to see
    // that nothing was computed.
    EXPECT_EQ(r.numFrames, 1);
    EXPECT_EQ(r.mel, std::vector<float>(128, 0.0f));

    // The fifth frame starts past the end of the padded signal: all floor.
    r = common.computeFlatTransposed(std::vector<float>(160, 0.2f), 0, Padding::center, 5);
    // The padded signal has 160 + 512 = 672 samples, and the window of frame 4 begins at 4 * 160 +
    // 56 = 696.
    EXPECT_EQ(r.melLength, 5);
    for (int m = 0; m < 128; ++m) EXPECT_NEAR(r.mel[static_cast<std::size_t>(4 * 128 + m)], -16.635532f, 1e-5f);
}

TEST(AudioMelSpectrogram, SilenceGivesTheLogOfTheFloor) {
    const std::vector<float> zeros(4000, 0.0f);
    AudioMelSpectrogram additive;
    // With zero power the additive form reduces to the log of the floor itself, so each band of
    // each frame has this same value.
    for (float v : additive.computeFlatTransposed(zeros).mel) ASSERT_NEAR(v, -16.635532f, 1e-5f);
    Config c;
    c.logFloorMode = Mode::clamped;
    c.logFloor = 1e-10f;
    auto clamped = make(c);
    // The clamped form raises zero to the floor, and the natural log of 1e-10 is -23.02585.
    for (float v : clamped.computeFlatTransposed(zeros).mel) ASSERT_NEAR(v, -23.02585f, 1e-4f);
}

TEST(AudioMelSpectrogram, HannWindows) {
    const auto symmetric = AudioMelSpectrogram::createHannWindow(400, false);
    ASSERT_EQ(symmetric.size(), 400u);
    EXPECT_NEAR(symmetric.front(), 0.0f, 1e-7f);
    EXPECT_NEAR(symmetric.back(), 0.0f, 1e-6f);
    for (std::size_t i = 0; i < 200; ++i) ASSERT_NEAR(symmetric[i], symmetric[399 - i], 1e-5f);
    // The values are 0.5 * (1 - cos(2 * pi * j / 4)), so 0, 0.5, 1, 0.5. A symmetric window of 4
    // would end in 0.
    const auto periodic = AudioMelSpectrogram::createHannWindow(4, true);
    ASSERT_EQ(periodic.size(), 4u);
    EXPECT_NEAR(periodic[0], 0.0f, 1e-6f);
    EXPECT_NEAR(periodic[1], 0.5f, 1e-6f);
    EXPECT_NEAR(periodic[2], 1.0f, 1e-6f);
    EXPECT_NEAR(periodic[3], 0.5f, 1e-6f);
    EXPECT_TRUE(AudioMelSpectrogram::createHannWindow(0, false).empty());
}

TEST(AudioMelSpectrogram, FilterbankRowsAreTrianglesWideningWithFrequency) {
    AudioMelSpectrogram mel;
    const auto& bank = mel.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    const auto reference = referenceFilterbank(Config{});
    std::vector<std::size_t> widths(bank.size());
    std::vector<float> peaks(bank.size());
    for (std::size_t m = 0; m < bank.size(); ++m) {
        ASSERT_EQ(bank[m].size(), 257u);
        for (std::size_t k = 0; k < 257; ++k) {
            // The tolerance has an absolute part for weights at or near zero and a relative part
            // for the larger ones.
            ASSERT_NEAR(bank[m][k], reference[m][k], 1e-5 + 1e-4 * reference[m][k]) << m << "," << k;
            if (reference[m][k] == 0.0) {
                ASSERT_LT(std::fabs(bank[m][k]), 1e-6f);
            }
            if (bank[m][k] > 0) ++widths[m];
            peaks[m] = std::max(peaks[m], bank[m][k]);
        }
    }
    // Widths are counted in whole bins, so narrow low bands may tie although their edges differ in
    // Hz. Higher up the bands grow by enough bins for a strict comparison.
    EXPECT_LE(widths[20], widths[64]);
    EXPECT_LT(widths[64], widths[100]);
    EXPECT_LT(widths[100], widths[127]);
    EXPECT_GT(peaks[64], peaks[100]);
    EXPECT_GT(peaks[100], peaks[127]);
}

TEST(AudioMelSpectrogram, SuppliedWindowAndFilterbankAreUsedAndChecked) {
    std::vector<float> window(400, 1.0f);
    // The supplied filterbank is one flat array, row after row, with 257 weights per band. The
    // weight for band 3 and bin 256 is its very last element.
    std::vector<float> bank(4 * 257, 0.0f);
    bank[0 * 257 + 10] = 1.0f;  // band 0 reads bin 10 alone
    bank[3 * 257 + 256] = 2.0f;
    const AudioMelSpectrogram::Config small{.nMels = 4, .preemph = 0.0f, .logFloor = 1e-8f};
    // Leaving an argument empty keeps the built-in window or filterbank, so each one can be tested
    // alone.
    auto with = [&](std::optional<std::vector<float>> w, std::optional<std::vector<float>> b) {
        AudioMelSpectrogram::Config config = small;
        config.window = std::move(w);
        config.filterbank = std::move(b);
        return config;
    };
    AudioMelSpectrogram mel(with(window, bank));
    EXPECT_EQ(mel.getHannWindow(), window);
    ASSERT_EQ(mel.getFilterbank().size(), 4u);
    EXPECT_EQ(mel.getFilterbank()[3][256], 2.0f);

    // A 500 Hz tone lands in bin 16, not in bin 10: band 0 stays near the floor.
    std::vector<float> tone(1600);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 500 * i / 16000.0));
    const auto r = mel.computeFlatTransposed(tone);
    // Index 4 * 4 + 1 is frame 4, band 1. Its value is the log of the 1e-8 floor, about -18.4.
    EXPECT_LT(r.mel[4 * 4 + 1], -15.0f);  // band 1 has no weights at all

    // The window must have winLength entries and the filterbank nMels * (nFFT / 2 + 1), so 399 and
    // 4 * 256 do not fit. An nFFT of 256 cannot hold a window of 400, and a hop of 0 would divide
    // by zero in the frame count.
    EXPECT_THROW(AudioMelSpectrogram(with(std::vector<float>(399, 1.0f), std::nullopt)), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram(with(std::nullopt, std::vector<float>(4 * 256, 0.0f))), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram({.nFFT = 256}), std::invalid_argument);
    EXPECT_THROW(AudioMelSpectrogram({.hopLength = 0}), std::invalid_argument);
}

TEST(AudioMelSpectrogram, ResultsDoNotDependOnEarlierCalls) {
    AudioMelSpectrogram mel;
    const auto x = testSignal(2000, 16000);
    const auto first = mel.computeFlatTransposed(x, 0.2f);
    // The calls in between use a longer signal, more frames, another previous sample and the other
    // method. Anything they left in a reused work buffer would break the exact equality below.
    mel.computeFlatTransposed(testSignal(7000, 16000), 0.5f, Padding::center, 80);
    mel.compute(testSignal(900, 16000));
    EXPECT_EQ(mel.computeFlatTransposed(x, 0.2f).mel, first.mel);
}

}  // namespace
}  // namespace vd::speech
