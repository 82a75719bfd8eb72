/*
 * Tests the log-mel front end, which turns 16 kHz samples into 128 bands per frame from windows of
 * 400 samples taken every 160. The one-call form pads the audio with zeros to whole hops, the
 * frames form uses only complete windows, and the stream keeps leftover samples between pushes and
 * pads on the final one. The tests hold these three against each other on generated audio, then
 * check the filter bank against its formula and the whole result against torchaudio.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "speech/ASR/LFM3Audio/LFM3AudioLogMel.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

// Two tones plus noise from a fixed seed, so a call with the same count and seed gives the same
// samples again.
std::vector<float> speechLike(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                        0.1 * std::sin(2 * std::numbers::pi * 3150 * t)) +
                     noise(random);
    }
    return samples;
}

// Built once on first use and shared by the tests; it is const, so no test can change it for
// another.
const LFM3AudioLogMel& frontEnd() {
    static const LFM3AudioLogMel mel;
    return mel;
}

TEST(LFM3AudioLogMel, OneCallPadsToWholeHopsAndAtLeastOneFrame) {
    struct Case {
        std::size_t samples;
        std::int64_t frames;
    };
    // The frame count is 1 plus the samples beyond 400 divided by 160, rounded up. For 16000
    // samples that is 15600 / 160 = 97.5, so 98 + 1 = 99. Up to 400 samples, and also for none,
    // there is one frame.
    for (const auto& c : std::vector<Case>{{0, 1}, {1, 1}, {400, 1}, {401, 2}, {560, 2}, {561, 3}, {16000, 99}}) {
        const auto out = frontEnd()(speechLike(c.samples, 1));
        EXPECT_EQ(out.frames, c.frames) << c.samples;
        EXPECT_EQ(out.data.size(), static_cast<std::size_t>(128 * c.frames)) << c.samples;
    }
    const auto silent = frontEnd()(std::vector<float>{});
    for (const float value : silent.data) EXPECT_EQ(value, -2.0f);
}

TEST(LFM3AudioLogMel, FramesUseOnlyWholeWindowsAndMissingSamplesCountAsZeros) {
    // 1039 samples hold four windows, the last ending at sample 880. The 159 left over are one
    // short of another hop and must not change the result.
    const auto samples = speechLike(400 + 160 * 3 + 159, 2);
    EXPECT_EQ(frontEnd().frames(samples.data(), 399).frames, 0);
    const auto whole = frontEnd().frames(samples.data(), static_cast<std::int64_t>(samples.size()));
    EXPECT_EQ(whole.frames, 4);
    EXPECT_EQ(whole, frontEnd().frames(samples.data(), 400 + 160 * 3));

    // 401 samples: the second frame is the last sample and 399 zeros.
    auto padded = std::vector<float>(samples.begin(), samples.begin() + 401);
    const auto batch = frontEnd()(padded);
    // 560 is 400 + 160, the end of the second window. That window starts at sample 160, so the
    // padding fills its last 159 places.
    padded.resize(560, 0.0f);
    EXPECT_EQ(batch, frontEnd().frames(padded.data(), 560));
}

TEST(LFM3AudioLogMel, FramesInSeveralBlocksEqualFramesComputedOneByOne) {
    // More frames than one block of the transform holds.
    const std::int64_t count = 400 + 160 * 4200;
    const auto samples = speechLike(static_cast<std::size_t>(count), 3);
    const auto all = frontEnd().frames(samples.data(), count);
    ASSERT_EQ(all.frames, 4201);
    // Takes the first and last frames and those on both sides of 4096. Each is computed again
    // alone from its own 400 samples, which start at t * 160; a single frame has its bands at
    // indices 0 to 127.
    for (const std::int64_t t : {0, 1, 4095, 4096, 4097, 4200}) {
        const auto one = frontEnd().frames(samples.data() + t * 160, 400);
        for (std::int64_t m = 0; m < 128; ++m) {
            EXPECT_NEAR(all.data[static_cast<std::size_t>(m * all.frames + t)], one.data[static_cast<std::size_t>(m)],
                        1e-5)
                << "frame " << t << " band " << m;
        }
    }
}

TEST(LFM3AudioLogMel, AStreamYieldsTheFramesOfOneCallWhateverThePieces) {
    const auto samples = speechLike(5000, 4);
    // The pieces cover a push that completes no window, one that ends exactly on a window, single
    // samples, and a long push after short ones. The totals differ: 1000, 4000 and 5000 samples.
    const std::vector<std::vector<std::size_t>> splits = {
        {300, 700}, {1000}, {1, 399, 1, 159, 1, 3439}, {4999, 1}, {160, 160, 160, 160, 4360}};
    for (const auto& pieces : splits) {
        std::size_t total = 0;
        for (const auto piece : pieces) total += piece;
        const std::vector<float> audio(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(total));
        LFM3AudioMelStream stream;
        LFM3AudioMelBuffer frames;
        std::size_t at = 0;
        for (const auto piece : pieces) {
            frames.append(stream.push(std::span(audio).subspan(at, piece)));
            at += piece;
            // Each push emits every window that is complete, so what remains is always shorter
            // than one window.
            EXPECT_LT(stream.pending().size(), 400u);
        }
        frames.append(stream.push({}, true));
        EXPECT_TRUE(stream.finished());
        // The comparison is exact, so a frame may not depend on audio that comes later, such as a
        // maximum taken over the whole recording.
        EXPECT_EQ(frames, frontEnd()(audio)) << "pieces of " << total;
        EXPECT_EQ(stream.emittedFrames(), frames.frames);
    }

    LFM3AudioMelStream split;
    EXPECT_EQ(split.push(std::span(samples).first(300)).frames, 0);
    // 1000 samples hold four whole windows. The fifth starts at sample 640 and finds 360 samples,
    // so it has to wait for the final push, which fills it with 40 zeros.
    EXPECT_EQ(split.push(std::span(samples).subspan(300, 700)).frames, 4);
    EXPECT_EQ(split.push({}, true).frames, 1);
}

TEST(LFM3AudioLogMel, OneFrontEndServesSeveralThreadsAtOnce) {
    // The recogniser's manager shares one front end between its live
    // session and whole-segment calls: each call keeps its own scratch,
    // also when a long call's pieces run on other threads (12 s here).
    const auto samples = speechLike(16000 * 12 + 123, 9);
    const auto expected = frontEnd()(samples);
    const LFM3AudioLogMel shared;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 8; ++round) {
                // Each thread drops a different number of hops from the end, so calls of different
                // lengths overlap in time.
                const auto part = std::span(samples).first(samples.size() - static_cast<std::size_t>(i * 160));
                const auto got = shared(part);
                const auto want = frontEnd()(part);
                // Thread 0 has the full audio and is also held against the result computed before
                // the threads started, which would show an error that both front ends make alike.
                // Mismatches are counted atomically and checked after the join.
                if (got != want || (i == 0 && got != expected)) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(LFM3AudioLogMel, AFinalPushEndsTheStream) {
    const auto samples = speechLike(560, 5);
    LFM3AudioMelStream whole;
    EXPECT_EQ(whole.push(samples).frames, 2);
    // The 240 samples still pending were already part of the second frame, so there is nothing new
    // to pad and no frame comes out.
    EXPECT_EQ(whole.push({}, true).frames, 0);
    EXPECT_TRUE(whole.finished());

    LFM3AudioMelStream empty;
    const auto one = empty.push({}, true);
    ASSERT_EQ(one.frames, 1);
    for (const float value : one.data) EXPECT_EQ(value, -2.0f);
    EXPECT_EQ(empty.push(samples).frames, 0);
    EXPECT_EQ(empty.push(samples, true).frames, 0);
    // Samples pushed after the end are not counted, and neither are the zeros that made the one
    // frame.
    EXPECT_EQ(empty.totalSamples(), 0);
    EXPECT_EQ(empty.emittedFrames(), 1);
}

TEST(LFM3AudioMelBuffer, AppendAndColumnsKeepBandsApart) {
    const auto a = frontEnd()(speechLike(1200, 6));  // 6 frames
    const auto b = frontEnd()(speechLike(560, 7));   // 2 frames
    auto joined = a;
    joined.append(b);
    ASSERT_EQ(joined.frames, 8);
    // Bands are stored one after another, so joining has to move every band to its new place.
    // Columns 5 and 6 are the last of a and the first of b.
    for (std::int64_t m = 0; m < 128; ++m) {
        EXPECT_EQ(joined.data[static_cast<std::size_t>(m * 8 + 5)], a.data[static_cast<std::size_t>(m * 6 + 5)]);
        EXPECT_EQ(joined.data[static_cast<std::size_t>(m * 8 + 6)], b.data[static_cast<std::size_t>(m * 2)]);
    }
    EXPECT_EQ(joined.columns(0, 6), a);
    EXPECT_EQ(joined.columns(6, 8), b);
    EXPECT_EQ(joined.columns(0, 8), joined);
    // The column range excludes its end, so equal bounds give an empty buffer, the same as a
    // default one.
    EXPECT_EQ(joined.columns(3, 3), LFM3AudioMelBuffer{});
    auto same = a;
    same.append({});
    EXPECT_EQ(same, a);
    LFM3AudioMelBuffer empty;
    empty.append(b);
    EXPECT_EQ(empty, b);
}

// The filter bank, written out from its definition in double precision.
std::vector<float> referenceFilters() {
    const auto mel = [](double f) {
        return f < 1000 ? 3 * f / 200 : 15 + std::log(std::max(f, 1e-30) / 1000) * 14.54507850578556;
    };
    // Undoes mel: the scale is linear up to 1000 Hz, which is 15 mel, and logarithmic above. The
    // factors of the two upper branches are reciprocals of each other.
    const auto hz = [](double m) { return m < 15 ? 200 * m / 3 : 1000 * std::exp((m - 15) * 0.06875177742094912); };
    // 128 triangles need 130 edges, because band b rises from edge b to b + 1 and falls to b + 2.
    // The edges are evenly spaced in mel from 0 to 8000 Hz.
    std::vector<double> edges(130);
    for (int i = 0; i < 130; ++i) edges[static_cast<std::size_t>(i)] = hz(mel(8000.0) * i / 129 + 0.0);
    std::vector<float> filters;
    for (int b = 0; b < 128; ++b) {
        for (int k = 0; k < 201; ++k) {
            // The 201 bins of a 400-point transform lie 40 Hz apart, from 0 to 8000 Hz.
            const double f = 8000.0 * k / 200;
            const double lower = (f - edges[b]) / (edges[b + 1] - edges[b]);
            const double upper = (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1]);
            // The lower of the two slopes forms the triangle, and 0 cuts it off outside its edges.
            // The factor 2 / width gives each triangle an area of 1, so wide high bands do not
            // outweigh narrow low ones.
            filters.push_back(
                static_cast<float>(std::max(0.0, std::min(lower, upper)) * 2 / (edges[b + 2] - edges[b])));
        }
    }
    return filters;
}

TEST(LFM3AudioLogMel, TheSharedSlaneyBankIsTheModelsTableValueForValue) {
    // Compared without tolerance: the reference works in double and rounds to float only at the
    // end.
    EXPECT_EQ(frontEnd().filters(), referenceFilters());
    // The periodic window: 0 at the start, 1 in the middle, 0.5 a quarter
    // either side, with no second zero at the end.
    const auto& window = frontEnd().window();
    ASSERT_EQ(window.size(), 400u);
    EXPECT_EQ(window[0], 0.0f);
    EXPECT_FLOAT_EQ(window[200], 1.0f);
    EXPECT_FLOAT_EQ(window[100], 0.5f);
    EXPECT_FLOAT_EQ(window[300], 0.5f);
    EXPECT_GT(window[399], 0.0f);
}

TEST(LFM3AudioLogMel, AgreesWithTorchaudio) {
    if (!vd::test::pythonHas({"numpy", "torch", "torchaudio"})) {
        GTEST_SKIP() << "python3-numpy, python3-torch and python3-torchaudio are needed";
    }
    vd::test::TempDir dir;
    const auto audio = speechLike(16000 * 3 + 77, 8);
    const auto ours = frontEnd()(audio);
    auto padded = audio;
    // The script gets audio that is already padded, so both sides see the same windows. 48077
    // samples become 48080, which is 400 + 298 * 160 and gives 299 frames.
    padded.resize(static_cast<std::size_t>(LFM3AudioLogMel::paddedLength(static_cast<std::int64_t>(audio.size()))));
    vd::test::writeNpy(dir.path() / "audio.npy", padded, {static_cast<std::int64_t>(padded.size())});
    vd::test::writeNpy(dir.path() / "mel.npy", ours.data, {128, ours.frames});
    const std::string report = vd::test::runPython(
        vd::test::sourceRoot() / "tests/speech/ASR/LFM3Audio/lfm3_logmel_reference.py", {dir.path().string()});
    std::istringstream values(report);
    double difference = 1;
    // Starts at 0, a count the front end cannot give for this audio, so a report that cannot be
    // read fails the comparison below.
    std::int64_t frames = 0;
    values >> difference >> frames;
    EXPECT_EQ(frames, ours.frames) << report;
    EXPECT_LT(difference, 1e-4) << report;
}

}  // namespace
}  // namespace vd::speech
