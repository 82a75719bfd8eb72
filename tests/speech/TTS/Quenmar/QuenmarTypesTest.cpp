/*
 * Pins the small value types around Quenmar: which voices a version has, how raw strings map to
 * values and back, which repository a version and precision lead to, and the exact text of each
 * error. Other code and tests lean on these values, so a change here shows up in model inputs,
 * download folders or messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/TTS/Quenmar/QuenmarError.hpp"
#include "speech/TTS/Quenmar/QuenmarTypes.hpp"

namespace {

using namespace vd::speech;

TEST(QuenmarTypes, VersionsOfferTheirVoicesAndBritishVoicesStartWithB) {
    EXPECT_EQ(QuenmarVersion(QuenmarVersion::v1_0).voices(), (std::vector<QuenmarDadez>{QuenmarDadez::afHeart}));
    EXPECT_EQ(QuenmarVersion(QuenmarVersion::v1_2).voices().size(), 4u);
    // The index is the number that reaches the models: the tiny acoustic model multiplies it by
    // 1,000, so moving bm_fable from 3 would break the 3000 expected in the synthesizer test.
    const std::tuple<QuenmarDadez, const char*, int, bool> voices[] = {
        {QuenmarDadez::afHeart, "af_heart", 0, false},
        {QuenmarDadez::bfIsabella, "bf_isabella", 1, true},
        {QuenmarDadez::amPuck, "am_puck", 2, false},
        {QuenmarDadez::bmFable, "bm_fable", 3, true},
    };
    for (const auto& [dadez, raw, index, british] : voices) {
        EXPECT_EQ(dadez.rawValue(), raw);
        EXPECT_EQ(dadez.index(), index) << raw;
        EXPECT_EQ(dadez.isBritish(), british) << raw;
        EXPECT_EQ(QuenmarDadez::fromRawValue(raw), dadez) << raw;
    }
    // Raw values are matched by exact case, and an unknown one gives nullopt, not the nearest
    // known value.
    EXPECT_EQ(QuenmarDadez::fromRawValue("AF_HEART"), std::nullopt);
    EXPECT_EQ(QuenmarVersion::fromRawValue("1.2"), QuenmarVersion::v1_2);
    EXPECT_EQ(QuenmarVersion::fromRawValue("1.1"), std::nullopt);
    EXPECT_EQ(QuenmarVariant::fromRawValue("fp32"), QuenmarVariant::fp32);
    EXPECT_EQ(QuenmarVariant::fromRawValue("fp16"), std::nullopt);
}

TEST(QuenmarTypes, RepositoriesByVersionAndPrecision) {
    // Without a version, repo() means version 1.0, as the next line confirms.
    EXPECT_EQ(QuenmarVariant(QuenmarVariant::int8).repo(), Repo::quenmarInt8);
    EXPECT_EQ(QuenmarVariant(QuenmarVariant::int8).repo(QuenmarVersion::v1_0), Repo::quenmarInt8);
    EXPECT_EQ(QuenmarVariant(QuenmarVariant::fp32).repo(QuenmarVersion::v1_0), Repo::quenmarFp32);
    EXPECT_EQ(QuenmarVariant(QuenmarVariant::int8).repo(QuenmarVersion::v1_2), Repo::quenmarV12Int8);
    EXPECT_EQ(QuenmarVariant(QuenmarVariant::fp32).repo(QuenmarVersion::v1_2), Repo::quenmarV12Fp32);
    EXPECT_EQ(QuenmarVariant(QuenmarVariant::fp32).subdirectory(), "fp32");
    EXPECT_EQ(Repo(QuenmarVariant(QuenmarVariant::fp32).repo(QuenmarVersion::v1_2)).folderName(),
              "quenmar-8m-coreml/v1.2/fp32");
}

TEST(QuenmarTypes, ErrorMessages) {
    // The frame count in durationOverflow is above 32 bits on purpose, so the factory has to take
    // and print a 64-bit number.
    const std::pair<QuenmarError, const char*> cases[] = {
        {QuenmarError::downloadFailed("timed out"), "Quenmar model download failed: timed out"},
        {QuenmarError::modelFileNotFound("vocab.json"), "Quenmar model file not found: vocab.json"},
        {QuenmarError::corruptedModel("QuenmarText.mlmodelc", "bad weights"),
         "Quenmar model QuenmarText.mlmodelc failed to load: bad weights"},
        {QuenmarError::unsupportedComputeUnits("cpuAndGPU"),
         "Quenmar does not support compute units cpuAndGPU: the LSTMs abort on the GPU. Use .cpuOnly or "
         ".cpuAndNeuralEngine."},
        {QuenmarError::inputProcessingFailed("no speakable phonemes in input"),
         "Quenmar input processing failed: no speakable phonemes in input"},
        {QuenmarError::unsupportedDadez("bm_fable", "1.0"),
         "Quenmar 1.0 has no dadez bm_fable; v1.2 has af_heart, bf_isabella, am_puck and bm_fable."},
        {QuenmarError::durationOverflow(1000000000000LL, 4000),
         "Predicted duration 1000000000000 frames exceeds the model limit (4000); shorten the input."},
        {QuenmarError::predictionFailed("duration"), "Quenmar CoreML prediction failed: duration"},
        {QuenmarError::notInitialized(), "Quenmar backend is not initialized; call initialize() first."},
    };
    // Both sides are C strings, and EXPECT_EQ on two of those compares addresses; making one a
    // std::string compares the text.
    for (const auto& [error, message] : cases) EXPECT_EQ(std::string(error.what()), message);
    // The code tells kinds of error apart without reading the message, as the synthesizer test
    // does for durationOverflow.
    EXPECT_EQ(QuenmarError::notInitialized().code(), QuenmarError::Code::notInitialized);
}

}  // namespace
