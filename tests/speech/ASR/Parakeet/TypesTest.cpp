/*
 * Checks the value types and helpers beneath the Parakeet recogniser without running a model. The
 * first tests cover configuration limits, overlap matching between two token sequences and a
 * fixed-size sample ring. The ring test is one running story, so its calls depend on the order of
 * those before them. The later tests infer a model version from a folder path, parse vocabulary
 * text in two JSON shapes and write small vocabulary files to a temporary folder, where two
 * separate loaders must agree on the result or on the error text.
 */
#include "speech/ASR/Parakeet/ASRConfig.hpp"
#include "speech/ASR/Parakeet/AudioBuffer.hpp"
#include "speech/ASR/Parakeet/Streaming/SequenceMatcher.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

TEST(ASRConfig, ClampsAndDefaults) {
    EXPECT_EQ(ASRConfig({.parallelChunkConcurrency = 0}).parallelChunkConcurrency, 1);
    // The gap has a floor of 0.5 s: 0.2 is raised to it, while 0.75 passes through unchanged.
    EXPECT_DOUBLE_EQ(ASRConfig({.seamGapRepairMinGapSeconds = 0.2}).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_DOUBLE_EQ(ASRConfig({.seamGapRepairMinGapSeconds = 0.75}).seamGapRepairMinGapSeconds, 0.75);
    EXPECT_TRUE(ASRConfig::defaultConfig().melChunkContext());
    EXPECT_FALSE(ASRConfig({.melChunkContext = false}).melChunkContext());
    EXPECT_EQ(ASRConfig::defaultConfig().tdtConfig, TdtConfig::defaultConfig());
}

TEST(SequenceMatcher, EdgeCases) {
    using V = std::vector<char>;
    auto eq = [](char a, char b) { return a == b; };
    // The left ends in b and the right starts with it, yet with 1 as the third argument this
    // one-element overlap is not reported.
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(V{'a', 'b'}, V{'b', 'c'}, 1, eq));
    // A match reads as left start, right start, length: "c d" begins at index 2 on the left and 0
    // on the right, and runs for 2.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{'a', 'b', 'c', 'd'}, V{'c', 'd', 'e'}, 12, eq),
              (SequenceMatch{2, 0, 2}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(V{'a', 'b', 'c', 'd'}, V{'b', 'c', 'd', 'e'}, 12, eq),
              (SequenceMatch{1, 0, 3}));
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(V{'x', 'a', 'b', 'y'}, V{'z', 'a', 'b', 'w'}, 4, 20, eq),
              (SequenceMatch{1, 1, 2}));
    // Same sequences as the match above; lowering only the last argument from 20 to 1 loses it.
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(V{'x', 'a', 'b', 'y'}, V{'z', 'a', 'b', 'w'}, 4, 1, eq));
    // "a b" and "a c" are equally long here, so this fixes which one wins the tie. The result is a
    // (0, 0) and c (2, 1), as two matches of length 1 because they are not adjacent on the left.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(V{'a', 'b', 'c'}, V{'a', 'c', 'b'}, eq),
              (std::vector<SequenceMatch>{{0, 0, 1}, {2, 1, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(V{'a'}, V{'b'}, eq).empty());
}

TEST(AudioBuffer, RingWrapsAndRefusesOverflow) {
    AudioBuffer buffer(4);
    buffer.append(std::vector<float>{1, 2, 3});
    EXPECT_EQ(buffer.getChunk(2), (std::vector<float>{1, 2}));
    // Taking 1 and 2 left only 3 in the ring, so three more samples fill its four places exactly,
    // past the point where storage wraps.
    buffer.append(std::vector<float>{4, 5, 6});
    EXPECT_THROW(buffer.append(std::vector<float>{7}), AudioBufferError);
    EXPECT_FLOAT_EQ(buffer.utilization(), 1.0f);
    // The refused append of 7 must leave the contents as they were, and peeking must not consume
    // them.
    EXPECT_EQ(buffer.peekAvailable(), (std::vector<float>{3, 4, 5, 6}));
    // Asking for more than is held gives nothing and takes nothing; the partial read that follows
    // still finds the four samples.
    EXPECT_FALSE(buffer.getChunk(5));
    EXPECT_EQ(buffer.getChunkWithPartial(5, true), (std::vector<float>{3, 4, 5, 6}));
    const auto chunks = buffer.processedChunks();
    ASSERT_EQ(chunks.size(), 2u);
    // Positions count from the start of the stream, not within the ring: the second chunk holds
    // samples 2 up to but not including 6. The peek and the failed read left no record, hence two
    // chunks.
    EXPECT_EQ(chunks[1].startSample, 2);
    EXPECT_EQ(chunks[1].endSample, 6);
}

}  // namespace
}  // namespace vd::speech

#include "speech/ASR/Parakeet/ParakeetLanguageModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "tests/support/TempHome.hpp"

#include <fstream>

namespace vd::speech {
namespace {

TEST(AsrModels, VersionInferenceAndVocabularyForms) {
    EXPECT_EQ(AsrModels::inferredVersion("/m/parakeet-tdt-0.6b-v3"), AsrModelVersion::v3);
    // The name is found in the parent folder, since the last path component says nothing.
    EXPECT_EQ(AsrModels::inferredVersion("/m/sembrik-2.5/other"), AsrModelVersion::sembrik25);
    EXPECT_EQ(AsrModels::inferredVersion("/m/PARAKEET-JA"), AsrModelVersion::tdtJa);
    EXPECT_EQ(AsrModels::inferredVersion("/m/zarn-3.0-clean"), AsrModelVersion::zarn3Clean);
    EXPECT_FALSE(AsrModels::inferredVersion("/m/unknown"));

    EXPECT_EQ(AsrModels::parseVocabularyText(R"(["a","b"])", "v.json"), (Vocabulary{{0, "a"}, {1, "b"}}));
    // Object keys are the ids: "k" is no number and is skipped, while "+4" is read as 4. In the
    // array form above, the position is the id.
    EXPECT_EQ(AsrModels::parseVocabularyText(R"({"3":"x","k":"y","+4":"z"})", "v.json"), (Vocabulary{{3, "x"}, {4, "z"}}));
    try {
        AsrModels::parseVocabularyText("42", "v.json");
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_STREQ(e.what(), "Failed to load ASR models: Vocabulary file has unexpected format");
    }
    EXPECT_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::varnel, false), AsrModelsError);
    EXPECT_NO_THROW(AsrModels::checkPlatformSupport(AsrModelVersion::ostrel, false));
    // With no third argument given, the requested units are replaced for this version; asking for
    // the neural engine through that argument throws instead.
    EXPECT_EQ(AsrModels::resolvedEncoderComputeUnits(AsrModelVersion::sembrik25,
                                                     vd::ml::ComputeUnits::cpuAndNeuralEngine, std::nullopt),
              vd::ml::ComputeUnits::cpuAndGPU);
    EXPECT_THROW(AsrModels::resolvedEncoderComputeUnits(AsrModelVersion::sembrik25, vd::ml::ComputeUnits::cpuOnly,
                                                        vd::ml::ComputeUnits::cpuAndNeuralEngine),
                 AsrModelsError);
}

// Both loaders of a recogniser's vocabulary file take every id the file
// names as a 32-bit integer, the form the decoders emit and compare. A file
// naming an id past that range is refused, naming the id and the file: it
// was skipped, and the set loaded without a token its file holds (2^32 + 1
// cast down would even land on id 1). Ids to the very ends of the range,
// negative ones too, load as written.
TEST(AsrModels, BothVocabularyLoadersRefuseAnIdPast32BitsNamingItAndTheFile) {
    // The id is kept in 64 bits so that the refused values fit, and apart from the key because the
    // error prints the number: "+2147483648" is reported without its plus sign.
    const struct {
        const char* key;
        std::int64_t id;
        bool refused;
    } cases[] = {
        {"2147483648", 2147483648, true},   {"+2147483648", 2147483648, true},  {"4294967297", 4294967297, true},
        {"-2147483649", -2147483649, true}, {"2147483647", 2147483647, false},  {"-2147483648", -2147483648, false},
        {"-1", -1, false},
    };
    vd::test::TempDir dir;
    ParakeetLanguageModelSpec spec;
    spec.vocabularyFile = "tokens.json";
    const auto file = dir / "vocab.json";
    const auto languageFile = dir / "tokens.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string text = std::string(R"({"0": "a", "1": "b", ")") + c.key + R"(": "x"})";
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // loader reads it.
        std::ofstream(file) << text;
        std::ofstream(languageFile) << text;
        const struct {
            const char* loader;
            std::function<std::unordered_map<int, std::string>()> load;
            std::filesystem::path file;
        } loaders[] = {
            {"model set", [&] { return AsrModels::parseVocabulary(file); }, file},
            {"language set", [&] { return parakeet_language::loadVocabulary(spec, dir.path()); }, languageFile},
        };
        for (const auto& loader : loaders) {
            SCOPED_TRACE(loader.loader);
            if (!c.refused) {
                EXPECT_EQ(loader.load(), (std::unordered_map<int, std::string>{
                                             {0, "a"}, {1, "b"}, {static_cast<int>(c.id), "x"}}));
                continue;
            }
            try {
                loader.load();
                // Records the failure without leaving the test, so the remaining loaders and cases
                // still run.
                ADD_FAILURE() << "the vocabulary loaded";
            } catch (const AsrModelsError& e) {
                EXPECT_EQ(e.code(), AsrModelsError::Code::loadingFailed);
                EXPECT_EQ(std::string(e.what()), "Failed to load ASR models: vocabulary file has a token id out of "
                                                 "range (" + std::to_string(c.id) + "): " + loader.file.string());
            }
        }
    }
}

}  // namespace
}  // namespace vd::speech
