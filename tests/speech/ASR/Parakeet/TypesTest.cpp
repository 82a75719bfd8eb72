#include "speech/ASR/Parakeet/ASRTypes.hpp"
#include "speech/ASR/Parakeet/AudioBuffer.hpp"
#include "speech/ASR/Parakeet/Streaming/SequenceMatcher.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

const std::string kMark = "\xE2\x96\x81";

TEST(ASRTypes, ResultJsonRoundTripAndOptionalKeys) {
    ASRResult minimal{"hi", 0.5f, 10.0, 0.5};
    const nlohmann::json j = minimal;
    EXPECT_EQ(j.size(), 4u);
    for (const char* key : {"text", "confidence", "duration", "processingTime"}) EXPECT_TRUE(j.contains(key)) << key;
    const ASRResult back = j.get<ASRResult>();
    EXPECT_FALSE(back.tokenTimings.has_value());
    EXPECT_FLOAT_EQ(minimal.rtfx(), 20.0f);

    ASRResult full = minimal;
    full.tokenTimings = std::vector<TokenTiming>{{kMark + "hi", 3, 0.1, 0.2, 0.9f}};
    full.ctcReplacements = std::vector<RescoringResult>{{"a", 0.1f, std::nullopt, 0.5f, true, "r"}};
    full.performanceMetrics = ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 16.5f, 100.0f, std::nullopt};
    const nlohmann::json fj = full;
    EXPECT_FALSE(fj["ctcReplacements"][0].contains("replacementWord"));
    const ASRResult fullBack = fj.get<ASRResult>();
    EXPECT_EQ(fullBack.tokenTimings, full.tokenTimings);
    EXPECT_EQ(fullBack.ctcReplacements, full.ctcReplacements);
    EXPECT_EQ(fullBack.performanceMetrics, full.performanceMetrics);

    nlohmann::json missing = j;
    missing.erase("duration");
    EXPECT_ANY_THROW(missing.get<ASRResult>());
    nlohmann::json nulls = j;
    nulls["tokenTimings"] = nullptr;
    EXPECT_FALSE(nulls.get<ASRResult>().tokenTimings.has_value());
}

TEST(ASRTypes, ConfigClampsAndDefaults) {
    EXPECT_EQ(ASRConfig({.parallelChunkConcurrency = 0}).parallelChunkConcurrency, 1);
    EXPECT_DOUBLE_EQ(ASRConfig({.seamGapRepairMinGapSeconds = 0.2}).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_DOUBLE_EQ(ASRConfig({.seamGapRepairMinGapSeconds = 0.75}).seamGapRepairMinGapSeconds, 0.75);
    EXPECT_TRUE(ASRConfig::defaultConfig().melChunkContext());
    EXPECT_FALSE(ASRConfig({.melChunkContext = false}).melChunkContext());
    EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig, TdtConfig::defaultConfig());
}

TEST(ASRTypes, ErrorDescriptions) {
    EXPECT_STREQ(ASRError::fileAccessFailed("/tmp/a.wav", "No such file").what(),
                 "Failed to access audio file at /tmp/a.wav: No such file");
    EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::processingFailed("x").what(), "ASR processing failed: x");
}

TEST(ASRTypes, WordTimingsFromTokens) {
    auto t = [](std::string text, double s, double e) { return TokenTiming{std::move(text), 0, s, e, 1.0f}; };
    struct Case {
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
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
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(buildWordTimings(cases[i].tokens), cases[i].words) << i;
}

TEST(SequenceMatcher, EdgeCases) {
    using V = std::vector<char>;
    auto eq = [](char a, char b) { return a == b; };
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(V{'a', 'b'}, V{'b', 'c'}, 1, eq));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{'a', 'b', 'c', 'd'}, V{'c', 'd', 'e'}, 12, eq),
              (SequenceMatch{2, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{'a', 'b', 'c', 'd'}, V{'b', 'c', 'd', 'e'}, 12, eq),
              (SequenceMatch{1, 0, 3}));
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{'x', 'a', 'b', 'y'}, V{'z', 'a', 'b', 'w'}, 4, 20, eq),
              (SequenceMatch{1, 1, 2}));
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{'x', 'a', 'b', 'y'}, V{'z', 'a', 'b', 'w'}, 4, 1, eq));
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(V{'a', 'b', 'c'}, V{'a', 'c', 'b'}, eq),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(V{'a'}, V{'b'}, eq).empty());
}

TEST(AudioBuffer, RingWrapsAndRefusesOverflow) {
    AudioBuffer buffer(4);
    buffer.append(std::vector<float>{1, 2, 3});
    EXPECT_EQ(buffer.getChunk(2), (std::vector<float>{1, 2}));
    buffer.append(std::vector<float>{4, 5, 6});
    EXPECT_THROW(buffer.append(std::vector<float>{7}), AudioBufferError);
    EXPECT_FLOAT_EQ(buffer.utilization(), 1.0f);
    EXPECT_EQ(buffer.peekAvailable(), (std::vector<float>{3, 4, 5, 6}));
    EXPECT_FALSE(buffer.getChunk(5));
    EXPECT_EQ(buffer.getChunkWithPartial(5, true), (std::vector<float>{3, 4, 5, 6}));
    const auto chunks = buffer.processedChunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].startSample, 2);
    EXPECT_EQ(chunks[1].endSample, 6);
}

}  // namespace
}  // namespace vd::speech

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

namespace vd::speech {
namespace {

TEST(AsrModels, VersionInferenceAndVocabularyForms) {
    EXPECT_EQ(AsrModels::inferredVersion("/m/parakeet-tdt-0.6b-v3"), AsrModelVersion::v3);
    EXPECT_EQ(AsrModels::inferredVersion("/m/sembrik-2.5/other"), AsrModelVersion::sembrik25);
    EXPECT_EQ(AsrModels::inferredVersion("/m/PARAKEET-JA"), AsrModelVersion::tdtJa);
    EXPECT_EQ(AsrModels::inferredVersion("/m/zarn-3.0-clean"), AsrModelVersion::zarn3Clean);
    EXPECT_FALSE(AsrModels::inferredVersion("/m/unknown"));

    EXPECT_EQ(AsrModels::parseVocabularyText(R"(["a","b"])"), (Vocabulary{{0, "a"}, {1, "b"}}));
    EXPECT_EQ(AsrModels::parseVocabularyText(R"({"3":"x","k":"y","+4":"z"})"), (Vocabulary{{3, "x"}, {4, "z"}}));
    try {
        AsrModels::parseVocabularyText("42");
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_STREQ(e.what(), "Failed to load ASR models: Vocabulary file has unexpected format");
    }
    EXPECT_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::varnel, false), AsrModelsError);
    EXPECT_NO_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::ostrel, false));
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(AsrModelVersion::sembrik25,
                                                     vd::ml::ComputeUnits::cpuAndNeuralEngine, std::nullopt),
              vd::ml::ComputeUnits::cpuAndGPU);
    EXPECT_THROW(AsrModels::resolvedEncoderComputeUnits(AsrModelVersion::sembrik25, vd::ml::ComputeUnits::cpuOnly,
                                                        vd::ml::ComputeUnits::cpuAndNeuralEngine),
                 AsrModelsError);
}

}  // namespace
}  // namespace vd::speech
