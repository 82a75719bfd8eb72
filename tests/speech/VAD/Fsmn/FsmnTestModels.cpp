/*
 * Writes the two small TorchScript modules with their metadata, and the audio that makes them
 * answer with chosen silence probabilities. The options are pasted into the module source, so a
 * test can provoke short or misnamed outputs.
 */
#include "tests/speech/VAD/Fsmn/FsmnTestModels.hpp"

#include "tests/support/TinyModels.hpp"

namespace vd::test {

namespace fs = std::filesystem;

void writeFsmnModels(const fs::path& folder, const FsmnModelOptions& options, bool scorerAsPackage) {
    const std::string hop = std::to_string(options.hop);
    const fs::path front = folder / "FsmnVadPreprocessor.mlmodelc";
    // A last part shorter than HOP makes no frame. The samples arrive in 16-bit range; dividing by
    // 32768, a power of two, gives the spelled values back exactly.
    vd::ml::test::saveModule(front / "model.pt", R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    n = waveform.size(1)
    frames = min(n // )" + hop + ", " + std::to_string(options.maxFrames) +
                                                     R"()
    firsts = waveform[0, 0:n:)" + hop + R"(][0:frames] / 32768.0
    features = torch.cat([firsts.reshape([1, frames, 1]), torch.zeros([1, frames, 399])], 2)
    return {")" + options.featuresOutput + R"(": features}
)");
    vd::ml::test::writeMetadata(front,
                                R"({"inputs": [{"name": "waveform", "dataType": "float32", "shape": [1, -1]}]})");

    const fs::path scorer =
        scorerAsPackage ? folder / "FsmnVad.mlpackage" / "Data" / "com.apple.CoreML" : folder / "FsmnVad.mlmodelc";
    // Class 0 is silence. Rows follow the input length, padding included, unless scoreRows cuts
    // them.
    vd::ml::test::saveModule(scorer / "model.pt", R"(
def forward(self, feats: Tensor) -> Dict[str, Tensor]:
    silence = feats[:, :, 0:1]
    scores = torch.cat([silence, 1.0 - silence, silence * 0.0], 2)
    return {")" + options.scoresOutput + R"(": scores[:, 0:)" +
                                                      std::to_string(options.scoreRows) + R"(, :]}
)");
    vd::ml::test::writeMetadata(scorer, R"({"inputs": [{"name": "feats", "dataType": "float32", "shape": [1, -1, 400],
        "enumeratedShapes": [[1, 512, 400], [1, 1024, 400], [1, 2048, 400], [1, 3072, 400]]}]})");
}

std::vector<float> frameSpelling(const std::vector<float>& silence) {
    // The filler of 0.5 shows up in the result if a frame is read off its start.
    std::vector<float> samples(silence.size() * 160, 0.5f);
    for (std::size_t i = 0; i < silence.size(); ++i) samples[i * 160] = silence[i];
    return samples;
}

}  // namespace vd::test
