/*
 * Writes a TorchScript model folder whose outputs are simple functions of its inputs, and builds
 * the matching audio, so that a test can choose each chunk's probability and read the carried
 * states back from the results.
 */
#include "tests/speech/VAD/SileroTestModels.hpp"

#include "tests/support/TinyModels.hpp"

namespace vd::test {

void writeSileroModel(const std::filesystem::path& folder, const SileroModelOptions& options) {
    const std::string width = std::to_string(options.stateWidth);
    // Column 64 is the chunk's first sample because the 64 context samples come before it in the
    // 4,160-wide input. Slicing both states to the width lets a test ask for outputs that are too
    // short.
    const std::string source = R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    probability = audio_input[:, 64:65].reshape([1, 1, 1])
    hidden = (hidden_state + 1.0)[:, 0:)" +
                               width + R"(]
    cell = torch.cat([audio_input[:, 0:64], cell_state[:, 64:128]], 1)[:, 0:)" +
                               width + R"(]
    return {")" + options.probabilityOutput +
                               R"(": probability, ")" + options.hiddenOutput + R"(": hidden, ")" + options.cellOutput +
                               R"(": cell}
)";
    vd::ml::test::saveModule(folder / "model.pt", source);
    vd::ml::test::writeMetadata(folder, R"({"inputs": [
        {"name": "audio_input", "dataType": "float32", "shape": [1, 4160]},
        {"name": "hidden_state", "dataType": "float32", "shape": [1, 128]},
        {"name": "cell_state", "dataType": "float32", "shape": [1, 128]}]})");
}

std::vector<float> chunkSpelling(const std::vector<float>& probabilities, std::size_t total) {
    const std::size_t length = total ? total : probabilities.size() * 4096;
    std::vector<float> samples(length, 0.5f);
    // The second condition keeps writes inside a TOTAL shorter than the probabilities need.
    for (std::size_t i = 0; i < probabilities.size() && i * 4096 < length; ++i) samples[i * 4096] = probabilities[i];
    return samples;
}

}  // namespace vd::test
