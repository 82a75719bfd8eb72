// The sliding-window configuration: presets, derived sample counts and
// decoder configuration, validation (with the lengths it refuses), and the
// errors' descriptions.

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vd::speech {
namespace {

// Gives the message validate() refuses CONFIG with, or an empty string when it accepts, so a
// configuration let through by mistake shows up as a text mismatch. Another exception type is not
// caught and fails the calling test.
std::string refusal(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        return e.what();
    }
    return "";
}

TEST(SlidingWindowConfig, ThePresetsGiveFifteenSecondWindowsThatValidate) {
    const auto& standard = SlidingWindowAsrConfig::defaultConfig();
    EXPECT_EQ(standard.chunkSeconds, 11.0);
    EXPECT_EQ(standard.hypothesisChunkSeconds, 2.0);
    EXPECT_EQ(standard.leftContextSeconds, 2.0);
    EXPECT_EQ(standard.rightContextSeconds, 2.0);
    EXPECT_EQ(standard.minContextForConfirmation, 10.0);
    EXPECT_EQ(standard.confirmationThreshold, 0.85);
    EXPECT_FALSE(standard.tdtConfig);
    EXPECT_FALSE(standard.language);
    const auto& streaming = SlidingWindowAsrConfig::streaming();
    // The streaming preset differs from the default in these two values. Neither enters the sample
    // counts, so the loop below can expect the same numbers of both.
    EXPECT_EQ(streaming.hypothesisChunkSeconds, 1.0);
    EXPECT_EQ(streaming.confirmationThreshold, 0.80);
    EXPECT_EQ(streaming.chunkSeconds, 11.0);
    for (const auto* config : {&standard, &streaming}) {
        // At 16 kHz, 11 s is 176000 samples and each 2 s context is 32000, which add up to 240000.
        // That is exactly the 15 s limit, so the limit itself must be accepted.
        EXPECT_EQ(config->windowSamples(), 240000);
        EXPECT_EQ(config->chunkSamples(), 176000);
        EXPECT_EQ(config->leftContextSamples(), 32000);
        EXPECT_EQ(config->rightContextSamples(), 32000);
        EXPECT_NO_THROW(config->validate());
    }
}

TEST(SlidingWindowConfig, ACustomChunkHalvesIntoTheHypothesisChunkUpToOneSecond) {
    const auto one = SlidingWindowAsrConfig::custom(1.0, 0.7);
    EXPECT_EQ(one.hypothesisChunkSeconds, 0.5);
    EXPECT_EQ(one.chunkSeconds, 1.0);
    EXPECT_EQ(one.confirmationThreshold, 0.7);
    EXPECT_EQ(one.leftContextSeconds, 2.0);
    EXPECT_EQ(one.rightContextSeconds, 2.0);
    EXPECT_EQ(one.minContextForConfirmation, 10.0);
    EXPECT_EQ(SlidingWindowAsrConfig::custom(4.0, 0.9).hypothesisChunkSeconds, 1.0);

    // applying() returns a changed copy and leaves its object alone, which is why the constant
    // "one" can be reused below. Passing nullopt clears a language set before.
    const auto withLanguage = one.applying(Language::german);
    EXPECT_EQ(withLanguage.language, Language::german);
    EXPECT_FALSE(withLanguage.applying(std::nullopt).language);
    TdtConfig settings = TdtConfig::defaultConfig();
    settings.maxSymbolsPerStep = 3;
    EXPECT_EQ(one.applying(settings).tdtConfig, settings);
    // The settings must also reach the decoder configuration built from the copy, not just be
    // stored in it.
    EXPECT_EQ(one.applying(settings).asrConfig().tdtConfig.maxSymbolsPerStep, 3);
}

// The default preset carries no tdtConfig of its own, so the decoder settings expected here are
// the ones asrConfig() falls back to.
TEST(SlidingWindowConfig, TheDecoderConfigurationIsTheStreamingOne) {
    const ASRConfig config = SlidingWindowAsrConfig::defaultConfig().asrConfig();
    EXPECT_EQ(config.sampleRate, 16000);
    // The values are positional and follow the member order of TdtConfig, so adding or moving a
    // member there changes what this line compares.
    EXPECT_EQ(config.tdtConfig, (TdtConfig{true, 10, {0, 1, 2, 3, 4}, 8192, 20, 150, 5}));
    EXPECT_EQ(config.encoderHiddenSize, 1024);
    EXPECT_EQ(config.parallelChunkConcurrency, 4);
    EXPECT_TRUE(config.streamingEnabled);
    EXPECT_EQ(config.streamingThreshold, 480000);
    EXPECT_FALSE(config.melChunkContextOverride);
    EXPECT_FALSE(config.dualDecodeArbitration);
    EXPECT_TRUE(config.seamGapRepair);
    EXPECT_EQ(config.seamGapRepairMinGapSeconds, 0.5);
    EXPECT_TRUE(config.seamTimingRealignment);
}

TEST(SlidingWindowConfig, AWindowBeyondFifteenSecondsIsRefusedWithItsSumAndSamples) {
    // Members not named in the initialiser keep their defaults, so both contexts stay at 2 s: 2 +
    // 12 + 2 = 16 s, or 256000 samples. The next case gives 15.5 s and 248000 in the same way.
    EXPECT_EQ(refusal({.chunkSeconds = 12.0}),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 "
              "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    EXPECT_EQ(refusal({.chunkSeconds = 11.5}),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 "
              "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    // The sum is printed as the shortest text that reads back.
    EXPECT_NE(refusal({.chunkSeconds = 10.1, .leftContextSeconds = 2.7, .rightContextSeconds = 2.3})
                  .find("= 15.100000000000001s (241600 samples)"),
              std::string::npos);
}

TEST(SlidingWindowConfig, LengthsThatCannotMakeAWindowAreRefusedByName) {
    // Zero passes a test for negative values, so the chunk needs this separate lower bound. The
    // contexts have no such bound, as they may be empty.
    EXPECT_EQ(refusal({.chunkSeconds = 0.0}),
              "Invalid configuration: chunkSeconds = 0.0s (0 samples) is under one sample");
    // 0.00005 s is 0.8 of a sample, and the count is cut down to 0, not rounded up to 1. Rounding
    // would let this length through as a one-sample chunk.
    EXPECT_EQ(refusal({.chunkSeconds = 0.00005}),
              "Invalid configuration: chunkSeconds = 5e-05s (0 samples) is under one sample");
    EXPECT_EQ(refusal({.leftContextSeconds = -1.0}), "Invalid configuration: leftContextSeconds = -1.0s is negative");
    // NaN is neither below zero nor above a limit, so range checks alone would accept it; it needs
    // its own test for being finite.
    EXPECT_EQ(refusal({.rightContextSeconds = std::nan("")}),
              "Invalid configuration: rightContextSeconds = nan is not finite");
    EXPECT_EQ(refusal({.chunkSeconds = std::numeric_limits<double>::infinity()}),
              "Invalid configuration: chunkSeconds = inf is not finite");
    // This length and the threshold below play no part in the window size, yet they are validated
    // with the rest.
    EXPECT_EQ(refusal({.minContextForConfirmation = -0.5}),
              "Invalid configuration: minContextForConfirmation = -0.5s is negative");
    EXPECT_EQ(refusal({.confirmationThreshold = std::nan("")}),
              "Invalid configuration: confirmationThreshold = nan is not finite");
    // The length is finite, but multiplied by 16000 it does not fit in 64 bits. Converting such a
    // double to an integer is undefined in C++, so the range has to be tested before the
    // conversion.
    EXPECT_EQ(refusal({.chunkSeconds = 1e300}),
              "Invalid configuration: chunkSeconds = 1e+300s gives a sample count beyond 64 bits");
    // The sample counts of such lengths stay defined.
    const SlidingWindowAsrConfig huge{.chunkSeconds = 1e300, .leftContextSeconds = 1e300};
    // Two parts are out of range at once here. The total must stop at the largest value, because
    // adding two capped counts in plain signed arithmetic would overflow.
    EXPECT_EQ(huge.windowSamples(), std::numeric_limits<std::int64_t>::max());
    // A small chunk of at least one sample passes.
    EXPECT_NO_THROW((SlidingWindowAsrConfig{.chunkSeconds = 1.0 / 16000.0}.validate()));
}

TEST(SlidingWindowError, EveryCaseDescribesItself) {
    // The three wrapping errors below take the end of their message from this exception's what().
    const auto underlying = std::make_exception_ptr(std::runtime_error("decoder exploded"));
    EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).what(),
                 "A stream already exists for source: system");
    EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::microphone).what(),
                 "A stream already exists for source: microphone");
    EXPECT_STREQ(SlidingWindowAsrError::audioBufferProcessingFailed(underlying).what(),
                 "Audio buffer processing failed: decoder exploded");
    EXPECT_STREQ(SlidingWindowAsrError::audioConversionFailed(underlying).what(),
                 "Audio conversion failed: decoder exploded");
    EXPECT_STREQ(SlidingWindowAsrError::modelProcessingFailed(underlying).what(),
                 "Model processing failed: decoder exploded");
    EXPECT_STREQ(SlidingWindowAsrError::invalidConfiguration("x").what(), "Invalid configuration: x");
    EXPECT_STREQ(SlidingWindowAsrError::modelsNotLoaded().what(), "ASR models have not been loaded");
    EXPECT_STREQ(SlidingWindowAsrError::bufferOverflow().what(), "Audio buffer overflow occurred");

    const auto wrapped = SlidingWindowAsrError::modelProcessingFailed(underlying);
    EXPECT_EQ(wrapped.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
    // Exception pointers are equal when they refer to the same exception object, so this checks
    // that the cause is handed back itself and not a new exception with the same text.
    EXPECT_EQ(wrapped.underlying(), underlying);
    // caseDescription() is the short form, with the case name and its detail in brackets, where
    // what() is a full sentence. The recovery log lines use the short form.
    EXPECT_EQ(wrapped.caseDescription(), "modelProcessingFailed(decoder exploded)");
    EXPECT_EQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).caseDescription(),
              "streamAlreadyExists(system)");
    EXPECT_EQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).source(), AudioSource::system);
    EXPECT_EQ(SlidingWindowAsrError::modelsNotLoaded().caseDescription(), "modelsNotLoaded");
    EXPECT_EQ(SlidingWindowAsrError::invalidConfiguration("x").message(), "x");
    // An error that is not a standard exception still has a description.
    EXPECT_STREQ(SlidingWindowAsrError::audioConversionFailed(std::make_exception_ptr(42)).what(),
                 "Audio conversion failed: unknown error");
}

}  // namespace
}  // namespace vd::speech
