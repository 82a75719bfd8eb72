// The Parakeet TDT repositories as the download code sees them.

#include "speech/ASR/Parakeet/ParakeetModelFiles.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/Catalogue/ModelNames.hpp"

#include <gtest/gtest.h>

namespace vd::speech::test {
namespace {

using Set = ModelFamily::NameSet;

// Checks the file sets in two ways: a table of repository and variant, then a pass over the model
// versions that ties each one to its repository's family.
TEST(ParakeetModelFiles, RequiredSetsByRepositoryAndVariant) {
    const Set v3Int8{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    struct Case {
        Repo repo;
        std::optional<std::string> variant;
        Set expected;
    };
    // The variant is matched exactly: "int4" swaps in EncoderInt4, while "INT4" gets the same int8
    // set as no variant. A variant matters just where the repository has it, so "int4" changes
    // nothing for zarn3Clean or parakeetJa. parakeetTdtCtc110m lists no separate encoder file.
    const std::vector<Case> cases = {
        {Repo::parakeetV3,
         "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "INT4", v3Int8},
        {Repo::parakeetV3, std::nullopt, v3Int8},
        {Repo::parakeetV3,
         "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::zarn3Clean, "int4", v3Int8},
        {Repo::parakeetV2,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetTdtCtc110m,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetJa,
         "int4",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo.rawValue() + " / " + c.variant.value_or("(none)"));
        const auto variant = c.variant ? ModelFamily::VariantText(*c.variant) : std::nullopt;
        EXPECT_EQ(parakeetModelFamily(c.repo).required(variant), c.expected);
        // Once registered, the catalogue's lookup answers the same.
        EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, variant), c.expected);
    }
    // Every version's family is its repository's, and its files are those
    // the version loads.
    for (int i = 0; i <= static_cast<int>(AsrModelVersion::tdtJa); ++i) {
        // The loop counts from 0 to tdtJa, so it relies on the enumerators being consecutive with
        // tdtJa last; a version added after it would go unchecked.
        const auto version = static_cast<AsrModelVersion>(i);
        // Addresses are compared, so both lookups must return the same family object, not two with
        // equal contents.
        EXPECT_EQ(&modelFamily(version), &parakeetModelFamily(repoOf(version))) << caseName(version);
        // A version without an encoder file name is looked up as "-", which matches no required
        // file. tdtCtc110m therefore counts 0, and the others must list their encoder exactly
        // once.
        EXPECT_EQ(AsrModels::getRequiredModels(version, ParakeetEncoderPrecision::int4)
                      .count(encoderFileName(version, ParakeetEncoderPrecision::int4).value_or(std::string("-"))),
                  version == AsrModelVersion::tdtCtc110m ? 0u : 1u)
            << caseName(version);
    }
    // Other repositories come from the catalogue.
    EXPECT_EQ(parakeetModelFamily(Repo::parakeetCtc110m).required(),
              (Set{"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}));
}

}  // namespace
}  // namespace vd::speech::test
