// Nemotron-3 presets, lookup by name, derived sizes, the fresh state, the
// refusal of sizes no state can hold and the error texts.

#include <gtest/gtest.h>

#include "speech/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "speech/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

namespace vd::speech {
namespace {

// Each row fixes one preset name and the values its lookup must give. The checks after the table
// that don't read the row (264 cache frames, 8 speakers, no left context) hold for the full table,
// so a new preset that differs in one of them needs its own column first.
TEST(Nemotron3ConfigTest, PresetsByNameAndStatic) {
    struct Row {
        const char* name;
        // Empty for the rows whose splitGraph is true; those are checked through the name lookup
        // alone, while the others must also equal the config their static factory returns.
        std::optional<Nemotron3Config> statik;
        std::int64_t chunkLen, rightContext, fifoLen, period;
        const char* file;
        bool split;
    };
    const std::vector<Row> rows = {
        {"offline", Nemotron3Config::offline(), 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc", false},
        {"low", Nemotron3Config::low(), 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false},
        {"verylow", Nemotron3Config::veryLow(), 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false},
        {"ultra", Nemotron3Config::ultraLow(), 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false},
        {"fast", Nemotron3Config::fast(), 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc", false},
        {"efficient", Nemotron3Config::efficient(), 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false},
        {"fast24", Nemotron3Config::fast24(), 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc", false},
        {"fast32", Nemotron3Config::fast32(), 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc", false},
        {"fast128", Nemotron3Config::fast128(), 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc", false},
        {"fast32-split", std::nullopt, 32, 4, 40, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true},
        {"fast32-split-w8a8", std::nullopt, 32, 4, 40, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true},
        {"c128-split", std::nullopt, 128, 4, 40, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true},
        {"c128-split-w8a8", std::nullopt, 128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true},
        {"c192-split", std::nullopt, 192, 4, 40, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true},
        {"c256-split", std::nullopt, 256, 4, 40, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const auto c = Nemotron3Config::preset(r.name);
        ASSERT_TRUE(c);
        if (r.statik) {
            EXPECT_EQ(*c, *r.statik);
        }
        EXPECT_EQ(c->chunkLen, r.chunkLen);
        EXPECT_EQ(c->chunkLeftContext, 0);
        EXPECT_EQ(c->chunkRightContext, r.rightContext);
        EXPECT_EQ(c->fifoLen, r.fifoLen);
        EXPECT_EQ(c->spkcacheLen, 264);
        EXPECT_EQ(c->spkcacheUpdatePeriod, r.period);
        EXPECT_EQ(c->modelFileName, r.file);
        EXPECT_EQ(c->splitGraph, r.split);
        EXPECT_EQ(c->hubSubdirectory(), r.split ? "split" : "monolithic/v2");
        EXPECT_EQ(c->spkcacheSilFramesPerSpk, 1);
        EXPECT_FLOAT_EQ(c->silenceThreshold, 0.2f);
        EXPECT_FLOAT_EQ(c->minPosScoresRate, 0.5f);
        EXPECT_FALSE(c->debugMode);
        EXPECT_EQ(c->numSpeakers(), 8);
        EXPECT_EQ(c->upsampleFactor(), 8);
        EXPECT_NO_THROW(c->validate());
    }
    // The "-int8" ending is tried on one full and one split preset. It puts "_int8" before the
    // file extension and leaves the rest as in the base preset: fast keeps its 9 frame chunk and
    // c128-split stays a split graph.
    const auto int8 = Nemotron3Config::preset("fast-int8");
    ASSERT_TRUE(int8);
    EXPECT_EQ(int8->modelFileName, "Nemotron3Diarizer_fast_int8.mlmodelc");
    EXPECT_EQ(int8->chunkLen, 9);
    const auto splitInt8 = Nemotron3Config::preset("c128-split-int8");
    ASSERT_TRUE(splitInt8);
    EXPECT_EQ(splitInt8->modelFileName, "Nemotron3Diarizer_c128_split_int8.mlmodelc");
    EXPECT_TRUE(splitInt8->splitGraph);
    // Names match exactly: case counts, a trailing space is not trimmed, "-int8" needs a base name
    // before it and nothing may follow it. A miss gives an empty result and no exception.
    for (const char* unknown : {"Fast", "ultraLow", "veryLow", "", "-int8", "fast-int8x", "offline "}) {
        EXPECT_FALSE(Nemotron3Config::preset(unknown)) << unknown;
    }
}

// An encoder frame lasts 0.08 s and spans 8 mel frames. Offline has 340 core and 40 look-ahead
// frames: 340 × 0.08 = 27.2 s per chunk, 380 × 0.08 = 30.4 s latency, 380 × 8 = 3040 mel frames.
// The packed length adds cache and FIFO: 264 + 40 + 380 = 684. For ultra it is 264 + 264 + 4 =
// 532.
TEST(Nemotron3ConfigTest, DerivedSizes) {
    const auto offline = Nemotron3Config::offline();
    EXPECT_DOUBLE_EQ(offline.chunkSeconds(), 27.2);
    EXPECT_DOUBLE_EQ(offline.latencySeconds(), 30.4);
    EXPECT_EQ(offline.chunkEncFrames(), 380);
    EXPECT_EQ(offline.chunkMelFrames(), 3040);
    EXPECT_EQ(offline.packedFrames(), 684);
    const auto ultra = Nemotron3Config::ultraLow();
    EXPECT_NEAR(ultra.chunkSeconds(), 0.24, 1e-12);
    EXPECT_NEAR(ultra.latencySeconds(), 0.32, 1e-12);
    EXPECT_EQ(ultra.chunkEncFrames(), 4);
    EXPECT_EQ(ultra.chunkMelFrames(), 32);
    EXPECT_EQ(ultra.packedFrames(), 532);
    EXPECT_FLOAT_EQ(ultra.outputFrameSeconds(), 0.01f);
}

// The arrays have their full size from the start and the lengths say how much is in use. With 512
// floats per embedding and 8 speakers, offline needs 264 × 512 = 135168 and 40 × 512 = 20480
// embedding floats, and 264 × 8 = 2112 and 40 × 8 = 320 probabilities.
TEST(Nemotron3ConfigTest, FreshStateIsZeroFilledAtFullSize) {
    const Nemotron3StreamingState state(Nemotron3Config::offline());
    EXPECT_EQ(state.spkcache, std::vector<float>(135168, 0.0f));
    EXPECT_EQ(state.fifo, std::vector<float>(20480, 0.0f));
    EXPECT_EQ(state.spkcachePreds, std::vector<float>(2112, 0.0f));
    EXPECT_EQ(state.fifoPreds, std::vector<float>(320, 0.0f));
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcacheCompressed);
}

TEST(Nemotron3ConfigTest, SizesNoStateCanHoldAreInvalidState) {
    const std::vector<std::pair<const char*, void (*)(Nemotron3Config&)>> cases = {
        {"chunkLen", [](Nemotron3Config& c) { c.chunkLen = 0; }},
        {"chunkRightContext", [](Nemotron3Config& c) { c.chunkRightContext = -1; }},
        {"fifoLen", [](Nemotron3Config& c) { c.fifoLen = -3; }},
        {"spkcacheLen", [](Nemotron3Config& c) { c.spkcacheLen = 15; }},  // (1 + 1) × 8 = 16
        {"spkcacheUpdatePeriod", [](Nemotron3Config& c) { c.spkcacheUpdatePeriod = 0; }},
    };
    // Every case spoils one field of an otherwise valid config, so the error can come from that
    // field alone.
    for (const auto& [field, edit] : cases) {
        auto config = Nemotron3Config::fast();
        edit(config);
        try {
            Nemotron3StreamingState state(config);
            ADD_FAILURE() << field << " accepted";
        } catch (const Nemotron3Error& e) {
            EXPECT_EQ(e.code(), Nemotron3Error::Code::invalidState);
            // rfind with position 0 can match at the very start only, which makes this a prefix
            // test: the message must open with the field's name, and what follows is left free.
            EXPECT_EQ(std::string(e.what()).rfind("Invalid Nemotron 3 diarization state: " + std::string(field), 0), 0u)
                << e.what();
        }
        // The updater refuses the same configs by itself. Its silence embedding has the right 512
        // floats here, so the size of that vector can't be the cause.
        EXPECT_THROW(Nemotron3StateUpdater(config, std::vector<float>(512)), Nemotron3Error) << field;
    }
    // Now the config is valid and the embedding is one float short of 512.
    EXPECT_THROW(Nemotron3StateUpdater(Nemotron3Config::fast(), std::vector<float>(511)), Nemotron3Error);
}

TEST(Nemotron3ErrorTest, Descriptions) {
    EXPECT_STREQ(Nemotron3Error::invalidState("x").what(), "Invalid Nemotron 3 diarization state: x");
    EXPECT_STREQ(Nemotron3Error::modelLoadFailed("x").what(), "Failed to load Nemotron 3 diarization model: x");
    EXPECT_STREQ(Nemotron3Error::inferenceFailed("x").what(), "Nemotron 3 diarization inference failed: x");
    // message() gives the bare detail, while what() puts the text for the error's kind before it.
    EXPECT_EQ(Nemotron3Error::inferenceFailed("x").message(), "x");
    EXPECT_EQ((Nemotron3Segment{1, 0.5f, 1.0f}), (Nemotron3Segment{1, 0.5f, 1.0f}));
}

}  // namespace
}  // namespace vd::speech
