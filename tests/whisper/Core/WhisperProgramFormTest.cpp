// Whisper over a random-weight set of its real layers (a log filterbank, a
// convolution and attention encoder, a decoder attending its key/value cache
// and the encoder), written again as Core ML programs of the same weights:
// the facade decodes the same tokens, text, log-probabilities and word times
// from both forms.

#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/whisper/Core/FacadeTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::whisper {
namespace {

TEST(WhisperProgramForm, BothFormsOfTheRandomWeightSetTranscribeAlike) {
    vd::test::TempDir dir;
    test::writeRandomWhisperModels(dir / "torch");
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 3);

    // 3 s: a whole window and a clipped one.
    std::vector<float> audio(48000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(0.3 * std::sin(0.05 * i) * std::sin(0.0007 * i) + 0.05 * std::sin(1.3 * i));
    DecodingOptions options;
    options.temperatureFallbackCount = 0;
    options.wordTimestamps = true;
    options.sampleLength = 24;
    options.compressionRatioThreshold = std::nullopt;
    options.logProbThreshold = std::nullopt;
    options.firstTokenLogProbThreshold = std::nullopt;
    options.noSpeechThreshold = std::nullopt;
    const auto run = [&](const std::filesystem::path& folder) {
        const auto facade = Oremund::make(test::tinyConfig(folder));
        const auto results = facade->transcribe(audio, options);
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? std::vector<TranscriptionSegment>{} : results.front()->segments();
    };
    const auto reference = run(dir / "torch");
    const auto program = run(dir / "program");
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(program.size(), reference.size());
    std::size_t tokens = 0;
    for (std::size_t s = 0; s < reference.size(); ++s) {
        SCOPED_TRACE(s);
        const auto& a = program[s];
        const auto& b = reference[s];
        tokens += b.tokens.size();
        EXPECT_EQ(a.tokens, b.tokens);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.seek, b.seek);
        EXPECT_FLOAT_EQ(a.start, b.start);
        EXPECT_FLOAT_EQ(a.end, b.end);
        EXPECT_NEAR(a.avgLogprob, b.avgLogprob, 1e-3);
        ASSERT_EQ(a.words.has_value(), b.words.has_value());
        if (b.words) {
            EXPECT_EQ(*a.words, *b.words);
        }
    }
    EXPECT_GE(tokens, 4u);
    // Greedy tokens and an average log-probability seldom turn on a small
    // error of a kernel: every model gives the same numbers in both forms
    // (half floats: within about one of their last places). The decoder's
    // cache holds two positions, as early in a window, so that the new
    // token's attention to itself weighs as much as the past's.
    vd::ml::test::ProgramTwinOptions inputs;
    auto& decoder = inputs.examples["TextDecoder.mlmodelc"][""];
    const auto filled = [](std::vector<std::int64_t> shape, vd::ml::DataType type, auto value) {
        vd::ml::MultiArray out(std::move(shape), type);
        for (std::int64_t i = 0; i < out.count(); ++i) out.set(i, value(i));
        return out;
    };
    const auto f16 = vd::ml::DataType::float16, i32 = vd::ml::DataType::int32;
    decoder.emplace("input_ids", filled({1}, i32, [](std::int64_t) { return 5.0; }));
    decoder.emplace("cache_length", filled({1}, i32, [](std::int64_t) { return 2.0; }));
    decoder.emplace("key_cache", filled({1, 16, 1, 224}, f16, [](std::int64_t) { return 0.0; }));
    decoder.emplace("value_cache", filled({1, 16, 1, 224}, f16, [](std::int64_t) { return 4.0; }));
    decoder.emplace("decoder_key_padding_mask",
                    filled({1, 224}, f16, [](std::int64_t i) { return i < 2 ? 0.0 : -10000.0; }));
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-3, inputs));
}

}  // namespace
}  // namespace vd::whisper
