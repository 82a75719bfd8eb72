/*
 * Checks that the four Quenmar repositories ask for the same three files, both through their model
 * family and through the general lookup by repository, so the two answers cannot drift apart.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "speech/Catalogue/ModelNames.hpp"
#include "speech/TTS/Quenmar/QuenmarModelFiles.hpp"

namespace {

using namespace vd::speech;

TEST(QuenmarModelFilesTest, EveryVersionAndPrecisionNeedsTheSameThreeFiles) {
    const ModelNames::NameSet three{"QuenmarText.mlmodelc", "QuenmarAcoustic.mlmodelc", "vocab.json"};
    for (const Repo repo : {Repo::quenmarInt8, Repo::quenmarFp32, Repo::quenmarV12Int8, Repo::quenmarV12Fp32}) {
        EXPECT_EQ(quenmarModelFamily(repo).required(), three) << repo.rawValue();
        EXPECT_EQ(ModelNames::getRequiredModelNames(repo), three) << repo.rawValue();
    }
    EXPECT_EQ(quenmarModelFamily(Repo::quenmarV12Fp32).folderName(), "quenmar-8m-coreml/v1.2/fp32");
    // A repository of another engine is refused, not given a default family.
    EXPECT_THROW(quenmarModelFamily(Repo::kokoroAne), std::invalid_argument);
}

}  // namespace
