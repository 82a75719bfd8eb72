/*
 * Checks how the depth decoder turns one hidden vector into the twelve codes of an audio frame. A
 * seeded generator first draws the order of the codebooks and the noise; the decoder then runs
 * three passes, each settling four codebooks, and picks every code from its logits, the noise and
 * the counts of recently used codes. The pieces are tested alone first (draw, threshold, pick,
 * history, embedding table), then together over scripted models that record what each pass was
 * given. Results that need a second opinion are compared with numpy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/TTS/LFM3Audio/LFM3AudioDepth.hpp"
#include "tests/speech/TTS/LFM3Audio/TinySpeech.hpp"
#include "tests/support/FailureText.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

// Its negative stands for a masked candidate in the inputs and for a threshold that filters
// nothing in the results.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The codec tests run the same script with the command "stream"; here it is asked for "partition".
std::filesystem::path referenceScript() {
    return vd::test::sourceRoot() / "tests/speech/TTS/LFM3Audio/lfm3_codec_reference.py";
}

// Pins the draw to exact values, so a change in how the generator is consumed shows up here. The
// noise holds one value per codebook and code: 12 × 2017 = 24204.
TEST(LFM3AudioDepthFrame, SeedZeroDrawsTheKnownOrderAndRepeatsFromAnEqualState) {
    LFM3AudioRandom random(0);
    // Starts with the wrong size and stale ones, while the repeat below starts empty; equal
    // results show that the buffer's old contents have no effect.
    std::vector<float> scratch(5, 1.0f);
    const auto first = LFM3AudioDepthFrame::draw(random, scratch);
    EXPECT_EQ(first.order, (std::array<int, 12>{4, 1, 6, 8, 0, 5, 2, 3, 11, 9, 10, 7}));
    ASSERT_EQ(first.noise.size(), 24204u);
    EXPECT_EQ(scratch.size(), 24204u);

    // The generator moved by exactly one frame's draws.
    LFM3AudioRandom counted(0);
    // A frame has to use a fixed number of draws, or later frames from the same seed would shift.
    for (int i = 0; i < LFM3AudioDepthFrame::drawsPerFrame; ++i) counted.next();
    EXPECT_EQ(random.state(), counted.state());

    LFM3AudioRandom again(0);
    std::vector<float> other;
    const auto second = LFM3AudioDepthFrame::draw(again, other);
    EXPECT_EQ(second.order, first.order);
    EXPECT_EQ(second.noise, first.noise);

    // The noise is standard Gumbel: -ln(-ln u) of the draw's two 24-bit halves.
    LFM3AudioRandom manual(0);
    // Eleven draws go before the noise, so the twelfth supplies its first two values.
    for (int i = 0; i < 11; ++i) manual.next();
    const std::uint64_t z = manual.next();
    // The top 24 bits make the first value and the next 24 the second; the lowest 16 are not used.
    // Adding 0.5 keeps a zero half away from log(0): it becomes 2^-25, whose noise is about −2.85.
    const float u0 = (static_cast<float>(z >> 40) + 0.5f) * 0x1.0p-24f;
    const float u1 = (static_cast<float>((z >> 16) & 0xFFFFFF) + 0.5f) * 0x1.0p-24f;
    EXPECT_EQ(first.noise[0], vd::ml::floatToHalf(-std::log(-std::log(u0))));
    EXPECT_EQ(first.noise[1], vd::ml::floatToHalf(-std::log(-std::log(u1))));
    double mean = 0;
    for (const auto h : first.noise) mean += vd::ml::halfToFloat(h);
    // A standard Gumbel value has a deviation of about 1.28, so the mean of 24204 of them strays
    // by about 0.008; 0.03 leaves more than three times that.
    EXPECT_NEAR(mean / 24204.0, 0.5772, 0.03);  // the Euler–Mascheroni constant

    // Each schedule row marks four codebooks; together each codebook once.
    const auto schedule = first.schedule();
    std::vector<int> marks(12, 0);
    for (int p = 0; p < 3; ++p) {
        int ones = 0;
        for (int c = 0; c < 12; ++c) {
            const float v = vd::ml::halfToFloat(schedule[static_cast<std::size_t>(p * 12 + c)]);
            if (v == 1.0f) {
                ++ones;
                ++marks[static_cast<std::size_t>(c)];
            }
        }
        EXPECT_EQ(ones, 4);
    }
    EXPECT_EQ(marks, std::vector<int>(12, 1));
    EXPECT_EQ(vd::ml::halfToFloat(schedule[static_cast<std::size_t>(first.order[0])]), 1.0f);
}

TEST(LFM3AudioDepthDecoder, KthLargestAgreesWithNumpyPartition) {
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy is not installed";
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::vector<float>> inputs;
    std::vector<std::int64_t> ks;
    // k covers both ends and beyond: 0, 1, one less than the count, the count itself and a k
    // larger than the count.
    for (const auto& [count, k] : std::vector<std::pair<int, int>>{
             {2017, 128}, {2017, 1}, {2017, 0}, {2017, 2016}, {2017, 2017}, {2017, 5000}, {7, 3}, {1, 1}, {300, 37}}) {
        std::vector<float> values(static_cast<std::size_t>(count));
        for (auto& v : values) v = normal(random);
        // Repeated values and negative infinities (masked candidates) too.
        if (count > 10) {
            // Multiples of five get the repeated value, so the entries at 3 and 8 are not among
            // them and both kinds stay in the input.
            for (int i = 0; i < count / 5; ++i) values[static_cast<std::size_t>(i * 5)] = 1.5f;
            values[3] = -kInf;
            values[8] = -kInf;
        }
        inputs.push_back(values);
        ks.push_back(k);
        cases.push_back({{"values", vd::test::jsonRows({values})[0]}, {"k", k}});
    }
    const auto answer = vd::test::runPythonReference(referenceScript(), {{"command", "partition"}, {"cases", cases}});
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Works on a copy, so the stored input stays what numpy was given.
        auto values = inputs[i];
        const float ours =
            LFM3AudioDepthDecoder::kthLargest(values.data(), static_cast<std::int64_t>(values.size()), ks[i]);
        // JSON has no infinity, so a null in the answer is read as negative infinity.
        const float theirs = answer[i].is_null() ? -kInf : answer[i].get<float>();
        EXPECT_FLOAT_EQ(ours, theirs) << "case " << i;
    }
    // Empty input must return before the pointer is read.
    EXPECT_EQ(LFM3AudioDepthDecoder::kthLargest(nullptr, 0, 3), -kInf);
}

// One codebook's pick from hand-made logits.
struct PickCase {
    std::string name;
    LFM3AudioSpeechSampling sampling;
    std::vector<std::pair<int, float>> logits;  // others -5
    std::vector<int> seen;                      // codes counted in the history
    std::vector<std::pair<int, float>> noise;   // others 0
    int expected;
};

// Each case changes a few entries of an otherwise flat row of 2017 logits, so the winner follows
// from the listed numbers alone.
TEST(LFM3AudioDepthDecoder, PicksByPenaltyTopKAndGumbelNoise) {
    // Called on the spot, so greedy is a value and not a function. A temperature of 0 turns the
    // noise off; the penalty stays at its default.
    const auto greedy = [] {
        LFM3AudioSpeechSampling s;
        s.temperature = 0;
        return s;
    }();
    // The temperature keeps its default here, so the noise takes part in the choice.
    const auto topK = [](int k, float penalty = 1.1f) {
        LFM3AudioSpeechSampling s;
        s.topK = k;
        s.penalty = penalty;
        return s;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With a penalty of 1.1, a seen 2.0 becomes 1.82 and loses to 1.9, and a seen −1.0 becomes
    // −1.1 and loses to −1.05; dividing the negative one would have favoured it. In the top-2 case
    // code 7 is dropped before its noise of 10 can count. In the last case infinity must not set
    // the top-1 threshold either, or code 4 would be filtered out with the rest.
    const std::vector<PickCase> cases = {
        {"greedy takes the arg-max; noise has no say", greedy, {{5, 2.0f}, {9, 1.9f}}, {}, {{9, 10.0f}}, 5},
        {"greedy ties go to the lowest code", greedy, {{7, 2.0f}, {3, 2.0f}}, {}, {}, 3},
        {"a seen positive logit is divided by the penalty", greedy, {{5, 2.0f}, {9, 1.9f}}, {5}, {}, 9},
        {"a seen negative logit is multiplied by it", greedy, {{5, -1.0f}, {9, -1.05f}}, {5}, {}, 9},
        {"a penalty of 1 leaves seen codes alone",
         [] {
             LFM3AudioSpeechSampling s;
             s.temperature = 0;
             s.penalty = 1.0f;
             return s;
         }(),
         {{5, 2.0f}, {9, 1.9f}},
         {5},
         {},
         5},
        {"top-1 keeps only the best score", topK(1), {{5, 2.0f}, {9, 1.9f}}, {}, {{9, 10.0f}}, 5},
        {"top-1 keeps every tied best; the noise decides", topK(1), {{5, 2.0f}, {9, 2.0f}}, {}, {{9, 0.5f}}, 9},
        {"top-k above 2016 filters nothing", topK(2017), {{5, 2.0f}}, {}, {{1000, 10.0f}}, 1000},
        {"top-k of 0 filters nothing", topK(0), {{5, 2.0f}}, {}, {{1000, 10.0f}}, 1000},
        {"top-2 drops the third", topK(2), {{5, 2.0f}, {6, 1.5f}, {7, 1.0f}}, {}, {{7, 10.0f}, {6, 1.0f}}, 6},
        {"NaN never wins", greedy, {{0, nan}, {4, -3.0f}}, {}, {}, 4},
        {"infinity never wins", topK(1), {{2, kInf}, {4, 1.0f}}, {}, {}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> logits(2017, -5.0f);
        for (const auto& [code, v] : c.logits) logits[static_cast<std::size_t>(code)] = v;
        // Noise is held as half-precision bits, and the zero bit pattern is the value 0.
        std::vector<LFM3AudioHalf> noise(2017, 0);
        for (const auto& [code, v] : c.noise) noise[static_cast<std::size_t>(code)] = vd::ml::floatToHalf(v);
        std::vector<std::int32_t> counts(2017, 0);
        for (const auto code : c.seen) counts[static_cast<std::size_t>(code)] = 1;
        // Working space that the caller provides, one entry per code in each.
        std::vector<float> row(2017), selection(2017);
        EXPECT_EQ(LFM3AudioDepthDecoder::pick(logits.data(), noise.data(), counts.data(), c.sampling, row.data(),
                                              selection.data()),
                  c.expected);
    }
    // No finite candidate at all: code 0.
    std::vector<float> allNan(2017, nan);
    std::vector<LFM3AudioHalf> noise(2017, 0);
    std::vector<std::int32_t> counts(2017, 0);
    std::vector<float> row(2017), selection(2017);
    // Both the greedy and the sampled path must fall back to a valid code, as the result goes on
    // to index tables.
    for (const auto& sampling : {greedy, topK(128)})
        EXPECT_EQ(LFM3AudioDepthDecoder::pick(allNan.data(), noise.data(), counts.data(), sampling, row.data(),
                                              selection.data()),
                  0);
}

// Counts are indexed by codebook × 2017 + code, so count(3) asks about the first codebook and 11 ×
// 2017 + 3 about the last. A frame that leaves the window takes its counts with it.
TEST(LFM3AudioPresenceHistory, CountsTheLastWindowOfFrames) {
    LFM3AudioPresenceHistory one(1);
    LFM3AudioFrameCodes a{};
    a.fill(3);
    LFM3AudioFrameCodes b{};
    b.fill(2016);
    one.push(a);
    EXPECT_EQ(one.count(3), 1);
    EXPECT_EQ(one.count(11 * 2017 + 3), 1);
    one.push(b);
    EXPECT_EQ(one.count(3), 0);
    EXPECT_EQ(one.count(2016), 1);
    // The same index as the counts, as half-precision ones and zeros.
    const auto mask = one.mask();
    ASSERT_EQ(mask.size(), 24204u);
    EXPECT_EQ(vd::ml::halfToFloat(mask[2016]), 1.0f);
    EXPECT_EQ(vd::ml::halfToFloat(mask[3]), 0.0f);

    LFM3AudioPresenceHistory three(3);
    // Five frames of codes 0 to 4 pass through a window of three, which leaves 2, 3 and 4.
    for (int f = 0; f < 5; ++f) {
        LFM3AudioFrameCodes codes{};
        codes.fill(f);
        three.push(codes);
    }
    EXPECT_EQ(three.frames(), 3u);
    EXPECT_EQ(three.count(0), 0);
    EXPECT_EQ(three.count(1), 0);
    EXPECT_EQ(three.count(2), 1);
    EXPECT_EQ(three.count(4), 1);

    // A window of zero remembers nothing, so no code is ever penalised.
    LFM3AudioPresenceHistory none(0);
    none.push(a);
    EXPECT_EQ(none.count(3), 0);
}

TEST(LFM3AudioCodebookEmbedding, SumsOneRowPerCodebookAndRefusesOtherCodes) {
    vd::test::TempDir dir;
    const auto file = dir / "codebook_embedding.f16.bin";
    std::map<std::int64_t, std::vector<float>> rows;
    // Each codebook's row fills a column of its own, so a wrong row or a missing one shows up in
    // the sum. For codebook 3 and code 15 that is row 3 × 2017 + 15 = 6066, with 1.0 in column 3;
    // multiples of 0.25 this small are exact in half precision.
    for (int i = 0; i < 12; ++i) {
        std::vector<float> row(static_cast<std::size_t>(i + 1), 0.0f);
        row[static_cast<std::size_t>(i)] = 0.25f * static_cast<float>(i + 1);
        rows[i * 2017 + 5 * i] = row;
    }
    // The last valid code of codebook 7, filled with ones: column 100 turns from 0 to 1 when it is
    // chosen.
    rows[7 * 2017 + 2016] = std::vector<float>(2048, 1.0f);
    test::writeSparseHalfTable(file, LFM3AudioCodebookEmbedding::tableBytes, 2048, rows);
    const LFM3AudioCodebookEmbedding embedding(MappedData::map(file));
    LFM3AudioFrameCodes codes{};
    for (int i = 0; i < 12; ++i) codes[static_cast<std::size_t>(i)] = 5 * i;
    const auto row = embedding.embed(codes);
    ASSERT_EQ(row.size(), 2048u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(vd::ml::halfToFloat(row[static_cast<std::size_t>(i)]), 0.25f * (i + 1));
    EXPECT_EQ(vd::ml::halfToFloat(row[100]), 0.0f);
    codes[7] = 2016;
    EXPECT_EQ(vd::ml::halfToFloat(embedding.embed(codes)[100]), 1.0f);

    // The rows of all codebooks lie in one table, so an unchecked 2017 for codebook 3 would read
    // the first row of codebook 4, and −1 the last row of codebook 2.
    for (const int bad : {-1, 2017, 99999}) {
        codes[3] = bad;
        EXPECT_EQ(vd::test::failureOf([&] { embedding.embed(codes); }),
                  "LFM3-Audio processing failed: depth decoder code " + std::to_string(bad) + " out of range");
    }
    const auto small = dir / "short.bin";
    // Holds a single row of 2048 halves, while the full table needs 24204 × 2048 × 2 = 99139584
    // bytes.
    test::writeSparseHalfTable(small, 4096, 2048, {});
    EXPECT_EQ(vd::test::failureOf([&] { LFM3AudioCodebookEmbedding(MappedData::map(small)); }),
              "Invalid LFM3-Audio model: codebook_embedding.f16.bin is 4096 bytes, expected 99139584");
}

// The Core ML pair over scripted models: each pass sees the slot bases plus
// the table rows of the codebooks decided so far.
TEST(LFM3AudioDepthDecoder, DecidesFourCodebooksAPassFromTheSlotTables) {
    vd::test::TempDir dir;
    const auto file = dir / "depth_tables.f16.bin";
    // Decided entries add 100 to the slot's first value; undecided (row
    // 24,204) add 0.5.
    std::map<std::int64_t, std::vector<float>> rows;
    for (int i = 0; i < 12; ++i) rows[i * 2017 + 40 + i] = {100.0f};
    rows[24204] = {0.5f};
    test::writeSparseHalfTable(file, LFM3AudioDepthDecoder::tableBytes, 1024, rows);
    std::vector<std::vector<float>> seen;
    // Called for the codebooks in order, so codebook 0 marks the start of a pass. The returned
    // code, 40 plus the codebook, is the one whose table row holds 100.
    auto pass = test::depthPass([&](float slot, int codebook) {
        if (codebook == 0) seen.emplace_back();
        seen.back().push_back(slot);
        return 40 + codebook;
    });
    LFM3AudioDepthDecoder decoder(test::depthIn(), pass, MappedData::map(file), LFM3AudioSpeechSampling::defaults());

    std::vector<LFM3AudioHalf> hidden(2048, 0);
    hidden[0] = vd::ml::floatToHalf(2.0f);
    LFM3AudioRandom random(0);
    std::vector<float> scratch;
    const auto draw = LFM3AudioDepthFrame::draw(random, scratch);
    // The history is empty, so no penalty affects the codes.
    const auto codes = decoder.frame(hidden, draw, LFM3AudioPresenceHistory(4096));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(codes[static_cast<std::size_t>(i)], 40 + i);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(pass->calls, 3);
    for (int p = 0; p < 3; ++p) {
        // Before pass p the first 4p codebooks of the order are settled. The hidden value 2 then
        // shows as 2 + 100 = 102 for those and 2 + 0.5 = 2.5 for the others, so the first pass
        // sees 2.5 throughout.
        std::set<int> decidedBefore(draw.order.begin(), draw.order.begin() + 4 * p);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(seen[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)],
                      decidedBefore.contains(i) ? 102.0f : 2.5f)
                << "pass " << p << " codebook " << i;
    }

    // One value short of the 2048 that the input model takes.
    EXPECT_EQ(
        vd::test::failureOf([&] { decoder.frame(std::vector<LFM3AudioHalf>(2047), draw, LFM3AudioPresenceHistory()); }),
        "LFM3-Audio processing failed: depth decoder hidden size 2047");
}

TEST(LFM3AudioDepthDecoder, RefusesModelsOfOtherNamesAndSizes) {
    vd::test::TempDir dir;
    const auto file = dir / "depth_tables.f16.bin";
    // A table of the right size with no rows filled in, so a refusal must come from the models.
    test::writeSparseHalfTable(file, LFM3AudioDepthDecoder::tableBytes, 1024, {});
    const auto tables = MappedData::map(file);
    const auto pass = test::depthPass([](float, int) { return 0; });
    const auto model = [](const char* in, std::vector<std::int64_t> inShape, const char* out,
                          std::vector<std::int64_t> outShape) {
        return std::make_shared<test::FunctionModel>(
            std::vector{test::halfFeature(in, std::move(inShape))},
            std::vector{test::halfFeature(out, std::move(outShape))},
            [](const vd::ml::FeatureProvider&, std::map<std::string, vd::ml::MultiArray>&) {});
    };
    struct Case {
        std::shared_ptr<vd::ml::Model> in;
        std::shared_ptr<vd::ml::Model> pass;
        std::string message;
    };
    // Each case spoils one name or one size and leaves the other model right, so the message can
    // be tied to that change. 2016 logits are one too few, as a codebook has 2017 entries here.
    const std::vector<Case> cases = {
        {model("x", {1, 2048}, "din", {12, 1024}), pass, "Invalid LFM3-Audio model: missing tensor h"},
        {model("h", {1, 2048}, "out", {12, 1024}), pass, "Invalid LFM3-Audio model: missing tensor din"},
        {test::depthIn(), model("slots", {12, 1024}, "scores", {12, 2017}),
         "Invalid LFM3-Audio model: missing tensor logits"},
        {model("h", {1, 1024}, "din", {12, 1024}), pass, "Invalid LFM3-Audio model: unexpected depth decoder shapes"},
        {test::depthIn(), model("slots", {12, 1024}, "logits", {12, 2016}),
         "Invalid LFM3-Audio model: unexpected depth decoder shapes"},
        {test::depthIn(), model("slots", {12, 512}, "logits", {12, 2017}),
         "Invalid LFM3-Audio model: unexpected depth decoder shapes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vd::test::failureOf(
                      [&] { LFM3AudioDepthDecoder(c.in, c.pass, tables, LFM3AudioSpeechSampling::defaults()); }),
                  c.message);
}

}  // namespace
}  // namespace vd::speech
