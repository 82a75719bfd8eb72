// The Canary recogniser over the random-weight, Canary-shaped folders the
// parity test exports with python3-torch (mel front end, strided encoder,
// transformer decoder over the masked sequence, projection), written again
// as Core ML programs of the same weights: a window and a clip merged at
// its seam decode to the same tokens in both forms.

#include "speech/ASR/Canary/CanaryManager.hpp"
#include "speech/ASR/Canary/CanaryModelFiles.hpp"
#include "speech/ASR/Canary/CanaryWindow.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/RecordingModel.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

std::string suffixed(std::string_view name) { return std::string(name) + ".mlmodelc"; }

nlohmann::json folderNames() {
    return {{"preprocessor", suffixed(ModelNames::Canary::preprocessor)},
            {"encoders", {suffixed(ModelNames::Canary::encoderName(CanaryPrecision::int8))}},
            {"decoders", {suffixed(ModelNames::Canary::decoderName(CanaryPrecision::int8))}},
            {"projection", suffixed(ModelNames::Canary::projection)},
            {"vocabulary", std::string(ModelNames::Canary::vocabularyFile)},
            {"capacity", 16},
            {"ffn", 256},
            {"encoder_layers", 1},
            {"table_rank", 64}};
}

// MODELS with each of its four models behind a recording that keeps every
// output; the recordings in the order preprocessor, encoder, decoder,
// projection.
std::vector<std::shared_ptr<vd::test::RecordingModel>> record(CanaryModels& models) {
    std::vector<std::shared_ptr<vd::test::RecordingModel>> recordings;
    for (auto* model : {&models.preprocessor, &models.encoder, &models.decoder, &models.projection}) {
        auto recording = std::make_shared<vd::test::RecordingModel>(*model);
        recording->keepOutputs();
        *model = recording;
        recordings.push_back(std::move(recording));
    }
    return recordings;
}

TEST(CanaryProgramForm, BothFormsOfTheRandomWeightSetDecodeTheSameTokens) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch is not installed";
    vd::test::TempDir dir;
    vd::test::exportTorchFolders(fs::path(VD_CANARY_REFERENCE_DIR) / "canary_parity.py", dir / "torch", folderNames());
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 4);

    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> samples(20 * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] =
            static_cast<float>(0.1 * std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 0.3 * t)) + noise(random);
    }
    const std::vector<std::int32_t> prompt(CanaryConfig::promptEnTranscribePnc.begin(),
                                           CanaryConfig::promptEnTranscribePnc.end());
    auto reference = CanaryModels::load(dir / "torch", CanaryPrecision::int8);
    auto program = CanaryModels::load(dir / "program", CanaryPrecision::int8);
    // What every model gives, besides the tokens: an arg-max seldom turns
    // on a small error of the encoder or the decoder.
    const auto theirs = record(reference), ours = record(program);
    const auto window = std::span<const float>(samples).first(240000);
    const auto tokens = canary::transcribeWindow(reference, prompt, window);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(canary::transcribeWindow(program, prompt, window), tokens);
    EXPECT_EQ(CanaryManager(program, prompt).transcribe(samples), CanaryManager(reference, prompt).transcribe(samples));
    const char* names[] = {"preprocessor", "encoder", "decoder", "projection"};
    for (std::size_t i = 0; i < theirs.size(); ++i)
        EXPECT_TRUE(vd::test::keptOutputsAgree(*theirs[i], *ours[i], 1e-4, names[i]));
}

}  // namespace
}  // namespace vd::speech
