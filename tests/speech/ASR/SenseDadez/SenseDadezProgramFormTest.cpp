// SenseDadez over the random-weight model of the real architecture that the
// parity test exports with python3-torch (low-frame-rate front end, query
// rows before the frames, SAN-M layers; an encoder declaring the frame
// counts 100 and 200), written again as Core ML programs of the same
// weights: both forms give the same text, tags and language, and the same
// candidate scores.

#include "speech/ASR/SenseDadez/SenseDadezManager.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

void expectClose(const std::vector<SenseDadezTagScore>& ours, const std::vector<SenseDadezTagScore>& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (std::size_t k = 0; k < ours.size(); ++k) {
        EXPECT_EQ(ours[k].tag, theirs[k].tag) << k;
        EXPECT_NEAR(ours[k].probability, theirs[k].probability, 1e-5) << k;
    }
}

TEST(SenseDadezProgramForm, BothFormsOfTheRandomWeightSetGiveTheSameResult) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3 with torch and numpy is missing";
    vd::ml::setIntraOpThreadCount(1);
    vd::test::TempDir dir;
    const nlohmann::json names{{"preprocessor", ModelNames::SenseDadez::preprocessorFile},
                               {"encoder", ModelNames::SenseDadez::encoderFile},
                               {"vocabulary", ModelNames::SenseDadez::vocabularyFile},
                               {"layers", 2},
                               {"vocabularySize", 4000},
                               {"frameCounts", {100, 200}}};
    vd::test::exportTorchFolders(vd::test::sourceRoot() / "tests/speech/ASR/SenseDadez/reference/sensedadez_torch.py",
                                 dir / "torch", names);
    vd::ml::test::ProgramTwinOptions options;
    vd::ml::MultiArray waveform({1, 16000}, vd::ml::DataType::float32);
    for (std::int64_t i = 0; i < waveform.count(); ++i) waveform.set(i, 0.1 * std::sin(0.03 * static_cast<double>(i)));
    options.examples[std::string(ModelNames::SenseDadez::preprocessorFile)][""].emplace("waveform", waveform);
    vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options);

    std::mt19937 random(144);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    std::vector<float> bursts(6 * 16000);
    for (std::size_t i = 0; i < bursts.size(); ++i) bursts[i] = unit(random) * ((i / 12000) % 2 ? 0.4f : 0.002f);
    SenseDadezManager reference(SenseDadezModels::load(dir / "torch"));
    SenseDadezManager program(SenseDadezModels::load(dir / "program"));
    EXPECT_EQ(program.encoderFrameCounts(), reference.encoderFrameCounts());
    const auto theirs = reference.transcribeDetailed(bursts);
    const auto ours = program.transcribeDetailed(bursts);
    ASSERT_FALSE(theirs.text.empty());
    EXPECT_EQ(ours.text, theirs.text);
    EXPECT_EQ(ours.tags, theirs.tags);
    EXPECT_EQ(ours.language, theirs.language);
    expectClose(ours.scores.language, theirs.scores.language);
    expectClose(ours.scores.emotion, theirs.scores.emotion);
    expectClose(ours.scores.event, theirs.scores.event);
}

}  // namespace
}  // namespace vd::speech
