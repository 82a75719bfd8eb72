// Cohere Transcribe against a Python reference written from the
// recogniser's rules, on random-weight models of the real decoder's shape
// (8 layers, 8 heads of 128, 108 cache slots, cross-attention over 438
// frames) in all three decoder versions with half and single precision
// caches: the tokens of every window and the joined stream of 70 s agree
// exactly.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "speech/ASR/Cohere/CoherePipeline.hpp"
#include "tests/speech/ASR/Cohere/CohereTestModels.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

std::vector<int> tokensIn(const fs::path& file) {
    const auto array = vd::test::readNpy(file);
    return {array.integers.begin(), array.integers.end()};
}

TEST(CohereParity, WindowsAndTheJoinedStreamMatchThePythonReference) {
    if (!vd::test::pythonHas({"numpy", "torch", "torchaudio"})) {
        GTEST_SKIP() << "python3-numpy, python3-torch and python3-torchaudio are needed";
    }
    // A decoder step is one token: the model layer, which sizes a
    // prediction's threads by its flexible inputs, would take the growing
    // mask of the first version for frames.
    vd::ml::setIntraOpThreadCount(1);
    vd::test::TempDir dir;
    const fs::path script = vd::test::sourceRoot() / "tests/speech/ASR/Cohere/cohere_reference.py";
    vd::test::runPython(script, {"export", dir.path().string()});
    const auto audio = vd::speech::test::testAudio(70.0, 21);
    vd::test::writeNpy(dir.path() / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});
    vd::test::runPython(script, {"decode", dir.path().string()});

    const fs::path shared = dir.path() / "shared";
    CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config::cohere()));
    const auto english = CohereAsrConfig::Language::english;
    for (const char* version : {"v3", "v2", "v1"}) {
        for (const char* type : {"float16", "float32"}) {
            const std::string name = std::string(version) + "-" + type;
            SCOPED_TRACE(name);
            const fs::path folder = dir.path() / name;
            const auto models = CoherePipeline::loadModels(shared, folder, shared,
                                                           *CoherePipeline::DecoderVariant::fromName(version));
            ASSERT_EQ(models.cacheLength, 108);
            ASSERT_EQ(models.cacheDataType, *vd::ml::parseDataType(type));

            // 70 s: windows from 0, 30 and 60 s.
            std::vector<int> merged;
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t begin = k * 480000;
                const std::size_t end = std::min(audio.size(), begin + 560000);
                const auto window = pipeline.transcribe(std::span(audio).subspan(begin, end - begin), models, english,
                                                        std::nullopt, 1.3f, 3);
                EXPECT_EQ(window.tokenIds, tokensIn(folder / ("window_" + std::to_string(k) + ".npy")))
                    << "window " << k;
                merged = CoherePipeline::mergeTokenStreams(merged, window.tokenIds, 48, 4);
            }
            EXPECT_EQ(merged, tokensIn(folder / "merged.npy"));
            std::ifstream textFile(folder / "text.txt", std::ios::binary);
            std::stringstream text;
            text << textFile.rdbuf();
            EXPECT_EQ(CoherePipeline::convertTokensToText(merged, *models.vocabulary), text.str());
            // The long path decodes the same windows (once per precision).
            if (std::string_view(version) == "v3") {
                const auto whole = pipeline.transcribeLong(audio, models, english, std::nullopt, 1.3f, 3);
                EXPECT_EQ(whole.tokenIds, merged);
                EXPECT_EQ(whole.cappedWindows, 3);
            }
            EXPECT_FALSE(merged.empty());
        }
    }
}

}  // namespace
}  // namespace vd::speech
