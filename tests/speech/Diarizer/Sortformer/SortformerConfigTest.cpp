// Sortformer presets, the memberwise form's clamps, derived sizes, the
// refusal of edited sizes no state can hold, the streaming state's start
// and the error texts.

#include <gtest/gtest.h>

#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"
#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "speech/Diarizer/Sortformer/SortformerStreamingState.hpp"

namespace vd::speech {
namespace {

using Variant = ModelNames::Sortformer::Variant;
using Precision = ModelNames::Sortformer::ModelPrecision;

// Holds everything but the five sizes fixed: left context 1, right context 7, no variant,
// palettized precision and debug mode on. The last three differ from the presets, so the test can
// see that they are kept.
SortformerConfig memberwise(std::int64_t chunkLen, std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t period,
                            std::int64_t silenceFrames) {
    return SortformerConfig(std::nullopt, Precision::palettized, chunkLen, 1, 7, fifoLen, spkcacheLen, period, 0.2f,
                            silenceFrames, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, true);
}

// The table lists just the fields that vary between presets; the loop checks the shared ones
// against constants. A new preset needs a row here.
TEST(SortformerConfigTest, PresetsDifferOnlyWhereTheBundlesDo) {
    struct Row {
        SortformerConfig config;
        Variant variant;
        std::int64_t chunkLen, rightContext, fifoLen, period;
        float latency;
    };
    const std::vector<Row> rows = {
        {SortformerConfig::defaultPreset(), Variant::fastV2_1, 6, 7, 40, 31, 1.04f},
        {SortformerConfig::fastV2(), Variant::fastV2, 6, 7, 40, 31, 1.04f},
        {SortformerConfig::fastV2_1(), Variant::fastV2_1, 6, 7, 40, 31, 1.04f},
        {SortformerConfig::balancedV2(), Variant::balancedV2, 6, 7, 188, 144, 1.04f},
        {SortformerConfig::balancedV2_1(), Variant::balancedV2_1, 6, 7, 188, 144, 1.04f},
        {SortformerConfig::highContextV2(), Variant::highContextV2, 340, 40, 40, 340, 30.4f},
        {SortformerConfig::highContextV2_1(), Variant::highContextV2_1, 340, 40, 40, 340, 30.4f},
        {SortformerConfig::efficientV2_1(), Variant::efficientV2_1, 25, 7, 40, 31, 2.56f},
    };
    for (const auto& r : rows) {
        const auto& c = r.config;
        // The trace adds the variant's name to a failure, which would otherwise not tell which row
        // it came from.
        SCOPED_TRACE(std::string(r.variant.name()));
        EXPECT_EQ(c.modelVariant(), r.variant);
        EXPECT_EQ(c.precision, Precision::fp16);
        EXPECT_EQ(c.chunkLen, r.chunkLen);
        EXPECT_EQ(c.chunkLeftContext, 1);
        EXPECT_EQ(c.chunkRightContext, r.rightContext);
        EXPECT_EQ(c.fifoLen, r.fifoLen);
        EXPECT_EQ(c.spkcacheLen, 188);
        EXPECT_EQ(c.spkcacheUpdatePeriod, r.period);
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, 3);
        EXPECT_FLOAT_EQ(c.silenceThreshold, 0.2f);
        EXPECT_FLOAT_EQ(c.predScoreThreshold, 0.25f);
        EXPECT_FLOAT_EQ(c.scoresBoostLatest, 0.05f);
        EXPECT_FLOAT_EQ(c.strongBoostRate, 0.75f);
        EXPECT_FLOAT_EQ(c.weakBoostRate, 1.5f);
        EXPECT_FLOAT_EQ(c.minPosScoresRate, 0.5f);
        EXPECT_FALSE(c.debugMode);
        EXPECT_EQ(c.numSpeakers(), 4);
        EXPECT_EQ(c.preEncoderDims(), 512);
        EXPECT_EQ(c.melFeatures(), 128);
        EXPECT_EQ(c.maxIndex(), 99999);
        // Latency is the chunk plus its right context at 0.08 s per frame: (6 + 7) × 0.08 = 1.04
        // s, (340 + 40) × 0.08 = 30.4 s and (25 + 7) × 0.08 = 2.56 s.
        EXPECT_NEAR(static_cast<float>(c.chunkLen + c.chunkRightContext) * c.frameDurationSeconds(), r.latency, 1e-4);
        // The variant leads back to the same configuration, so the two ways to name a preset
        // cannot drift apart.
        EXPECT_EQ(r.variant.defaultConfiguration(), c);
        EXPECT_NO_THROW(c.validate());
    }
    EXPECT_EQ(SortformerConfig::defaultPreset(), SortformerConfig::fastV2_1());
    auto fast = SortformerConfig::fastV2();
    // The variant takes part in equality but not in compatibility. The two fast presets share
    // their sizes and are compatible, while the balanced one has another FIFO length and update
    // period.
    EXPECT_NE(fast, SortformerConfig::fastV2_1());
    EXPECT_TRUE(fast.isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2_1().isCompatible(SortformerConfig::balancedV2_1()));
    EXPECT_FLOAT_EQ(fast.frameDurationSeconds(), 0.08f);
    // Eight mel frames make one output frame, so the window is (1 + 6 + 7) × 8 = 112 mel frames
    // and its core 6 × 8 = 48.
    EXPECT_EQ(fast.chunkMelFrames(), 112);
    EXPECT_EQ(fast.coreFrames(), 48);
    // A copy edits freely; the preset stays.
    fast.chunkLen = 12;
    EXPECT_EQ(SortformerConfig::fastV2().chunkLen, 6);
    EXPECT_EQ(ModelNames::Sortformer::bundle(SortformerConfig::efficientV2_1()),
              "v3/fp16/SortformerEfficient_v2.1.mlmodelc");
}

TEST(SortformerConfigTest, MemberwiseFormClampsThreeSizes) {
    // The update period is held between the chunk length and FIFO plus chunk: 500 falls to 40 + 6
    // = 46, and 2 in the next line rises to 6.
    EXPECT_EQ(memberwise(6, 40, 188, 500, 3).spkcacheUpdatePeriod, 46);
    EXPECT_EQ(memberwise(6, 40, 188, 2, 3).spkcacheUpdatePeriod, 6);
    EXPECT_EQ(memberwise(0, 40, 188, 31, 3).chunkLen, 1);
    // The chunk length is clamped first, from -5 to 1, and the period's bounds use the clamped
    // value: both become 1, so 500 ends at 1.
    EXPECT_EQ(memberwise(-5, 0, 188, 500, 3).spkcacheUpdatePeriod, 1);
    // The smallest cache is 16 frames, which is three silence frames and one more for each of the
    // 4 speakers.
    EXPECT_EQ(memberwise(6, 40, 10, 31, 3).spkcacheLen, 16);
    const auto kept = memberwise(6, 40, 188, 31, 3);
    EXPECT_FALSE(kept.modelVariant());
    EXPECT_EQ(kept.precision, Precision::palettized);
    EXPECT_TRUE(kept.debugMode);
    // A bundle is looked up by variant. Without one there is no path, even though the precision is
    // set.
    EXPECT_FALSE(ModelNames::Sortformer::bundle(kept));
    EXPECT_FALSE(ModelNames::Sortformer::bundle(SortformerConfig()));
}

// The fields are public, so an edit after construction bypasses the memberwise clamps. Sizes are
// therefore checked again wherever storage is built from them, and refused instead of corrected.
TEST(SortformerConfigTest, EditedSizesNoStateCanHoldAreRefusedNamingTheField) {
    struct Case {
        const char* field;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*edit)(SortformerConfig&);
    };
    const std::vector<Case> cases = {
        {"chunkLen", [](SortformerConfig& c) { c.chunkLen = 0; }},
        {"chunkLeftContext", [](SortformerConfig& c) { c.chunkLeftContext = -1; }},
        {"chunkRightContext", [](SortformerConfig& c) { c.chunkRightContext = -2; }},
        {"fifoLen", [](SortformerConfig& c) { c.fifoLen = -1; }},
        {"spkcacheLen", [](SortformerConfig& c) { c.spkcacheLen = 15; }},
        {"spkcacheUpdatePeriod", [](SortformerConfig& c) { c.spkcacheUpdatePeriod = 0; }},
        {"spkcacheSilFramesPerSpk", [](SortformerConfig& c) { c.spkcacheSilFramesPerSpk = -1; }},
        {"spkcacheLen", [](SortformerConfig& c) { c.spkcacheLen = std::int64_t{1} << 40; }},
    };
    // The last row tries the other extreme: 2^40 frames of 512 floats would take 2^51 bytes, and
    // this has to end in a configuration error, not in a failed allocation.
    for (const auto& c : cases) {
        auto config = SortformerConfig::fastV2_1();
        c.edit(config);
        // The state and the updater each get the same edited configuration, because either can be
        // built without the other.
        for (int target = 0; target < 2; ++target) {
            try {
                if (target == 0) {
                    SortformerStreamingState state(config);
                } else {
                    SortformerStateUpdater updater(config);
                }
                // This records a failure without throwing, so the loop goes on to the remaining
                // cases.
                ADD_FAILURE() << c.field << " accepted";
            } catch (const SortformerError& e) {
                EXPECT_EQ(e.code(), SortformerError::Code::configurationError);
                // Searching backwards from position 0 makes this a prefix test: the message must
                // begin with the field's name, and the wording after it is free.
                EXPECT_EQ(std::string(e.what()).rfind("Configuration error: " + std::string(c.field), 0), 0u)
                    << e.what();
            }
        }
    }
    auto smallest = SortformerConfig::fastV2_1();
    // 16 is the first accepted size, next to the refused 15 in the table above, so together they
    // fix the limit.
    smallest.spkcacheLen = 16;
    EXPECT_NO_THROW(SortformerStreamingState{smallest});
}

TEST(SortformerStreamingStateTest, StartsEmptyWithRoomAndCleansUp) {
    const auto config = SortformerConfig::fastV2_1();
    SortformerStreamingState state(config);
    EXPECT_TRUE(state.spkcache.empty());
    // Capacity covers the cache plus one update period, and below it the FIFO plus one chunk, in
    // 512-value embeddings. These are the most frames each is expected to hold before it is
    // trimmed.
    EXPECT_GE(state.spkcache.capacity(), static_cast<std::size_t>((188 + 31) * 512));
    EXPECT_GE(state.fifo.capacity(), static_cast<std::size_t>((40 + 6) * 512));
    // Absent predictions are an empty optional, not an empty vector.
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_FALSE(state.fifoPreds);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    // Some fields are filled first, as cleaning an untouched state would prove little.
    state.fifo.assign(512, 1.0f);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.silenceFrameCount = 3;
    state.cleanup();
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.fifoPreds);
    // The mean embedding is emptied here, whereas a new state has 512 zeros. A cleaned state is
    // thus not a fresh one, and a new session needs a new state.
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_EQ(state.silenceFrameCount, 0);
    // A cleaned state is not updated.
    EXPECT_THROW(SortformerStateUpdater(config).streamingUpdate(state, std::vector<float>(14 * 512),
                                                                std::vector<float>(14 * 4), 1, 7),
                 SortformerError);
}

// Each kind of error puts its own prefix before the detail. Callers and other tests compare these
// texts, so a change of wording shows up here.
TEST(SortformerErrorTest, Descriptions) {
    EXPECT_STREQ(SortformerError::modelLoadFailed("x").what(), "Failed to load Sortformer model: x");
    EXPECT_STREQ(SortformerError::preprocessorFailed("x").what(), "Preprocessor failed: x");
    EXPECT_STREQ(SortformerError::inferenceFailed("x").what(), "Inference failed: x");
    EXPECT_STREQ(SortformerError::invalidState("x").what(), "Invalid state: x");
    EXPECT_STREQ(SortformerError::configurationError("x").what(), "Configuration error: x");
    EXPECT_STREQ(SortformerError::insufficientChunkLength("x").what(), "Insufficient chunk length: x");
    EXPECT_STREQ(SortformerError::insufficientPredsLength("x").what(), "Insufficient preds length: x");
    EXPECT_STREQ(SortformerError::notInitialized().what(),
                 "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_STREQ(SortformerError::invalidAudioData().what(), "Invalid audio data provided.");
    // The detail alone stays available without the prefix.
    EXPECT_EQ(SortformerError::inferenceFailed("y").message(), "y");
}

}  // namespace
}  // namespace vd::speech
