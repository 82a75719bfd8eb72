/*
 * Drives the streaming speech codec over a tiny model written to a temporary folder. Frames of
 * twelve codes enter through push, which splits them into model calls, turns the results into
 * samples and keeps the end of the stream back until a push asks for a flush. The fixture shares
 * the model folder and the codec head among its tests, while each worker carries its own stream
 * and is reset before its first push. The remaining tests cover refused input, the latent values,
 * the overlap-add alone and a whole stream beside numpy.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioCodec.hpp"
#include "tests/speech/TTS/LFM3Audio/TinySpeech.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using Frames = std::vector<LFM3AudioFrameCodes>;

// Arithmetic instead of a random source, so a seed gives the same frame each time. The remainder
// keeps codes within 0 to 2015 for seeds that are not negative: seed 1 gives 131, 1108, then 2085
// − 2016 = 69.
LFM3AudioFrameCodes frameOf(int seed) {
    LFM3AudioFrameCodes codes{};
    for (int j = 0; j < 12; ++j) codes[static_cast<std::size_t>(j)] = (seed * 131 + j * 977) % 2016;
    return codes;
}

Frames framesOf(int count, int from = 0) {
    Frames frames;
    for (int i = 0; i < count; ++i) frames.push_back(frameOf(from + i));
    return frames;
}

class LFM3AudioCodecTest : public ::testing::Test {
protected:
    // The folder must exist before the model is written into it. The head's file stays there for
    // the whole suite, as the numpy test passes its path to the reference script.
    static void SetUpTestSuite() {
        dir_ = new vd::test::TempDir();
        test::writeTinyCodec(dir_->path() / "CodecDecoder-fp16.mlmodelc");
        head_ = new LFM3AudioCodecHead(test::tinyCodecHead(dir_->path() / "codec_head.f32.bin"));
    }
    // Reverse order of the setup: the head goes before the folder that its file lies in.
    static void TearDownTestSuite() {
        delete head_;
        delete dir_;
    }
    // Opens the model anew on each call, so no stream state passes between tests. The list names
    // the call sizes, in frames, that the worker has to choose from.
    static LFM3AudioCodecWorker worker(const std::vector<int>& frames = {1, 4, 25}) {
        return LFM3AudioCodecWorker(test::openCodec(dir_->path() / "CodecDecoder-fp16.mlmodelc", frames), *head_);
    }

    static vd::test::TempDir* dir_;
    static LFM3AudioCodecHead* head_;
};

vd::test::TempDir* LFM3AudioCodecTest::dir_ = nullptr;
LFM3AudioCodecHead* LFM3AudioCodecTest::head_ = nullptr;

// A frame is worth 1920 samples, but the first push comes out 480 short and the flush makes up for
// it: 1440 + 1920 + 480 = 3840 = 2 × 1920.
TEST_F(LFM3AudioCodecTest, HoldsBackTheTailUntilTheFlush) {
    auto codec = worker();
    // A flush with nothing decoded gives nothing.
    codec.reset();
    EXPECT_TRUE(codec.push({}, true).empty());
    EXPECT_EQ(codec.push({frameOf(1)}, false).size(), 1440u);
    EXPECT_EQ(codec.push({frameOf(2)}, false).size(), 1920u);
    EXPECT_EQ(codec.push({}, true).size(), 480u);
    EXPECT_TRUE(codec.push({}, true).empty());
    EXPECT_TRUE(codec.push({}, false).empty());

    // A reset starts a fresh stream: the state and the held-back samples go.
    codec.reset();
    // Compared sample for sample after the next reset: without it the second push would return
    // 1920 samples, as the stream would still be running.
    const auto first = codec.push({frameOf(1)}, false);
    ASSERT_EQ(first.size(), 1440u);
    codec.reset();
    EXPECT_EQ(codec.push({frameOf(1)}, false), first);
}

// Sizes are taken greedily, largest first: 30 = 25 + 4 + 1, and without the four-frame function 25
// and five single frames. Each push also flushes, so the length is exactly 1920 samples a frame,
// however the batch was split.
TEST_F(LFM3AudioCodecTest, DecodesBatchesInCallsOfTwentyFiveFourAndOne) {
    struct Case {
        std::vector<int> functions;
        int frames;
        std::vector<int> calls;
    };
    const std::vector<Case> cases = {
        {{1, 4, 25}, 30, {25, 4, 1}},  {{1, 4, 25}, 7, {4, 1, 1, 1}}, {{1, 4, 25}, 3, {1, 1, 1}},
        {{1, 4, 25}, 54, {25, 25, 4}}, {{1}, 5, {1, 1, 1, 1, 1}},     {{1, 25}, 30, {25, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.functions) + " " + std::to_string(c.frames));
        auto codec = worker(c.functions);
        codec.reset();
        const auto samples = codec.push(framesOf(c.frames), true);
        EXPECT_EQ(codec.lastCalls(), c.calls);
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(1920 * c.frames));
    }
}

TEST_F(LFM3AudioCodecTest, RefusesCodesAndFunctionsItCannotDecode) {
    auto codec = worker();
    codec.reset();
    // 2016 and −1 lie just outside the valid range on either side. The bad code sits inside the
    // frame, so a check of the first code alone would miss it.
    auto frame = frameOf(3);
    frame[5] = 2016;
    EXPECT_EQ(vd::test::failureOf([&] { codec.push({frame}, false); }),
              "LFM3-Audio processing failed: codec code 2016");
    frame[5] = -1;
    EXPECT_EQ(vd::test::failureOf([&] { codec.push({frame}, false); }), "LFM3-Audio processing failed: codec code -1");

    // The single-frame function is required: calls of 4 and 25 cannot make up a batch of 3 or 7
    // frames.
    EXPECT_EQ(vd::test::failureOf([&] { worker({4, 25}); }), "LFM3-Audio model not found: CodecDecoder function f1");

    // A function without one of the named tensors.
    const auto model = [](std::vector<vd::ml::FeatureDescription> in, std::vector<vd::ml::FeatureDescription> out) {
        // Describes its tensors and computes nothing, since the worker has to refuse it during
        // construction, before a prediction.
        return std::make_shared<test::FunctionModel>(
            std::move(in), std::move(out),
            [](const vd::ml::FeatureProvider&, std::map<std::string, vd::ml::MultiArray>&) {});
    };
    using test::halfFeature;
    const auto inputs = [](const char* skip) {
        std::vector<vd::ml::FeatureDescription> all;
        for (auto f : {halfFeature("lat48", {1, 48}), halfFeature("mask", {6, 35}), halfFeature("conv", {1, 4}),
                       halfFeature("k", {1, 4}), halfFeature("v", {1, 4})})
            if (f.name != skip) all.push_back(f);
        return all;
    };
    // One frame takes six hidden rows, worth 1920 / 6 = 320 samples each; the rows parameter
    // allows a wrong count with all names present.
    const auto outputs = [](const char* skip, std::int64_t rows = 6) {
        std::vector<vd::ml::FeatureDescription> all;
        for (auto f : {halfFeature("hidden", {rows, 512}), halfFeature("conv_out", {1, 4}),
                       halfFeature("k_out", {1, 4}), halfFeature("v_out", {1, 4})})
            if (f.name != skip) all.push_back(f);
        return all;
    };
    for (const char* name : {"lat48", "mask", "conv", "k", "v"})
        EXPECT_EQ(vd::test::failureOf([&] {
                      LFM3AudioCodecWorker({{1, model(inputs(name), outputs(""))}}, *head_);
                  }),
                  std::string("Invalid LFM3-Audio model: missing tensor ") + name);
    for (const char* name : {"hidden", "conv_out", "k_out", "v_out"})
        EXPECT_EQ(vd::test::failureOf([&] {
                      LFM3AudioCodecWorker({{1, model(inputs(""), outputs(name))}}, *head_);
                  }),
                  std::string("Invalid LFM3-Audio model: missing tensor ") + name);
    EXPECT_EQ(vd::test::failureOf([&] {
                  LFM3AudioCodecWorker({{1, model(inputs(""), outputs("", 5))}}, *head_);
              }),
              "Invalid LFM3-Audio model: unexpected codec shapes (function f1)");
}

// A code reads as mixed-radix digits of 8, 7, 6 and 6 values, lowest first (8 · 7 · 6 · 6 = 2016).
// The expected values fit (d − 4) / 4 for the first digit and (d − 3) / 3 for the others: 2015 = 7
// + 6·8 + 5·56 + 5·336 has the digits (7, 6, 5, 5).
TEST_F(LFM3AudioCodecTest, MapsCodesToTheirLatentValues) {
    const auto codec = worker({1});
    EXPECT_EQ(codec.latent(0), (std::array<float, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(codec.latent(2015), (std::array<float, 4>{0.75f, 1, 2.0f / 3, 2.0f / 3}));
    // Digits of 8 + 2·56: (0, 1, 2, 0) → (−1, −2/3, −1/3, −1).
    EXPECT_EQ(codec.latent(8 + 112), (std::array<float, 4>{-1, -2.0f / 3, -1.0f / 3, -1}));
}

TEST(LFM3AudioOverlapAdd, RefusesMoreRowsThanItHoldsBeforeAnySample) {
    std::vector<float> window(1280, 1.0f);
    LFM3AudioOverlapAdd overlapAdd(window, 6);
    // Seven full rows are present, so the refusal rests on the row limit and not on missing data;
    // the valid call reads the first six.
    std::vector<float> rows(7 * 1280, 1.0f);
    EXPECT_EQ(vd::test::failureOf([&] { overlapAdd.add(rows.data(), 7, false); }),
              "LFM3-Audio processing failed: overlap-add of 7 rows (max 6)");
    // Nothing was started by the refusal: the first output still drops 480.
    EXPECT_EQ(overlapAdd.add(rows.data(), 6, false).size(), 1440u);
}

// The whole stream, batch by batch as a consumer would see it, beside numpy:
// latent values through the model input, the masks and the carried state
// through the hidden rows, the head's projection, exp and phase, the inverse
// transform times the window and the normalised overlap-add.
TEST_F(LFM3AudioCodecTest, StreamsWhatNumpyComputesFromTheSameCodes) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy is not installed";
    auto codec = worker();
    codec.reset();
    std::mt19937 random(11);
    std::uniform_int_distribution<int> code(0, 2015);
    Frames all;
    std::vector<int> calls;
    std::vector<float> ours;
    std::vector<std::size_t> pieces;
    // 47 frames in uneven batches use each call size and carry state across calls and pushes: 7
    // runs as 4 + 1 + 1 + 1, 30 as 25 + 4 + 1.
    for (const int batch : {1, 1, 2, 7, 30, 1, 5}) {
        Frames frames;
        for (int i = 0; i < batch; ++i) {
            LFM3AudioFrameCodes f{};
            for (auto& c : f) c = code(random);
            // The ends of the code range.
            if (all.empty()) f = {0, 2015, 0, 2015, 1, 2, 3, 4, 5, 6, 7, 8};
            frames.push_back(f);
            all.push_back(f);
        }
        const auto samples = codec.push(frames, false);
        calls.insert(calls.end(), codec.lastCalls().begin(), codec.lastCalls().end());
        pieces.push_back(samples.size());
        ours.insert(ours.end(), samples.begin(), samples.end());
    }
    const auto rest = codec.push({}, true);
    ours.insert(ours.end(), rest.begin(), rest.end());
    ASSERT_EQ(ours.size(), 1920u * all.size());
    EXPECT_EQ(pieces.front(), 1440u);
    EXPECT_EQ(rest.size(), 480u);

    nlohmann::json frames = nlohmann::json::array();
    for (const auto& f : all) frames.push_back(std::vector<int>(f.begin(), f.end()));
    const auto answer =
        vd::test::runPythonReference(vd::test::sourceRoot() / "tests/speech/TTS/LFM3Audio/lfm3_codec_reference.py",
                                     {{"command", "stream"},
                                      {"frames", frames},
                                      {"calls", calls},
                                      {"head", (dir_->path() / "codec_head.f32.bin").string()}});
    const auto theirs = answer.get<std::vector<float>>();
    ASSERT_EQ(theirs.size(), ours.size());
    double peak = 0;
    for (const auto v : theirs) peak = std::max(peak, std::abs(static_cast<double>(v)));
    // Keeps two silent streams from passing as a match.
    EXPECT_GT(peak, 0.01);
    // The tolerance is absolute up to a peak of 1 and grows with louder output: a peak of 3 allows
    // 3e-5.
    EXPECT_LT(vd::test::maxAbsDifference(ours, theirs), 1e-5 * std::max(1.0, peak));
}

}  // namespace
}  // namespace vd::speech
