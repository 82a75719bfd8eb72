// Token post-processing: text, timings, confidence, unknown tokens and
// seam duplicates.

#include "FakeModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

namespace vd::speech::test {
namespace {

// The vocabulary is copied into the processor, so tests must edit it before calling this. The
// logger is static and so outlives every processor made here.
TokenPostProcessor processorOf(const AsrModels& models) {
    static const AppLogger logger("ASR");
    return TokenPostProcessor(std::make_shared<const Vocabulary>(models.vocabulary), ASRConfig(), logger);
}

// The answer is the same for every frame. These tests call the processor directly, so the script
// serves only to build the models.
JointAnswer blankOf8192Script(int, float, int) { return JointAnswer{8192, 0.9f, 1}; }

TEST(TokenPostProcessing, TokenTimingsHonourEmissionDelay) {
    AsrModels models = fakeModels(AsrModelVersion::v3, blankOf8192Script);
    const TokenPostProcessor tokens = processorOf(models);
    {
        // Unsetting the variable makes the default delay of one frame apply whatever the test
        // environment holds: (10 - 1) × 0.08 = 0.72 s. Without durations a token ends where the
        // next one starts, (12 - 1) × 0.08 = 0.88 s, and the last one lasts a single frame.
        vd::test::ScopedEnv unset("TDT_EMISSION_DELAY_FRAMES", nullptr);
        auto timings = tokens.createTokenTimings({5, 6}, {10, 12}, {0.9f, 0.8f}, {});
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_NEAR(timings[0].startTime, 0.72, 1e-9);
        EXPECT_NEAR(timings[0].endTime, 0.88, 1e-9);
        EXPECT_NEAR(timings[1].startTime, 0.88, 1e-9);
        EXPECT_NEAR(timings[1].endTime, 0.96, 1e-9);
        EXPECT_EQ(timings[0].token, " w5");
        // Given durations take priority over the next start: 3 × 0.08 = 0.24 s. A duration of 0
        // still yields one frame, 0.08 s.
        auto withDurations = tokens.createTokenTimings({5, 6}, {10, 12}, {0.9f, 0.8f}, {3, 0});
        EXPECT_NEAR(withDurations[0].endTime - withDurations[0].startTime, 0.24, 1e-9);
        EXPECT_NEAR(withDurations[1].endTime - withDurations[1].startTime, 0.08, 1e-9);
    }
    {
        vd::test::ScopedEnv zero("TDT_EMISSION_DELAY_FRAMES", "0");
        auto timings = tokens.createTokenTimings({5, 6}, {10, 12}, {0.9f, 0.8f}, {});
        EXPECT_NEAR(timings[0].startTime, 0.80, 1e-9);
        EXPECT_NEAR(timings[1].startTime, 0.96, 1e-9);
    }
    {
        // A value that is not a number must not cause a failure, and the start must not go
        // negative: frame 0 with a one-frame delay would be -0.08 s.
        vd::test::ScopedEnv junk("TDT_EMISSION_DELAY_FRAMES", "x1");
        EXPECT_NEAR(tokens.createTokenTimings({5}, {0}, {0.9f}, {})[0].startTime, 0.0, 1e-12);
    }
}

TEST(TokenPostProcessing, ConfidenceUnknownTokensAndSeamDuplicates) {
    AsrModels models = fakeModels(AsrModelVersion::v3, blankOf8192Script);
    models.vocabulary[0] = "<unk>";
    const TokenPostProcessor tokens = processorOf(models);
    // The flag outranks the count check: one confidence for three tokens would otherwise give the
    // 0.5 of the next line.
    EXPECT_FLOAT_EQ(tokens.calculateConfidence(3, true, {0.9f}), 0.1f);
    EXPECT_FLOAT_EQ(tokens.calculateConfidence(3, false, {0.9f, 0.8f}), 0.5f);
    // The mean is 0.03, which is raised to the floor of 0.1.
    EXPECT_FLOAT_EQ(tokens.calculateConfidence(2, false, {0.02f, 0.04f}), 0.1f);
    EXPECT_FLOAT_EQ(tokens.calculateConfidence(2, false, {1, 1}), 1.0f);

    // Ids, timestamps and confidences are filtered together so that they stay aligned, while an
    // empty duration list stays empty.
    const auto kept = tokens.droppingUnknownTokens({0, 7, 0, 9}, {1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}, {});
    EXPECT_EQ(kept.tokenIds, (std::vector<int>{7, 9}));
    EXPECT_EQ(kept.timestamps, (std::vector<int>{2, 4}));
    EXPECT_TRUE(kept.tokenDurations.empty());

    // The previous tail 3, 4 equals the new head 3, 4, so two tokens go and 5 remains.
    auto [deduped, removed] = tokens.removeDuplicateTokenSequence(
        {1, 2, 3, 4}, {3, 4, 5}, 12, std::vector<int>{1, 2, 3, 4}, std::vector<int>{3, 4, 5}, 10, nullptr);
    EXPECT_EQ(deduped, (std::vector<int>{5}));
    EXPECT_EQ(removed, 2);
    // A single matching token is not enough evidence of a duplicate, unless it is in the
    // punctuation set, as the next call shows.
    auto single = tokens.removeDuplicateTokenSequence({1, 4}, {4, 5}, 12, std::nullopt, std::nullopt, 10, nullptr);
    EXPECT_EQ(single.second, 0);
    const std::unordered_set<int> punctuation{4};
    EXPECT_EQ(
        tokens.removeDuplicateTokenSequence({1, 4}, {4, 5}, 12, std::nullopt, std::nullopt, 10, &punctuation).second,
        1);
    // The tokens match as in the first call, but 3 and 30 are 27 frames apart, so this is taken as
    // real repetition and kept.
    auto far = tokens.removeDuplicateTokenSequence({1, 2, 3, 4}, {3, 4, 5}, 12, std::vector<int>{1, 2, 3, 4},
                                                   std::vector<int>{30, 40, 50}, 10, nullptr);
    EXPECT_EQ(far.second, 0);
}

TEST(TokenPostProcessing, ConvertTokensToTextRules) {
    AsrModels models = fakeModels(AsrModelVersion::v3, blankOf8192Script);
    models.vocabulary = {{1, kMark + "hello"}, {2, "<unk>"}, {3, ""}, {4, kMark + "you\n"}};
    const TokenPostProcessor tokens = processorOf(models);
    // The unknown token, the empty entry and id 99, which has no entry, add nothing. The space
    // from the first word mark is trimmed, but the final newline is kept.
    EXPECT_EQ(tokens.convertTokensToText({1, 2, 3, 99, 4}), "hello you\n");
    EXPECT_EQ(tokens.convertTokensToText({}), "");
}

}  // namespace
}  // namespace vd::speech::test
