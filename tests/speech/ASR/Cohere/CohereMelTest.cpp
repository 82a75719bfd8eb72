// The Cohere mel front end: its filter bank (the package's one Slaney
// function), frames, normalisation and padding, against references written
// from the front end's equations, and against torchaudio and numpy.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "speech/ASR/Cohere/CohereAsrConfig.hpp"
#include "speech/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "tests/speech/ASR/Cohere/CohereTestModels.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using Config = CohereMelSpectrogram::Config;
using vd::speech::test::testAudio;
using vd::speech::test::testAudioSamples;

// The filter bank exactly as the Cohere front end defines it, step by step
// in single precision.
std::vector<std::vector<float>> cohereBankByItsFormulas(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
    // Linear below 1 kHz and logarithmic above. The two branches meet at mel 15: 500 Hz gives 7.5,
    // 1000 Hz gives 15 and 2000 Hz about 25.08.
    const auto toMel = [](float hz) {
        return hz < 1000.0f ? hz / 66.666664f : 15.0f + std::log(hz / 1000.0f) / 0.06875177f;
    };
    // Inverse of toMel, so it must switch branches at mel 15, the image of 1000 Hz.
    const auto toHz = [](float mel) {
        return mel < 15.0f ? mel * 66.666664f : 1000.0f * std::exp((mel - 15.0f) * 0.06875177f);
    };
    const int bins = nFFT / 2 + 1;
    std::vector<float> f(static_cast<std::size_t>(bins));
    // The product comes before the division. The bank is later compared bit for bit, so the order
    // of the float operations is part of the definition. At 16 kHz and 512 points, bin 1 lies at
    // 31.25 Hz.
    for (int k = 0; k < bins; ++k)
        f[k] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    const float low = toMel(fMin), high = toMel(fMax);
    // nMels triangles need nMels + 2 edges, which are nMels + 1 equal steps in mel: 128 bands use
    // 130 edges and 129 steps.
    const float step = (high - low) / static_cast<float>(nMels + 1);
    std::vector<float> h(static_cast<std::size_t>(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i) h[i] = toHz(low + static_cast<float>(i) * step);
    std::vector<std::vector<float>> bank(static_cast<std::size_t>(nMels), std::vector<float>(bins, 0.0f));
    for (int m = 0; m < nMels; ++m) {
        // Neighbouring bands share edges: the centre of band m is the lower edge of band m + 1.
        const float lower = h[m], centre = h[m + 1], upper = h[m + 2];
        for (int k = 0; k < bins; ++k) {
            if (f[k] < lower || f[k] > upper) continue;
            // The 1e-10 floor keeps the division finite when two edges coincide, as they can in
            // the very narrow case tested below.
            bank[m][k] = f[k] > centre ? (upper - f[k]) / std::max(upper - centre, 1e-10f)
                                       : (f[k] - lower) / std::max(centre - lower, 1e-10f);
        }
        const float width = upper - lower;
        // Scales each triangle by 2 / width, so wide bands do not outweigh narrow ones. Below the
        // width floor the factor is fixed at 2 / 1e-10 = 2e10. It is applied after the triangle is
        // complete, because folding it into the slopes would round differently.
        for (float& w : bank[m]) w *= width <= 1e-10f ? 2e10f : 2.0f / width;
    }
    return bank;
}

TEST(CohereMel, TheSharedSlaneyFunctionGivesTheCohereBankValueForValue) {
    struct Case {
        int sampleRate, nFFT, nMels;
        float fMin, fMax;
    };
    // The model's bank, a coarser one, one reaching past 1 kHz only, and
    // one so narrow that its bands have no width.
    for (const Case c : {Case{16000, 512, 128, 0.0f, 8000.0f}, Case{16000, 400, 40, 20.0f, 7600.0f},
                         Case{22050, 1024, 80, 1500.0f, 11025.0f}, Case{16000, 512, 64, 100.0f, 100.001f}}) {
        SCOPED_TRACE(std::to_string(c.nFFT) + " / " + std::to_string(c.nMels));
        const auto ours = AudioMelSpectrogram::createMelFilterbank(
            c.nFFT, c.nMels, c.sampleRate, c.fMin, c.fMax,
            AudioMelSpectrogram::FilterbankArithmetic::normalisedAfterTriangle);
        const auto expected = cohereBankByItsFormulas(c.sampleRate, c.nFFT, c.nMels, c.fMin, c.fMax);
        ASSERT_EQ(ours.size(), expected.size());
        // Comparing whole rows with ASSERT_EQ demands identical floats, with no tolerance.
        for (std::size_t m = 0; m < ours.size(); ++m) ASSERT_EQ(ours[m], expected[m]) << "row " << m;
    }
    // The model's bank spans 0 to 8 kHz.
    const CohereMelSpectrogram mel(Config::cohere());
    const auto& bank = mel.melFilter();
    ASSERT_EQ(bank.size(), 128u);
    ASSERT_EQ(bank.front().size(), 257u);
    // Bin 0 sits on the lower edge of the first band and weighs nothing. The band's edges are
    // about 0, 23.4 and 46.8 Hz, so bin 1 at 31.25 Hz falls on its descending side. At the other
    // end, bin 255 (7968.75 Hz) is still inside the last band and bin 256 (8000 Hz) is its upper
    // edge.
    EXPECT_EQ(bank.front()[0], 0.0f);
    EXPECT_GT(bank.front()[1], 0.0f);
    EXPECT_GT(bank.back()[255], 0.0f);
    EXPECT_EQ(bank.back()[256], 0.0f);
}

TEST(CohereMel, RefusesAConfigurationItCannotRun) {
    struct Case {
        const char* field;
        Config config;
    };
    // Each case changes one field of a configuration that is otherwise accepted, so the refusal
    // can only come from that field.
    auto with = [](auto change) {
        Config c = Config::cohere();
        change(c);
        return c;
    };
    // The window length is refused at both ends, at 1 and at 2^20 + 1. A length of 2 is accepted
    // further down.
    const Case cases[] = {
        {"hopLength", with([](Config& c) { c.hopLength = 0; })},
        {"winLength", with([](Config& c) { c.winLength = 1; })},
        {"winLength", with([](Config& c) { c.winLength = (1 << 20) + 1; })},
        {"nMels", with([](Config& c) { c.nMels = 0; })},
        {"sampleRate", with([](Config& c) { c.sampleRate = -16000; })},
    };
    for (const auto& c : cases) {
        try {
            CohereMelSpectrogram mel(c.config);
            // A non-fatal failure, so the remaining cases still run after one configuration is
            // wrongly accepted.
            ADD_FAILURE() << c.field << " was accepted";
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.code(), CohereAsrError::Code::invalidInput);
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
    // The smallest window takes a transform of 2.
    Config two = Config::cohere();
    two.winLength = 2;
    EXPECT_EQ(CohereMelSpectrogram(two).nFFT(), 2);
    EXPECT_EQ(CohereMelSpectrogram(Config::cohere()).nFFT(), 512);
}

// The features in double precision, straight from the equations (a plain
// DFT per frame), before and after normalisation.
std::vector<std::vector<double>> referenceFeatures(const CohereMelSpectrogram& mel, const std::vector<float>& x,
                                                   bool normalise) {
    // Only the configuration, the transform size and the filter bank are taken from the extractor.
    // The bank has its own test above; everything else is computed here independently.
    const Config& c = mel.config();
    const int n = static_cast<int>(x.size()), fft = mel.nFFT(), half = fft / 2;
    std::vector<double> y(x.begin(), x.end());
    if (c.preemph != 0 && n >= 2) {
        // Reads the untouched x, never y, so each sample is reduced by its original predecessor
        // and not by one already filtered. The first sample has no predecessor and stays as it is.
        for (int i = n - 1; i >= 1; --i) y[i] = x[i] - static_cast<double>(c.preemph) * x[i - 1];
    }
    // Half a transform of zeros at each end centres frame t on sample t * hopLength. It also keeps
    // the last frame in bounds, since its start is at most n and the buffer holds n + fft values.
    std::vector<double> padded(static_cast<std::size_t>(n + 2 * half), 0.0);
    std::copy(y.begin(), y.end(), padded.begin() + half);
    std::vector<double> window(static_cast<std::size_t>(fft), 0.0);
    for (int i = 0; i < c.winLength; ++i) {
        // A symmetric Hann window, zero at both ends because the divisor is winLength - 1, placed
        // in the middle of the transform. A length of 1 would divide by zero.
        window[(fft - c.winLength) / 2 + i] = 0.5 * (1 - std::cos(2 * std::numbers::pi * i / (c.winLength - 1)));
    }
    // There is one frame more than the valid ones: 1600 samples at a hop of 160 give 11 frames, of
    // which 10 are valid.
    const int frames = n / c.hopLength + 1, valid = n / c.hopLength;
    std::vector<std::vector<double>> out(static_cast<std::size_t>(c.nMels), std::vector<double>(frames, 0.0));
    for (int t = 0; t < frames; ++t) {
        std::vector<double> spectrum(static_cast<std::size_t>(half + 1));
        for (int k = 0; k <= half; ++k) {
            std::complex<double> sum = 0;
            for (int j = 0; j < fft; ++j) {
                sum += padded[t * c.hopLength + j] * window[j] * std::polar(1.0, -2 * std::numbers::pi * j * k / fft);
            }
            spectrum[k] = std::pow(std::abs(sum), c.magPower);
        }
        for (int m = 0; m < c.nMels; ++m) {
            double energy = 0;
            for (int k = 0; k <= half; ++k) energy += mel.melFilter()[m][k] * spectrum[k];
            // The guard is added to the energy, which keeps the logarithm finite for digital
            // silence.
            out[m][t] = std::log(c.logZeroGuard + energy);
        }
    }
    for (auto& row : out) {
        // The deviation divides by valid - 1, so a single valid frame cannot be normalised and
        // keeps its log values.
        if (normalise && valid > 1) {
            double mean = 0, squares = 0;
            for (int t = 0; t < valid; ++t) mean += row[t] / valid;
            for (int t = 0; t < valid; ++t) squares += (row[t] - mean) * (row[t] - mean);
            // Sample standard deviation over the valid frames only. The epsilon is added outside
            // the root, so a constant row is divided by the epsilon alone.
            const double divisor = c.cmvnEpsilon + std::sqrt(squares / (valid - 1));
            for (int t = 0; t < valid; ++t) row[t] = (row[t] - mean) / divisor;
        }
        // Clearing comes last and happens with or without normalisation, so frames past the valid
        // count are zero in both modes.
        for (int t = valid; t < frames; ++t) row[t] = 0;
    }
    return out;
}

double maxDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<double>>& b) {
    double worst = 0;
    for (std::size_t m = 0; m < a.size(); ++m) {
        // Walks the shape of a, so b must have at least as many rows and frames.
        for (std::size_t t = 0; t < a[m].size(); ++t) worst = std::max(worst, std::abs(a[m][t] - b[m][t]));
    }
    return worst;
}

TEST(CohereMel, FramesFollowTheEquations) {
    const CohereMelSpectrogram mel(Config::cohere());
    // 0.1 s: 11 frames, 10 valid, normalised.
    const auto clip = testAudio(0.1, 3);
    const auto out = mel.compute(clip);
    ASSERT_EQ(out.mel.size(), 128u);
    ASSERT_EQ(out.mel[0].size(), 11u);
    EXPECT_EQ(out.validFrames, 10);
    EXPECT_LT(maxDifference(out.mel, referenceFeatures(mel, clip, true)), 2e-3);
    for (const auto& row : out.mel) EXPECT_EQ(row[10], 0.0f);

    // With a magnitude power of 1 and no pre-emphasis.
    Config plain = Config::cohere();
    plain.magPower = 1.0f;
    plain.preemph = 0.0f;
    const CohereMelSpectrogram magnitude(plain);
    EXPECT_LT(maxDifference(magnitude.compute(clip).mel, referenceFeatures(magnitude, clip, true)), 2e-3);
}

TEST(CohereMel, ShortInputsAndTheEdgesOfAWindow) {
    const CohereMelSpectrogram mel(Config::cohere());
    struct Case {
        std::size_t samples;
        std::size_t frames;
        int valid;
    };
    // Both counts follow from samples / 160 rounded down. 159 samples leave no valid frame, 160
    // and 161 leave one, and 560000 (35 s) leave 3500 plus the extra zero frame.
    for (const Case c :
         {Case{0, 1, 0}, Case{1, 1, 0}, Case{159, 1, 0}, Case{160, 2, 1}, Case{161, 2, 1}, Case{560000, 3501, 3500}}) {
        SCOPED_TRACE(c.samples);
        const auto audio = testAudioSamples(c.samples, 5);
        const auto out = mel.compute(audio);
        ASSERT_EQ(out.mel.size(), 128u);
        EXPECT_EQ(out.mel[0].size(), c.frames);
        EXPECT_EQ(out.validFrames, c.valid);
        EXPECT_EQ(mel.validFrameCount(static_cast<long long>(c.samples)), c.valid);
        for (const auto& row : out.mel) {
            for (std::size_t t = static_cast<std::size_t>(c.valid); t < c.frames; ++t) ASSERT_EQ(row[t], 0.0f);
        }
        // Must give full-length rows even with no valid frame. For 35 s it cuts frame 3501, which
        // is the zero frame, so no audio is lost.
        const auto [padded, length] = CohereMelSpectrogram::padOrTruncate(out.mel, out.validFrames, 3500);
        EXPECT_EQ(length, std::min(c.valid, 3500));
        EXPECT_EQ(padded[127].size(), 3500u);
    }
    // One valid frame is not normalised: it holds the plain log-mel values.
    const auto one = testAudioSamples(160, 5);
    const auto out = mel.compute(one);
    EXPECT_LT(maxDifference(out.mel, referenceFeatures(mel, one, false)), 2e-3);
    // Normalising a single frame by its own mean would give exactly zero, so a non-zero value
    // shows that the step was skipped.
    EXPECT_NE(out.mel[40][0], 0.0f);
    EXPECT_EQ(mel.validFrameCount(-5), 0);
}

TEST(CohereMel, PreEmphasisNeedsTwoSamples) {
    Config config = Config::cohere();
    config.hopLength = 1;  // so that one sample makes a valid frame
    const CohereMelSpectrogram with(config);
    config.preemph = 0.0f;
    const CohereMelSpectrogram without(config);
    const std::vector<float> single = {0.5f};
    // A lone sample has nothing to subtract, so the coefficient must make no difference at all.
    EXPECT_EQ(with.compute(single).mel, without.compute(single).mel);
    const std::vector<float> pair = {0.5f, 0.5f};
    // With two equal samples the second is reduced by the coefficient times 0.5, so the features
    // have to differ.
    EXPECT_NE(with.compute(pair).mel, without.compute(pair).mel);
}

TEST(CohereMel, PadOrTruncateBringsEveryRowToTheFixedLength) {
    std::vector<std::vector<float>> rows(3, std::vector<float>(5000, 1.0f));
    const auto [cut, length] = CohereMelSpectrogram::padOrTruncate(rows, 5000, 3500);
    EXPECT_EQ(length, 3500);
    for (const auto& row : cut) EXPECT_EQ(row.size(), 3500u);

    std::vector<std::vector<float>> shortRows(2, std::vector<float>(101, 2.0f));
    const auto [padded, validLength] = CohereMelSpectrogram::padOrTruncate(shortRows, 100, 3500);
    EXPECT_EQ(validLength, 100);
    // The rows are copied as they are, including frame 100, which lies beyond the valid count of
    // 100. Padding zeros start only where the row itself ends, at 101.
    EXPECT_EQ(padded[1][100], 2.0f);
    EXPECT_EQ(padded[1][101], 0.0f);
    EXPECT_EQ(padded[1].size(), 3500u);
    // No rows means a valid length of 0, even though the caller claims 10 frames.
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 10, 3500).second, 0);
}

TEST(CohereMel, AgreesWithTorchaudioSlaneyBankAndANumpyNormalisation) {
    if (!vd::test::pythonHas({"numpy", "torch", "torchaudio"})) {
        GTEST_SKIP() << "python3-numpy, python3-torch and python3-torchaudio are needed";
    }
    vd::test::TempDir dir;
    const CohereMelSpectrogram mel(Config::cohere());
    const auto audio = testAudio(35.0, 11);
    std::vector<float> bank;
    // Rows are laid end to end, which matches the row-major shape {128, 257} written below; 257 is
    // 512 / 2 + 1.
    for (const auto& row : mel.melFilter()) bank.insert(bank.end(), row.begin(), row.end());
    const auto out = mel.compute(audio);
    std::vector<float> features;
    for (const auto& row : out.mel) features.insert(features.end(), row.begin(), row.end());
    vd::test::writeNpy(dir.path() / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});
    vd::test::writeNpy(dir.path() / "bank.npy", bank, {128, 257});
    vd::test::writeNpy(dir.path() / "features.npy", features, {128, static_cast<std::int64_t>(out.mel[0].size())});

    // The script receives only the folder and finds the three arrays by name, so they must be
    // written before it runs. It prints the bank difference first and the feature difference
    // second.
    const std::string report = vd::test::runPython(
        vd::test::sourceRoot() / "tests/speech/ASR/Cohere/cohere_mel_reference.py", {dir.path().string()});
    std::istringstream values(report);
    double bankDifference = 0, featureDifference = 0;
    values >> bankDifference >> featureDifference;
    EXPECT_LT(bankDifference, 1e-6) << report;
    EXPECT_LT(featureDifference, 2e-3) << report;
}

}  // namespace
}  // namespace vd::speech
