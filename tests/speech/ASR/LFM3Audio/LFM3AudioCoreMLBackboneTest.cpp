/*
 * Tests the Core ML backbone, which splits a feed into calls of fixed row counts and runs each
 * through the stage models and then, for a token, the head. The tests go from the planner and the
 * rotation frequencies, which need no model, to full runs against a PyTorch reference and to the
 * exact masks and positions of single calls. Slots count padding rows while positions do not, and
 * many of the expected numbers rest on that difference. Tests that change the pack work on a copy,
 * since the suite shares one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreMLBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "tests/speech/ASR/LFM3Audio/BackbonePack.hpp"

namespace vd::speech {
namespace {

using Code = LFM3AudioError::Code;
using test::BackbonePack;

// Returns the thrown error itself, so that callers can check its code and numbers as well as its
// message. When nothing is thrown the failure is already recorded, and the value returned only
// satisfies the signature.
LFM3AudioError lfm3ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const LFM3AudioError& e) {
        return e;
    }
    ADD_FAILURE() << "no LFM3AudioError thrown";
    return LFM3AudioError::noLiveSession();
}

TEST(LFM3AudioPrefill, PlansPaddedAndGreedyCalls) {
    struct Case {
        std::int64_t n;
        std::vector<std::int64_t> buckets;
        bool padFirst;
        std::int64_t start;
        std::vector<LFM3AudioChunk> expected;
    };
    // Each expected chunk is start slot, row count and padding. For 40 rows, two calls of 16 leave
    // 8, which go first into the bucket of 13 with 5 rows of padding; the calls then end at slot
    // 45. The repeated 16 in the bucket list changes nothing. Without padding the largest bucket
    // that fits is taken each time, and single rows finish the rest: 30 from slot 7 is 16 + 13 +
    // 1.
    const std::vector<Case> cases = {
        {40, {16, 13, 16}, true, 0, {{0, 13, 5}, {13, 16, 0}, {29, 16, 0}}},
        {32, {16, 13}, true, 0, {{0, 16, 0}, {16, 16, 0}}},
        {10, {16, 13}, true, 0, {{0, 13, 3}}},
        // A cache that holds rows is never padded.
        {30, {16, 13}, true, 7, {{7, 16, 0}, {23, 13, 0}, {36, 1, 0}}},
        {1, {16, 13}, false, 50, {{50, 1, 0}}},
        {40,
         {16, 13},
         false,
         0,
         {{0, 16, 0},
          {16, 16, 0},
          {32, 1, 0},
          {33, 1, 0},
          {34, 1, 0},
          {35, 1, 0},
          {36, 1, 0},
          {37, 1, 0},
          {38, 1, 0},
          {39, 1, 0}}},
        // A remainder larger than every smaller bucket pads into the largest.
        {20, {16, 2}, true, 0, {{0, 16, 12}, {16, 16, 0}}},
        {5, {}, true, 0, {}},
        {0, {16}, true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        // An empty bucket list plans no calls at all, not even single rows, and it is left to the
        // caller to refuse that.
        EXPECT_EQ(LFM3AudioPrefill::plan(c.n, c.buckets, c.padFirst, c.start), c.expected);
    }
}

TEST(LFM3AudioRope, LeavesDimensionsPastThePairsUnrotated) {
    // A width of 8 gives 4 pairs, of which 2 rotate. Exponents are spaced over the whole width, so
    // the second frequency is 10000^(-1/4) = 0.1 and not the 0.01 that spacing over 2 pairs would
    // give. A frequency of 0 means an angle of 0 at every position.
    const auto rope = LFM3AudioRope::make(10000.0, 2, 8);
    ASSERT_EQ(rope.invFreq.size(), 4u);
    EXPECT_EQ(rope.invFreq[0], 1.0f);
    EXPECT_FLOAT_EQ(rope.invFreq[1], 1.0f / std::pow(10000.0f, 0.25f));
    EXPECT_EQ(rope.invFreq[2], 0.0f);
    EXPECT_EQ(rope.invFreq[3], 0.0f);
    // A width of 1 holds no complete pair, so no frequencies remain.
    EXPECT_TRUE(LFM3AudioRope::make(10000.0, 4, 1).invFreq.empty());
}

class LFM3AudioCoreMLBackboneTest : public ::testing::Test {
protected:
    // Opens the pack and computes the reference once for all tests of the suite. Both pointers
    // stay null when there is no pack folder, which is what SetUp looks at.
    static void SetUpTestSuite() {
        if (const auto* folder = test::backbonePackFolder()) {
            pack_ = new BackbonePack(test::openBackbonePack(*folder));
            reference_ = new nlohmann::json(vd::test::runTorchReference(test::backboneScript(), "reference", *folder,
                                                                        nlohmann::json::object(),
                                                                        {{"steps", 20}, {"suppress", {0}}}));
        }
    }
    void SetUp() override {
        if (!pack_) GTEST_SKIP() << "python3-torch is not installed";
    }

    // Widens half-precision values so that they can be compared with the reference's floats.
    static std::vector<float> floats(const std::vector<LFM3AudioHalf>& halves) {
        std::vector<float> values(halves.size());
        vd::ml::halfToFloat(halves.data(), values.data(), halves.size());
        return values;
    }

    static BackbonePack* pack_;
    static nlohmann::json* reference_;
};

BackbonePack* LFM3AudioCoreMLBackboneTest::pack_ = nullptr;
nlohmann::json* LFM3AudioCoreMLBackboneTest::reference_ = nullptr;

// The cached, chunked run over the stage functions agrees with the whole
// sequence run at once without any cache, whatever the chunking: padded or
// not, over several bucket sets, across the switch from the short-span to
// the long-span decode function.
TEST_F(LFM3AudioCoreMLBackboneTest, AgreesWithTheWholeSequenceRunWithoutACache) {
    const auto promptHidden = vd::test::floatRows(nlohmann::json::array({(*reference_)["promptHidden"]}))[0];
    const auto endHidden = vd::test::floatRows(nlohmann::json::array({(*reference_)["endHidden"]}))[0];
    const auto expectedTokens = (*reference_)["tokens"].get<std::vector<std::int32_t>>();
    struct Case {
        std::vector<std::int64_t> buckets;
        bool padFirst;
    };
    // The 40 prompt rows take very different paths: {16, 13} padded is three calls with 5 padding
    // rows, the same buckets unpadded are two calls of 16 and eight single rows, and {4} is ten
    // calls of 4.
    for (const auto& c :
         std::vector<Case>{{{16, 13}, true}, {{16, 13}, false}, {{16, 13, 8, 4}, true}, {{8, 4}, true}, {{4}, false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.buckets) + (c.padFirst ? " padded" : " greedy"));
        // The bucket changes go into a copy, so that later cases and tests still see the pack as
        // opened.
        auto pack = *pack_;
        pack.config.prefill.buckets = c.buckets;
        pack.config.prefill.padFirst = c.padFirst;
        auto backbone = pack.backbone();
        const auto hidden = backbone->feed(pack.prompt(), {LFM3AudioWant::Hidden{}});
        // Asking for the hidden state chooses no token, which -1 marks.
        EXPECT_EQ(hidden.token, -1);
        ASSERT_EQ(hidden.hidden.size(), 2048u);
        // A small tolerance, because the cached half-precision run and the reference round
        // differently. The tokens below must still agree exactly.
        EXPECT_LE(vd::test::maxAbsDifference(floats(hidden.hidden), promptHidden), 1e-3);

        // Without the reset the second pass would append the prompt to the first one's cache and
        // get other positions.
        backbone->reset();
        EXPECT_EQ(backbone->slot(), 0);
        const LFM3AudioWant want{LFM3AudioWant::Token{{0}}};
        std::vector<std::int32_t> tokens{backbone->feed(pack.prompt(), want).token};
        // Feeds each chosen token back, which exercises single-row calls on a cache filled by the
        // larger ones.
        for (int step = 0; step < 20; ++step)
            tokens.push_back(backbone->feed({LFM3AudioRows::Tokens{{tokens.back()}}}, want).token);
        EXPECT_EQ(tokens, expectedTokens);
        const auto end = backbone->feed({LFM3AudioRows::Tokens{{tokens.back()}}}, {LFM3AudioWant::Hidden{}});
        EXPECT_LE(vd::test::maxAbsDifference(floats(end.hidden), endHidden), 1e-3);
    }
}

// What a padded first call and the call after it are given.
TEST_F(LFM3AudioCoreMLBackboneTest, WritesPositionsMasksAndTheWritePositionOfEachCall) {
    auto backbone = pack_->backbone();
    const auto half = [](const vd::ml::MultiArray& array, std::int64_t i) {
        return vd::ml::halfToFloat(array.dataAs<LFM3AudioHalf>()[i]);
    };
    // The callback receives a pointer to the first real row, past the padding, so it may write
    // only 13 - 3 = 10 rows.
    backbone->call({0, 13, 3}, [](LFM3AudioHalf* rows) { std::fill_n(rows, 10 * 2048, vd::ml::floatToHalf(1.0f)); });
    const auto& thirteen = backbone->sharedInputs(13);
    const auto& x = thirteen.at("x");
    // The last value of row 2 is still zero and the first value of row 3 is set, which places the
    // padding in front of the real rows.
    EXPECT_EQ(half(x, 3 * 2048 - 1), 0.0f);
    EXPECT_EQ(half(x, 3 * 2048), 1.0f);
    EXPECT_EQ(thirteen.at("write_pos").get(0), 0.0);
    // Row 3, the first real row, sees only itself.
    const auto& maskG = thirteen.at("mask_g");
    // This width also indexes the mask of the 16-row call below, so both calls must use functions
    // of the same span.
    const std::int64_t span = maskG.shape().back();
    // In a mask 0 lets a row see a column and blocked hides it. Columns 0 to 2 are padding and
    // columns 4 and 5 are later rows.
    for (std::int64_t c = 0; c < 6; ++c)
        EXPECT_EQ(half(maskG, 3 * span + c), c == 3 ? 0.0f : LFM3AudioCoreMLBackbone::blocked) << c;
    // Real rows take positions from 0: row 3 rotates by nothing.
    const auto& cosG = thirteen.at("cos_g");
    EXPECT_EQ(half(cosG, 3 * 16 + 1), 1.0f);
    // The slot counts the padding, so 10 real rows move it by 13. The padding count is kept,
    // because later calls subtract it to get positions.
    EXPECT_EQ(backbone->slot(), 13);
    EXPECT_EQ(backbone->nPad(), 3);

    backbone->call({13, 16, 0}, [](LFM3AudioHalf* rows) { std::fill_n(rows, 16 * 2048, LFM3AudioHalf{0}); });
    const auto& sixteen = backbone->sharedInputs(16);
    EXPECT_EQ(sixteen.at("write_pos").get(0), 13.0);
    const float invFreq1 = backbone->ropeFull().invFreq[1];
    // Row 0 of this call is in slot 13 but at position 13 - 3 = 10. The expected value is rounded
    // to half precision as well, so that exact equality is fair.
    EXPECT_EQ(half(sixteen.at("cos_g"), 0 * 16 + 1), vd::ml::halfToFloat(vd::ml::floatToHalf(std::cos(invFreq1 * 10))));
    // Row 2 is at position 12. Column 9 is 8 + 1, so the second half of a row repeats the
    // frequencies of the first.
    EXPECT_EQ(half(sixteen.at("sin_g"), 2 * 16 + 9), vd::ml::halfToFloat(vd::ml::floatToHalf(std::sin(invFreq1 * 12))));
    const auto& mask16 = sixteen.at("mask_g");
    // Each row sees the first real slot, 3, and its own slot, 13 + row, but not the next one. The
    // padding stays hidden from calls that have none of their own.
    for (std::int64_t row = 0; row < 16; ++row) {
        for (std::int64_t c = 0; c < 3; ++c) EXPECT_EQ(half(mask16, row * span + c), LFM3AudioCoreMLBackbone::blocked);
        EXPECT_EQ(half(mask16, row * span + 3), 0.0f);
        EXPECT_EQ(half(mask16, row * span + 13 + row), 0.0f);
        EXPECT_EQ(half(mask16, row * span + 14 + row), LFM3AudioCoreMLBackbone::blocked);
    }
    // The sliding mask of row 0 (slot 13): fifo columns stand for slots 5 …
    // 12; the window of 6 keeps slots 8 … 13, never the padding (0 … 2).
    const auto& maskS = sixteen.at("mask_s");
    // Eight columns for the fifo, followed by one for each row of this call.
    const std::int64_t columns = 8 + 16;
    for (std::int64_t j = 0; j < columns; ++j) {
        // Turns a column into its slot: column 0 is slot 5 and column 8 is slot 13, row 0 itself.
        // From column 9 on the slots are later rows, hidden by causality and not by the window.
        const std::int64_t g = 13 + j - 8;
        EXPECT_EQ(half(maskS, j), (g >= 8 && g <= 13) ? 0.0f : LFM3AudioCoreMLBackbone::blocked) << j;
    }
    EXPECT_EQ(std::string(lfm3ErrorOf([&] {
                              // Padding is accepted only in a call that starts at slot 0; anywhere
                              // else it would leave a gap among the real rows.
                              backbone->call({5, 13, 2}, [](LFM3AudioHalf*) {});
                          }).what()),
              std::string("LFM3-Audio processing failed: padding after slot 0"));
    // Reset must also clear the padding count, or the next sequence would start at wrong
    // positions.
    backbone->reset();
    EXPECT_EQ(backbone->slot(), 0);
    EXPECT_EQ(backbone->nPad(), 0);
}

TEST_F(LFM3AudioCoreMLBackboneTest, ChoosesTheSmallestSpanThatHoldsTheCallAndDefersLargePrefills) {
    auto pack = *pack_;
    pack.deferredLoads = std::make_shared<std::atomic<int>>(0);
    // Opens the pack anew, so that the load count belongs to this test and no earlier test has
    // already caused the large prefill functions to load.
    pack = test::openBackbonePack(pack.folder);
    auto backbone = pack.backbone();
    EXPECT_EQ(pack.deferredLoads->load(), 0);
    // Preparing loads the deferred functions without running a call. The repeat must find them
    // loaded, and the slot must stay at 0.
    backbone->prepare(13);
    EXPECT_EQ(pack.deferredLoads->load(), 2);  // one per stage
    backbone->prepare(13);
    EXPECT_EQ(pack.deferredLoads->load(), 2);
    EXPECT_EQ(backbone->slot(), 0);

    const auto zero = [](LFM3AudioHalf*) {};
    // Fills the cache one row at a time. The callback writes nothing, as only slots and spans are
    // checked.
    for (std::int64_t slot = 0; slot < 64; ++slot) backbone->call({slot, 1, 0}, zero);
    EXPECT_EQ(backbone->sharedInputs(1).at("mask_g").shape().back(), 128);
    const auto full = lfm3ErrorOf([&] {
        // Slots 64 to 127 still succeed; the call at slot 128 would need 129 and throws. The slot
        // stays at 128, so the refused call has not advanced it.
        for (std::int64_t slot = 64; slot <= 128; ++slot) backbone->call({slot, 1, 0}, zero);
    });
    EXPECT_EQ(full.code(), Code::contextFull);
    EXPECT_EQ(full.needed(), 129);
    EXPECT_EQ(full.available(), 128);
    EXPECT_EQ(backbone->slot(), 128);
    const auto none = lfm3ErrorOf([&] { backbone->call({128, 5, 0}, zero); });
    EXPECT_EQ(none.needed(), 133);
    // The available figure depends on the row count of the call: one-row calls report 128, while a
    // five-row call reports 0.
    EXPECT_EQ(none.available(), 0);
}

// The head's candidates are read chunk by chunk; ids outside the vocabulary
// and NaN scores are never chosen, suppressed ids neither.
class ScriptedHead : public vd::ml::Model {
public:
    ScriptedHead() {
        const auto f = [](std::string name, vd::ml::DataType type, std::vector<std::int64_t> shape) {
            vd::ml::FeatureDescription d;
            d.name = std::move(name);
            d.dataType = type;
            d.shape = std::move(shape);
            return d;
        };
        description_.inputs = {f("h", vd::ml::DataType::float16, {1, 1, 2048}),
                               f("rp", vd::ml::DataType::float16, {1, 1, 512})};
        description_.outputs = {f("topk_v", vd::ml::DataType::float16, {1, 2, 3}),
                                f("topk_i", vd::ml::DataType::int32, {1, 2, 3})};
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions& options) override {
        // Results are written into the arrays that the caller supplies as output backings. at()
        // throws when one is absent, so this head works only for a caller that passes both.
        auto values = options.outputBackings.at("topk_v");
        auto indices = options.outputBackings.at("topk_i");
        for (std::size_t i = 0; i < scores.size(); ++i) {
            values.set(static_cast<std::int64_t>(i), scores[i]);
            indices.set(static_cast<std::int64_t>(i), ids[i]);
        }
        vd::ml::DictionaryFeatureProvider out;
        out.set("topk_v", values);
        out.set("topk_i", indices);
        return out;
    }
    // Chunk 0: ids 0 … 127, chunk 1: 128 … 255 (chunk size 128).
    std::vector<double> scores = {1, 5, std::nan(""), 5, 2, 9};
    // An index counts within its chunk, so the second three stand for ids 129, 130 and 1028. By
    // score 1028 leads with 9, then 7 and 129 tie at 5, 130 has 2 and 3 has 1; id 9 is NaN.
    std::vector<std::int32_t> ids = {3, 7, 9, 1, 2, 900};

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

TEST_F(LFM3AudioCoreMLBackboneTest, ReadsTheHeadsChunkedCandidates) {
    auto head = std::make_shared<ScriptedHead>();
    // Uses the pack's real stages and replaces only the head, so a feed runs the whole path up to
    // the choice.
    LFM3AudioCoreMLBackbone backbone(pack_->config, *pack_->table, pack_->stages, head);
    const auto next = [&](std::set<std::int32_t> suppress) {
        return backbone.feed({LFM3AudioRows::Tokens{{1}}}, {LFM3AudioWant::Token{std::move(suppress)}}).token;
    };
    // 9 names id 128 * 1 + 900, outside the vocabulary; the first 5 wins.
    EXPECT_EQ(next({}), 7);
    EXPECT_EQ(next({7}), 129);
    EXPECT_EQ(next({7, 129}), 130);
    EXPECT_EQ(std::string(lfm3ErrorOf([&] {
                              // Only the NaN and the id outside the vocabulary are left. This
                              // backbone then throws, where the Core AI one falls back to id 0.
                              next({3, 7, 129, 130});
                          }).what()),
              std::string("LFM3-Audio processing failed: head returned no candidate"));
}

TEST_F(LFM3AudioCoreMLBackboneTest, RefusesBadFeeds) {
    auto backbone = pack_->backbone();
    const LFM3AudioWant want{LFM3AudioWant::Token{{}}};
    struct Case {
        const char* what;
        LFM3AudioRows rows;
        std::string message;
    };
    // Ids must lie in 0 … 511 for this table. The 2047 values are one short of a row and so count
    // as no row at all, and in the mixed feed 20 placeholders ask for rows when only 2 were given.
    const std::vector<Case> cases = {
        {"no ids", {LFM3AudioRows::Tokens{{}}}, "LFM3-Audio processing failed: empty feed"},
        {"part of a row",
         {LFM3AudioRows::Embeddings{std::vector<LFM3AudioHalf>(2047)}},
         "LFM3-Audio processing failed: empty feed"},
        {"id past the table",
         {LFM3AudioRows::Tokens{{1, 512}}},
         "LFM3-Audio processing failed: token id 512 out of range"},
        {"negative id", {LFM3AudioRows::Tokens{{-1}}}, "LFM3-Audio processing failed: token id -1 out of range"},
        {"three placeholders, two rows",
         {LFM3AudioRows::Mixed{std::vector<std::int32_t>(20, 7), std::vector<LFM3AudioHalf>(2 * 2048), 7}},
         "LFM3-Audio processing failed: more placeholders than audio rows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::string(lfm3ErrorOf([&] { backbone->feed(c.rows, want); }).what()), c.message);
    }
    // 2.5 rows' worth of values are two rows (padded into a 13-row call).
    backbone->reset();
    // 5 * 1024 values divided by 2048 give two whole rows, and the half row is dropped. The slot
    // then reads 13 because the 11 padding rows count.
    const auto two =
        backbone->feed({LFM3AudioRows::Embeddings{std::vector<LFM3AudioHalf>(5 * 1024)}}, {LFM3AudioWant::Hidden{}});
    EXPECT_EQ(two.hidden.size(), 2048u);
    EXPECT_EQ(backbone->slot(), 13);

    auto pack = *pack_;
    // With no buckets even a single token has no plan, and the feed reports that instead of
    // returning a result without a run.
    pack.config.prefill.buckets.clear();
    EXPECT_EQ(std::string(lfm3ErrorOf([&] { pack.backbone()->feed({LFM3AudioRows::Tokens{{1}}}, want); }).what()),
              std::string("LFM3-Audio processing failed: no backbone call"));
}

TEST_F(LFM3AudioCoreMLBackboneTest, RefusesPacksThatDoNotFit) {
    // Applies one change to a copy of the pack and returns the message of building a backbone from
    // it, so that every refusal is tested on its own.
    const auto messageOf = [](const std::function<void(BackbonePack&)>& change) {
        auto pack = *pack_;
        change(pack);
        return std::string(lfm3ErrorOf([&] { pack.backbone(); }).what());
    };
    EXPECT_EQ(messageOf([](BackbonePack& p) { p.config.rope.erase("sliding"); }),
              "Invalid LFM3-Audio model: pack config has no RoPE tables");
    // Stage models are keyed by stage number and function name. The config still lists the
    // function here, so the check has to compare the two.
    EXPECT_EQ(messageOf([](BackbonePack& p) { p.stages.erase("1:prefill8"); }),
              "LFM3-Audio model not found: backbone stage 1 function prefill8");
    // q is the row count of a function. Removing those of one row leaves a pack that could prefill
    // but not take single tokens.
    EXPECT_EQ(messageOf([](BackbonePack& p) {
                  for (auto& stage : p.config.stages)
                      std::erase_if(stage.functions, [](const auto& f) { return f.q == 1; });
              }),
              "Invalid LFM3-Audio model: pack has no decode function");
    // The table is consistent in itself, with 1024 * 1024 values of two bytes; only its width
    // disagrees with the model.
    EXPECT_EQ(messageOf([](BackbonePack& p) {
                  p.table = std::make_shared<LFM3AudioEmbeddingTable>(
                      1024, 1024, MappedData::fromBytes(std::vector<std::uint8_t>(1024 * 1024 * 2)));
              }),
              "Invalid LFM3-Audio model: embedding width 1024 != hidden size 2048");
}

// A sibling declaring its cache differently, or an output of another
// shape, is named at load.
TEST_F(LFM3AudioCoreMLBackboneTest, RefusesStageFunctionsOfAnotherShape) {
    // Works on a copy on disk, because the metadata file is rewritten and the shared pack must
    // stay as it is.
    vd::test::TempDir dir;
    const auto copy = dir / "pack";
    std::filesystem::create_directories(copy);
    std::filesystem::copy(pack_->folder / "coreml", copy / "coreml", std::filesystem::copy_options::recursive);
    std::filesystem::copy(pack_->folder / "assets", copy / "assets", std::filesystem::copy_options::recursive);
    std::filesystem::copy(pack_->folder / "prompt.json", copy / "prompt.json");
    std::filesystem::copy(pack_->folder / "audio.f16.bin", copy / "audio.f16.bin");
    const auto metadataPath = copy / "coreml/LFM3-A-C4160-int8b32.mlmodelc/metadata.json";
    const auto original = [&] {
        std::ifstream in(metadataPath);
        return nlohmann::json::parse(in);
    }();
    const auto rewrite = [&](const std::function<void(nlohmann::json&)>& change) {
        // Starts from the original metadata each time, so that the first change does not carry
        // over into the second.
        auto metadata = original;
        change(metadata);
        // The temporary stream is closed at the end of this statement, so the whole file is on
        // disk before the pack is opened again.
        std::ofstream(metadataPath) << metadata.dump();
        return std::string(lfm3ErrorOf([&] { test::openBackbonePack(copy).backbone(); }).what());
    };
    const auto cacheDiffers = rewrite([](nlohmann::json& m) {
        auto states = m["states"];
        // Changes the state for prefill8 alone. The functions of a stage work on the same cache,
        // so one that declares another shape cannot share it.
        states[0]["shape"] = {1, 4, 32};
        m["functions"]["prefill8"]["states"] = states;
    });
    EXPECT_NE(cacheDiffers.find("stage 0 function prefill8 declares state k_fifo"), std::string::npos) << cacheDiffers;
    const auto outputDiffers = rewrite([](nlohmann::json& m) {
        // Three rows of 2048 are 6144 values, whereas a function of four rows has to give 4 * 2048
        // = 8192.
        m["functions"]["prefill4"]["outputs"][0]["shape"] = {1, 3, 2048};
    });
    EXPECT_EQ(outputDiffers,
              "Invalid LFM3-Audio model: stage 0 function prefill4 output h is [1, 3, 2048], expected 8192 values");
}

}  // namespace
}  // namespace vd::speech
