/*
 * Tests the Core AI backbone, which feeds rows to the prefill, main and hidden functions of one
 * bundle while the cache grows. The fixture tests run a bundle made from the shared backbone pack
 * and compare it with a PyTorch reference computed once for the suite; they are skipped when there
 * is no pack. The plain tests write tiny bundles instead, whose fixed logits make token choice
 * predictable and whose metadata can be bent to break the contract. Offsets build up from feed to
 * feed until reset, so the order of feeds inside a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioCoreAIBackbone.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "tests/speech/ASR/LFM3Audio/BackbonePack.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech {
namespace {

using Code = LFM3AudioError::Code;
using BundleRun = LFM3AudioCoreAIBackbone::Run;

// Returns the message of the LFM3AudioError that the call throws. If nothing is thrown the test is
// marked as failed but goes on; an exception of another type passes through to the test framework.
std::string lfm3MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const LFM3AudioError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no LFM3AudioError thrown";
    return {};
}

// An embedding table of zeros with two bytes for each half-precision value: 5 ids of width 8 take
// 80 bytes.
LFM3AudioEmbeddingTable zeroTable(std::int64_t vocab, std::int64_t hidden) {
    return LFM3AudioEmbeddingTable(
        vocab, hidden, MappedData::fromBytes(std::vector<std::uint8_t>(static_cast<std::size_t>(vocab * hidden * 2))));
}

class LFM3AudioCoreAIBackboneTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, because the reference needs a separate script
    // run. Its 20 steps and suppressed id 0 must match what the token test feeds, or the two
    // sequences cannot be compared.
    static void SetUpTestSuite() {
        if (const auto* folder = test::backbonePackFolder()) {
            pack_ = new test::BackbonePack(test::openBackbonePack(*folder));
            reference_ = new nlohmann::json(vd::test::runTorchReference(test::backboneScript(), "reference", *folder,
                                                                        nlohmann::json::object(),
                                                                        {{"steps", 20}, {"suppress", {0}}}));
        }
    }
    void SetUp() override {
        // Skipping here keeps the test bodies from running, so they may use pack_ and reference_
        // without a null check.
        if (!pack_) GTEST_SKIP() << "python3-torch is not installed";
    }
    // A new backbone for each call, so tests share the pack's weights and table but no cache
    // position. chunk bounds the rows of one prefill run.
    static std::unique_ptr<LFM3AudioCoreAIBackbone> bundle(std::int64_t chunk, std::int64_t cacheLength = 4096) {
        return std::make_unique<LFM3AudioCoreAIBackbone>(pack_->folder / "bundle", *pack_->table, cacheLength, chunk);
    }

    static test::BackbonePack* pack_;
    static nlohmann::json* reference_;
};

test::BackbonePack* LFM3AudioCoreAIBackboneTest::pack_ = nullptr;
nlohmann::json* LFM3AudioCoreAIBackboneTest::reference_ = nullptr;

// The same weights as one bundle give the tokens of the stage models and
// of the whole sequence run without a cache.
TEST_F(LFM3AudioCoreAIBackboneTest, GivesTheSameTokensAsTheStageModels) {
    // floatRows takes a list of rows, so the single vector is wrapped in an array and taken out
    // again with [0].
    const auto endHidden = vd::test::floatRows(nlohmann::json::array({(*reference_)["endHidden"]}))[0];
    const auto expected = (*reference_)["tokens"].get<std::vector<std::int32_t>>();
    // The prompt has 40 rows, of which the last goes to main. The 39 before it fit one prefill run
    // at chunk 512 but need three at chunk 16 (16 + 16 + 7); the tokens must not change.
    for (const std::int64_t chunk : {512, 16}) {
        SCOPED_TRACE(chunk);
        auto backbone = bundle(chunk);
        EXPECT_EQ(backbone->hiddenSize(), 2048);
        EXPECT_EQ(backbone->vocab(), 512);
        const LFM3AudioWant want{LFM3AudioWant::Token{{0}}};
        std::vector<std::int32_t> tokens{backbone->feed(pack_->prompt(), want).token};
        // Each chosen token is fed back as the next input, so one wrong choice shifts the rest.
        // With the token from the prompt this gives 21 in all.
        for (int step = 0; step < 20; ++step)
            tokens.push_back(backbone->feed({LFM3AudioRows::Tokens{{tokens.back()}}}, want).token);
        EXPECT_EQ(tokens, expected);
        // A run is recorded as function, row count and the position reached: 40 prompt rows and 20
        // tokens end at 60.
        EXPECT_EQ(backbone->lastRuns(), (std::vector<BundleRun>{{"main", 1, 60}}));
        // Asks for the hidden state instead of a token. This feed still adds a row to the cache,
        // which is why the offset ends at 61.
        const auto end = backbone->feed({LFM3AudioRows::Tokens{{tokens.back()}}}, {LFM3AudioWant::Hidden{}});
        std::vector<float> values(end.hidden.size());
        vd::ml::halfToFloat(end.hidden.data(), values.data(), values.size());
        EXPECT_LE(vd::test::maxAbsDifference(values, endHidden), 1e-3);
        EXPECT_EQ(backbone->offset(), 61);
    }
}

TEST_F(LFM3AudioCoreAIBackboneTest, PrefillsInBoundedRangesAndChecksTheContextFirst) {
    auto backbone = bundle(512);
    const LFM3AudioWant want{LFM3AudioWant::Token{{}}};
    // Zero rows are enough here, since only run lengths and offsets are checked.
    const auto rows = [](std::int64_t n) {
        return LFM3AudioRows{LFM3AudioRows::Embeddings{std::vector<LFM3AudioHalf>(static_cast<std::size_t>(n * 2048))}};
    };
    // All rows but the last are prefilled in ranges of at most 512: 512 + 512 + 175 = 1199. The
    // last row goes to main, which yields the token.
    backbone->feed(rows(1200), want);
    EXPECT_EQ(backbone->lastRuns(),
              (std::vector<BundleRun>{
                  {"prefill", 512, 512}, {"prefill", 512, 1024}, {"prefill", 175, 1199}, {"main", 1, 1200}}));
    EXPECT_EQ(backbone->offset(), 1200);
    backbone->feed(rows(2800), want);
    EXPECT_EQ(backbone->offset(), 4000);
    // 4000 + 100 exceeds 4096, so the feed is refused as a whole. The unchanged offset shows that
    // no part of it was prefilled first.
    EXPECT_EQ(lfm3MessageOf([&] { backbone->feed(rows(100), want); }),
              "LFM3-Audio context full: 4100 positions needed, 4096 available");
    EXPECT_EQ(backbone->offset(), 4000);

    backbone->reset();
    // Preparing must not take up any positions, so the offset is still 0 afterwards.
    backbone->prepare(13);
    EXPECT_EQ(backbone->offset(), 0);
    backbone->feed(rows(10), want);
    // The wanted result selects the function for the last row: two rows go through prefill to
    // position 12, then hidden takes the third.
    backbone->feed(rows(3), {LFM3AudioWant::Hidden{}});
    EXPECT_EQ(backbone->lastRuns(), (std::vector<BundleRun>{{"prefill", 2, 12}, {"hidden", 1, 13}}));
    // A feed of one row has nothing to prefill and goes straight to main.
    backbone->feed({LFM3AudioRows::Tokens{{5}}}, want);
    EXPECT_EQ(backbone->lastRuns(), (std::vector<BundleRun>{{"main", 1, 14}}));
    EXPECT_EQ(lfm3MessageOf([&] { backbone->feed({LFM3AudioRows::Tokens{{}}}, want); }),
              "LFM3-Audio processing failed: empty feed");
}

// Tiny bundles of the contract's shape whose main returns fixed logits.
class TinyBundle {
public:
    explicit TinyBundle(const std::filesystem::path& folder) : folder_(folder) {}

    // FIRSTINPUT names main's first input; EXTRASTATE adds a fourth state;
    // FUNCTIONS are the functions written.
    void write(const std::string& firstInput = "inputs_embeds", bool extraState = false,
               std::vector<std::string> functions = {"prefill", "main", "hidden"}, std::int64_t hidden = 8) const {
        // Clears the folder first, so that a function file from an earlier write cannot remain
        // beside the new metadata.
        std::filesystem::remove_all(folder_);
        const std::string states = extraState
                                       ? ", keyCache: Tensor, valueCache: Tensor, convStates: Tensor, more: Tensor"
                                       : ", keyCache: Tensor, valueCache: Tensor, convStates: Tensor";
        // The logits are the same for every row and the hidden output echoes the input rows, so
        // results do not depend on the cache. Ids 1 and 3 tie at 7 and id 2 is NaN.
        const std::string source = "def forward(self, " + firstInput + ": Tensor, position_ids: Tensor" + states +
                                   ") -> Dict[str, Tensor]:\n"
                                   "    n = " +
                                   firstInput +
                                   ".size(1)\n"
                                   "    logits = torch.tensor([1.0, 7.0, float('nan'), 7.0, 3.0]).repeat(1, n, 1)\n"
                                   "    return {'logits': logits, 'hidden': " +
                                   firstInput + "}\n";
        nlohmann::json entries = nlohmann::json::object();
        for (const auto& name : functions) {
            vd::ml::test::saveModule(folder_ / (name + ".pt"), source);
            entries[name] = {{"file", name + ".pt"}};
        }
        // The states declared here must match the extra arguments of the scripted function, so
        // extraState changes both places.
        nlohmann::json stateList = nlohmann::json::array();
        for (const char* name : {"keyCache", "valueCache", "convStates"})
            stateList.push_back({{"name", name}, {"dataType", "float16"}, {"shape", {2, -1, 4}}});
        if (extraState) stateList.push_back({{"name", "more"}, {"dataType", "float16"}, {"shape", {1}}});
        const nlohmann::json metadata = {{"functions", entries},
                                         {"inputs",
                                          {{{"name", firstInput}, {"dataType", "float16"}, {"shape", {1, -1, hidden}}},
                                           {{"name", "position_ids"}, {"dataType", "int32"}, {"shape", {1, -1}}}}},
                                         {"outputs",
                                          {{{"name", "logits"}, {"dataType", "float32"}, {"shape", {1, -1, 5}}},
                                           {{"name", "hidden"}, {"dataType", "float16"}, {"shape", {1, -1, hidden}}}}},
                                         {"states", stateList}};
        vd::ml::test::writeMetadata(folder_, metadata.dump());
    }

private:
    std::filesystem::path folder_;
};

TEST(LFM3AudioCoreAIBackbone, ChoosesFromTheLogitsOfTheLastRow) {
    vd::test::TempDir dir;
    TinyBundle(dir / "b.aimodel").write();
    LFM3AudioCoreAIBackbone backbone(dir / "b.aimodel", zeroTable(5, 8), 64, 4);
    // Successive calls keep growing the same cache. That is harmless to the result, as the logits
    // are constant.
    const auto next = [&](std::set<std::int32_t> suppress) {
        return backbone.feed({LFM3AudioRows::Tokens{{1, 2}}}, {LFM3AudioWant::Token{std::move(suppress)}}).token;
    };
    // The first of two equal best scores; NaN is never chosen.
    EXPECT_EQ(next({}), 1);
    EXPECT_EQ(next({1}), 3);
    // Suppressed ids outside the vocabulary, here 99 and -4, are ignored. Of the ids left, 4
    // scores 3 and beats 0 with 1.
    EXPECT_EQ(next({1, 3, 99, -4}), 4);
    // With every id suppressed the choice falls back to id 0 instead of throwing.
    EXPECT_EQ(next({0, 1, 2, 3, 4}), 0);
    const auto hidden = backbone.feed({LFM3AudioRows::Tokens{{1}}}, {LFM3AudioWant::Hidden{}});
    // A token of -1 marks a feed that chose none; the hidden values are those of one row of width
    // 8.
    EXPECT_EQ(hidden.token, -1);
    EXPECT_EQ(hidden.hidden.size(), 8u);
}

TEST(LFM3AudioCoreAIBackbone, RefusesBundlesOutsideItsContract) {
    vd::test::TempDir dir;
    const auto folder = dir / "b.aimodel";
    // Writes the bundle first and then only constructs the backbone, so each refusal has to come
    // at load and not at the first feed.
    const auto messageOf = [&](std::function<void()> write, std::int64_t tableWidth = 8) {
        write();
        return lfm3MessageOf([&] { LFM3AudioCoreAIBackbone(folder, zeroTable(5, tableWidth), 64, 4); });
    };
    const TinyBundle tiny(folder);
    EXPECT_EQ(messageOf([&] { tiny.write("embeds"); }),
              "Invalid LFM3-Audio model: unexpected Core AI LM bundle contract");
    EXPECT_EQ(messageOf([&] { tiny.write("inputs_embeds", true); }),
              "Invalid LFM3-Audio model: unexpected Core AI LM bundle contract");
    EXPECT_EQ(messageOf([&] {
                  tiny.write("inputs_embeds", false, {"prefill", "hidden"});
              }),
              "Invalid LFM3-Audio model: unexpected Core AI LM bundle contract");
    // A missing main breaks the contract itself, while a missing prefill gets its own message that
    // lists the functions found.
    EXPECT_EQ(messageOf([&] {
                  tiny.write("inputs_embeds", false, {"main", "hidden"});
              }),
              "Invalid LFM3-Audio model: Core AI bundle has no `prefill` function ([\"hidden\", \"main\"])");
    // The bundle is valid here; only the table is too narrow for its hidden size of 8.
    EXPECT_EQ(messageOf([&] { tiny.write(); }, 4), "Invalid LFM3-Audio model: Core AI hidden size 8 != embedding 4");
}

}  // namespace
}  // namespace vd::speech
