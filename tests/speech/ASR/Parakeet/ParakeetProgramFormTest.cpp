// The Parakeet TDT recogniser over a random-weight set of its contract
// (writeRandomParakeetSet), written once as TorchScript and once as Core ML
// programs from the same weights: both forms give the same tokens at the
// same times, with the same confidences.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "tests/speech/ASR/Parakeet/TinyParakeetModels.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech::test {
namespace {

TEST(ParakeetProgramForm, BothFormsOfARandomWeightSetGiveTheSameTokens) {
    vd::test::TempDir dir;
    writeRandomParakeetSet(dir / "torch");
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 4);

    std::vector<float> audio(8 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        audio[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 60 * std::sin(1.3 * t)) * t) *
                                      (0.5 + 0.5 * std::sin(2.1 * t)));
    }
    const auto transcribe = [&](const fs::path& folder) {
        AsrManager manager(ASRConfig(), AsrModels::loadLocal(folder, AsrModelVersion::v3, {}));
        TdtDecoderState state(2);
        return manager.transcribe(audio, state);
    };
    const auto reference = transcribe(dir / "torch");
    const auto program = transcribe(dir / "program");
    ASSERT_TRUE(reference.tokenTimings);
    ASSERT_GT(reference.tokenTimings->size(), 5u) << "the set must emit tokens to compare";
    EXPECT_EQ(program.text, reference.text);
    ASSERT_TRUE(program.tokenTimings);
    ASSERT_EQ(program.tokenTimings->size(), reference.tokenTimings->size());
    for (std::size_t i = 0; i < reference.tokenTimings->size(); ++i) {
        const auto& a = (*program.tokenTimings)[i];
        const auto& b = (*reference.tokenTimings)[i];
        EXPECT_EQ(a.tokenId, b.tokenId) << i;
        EXPECT_EQ(a.startTime, b.startTime) << i;
        EXPECT_NEAR(a.confidence, b.confidence, 1e-5) << i;
    }
    EXPECT_NEAR(program.confidence, reference.confidence, 1e-5);
}

}  // namespace
}  // namespace vd::speech::test
