/*
 * Checks which files each Kokoro repository must hold: seven stage models common to them all, a
 * vocabulary, one voice and, for kokoroAneZh, the g2pw model. The families are asked for first, so
 * that the lookup by repository can find their sets.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "speech/Catalogue/ModelNames.hpp"
#include "speech/TTS/KokoroAne/KokoroAneModelFiles.hpp"
#include "speech/TTS/KokoroAne/KokoroAneTypes.hpp"

namespace {

using namespace vd::speech;

TEST(KokoroAneModelFilesTest, EachVariantsRepositoryNeedsItsStagesVocabularyAndVoice) {
    const ModelNames::NameSet stages{
        "KokoroAlbert.mlmodelc",   "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc", "KokoroProsody_v2.mlmodelc",
        "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",    "KokoroTail_v2.mlmodelc"};
    EXPECT_EQ(ModelNames::KokoroAne::requiredCoreMLModels(), stages);
    // Works on a copy of the seven stages, so the extras of one expectation never leak into the
    // next.
    const auto with = [&](std::initializer_list<std::string> extra) {
        auto names = stages;
        names.insert(extra);
        return names;
    };
    // Registered from here, the sets reach the catalogue's lookup by
    // repository too.
    for (const auto variant : KokoroAneVariant::allCases()) (void)kokoroAneModelFamily(variant.repo());
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::kokoroAne), with({"vocab.json", "af_heart.bin"}));
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::kokoroAneZh),
              with({"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"}));
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::kokoroAneJa), with({"vocab.json", "voices/jf_alpha.bin"}));
    EXPECT_EQ(kokoroAneModelFamily(Repo::kokoroAneZh).folderName(), "kokoro-82m-coreml/ANE-zh");
    EXPECT_TRUE(kokoroAneModelFamily(Repo::kokoroAne).sweepsRootMetadata);
    // Repo::kokoro belongs to none of the variants, and must be refused with an exception instead
    // of getting a default family.
    EXPECT_THROW(kokoroAneModelFamily(Repo::kokoro), std::invalid_argument);
}

}  // namespace
