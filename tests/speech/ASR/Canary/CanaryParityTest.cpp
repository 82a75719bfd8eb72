// Parity with a reference greedy decoder written in python3-torch over the
// same random-weight, Canary-shaped folders (mel features, an 8x strided
// encoder of 188 x 1024 frames, a 2-layer transformer decoder over the
// whole masked sequence, a projection to 16,384 entries): identical token
// ids on three windows and on 28 s merged at the seams, under the int8 and
// the fp16 file names. Both names hold the same weights, so the reference
// decodes once.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "speech/ASR/Canary/CanaryManager.hpp"
#include "speech/ASR/Canary/CanaryModelFiles.hpp"
#include "speech/ASR/Canary/CanaryWindow.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TorchParity.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

const fs::path kScript = fs::path(VD_CANARY_REFERENCE_DIR) / "canary_parity.py";

std::string withSuffix(std::string_view name) { return std::string(name) + ".mlmodelc"; }

nlohmann::json names() {
    return {{"preprocessor", withSuffix(ModelNames::Canary::preprocessor)},
            {"encoders",
             {withSuffix(ModelNames::Canary::encoderName(CanaryPrecision::int8)),
              withSuffix(ModelNames::Canary::encoderName(CanaryPrecision::fp16))}},
            {"decoders",
             {withSuffix(ModelNames::Canary::decoderName(CanaryPrecision::int8)),
              withSuffix(ModelNames::Canary::decoderName(CanaryPrecision::fp16))}},
            {"projection", withSuffix(ModelNames::Canary::projection)},
            {"vocabulary", std::string(ModelNames::Canary::vocabularyFile)},
            // A short sequence keeps the test to seconds; the decoding is
            // the same at any capacity.
            {"capacity", 16},
            // Narrow inner blocks and factored tables: the shapes the
            // recogniser reads stay the real ones.
            {"ffn", 256},
            {"encoder_layers", 1},
            {"table_rank", 64}};
}

// 28 s of a slowly beating tone in noise: three windows with two seams.
std::vector<float> audio() {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> samples(448000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] =
            static_cast<float>(0.1 * std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 0.3 * t)) + noise(random);
    }
    return samples;
}

TEST(CanaryParityTest, TokensMatchThePythonReference) {
    if (!vd::test::torchParityAvailable()) GTEST_SKIP() << "python3-torch is not installed";
    vd::test::TempDir dir;
    const fs::path folder = dir / "canary";
    vd::test::exportTorchFolders(kScript, folder, names());
    const auto samples = audio();
    const fs::path raw = dir / "audio.f32";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    const std::vector<std::pair<std::size_t, std::size_t>> windows = {{0, 240000}, {100000, 120000}, {400000, 448000}};
    const std::vector<std::int32_t> prompt(CanaryConfig::promptEnTranscribePnc.begin(),
                                           CanaryConfig::promptEnTranscribePnc.end());

    const nlohmann::json reference =
        vd::test::runTorchReference(kScript, "decode", folder, names(),
                                    {{"audio", raw.string()},
                                     {"windows", windows},
                                     {"prompt", prompt},
                                     {"encoder", withSuffix(ModelNames::Canary::encoderName(CanaryPrecision::int8))},
                                     {"decoder", withSuffix(ModelNames::Canary::decoderName(CanaryPrecision::int8))},
                                     {"merged", true},
                                     {"threads", 2}});
    for (const CanaryPrecision precision : {CanaryPrecision::int8, CanaryPrecision::fp16}) {
        SCOPED_TRACE(std::string(rawValue(precision)));
        const CanaryModels models = CanaryModels::load(folder, precision);
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const auto [from, to] = windows[w];
            const auto ours =
                canary::transcribeWindow(models, prompt, std::span<const float>(samples).subspan(from, to - from));
            EXPECT_EQ(ours, reference["windows"][w].get<std::vector<int>>()) << "window " << w;
            EXPECT_FALSE(ours.empty());
        }
        const auto merged = reference["merged"].get<std::vector<int>>();
        CanaryManager manager(models, prompt);
        EXPECT_EQ(manager.transcribe(samples), canary::detokenize(*models.tokenizer, merged));
    }
}

}  // namespace
}  // namespace vd::speech
