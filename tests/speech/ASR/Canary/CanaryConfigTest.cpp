// The Canary recogniser's prompts, languages and precisions, its speech
// detector preset, and how long audio is laid over windows: overlapping
// windows, the seam merge of their token streams, and speech segments
// packed into spans.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "speech/ASR/Canary/CanaryConfig.hpp"
#include "speech/ASR/Canary/CanarySpans.hpp"
#include "speech/Shared/ASRError.hpp"

namespace vd::speech {
namespace {

using Prompt = std::vector<std::int32_t>;
using canary::SampleRange;

// In these ten-token prompts index 4 holds the source language, index 5 the target, and index 6 is
// 5 with pnc and 6 without. German without pnc thus has 78, 78, 6 in those places.
TEST(CanaryPrompt, TrainedTasks) {
    struct Case {
        CanaryLanguage source;
        CanaryLanguage target;
        bool pnc;
        Prompt expected;
    };
    const std::vector<Case> cases = {
        {CanaryLanguage::english, CanaryLanguage::english, true,
         Prompt(CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end())},
        {CanaryLanguage::german, CanaryLanguage::german, false, {16053, 7, 4, 16, 78, 78, 6, 9, 11, 13}},
        {CanaryLanguage::english, CanaryLanguage::ukrainian, true, {16053, 7, 4, 16, 64, 192, 5, 9, 11, 13}},
        {CanaryLanguage::maltese, CanaryLanguage::english, true, {16053, 7, 4, 16, 127, 64, 5, 9, 11, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.source)) + "->" + std::string(rawValue(c.target)));
        EXPECT_EQ(CanaryConfig::makePrompt(c.source, c.target, c.pnc), c.expected);
    }
    // Every language may be transcribed, and translated to and from English.
    for (CanaryLanguage language : allCanaryLanguages()) {
        EXPECT_EQ(CanaryConfig::makePrompt(language, language, true)[4], tokenId(language));
        // 64 is the token of English. When the loop reaches English itself, this is the plain
        // transcription prompt.
        EXPECT_EQ(CanaryConfig::makePrompt(language, CanaryLanguage::english, true)[5], 64);
        EXPECT_EQ(CanaryConfig::makePrompt(CanaryLanguage::english, language, true)[5], tokenId(language));
    }
}

TEST(CanaryPrompt, UntrainedPairsAreRefused) {
    for (bool pnc : {true, false}) {
        try {
            // Neither side is English, and the two languages differ. The refusal does not depend
            // on pnc, and it names the pair by the languages' raw codes.
            CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::french, pnc);
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.code(), ASRError::Code::processingFailed);
            EXPECT_STREQ(error.what(),
                         "ASR processing failed: canary-1b-v2 only supports translation to or from English; "
                         "de\u2192fr is not a trained task");
        }
    }
    EXPECT_THROW(CanaryConfig::makePrompt(CanaryLanguage::ukrainian, CanaryLanguage::polish, true), ASRError);
}

TEST(CanaryNames, LanguagesAndPrecisionsByExactRawValue) {
    EXPECT_EQ(allCanaryLanguages().size(), 25u);
    EXPECT_EQ(allCanaryLanguages().front(), CanaryLanguage::bulgarian);
    EXPECT_EQ(allCanaryLanguages().back(), CanaryLanguage::ukrainian);
    // A set drops duplicates, so 25 entries at the end mean that no two languages share a prompt
    // token.
    std::set<std::int32_t> tokens;
    for (CanaryLanguage language : allCanaryLanguages()) {
        EXPECT_EQ(canaryLanguageFromRawValue(rawValue(language)), language);
        tokens.insert(tokenId(language));
    }
    EXPECT_EQ(tokens.size(), 25u);
    EXPECT_EQ(canaryLanguageFromRawValue("el"), CanaryLanguage::greek);
    EXPECT_EQ(tokenId(CanaryLanguage::greek), 79);
    // Codes are matched exactly: no case folding, no trimming of the space in "en ", and an empty
    // code is not taken as a default.
    for (const char* refused : {"EN", "ja", "", "en "}) EXPECT_FALSE(canaryLanguageFromRawValue(refused)) << refused;

    // The order is part of the check, not just the members.
    EXPECT_EQ(kAllCanaryPrecisions, (std::array{CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8}));
    for (CanaryPrecision precision : kAllCanaryPrecisions) {
        EXPECT_EQ(canaryPrecisionFromRawValue(rawValue(precision)), precision);
    }
    for (const char* refused : {"INT8", "fp32", "", "int4 "}) EXPECT_FALSE(canaryPrecisionFromRawValue(refused));
}

TEST(CanaryConfigTest, SegmentationPreset) {
    const VadSegmentationConfig preset = CanaryConfig::vadSegmentation(0.5);
    VadSegmentationConfig expected;
    // Only these two settings differ from a default configuration, as the whole objects are
    // compared. Without a limit on speech length the detector does not split long speech; cutting
    // it to the model's window is left to the recogniser.
    expected.setMinSilenceDuration(0.5).setMaxSpeechDuration(std::numeric_limits<double>::infinity());
    EXPECT_EQ(preset, expected);
    EXPECT_TRUE(std::isinf(preset.maxSpeechDuration()));
    EXPECT_THROW(CanaryConfig::vadSegmentation(-1), std::invalid_argument);
    // NaN compares false with every number, so a test for values below zero alone would let it
    // through.
    EXPECT_THROW(CanaryConfig::vadSegmentation(std::nan("")), std::invalid_argument);
}

// A window is 240,000 samples, 15 s at 16 kHz, and consecutive ones share 48,000, so each starts
// 192,000 after the last. At 432,000 the second window ends exactly with the audio and no third is
// made; one sample over 240,000 already needs a second. No audio still gives one empty window.
TEST(CanaryWindows, OverlappingWindowsReachTheEndOnce) {
    struct Case {
        std::int64_t samples;
        std::vector<SampleRange> expected;
    };
    const std::vector<Case> cases = {
        {0, {{0, 0}}},
        {240000, {{0, 240000}}},
        {240001, {{0, 240000}, {192000, 240001}}},
        {432000, {{0, 240000}, {192000, 432000}}},
        {500000, {{0, 240000}, {192000, 432000}, {384000, 500000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(canary::overlappingWindows(c.samples, CanaryConfig::maxSamples, CanaryConfig::chunkOverlapSamples),
                  c.expected);
    }
}

// The merge looks for a run of tokens common to the end of the prefix and the start of the suffix.
// It then appends only what follows that run in the suffix, while the prefix is kept whole. For 1
// 2 3 4 5 and 2 3 4 5 8 9 the run is 2 3 4 5, so 8 9 is added. Without a long enough run the two
// are simply joined.
TEST(CanaryWindows, SeamMerge) {
    using Tokens = std::vector<int>;
    struct Case {
        const char* name;
        Tokens prefix;
        Tokens suffix;
        Tokens expected;
    };
    Tokens longPrefix;
    // The tokens run from 100 to 139, so the last 32 begin at 108 and leave 100 to 103 out of
    // reach.
    for (int i = 0; i < 40; ++i) longPrefix.push_back(100 + i);
    // A run shared with the prefix's first tokens lies outside its last 32.
    Tokens outsideTail = {100, 101, 102, 103, 7};
    Tokens outsideExpected = longPrefix;
    outsideExpected.insert(outsideExpected.end(), outsideTail.begin(), outsideTail.end());
    // The run ends at head position 33, outside the suffix's first 32.
    Tokens lateRun(29, 1);
    // After 29 fillers the four shared tokens take places 30 to 33. The first 32 places hold just
    // three of them, one short of the minimum, so nothing is dropped.
    for (int t : {136, 137, 138, 139, 5}) lateRun.push_back(t);
    Tokens lateExpected = longPrefix;
    lateExpected.insert(lateExpected.end(), lateRun.begin(), lateRun.end());
    const std::vector<Case> cases = {
        {"a run of 3 is too short", {1, 2, 3, 4, 5}, {3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 3, 4, 5, 6, 7}},
        {"a run of 4 is dropped with what precedes it", {1, 2, 3, 4, 5}, {2, 3, 4, 5, 8, 9}, {1, 2, 3, 4, 5, 8, 9}},
        {"the earliest place in the suffix wins",
         {5, 1, 2, 3, 4},
         {1, 2, 3, 4, 1, 2, 3, 4, 9},
         {5, 1, 2, 3, 4, 1, 2, 3, 4, 9}},
        {"an empty prefix", {}, {1, 2}, {1, 2}},
        {"an empty suffix", {1, 2}, {}, {1, 2}},
        {"only the prefix's last 32 tokens are searched", longPrefix, outsideTail, outsideExpected},
        {"only the suffix's first 32 tokens are searched", longPrefix, lateRun, lateExpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments 32 and 4 are the number of tokens searched on each side and the shortest
        // run that counts.
        EXPECT_EQ(canary::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.expected);
    }
}

TEST(CanaryWindows, SpeechSegmentsBecomePackedSpans) {
    const std::vector<SampleRange> ranges = {{0, 16000}, {32000, 48000}, {50000, 50000}, {300000, 320000}};
    // The first two ranges fit one window together, so they become one span that includes the
    // silence between them. The empty range at 50,000 is dropped and does not stretch the span.
    // Taking in the last range would make it 320,000 long, so that one starts a new span.
    EXPECT_EQ(canary::packSegments(ranges, 240000), (std::vector<SampleRange>{{0, 48000}, {300000, 320000}}));
    // A single range longer than a window is passed on whole; packing joins ranges and does not
    // cut them.
    EXPECT_EQ(canary::packSegments(std::vector<SampleRange>{{0, 300000}}, 240000),
              (std::vector<SampleRange>{{0, 300000}}));
    EXPECT_TRUE(canary::packSegments({}, 240000).empty());
    // A span may reach exactly one window.
    EXPECT_EQ(canary::packSegments(std::vector<SampleRange>{{0, 10}, {230000, 240000}, {240000, 240001}}, 240000),
              (std::vector<SampleRange>{{0, 240000}, {240000, 240001}}));

    // Segments: cut at the audio's end, beyond it dropped, not-a-number and
    // infinite times dropped, the rest in order of their start.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<VadSegment> segments = {{2.0, 3.0}, {0.5, 1.0}, {nan, 1.0},  {0.0, inf},
                                              {4.5, 9.0}, {6.0, 7.0}, {-1.0, 0.25}};
    // The audio is 80,000 samples, 5 s at 16 kHz. The segment from -1 s starts at 0 instead and
    // ends at 0.25 × 16,000 = 4,000, the one from 4.5 s to 9 s stops at 80,000, and the one at 6 s
    // lies wholly beyond the end.
    EXPECT_EQ(canary::segmentRanges(segments, 80000, 16000),
              (std::vector<SampleRange>{{0, 4000}, {8000, 16000}, {32000, 48000}, {72000, 80000}}));
}

}  // namespace
}  // namespace vd::speech
