// Paraformer over the random-weight models of the real architecture that
// the parity test exports with python3-torch (low-frame-rate front end,
// SAN-M encoder and decoder layers, predictor), written again as Core ML
// programs of the same weights: both forms give the same text and the same
// timed segments.

#include "speech/ASR/Paraformer/ParaformerManager.hpp"
#include "tests/support/ProgramTwinParity.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

TEST(ParaformerProgramForm, BothFormsOfTheRandomWeightSetTranscribeAlike) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3 with torch and numpy is missing";
    vd::ml::setIntraOpThreadCount(1);
    vd::test::TempDir dir;
    const nlohmann::json names{{"preprocessor", ModelNames::ParaformerZh::preprocessorFile},
                               {"encoder", ModelNames::ParaformerZh::encoderFile},
                               {"cifAlphas", ModelNames::ParaformerZh::cifAlphasFile},
                               {"decoder", ModelNames::ParaformerZh::decoderFile},
                               {"vocabulary", ModelNames::ParaformerZh::vocabularyFile},
                               {"encoderLayers", 2},
                               {"decoderLayers", 2}};
    vd::test::exportTorchFolders(vd::test::sourceRoot() / "tests/speech/ASR/Paraformer/reference/paraformer_torch.py",
                                 dir / "torch", names);
    // The front end frames a second of audio (shorter clips take its empty
    // branch only). The audio sits on an offset, as a microphone's often
    // does: each window's mean is taken out before its spectrum, so an error
    // there leaves a hum in the lowest bands.
    vd::ml::test::ProgramTwinOptions options;
    vd::ml::MultiArray waveform({1, 16000}, vd::ml::DataType::float32);
    for (std::int64_t i = 0; i < waveform.count(); ++i)
        waveform.set(i, 0.5 + 0.1 * std::sin(0.3 * static_cast<double>(i)));
    options.examples[std::string(ModelNames::ParaformerZh::preprocessorFile)][""].emplace("waveform", waveform);
    vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program", options);

    // Noise bursts between near-silences: tokens and segments to compare.
    std::mt19937 random(1);
    std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
    std::vector<float> audio;
    for (bool loud = false; audio.size() < 6 * 16000; loud = !loud) {
        const std::size_t run = 4000 + random() % 12000;
        for (std::size_t i = 0; i < run; ++i) audio.push_back(unit(random) * (loud ? 0.5f : 0.002f));
    }
    ParaformerManager reference(ParaformerModels::load(dir / "torch"));
    ParaformerManager program(ParaformerModels::load(dir / "program"));
    const auto text = reference.transcribe(audio);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(program.transcribe(audio), text);
    const auto segments = reference.transcribeWithTimestamps(audio);
    const auto ours = program.transcribeWithTimestamps(audio);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(ours, segments);
    // Greedy tokens and their times seldom turn on a small error of a
    // kernel: every model gives the same numbers in both forms too.
    EXPECT_TRUE(vd::ml::test::programSetAgrees(dir / "torch", dir / "program", 1e-4, options));
}

}  // namespace
}  // namespace vd::speech
