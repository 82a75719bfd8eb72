// Cohere Transcribe over the random-weight models of the real decoder's
// shape that the parity test exports with python3-torch (the shared
// encoder and the third decoder version with half-precision caches),
// written again as Core ML programs of the same weights: a window decodes
// to the same tokens in both forms.

#include "speech/ASR/Cohere/CoherePipeline.hpp"
#include "tests/speech/ASR/Cohere/CohereTestModels.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

TEST(CohereProgramForm, BothFormsOfTheRandomWeightModelsDecodeTheSameTokens) {
    if (!vd::test::pythonHas({"numpy", "torch", "torchaudio"})) {
        GTEST_SKIP() << "python3-numpy, python3-torch and python3-torchaudio are needed";
    }
    vd::ml::setIntraOpThreadCount(1);
    vd::test::TempDir dir;
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/ASR/Cohere/cohere_reference.py",
                        {"export", dir.path().string()});
    vd::ml::test::writeProgramTwinSet(dir / "shared", dir / "program" / "shared");
    vd::ml::test::writeProgramTwinSet(dir / "v3-float16", dir / "program" / "v3-float16");

    const auto audio = vd::speech::test::testAudio(20.0, 21);
    CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere()));
    const auto decode = [&](const fs::path& root) {
        const auto models = CoherePipeline::loadModels(root / "shared", root / "v3-float16", root / "shared",
                                                       *CoherePipeline::DecoderVariant::fromName("v3"));
        return pipeline.transcribe(audio, models, CohereAsrConfig::Language::english, std::nullopt, 1.3f, 3).tokenIds;
    };
    const auto reference = decode(dir.path());
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(decode(dir / "program"), reference);
}

}  // namespace
}  // namespace vd::speech
