// The file tables and families of the model families whose code has not
// landed yet.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "speech/Catalogue/ModelNames.hpp"
#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using Set = ModelNames::NameSet;

TEST(ModelNamesTest, RequiredSetsByRepositoryAndVariant) {
    struct Case {
        Repo repo;
        std::optional<std::string> variant;
        Set expected;
    };
    const std::vector<Case> cases = {
        {Repo::sortformer, "v3/fp16/Sortformer_v2.mlmodelc", {"v3/fp16/Sortformer_v2.mlmodelc"}},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo.rawValue() + " / " + c.variant.value_or("(none)"));
        const auto variant = c.variant ? ModelNames::VariantText(*c.variant) : std::nullopt;
        EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, variant), c.expected);
    }
}

TEST(ModelNamesTest, SetSizesOfTheLargerFamilies) {
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::lseendDihard3).size(), 20u);
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::sortformer).size(), 7u);

    // Every repository whose code has not landed has its family here; the
    // Parakeet TDT (10) and unified (2) families, the diarizer, CAM++,
    // Cohere Transcribe, Nemotron Transcribe Lite, the two speech detectors,
    // the enhancer, the option classifier, Canary, Paraformer, SenseDadez,
    // PocketTTS, LuxTTS, StyleTTS2, Lorvane (2), Supertonic-3, Chatterbox, Chatterbox Nano, NeuTTS, Kokoro (3),
    // Quenmar (4), the audio language model (2) and
    // the end-of-utterance and English Nemotron streaming builds (3 each)
    // register from their own folders.
    catalogue::registerFamilies();
    std::size_t registered = 0;
    for (Repo repo : Repo::allCases()) {
        if (const ModelFamily* family = ModelFamilies::find(repo)) {
            ++registered;
            EXPECT_FALSE(family->required().empty()) << repo.rawValue();
        }
    }
    EXPECT_EQ(registered, Repo::caseCount - 47);
    EXPECT_THROW(ModelNames::getRequiredModelNames(Repo::parakeetUnified), std::out_of_range);
    // The G2P repository alone keeps its root's notes out of a download.
    EXPECT_FALSE(catalogue::family(Repo::kokoro).sweepsRootMetadata);
    EXPECT_TRUE(catalogue::family(Repo::multilingualG2p).sweepsRootMetadata);
}

TEST(ModelNamesTest, DiarizationAndSynthesisHelpers) {
    using namespace ModelNames;
    EXPECT_EQ(Sortformer::Variant(Sortformer::Variant::balancedV2_1).fileName(Sortformer::ModelPrecision::palettized),
              "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc");
    SortformerConfig unnamed;
    EXPECT_FALSE(Sortformer::bundle(unnamed));
    EXPECT_EQ(Sortformer::bundle(SortformerConfig::highContextV2()), "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc");
    EXPECT_TRUE(Sortformer::Variant(Sortformer::Variant::fastV2).isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(Sortformer::Variant(Sortformer::Variant::fastV2_1).isCompatible(SortformerConfig::balancedV2_1()));
    EXPECT_FALSE(LSEEND::StepSize::fromRawValue(0));
    EXPECT_EQ(LSEEND::StepSize::fromRawValue(5), LSEEND::StepSize::step500ms);
    EXPECT_EQ(LSEEND::Variant(LSEEND::Variant::dihard3).fileName(LSEEND::StepSize::step100ms),
              "100ms/ls_eend_dih3_100ms.mlmodelc");
    EXPECT_EQ(LSEEND::Variant(LSEEND::Variant::callhome).repo(), Repo::lseendCallHome);
}

}  // namespace
}  // namespace vd::speech
