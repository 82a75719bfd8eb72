/*
 * Pins down which offline diarizer settings are accepted, the text and code of the refusals, the
 * values derived from the settings, and the texts of the error type. A table row edits a fresh
 * copy of the defaults through a callback, and the outcome of validating it becomes a plain
 * string, with the word valid for no error. Accepted limits and refused values can therefore sit
 * in one table and be compared alike.
 */
#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vd::speech {
namespace {

using Config = OfflineDiarizerConfig;
using Code = OfflineDiarizationError::Code;

// The code is written only when validation throws this error type; on success the caller's
// variable keeps what it held. An exception of another type is not caught here and fails the test.
std::string failureOf(const Config& config, Code* code = nullptr) {
    try {
        config.validate();
    } catch (const OfflineDiarizationError& e) {
        if (code) *code = e.code();
        return e.what();
    }
    return "valid";
}

// The result is not validated here, so broken settings can be built and handed on. Since the
// defaults are valid, a refusal comes from what the callback set.
Config with(const std::function<void(Config&)>& change) {
    Config config = Config::defaults();
    change(config);
    return config;
}

TEST(OfflineDiarizerConfig, DefaultsAreTheCommunityPresetsAndValid) {
    const Config config = Config::defaults();
    EXPECT_EQ(failureOf(config), "valid");
    // Ten seconds at 16000 samples a second make 160000, and a step of a fifth of the window makes
    // 32000.
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_EQ(config.clustering.threshold, 0.6);
    EXPECT_EQ(config.embedding.skipStrategy, Config::EmbeddingSkipStrategy::none());
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_FALSE(config.exportSettings.embeddingsPath);
}

TEST(OfflineDiarizerConfig, ReportsTheFirstFailedCheck) {
    const double nan = std::nan("");
    struct Case {
        std::function<void(Config&)> change;
        Code code;
        std::string message;
    };
    // Messages are compared whole, so number formatting is fixed too: whole values keep a decimal,
    // and the float 0.6f reads 0.6 and not the longer digits it has as a double. The NaN row
    // matters because NaN compares false with any number, so a test of the form value > 2 would
    // let it through.
    const Case cases[] = {
        {[](Config& c) { c.clustering.threshold = 2.0; }, Code::invalidConfiguration, "valid"},
        {[](Config& c) { c.clustering.threshold = 0.0; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {[](Config& c) { c.clustering.threshold = 2.0000001; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 2.0000001"},
        {[nan](Config& c) { c.clustering.threshold = nan; }, Code::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {[](Config& c) { c.clustering.warmStartFa = 0; }, Code::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {[](Config& c) { c.segmentation.windowDurationSeconds = -1; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got -1.0"},
        {[](Config& c) { c.segmentation.windowDurationSeconds = 1e300; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be at most 60.0, got 1e+300"},
        {[](Config& c) { c.segmentation.sampleRate = 0; }, Code::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {[](Config& c) { c.segmentation.sampleRate = std::int64_t(1) << 62; }, Code::invalidConfiguration,
         "Invalid configuration: sampleRate must be at most 192000, got 4611686018427387904"},
        {[](Config& c) { c.segmentation.stepRatio = 1.0; }, Code::invalidConfiguration, "valid"},
        {[](Config& c) { c.segmentation.stepRatio = 0.0; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
        {[](Config& c) { c.segmentation.batchSize = 33; }, Code::invalidBatchSize,
         "Invalid batch size: segmentation.batchSize must be within 1...32 (the segmentation model's batch range), "
         "got 33"},
        {[](Config& c) { c.segmentation.batchSize = 1; }, Code::invalidBatchSize, "valid"},
        {[](Config& c) { c.embedding.batchSize = 0; }, Code::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {[](Config& c) { c.embedding.batchSize = 33; }, Code::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {[](Config& c) { c.vbx.maxIterations = 0; }, Code::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {[](Config& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, Code::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
        {[](Config& c) { c.segmentation.minDurationOff = -1; }, Code::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {[](Config& c) { c.segmentation.speechOffsetThreshold = 0.6f; }, Code::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.6"},
        {[](Config& c) {
             // Both values are above 1, and 2.0 also exceeds the onset of 1.5; the expected text
             // shows that the onset is judged before the offset it bounds.
             c.segmentation.speechOnsetThreshold = 1.5f;
             c.segmentation.speechOffsetThreshold = 2.0f;
         },
         Code::invalidConfiguration, "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        // Several faults: the table's first wins.
        {[](Config& c) {
             c.clustering.threshold = 3;
             c.segmentation.stepRatio = 0;
         },
         Code::invalidConfiguration, "Invalid configuration: clustering.threshold must be within (0, 2], got 3.0"},
    };
    for (const Case& c : cases) {
        // Starts as a code that no row expects, so a refusal that did not report its code could
        // not match by luck.
        Code code = Code::noSpeechDetected;
        const std::string message = failureOf(with(c.change), &code);
        EXPECT_EQ(message, c.message);
        if (message != "valid") {
            EXPECT_EQ(code, c.code) << message;
        }
    }
}

TEST(OfflineDiarizerConfig, DerivedCountsAndSpeakerCopies) {
    // 160000 × 0.00001 gives 1.6 samples, which is cut to 1 and not rounded to 2. A ratio of 1e-9
    // gives 0.00016, which would be cut to 0; the count is held at 1, since a step of no samples
    // would never move on.
    EXPECT_EQ(with([](Config& c) { c.segmentation.stepRatio = 0.00001; }).samplesPerStep(), 1);
    EXPECT_EQ(with([](Config& c) { c.segmentation.stepRatio = 1e-9; }).samplesPerStep(), 1);

    const Config bounded = Config::defaults().withSpeakers(2, 5);
    // An exact count replaces an earlier range: the new copy must lose both bounds, while the
    // configuration it was made from keeps its own.
    const Config exact = bounded.withSpeakers(3);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    EXPECT_FALSE(bounded.withSpeakers(std::nullopt, 4).clustering.numSpeakers);
}

TEST(OfflineDiarizationError, DescribesEachCase) {
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
    EXPECT_STREQ(OfflineDiarizationError::invalidSpan("x").what(), "Invalid span: x");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("y").what(), "Failed to export data: y");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("FBank").what(), "Model not loaded: FBank");
    // message() gives the bare detail, while what() puts the prefix of the case before it.
    EXPECT_EQ(OfflineDiarizationError::processingFailed("z").message(), "z");
}

}  // namespace
}  // namespace vd::speech
