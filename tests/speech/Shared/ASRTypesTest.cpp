/*
 * Checks the transcription result types: their way through JSON and back, the exact error texts,
 * and the merging of token timings into words. The JSON variants all derive from one minimal
 * result, so each differs from it in just the part under test.
 */
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/ASRTypes.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

// The UTF-8 bytes of U+2581, which marks the start of a word in a token.
const std::string kMark = "\xE2\x96\x81";

TEST(ASRTypes, ResultJsonRoundTripAndOptionalKeys) {
    ASRResult minimal{"hi", 0.5f, 10.0, 0.5};
    const nlohmann::json j = minimal;
    // Unset optional parts write no key at all, so four keys remain.
    EXPECT_EQ(j.size(), 4u);
    for (const char* key : {"text", "confidence", "duration", "processingTime"}) EXPECT_TRUE(j.contains(key)) << key;
    const ASRResult back = j.get<ASRResult>();
    EXPECT_FALSE(back.tokenTimings.has_value());
    // Duration over processing time: 10 / 0.5 = 20.
    EXPECT_FLOAT_EQ(minimal.rtfx(), 20.0f);

    ASRResult full = minimal;
    full.tokenTimings = std::vector<TokenTiming>{{kMark + "hi", 3, 0.1, 0.2, 0.9f}};
    full.ctcReplacements = std::vector<RescoringResult>{{"a", 0.1f, std::nullopt, 0.5f, true, "r"}};
    full.performanceMetrics = ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 16.5f, 100.0f, std::nullopt};
    const nlohmann::json fj = full;
    // The rule for unset values holds inside nested records too.
    EXPECT_FALSE(fj["ctcReplacements"][0].contains("replacementWord"));
    const ASRResult fullBack = fj.get<ASRResult>();
    EXPECT_EQ(fullBack.tokenTimings, full.tokenTimings);
    EXPECT_EQ(fullBack.ctcReplacements, full.ctcReplacements);
    EXPECT_EQ(fullBack.performanceMetrics, full.performanceMetrics);

    nlohmann::json missing = j;
    missing.erase("duration");
    EXPECT_ANY_THROW(missing.get<ASRResult>());
    nlohmann::json nulls = j;
    // An explicit null for an optional part reads like an absent key, while a missing required key
    // throws.
    nulls["tokenTimings"] = nullptr;
    EXPECT_FALSE(nulls.get<ASRResult>().tokenTimings.has_value());
}

TEST(ASRTypes, ErrorDescriptions) {
    EXPECT_STREQ(ASRError::fileAccessFailed("/tmp/a.wav", "No such file").what(),
                 "Failed to access audio file at /tmp/a.wav: No such file");
    EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::processingFailed("x").what(), "ASR processing failed: x");
}

TEST(ASRTypes, WordTimingsFromTokens) {
    // Token id and confidence are fixed, because the expected words depend on text and times
    // alone.
    auto t = [](std::string text, double s, double e) { return TokenTiming{std::move(text), 0, s, e, 1.0f}; };
    struct Case {
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    // A mark starts a new word, and just the first mark is removed. Blank, pad and empty tokens
    // are skipped without moving the end, so "ab" ends at 3 and not at 9. A lone mark does not set
    // the start: "x" begins at 4. A first token without a mark still opens a word, and a word of
    // nothing but spaces is dropped.
    const std::vector<Case> cases = {
        {{}, {}},
        {{t("<blank>", 0, 1), t("<pad>", 1, 2), t("", 2, 3)}, {}},
        {{t(kMark + "hel", 0, 1), t("lo", 1, 2), t(kMark + "world", 2, 3)}, {{"hello", 0, 2}, {"world", 2, 3}}},
        {{t("lo", 5, 6)}, {{"lo", 5, 6}}},
        {{t(kMark, 0, 1), t("x", 4, 5)}, {{"x", 4, 5}}},
        {{t(kMark + kMark + "x", 0, 1)}, {{kMark + "x", 0, 1}}},
        {{t(kMark + "a", 0, 1), t("<blank>", 1, 2), t("b", 2, 3), t("<blank>", 3, 9)}, {{"ab", 0, 3}}},
        {{t(kMark + "hello", 0, 1), t(",", 1, 2)}, {{"hello,", 0, 2}}},
        {{t(kMark + "  ", 0, 1)}, {}},
    };
    // The index is printed on failure, since the cases have no names.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(buildWordTimings(cases[i].tokens), cases[i].words) << i;
}

}  // namespace
}  // namespace vd::speech
