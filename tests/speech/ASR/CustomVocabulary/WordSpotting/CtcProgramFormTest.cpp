// The CTC keyword spotter over a random-weight pair of the CTC head
// contract (a projected log-energy mel model of one row every 1,280
// samples; an encoder of a convolution and a linear head over eight ids),
// written once as TorchScript and once as Core ML programs from the same
// weights: a clip longer than one pass, chunked and averaged at its seams,
// gives the same log-probabilities in both forms.

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyCtcModels.hpp"
#include "tests/support/TinyModels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using vd::ml::test::TensorSpec;

// Fills a folder with all that loadDirect reads: two modules, metadata beside each, and the
// vocabulary.
void writeRandomPair(const fs::path& folder) {
    // Fixed seeds make the weights the same on every run; the five tensors use 61 to 65.
    const auto w = [](std::vector<std::int64_t> shape, std::uint64_t seed, double scale) {
        return TensorSpec{.shape = std::move(shape), .seed = seed, .scale = scale};
    };
    // Samples are padded to whole rows: 240000 gives (240000 + 1279) // 1280 = 188 rows, the last
    // half filled with zeros. mel_length rounds up the same way. The added 0.001 keeps the
    // logarithm finite on silence.
    vd::ml::test::saveModuleWithTensors(folder / "MelSpectrogram.mlmodelc" / "model.pt", R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    samples = audio.float().reshape([-1])
    frames = (samples.size(0) + 1279) // 1280
    padded = torch.cat([samples, torch.zeros([frames * 1280 - samples.size(0)])], 0)
    x = torch.matmul(padded.reshape([frames, 1280]), self.bank)
    return {"melspectrogram_features": torch.log(x * x + 0.001).reshape([1, 1, frames]),
            "mel_length": torch.div(audio_length + 1279, 1280, rounding_mode='floor').int()}
)",
                                        {{"bank", w({1280, 1}, 61, 0.05)}});
    vd::ml::test::writeMetadata(folder / "MelSpectrogram.mlmodelc",
                                R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [240000]},
                                               {"name": "audio_length", "dataType": "int32", "shape": [1]}]})");
    // A kernel of 3 with padding 1 keeps the number of frames, and the linear head turns 16
    // channels into 8 values per frame. mel_length and input_1 are accepted but not used. No
    // softmax is applied here.
    vd::ml::test::saveModuleWithTensors(folder / "AudioEncoder.mlmodelc" / "model.pt", R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor, input_1: Tensor) -> Dict[str, Tensor]:
    h = torch.tanh(torch.conv1d(melspectrogram_features, self.c_w, self.c_b, [1], [1], [1], 1))
    return {"ctc_head_raw_output": torch.matmul(h.transpose(1, 2), self.o_w.t()) + self.o_b}
)",
                                        {{"c_w", w({16, 1, 3}, 62, 0.5)},
                                         {"c_b", w({16}, 63, 0.2)},
                                         {"o_w", w({8, 16}, 64, 3.0)},
                                         {"o_b", w({8}, 65, 0.5)}});
    // The -1 leaves the number of frames open.
    vd::ml::test::writeMetadata(
        folder / "AudioEncoder.mlmodelc",
        R"({"inputs": [{"name": "melspectrogram_features", "dataType": "float32", "shape": [1, 1, -1]},
                                               {"name": "mel_length", "dataType": "int32", "shape": [1]},
                                               {"name": "input_1", "dataType": "float16", "shape": [1, 1, 1, 1]}]})");
    // Seven pieces for eight head outputs; the index left over, 7, is the number the test hands to
    // CtcKeywordSpotter.
    vd::test::writeFile(folder / "vocab.json", vd::test::ctcVocabularyJson({"<unk>", "▁a", "b", "▁c", "d", "▁e", "f"}));
}

TEST(CtcProgramForm, BothFormsOfARandomWeightPairGiveTheSameLogProbabilities) {
    vd::test::TempDir dir;
    writeRandomPair(dir / "torch");
    ASSERT_EQ(vd::ml::test::writeProgramTwinSet(dir / "torch", dir / "program"), 2);
    // 20 seconds at 16 kHz are 320000 samples, more than the 240000 the mel input holds, so one
    // pass cannot cover the clip.
    std::vector<float> audio(20 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(0.3 * std::sin(0.02 * i) * std::sin(0.00031 * i) + 0.02 * std::sin(1.7 * i));
    const auto logProbs = [&](const fs::path& folder) {
        return CtcKeywordSpotter(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), 7).computeLogProbs(audio);
    };
    const auto reference = logProbs(dir / "torch");
    const auto program = logProbs(dir / "program");
    // One full pass yields 188 frames, so more than 200 proves that later chunks contributed; the
    // whole clip spans 320000 / 1280 = 250 rows.
    ASSERT_GT(reference.logProbs.size(), 200u);
    ASSERT_EQ(program.logProbs.size(), reference.logProbs.size());
    EXPECT_EQ(program.totalFrames, reference.totalFrames);
    for (std::size_t f = 0; f < reference.logProbs.size(); ++f) {
        ASSERT_EQ(program.logProbs[f].size(), reference.logProbs[f].size());
        // The tolerance is absolute near zero and relative for large values: -9 may differ by
        // 0.0001. The first mismatch ends the test, which avoids a message for every later value.
        for (std::size_t k = 0; k < reference.logProbs[f].size(); ++k)
            ASSERT_NEAR(program.logProbs[f][k], reference.logProbs[f][k],
                        1e-5 * (1 + std::fabs(reference.logProbs[f][k])))
                << "frame " << f << ", id " << k;
    }
}

}  // namespace
}  // namespace vd::speech
