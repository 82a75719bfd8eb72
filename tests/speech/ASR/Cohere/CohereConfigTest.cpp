// The Cohere Transcribe constants, languages, errors and model files.

#include <gtest/gtest.h>

#include "speech/ASR/Cohere/CohereAsrConfig.hpp"
#include "speech/ASR/Cohere/CohereModelFiles.hpp"
#include "speech/Catalogue/ModelNames.hpp"

namespace vd::speech {
namespace {

using Language = CohereAsrConfig::Language;

// The lookup takes the code exactly as written: upper case, a three-letter form, the empty string
// and a trailing space all give no language.
TEST(CohereConfig, LanguagesByExactCode) {
    EXPECT_EQ(Language::fromRawValue("en"), Language(Language::english));
    for (const char* text : {"EN", "eng", "", "en "}) EXPECT_FALSE(Language::fromRawValue(text)) << text;

    const auto& all = Language::allCases();
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all.front(), Language::english);
    EXPECT_EQ(all.back(), Language::korean);
    // Each language has to survive the trip through its raw value, which would fail if two of them
    // shared a code.
    for (Language language : all) {
        EXPECT_EQ(Language::fromRawValue(language.rawValue()), language);
        EXPECT_EQ(language.promptSequence().size(), 10u);
    }
    EXPECT_EQ(Language(Language::arabic).englishName(), "Arabic");
    EXPECT_EQ(Language(Language::vietnamese).tokenId(), 194);
    // Spells out one whole prompt, since the length check above would still pass with ids swapped
    // or out of order.
    EXPECT_EQ(Language(Language::korean).promptSequence(), (std::vector<int>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
}

// The kind of error adds its prefix in what() and errorDescription(), while message() keeps the
// bare text. EXPECT_STREQ is needed for what() because EXPECT_EQ would compare the pointers of two
// C strings, not their characters.
TEST(CohereConfig, ErrorsDescribeThemselvesWithTheirPrefix) {
    EXPECT_STREQ(CohereAsrError::invalidInput("Audio too short to extract mel features").what(),
                 "Invalid input: Audio too short to extract mel features");
    const auto error = CohereAsrError::modelNotFound("Invalid vocab.json format");
    EXPECT_EQ(error.code(), CohereAsrError::Code::modelNotFound);
    EXPECT_EQ(error.message(), "Invalid vocab.json format");
    EXPECT_EQ(error.errorDescription(), "Model not found: Invalid vocab.json format");
    EXPECT_STREQ(CohereAsrError::generationFailed("x").what(), "Generation failed: x");
    EXPECT_STREQ(CohereAsrError::encodingFailed("x").what(), "Encoding failed: x");
    EXPECT_STREQ(CohereAsrError::decodingFailed("x").what(), "Decoding failed: x");
}

// Only the decoder changes with the variant; the encoder and vocabulary are needed by all three
// sets. Asking without a variant gives the v3 decoder, and the v1 file name carries no version
// suffix.
TEST(CohereModelFiles, TheRepositoryNeedsTheEncoderTheChosenDecoderAndTheVocabulary) {
    const ModelFamily& family = cohereTranscribeModelFamily();
    EXPECT_EQ(family.folderName(), "cohere-transcribe/q8");
    using Set = ModelNames::NameSet;
    EXPECT_EQ(family.required(),
              (Set{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v3.mlmodelc", "vocab.json"}));
    EXPECT_EQ(family.required("v2"),
              (Set{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}));
    EXPECT_EQ(family.required("v1"),
              (Set{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}));
    // The catalogue's lookup finds the family once it has registered.
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::cohereTranscribeCoreml, ModelNames::VariantText("v1")),
              family.required("v1"));
}

}  // namespace
}  // namespace vd::speech
