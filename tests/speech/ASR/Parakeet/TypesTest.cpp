#include "speech/ASR/Parakeet/ASRConfig.hpp"
#include "speech/ASR/Parakeet/AudioBuffer.hpp"
#include "speech/ASR/Parakeet/Streaming/SequenceMatcher.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

TEST(ASRConfig, ClampsAndDefaults) {
    EXPECT_EQ(ASRConfig({.parallelChunkConcurrency = 0}).parallelChunkConcurrency, 1);
    EXPECT_DOUBLE_EQ(ASRConfig({.seamGapRepairMinGapSeconds = 0.2}).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_DOUBLE_EQ(ASRConfig({.seamGapRepairMinGapSeconds = 0.75}).seamGapRepairMinGapSeconds, 0.75);
    EXPECT_TRUE(ASRConfig::defaultConfig().melChunkContext());
    EXPECT_FALSE(ASRConfig({.melChunkContext = false}).melChunkContext());
    EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig, TdtConfig::defaultConfig());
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
