/*
 * Makes a complete model set in memory, as a map from relative path to file bytes, which tests
 * either write to a folder or put on a fake hub. The two models are TorchScript sources assembled
 * as text from the options and saved as real modules, so the loader and the recogniser run
 * unchanged. The encoder passes its mel input along and the head passes its states along, or plays
 * a fixed script of ids. The tables come from the same spectrogram code the product uses.
 */
#include "tests/speech/ASR/NemotronTranscribeLite/NemotronTestModels.hpp"

#include <bit>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

namespace {

// Saving goes through a path, so the module takes a detour over a temporary directory; its bytes
// are read before the directory goes.
std::string moduleBytes(const std::string& source) {
    vd::test::TempDir dir;
    vd::ml::test::saveModule(dir / "model.pt", source);
    return vd::test::readFile(dir / "model.pt");
}

// Every eighth of the 4800 mel frames gives 600 states. The 128 bins repeated nine times fill
// channels 0 … 1151, and the rest hold enc_len. The shape option is pasted in as code and only
// cuts: a slice past the end stops at the end.
std::string encoderSource(const NemotronTestOptions& options) {
    return R"(
def forward(self, mel: Tensor, enc_len: Tensor) -> Dict[str, Tensor]:
    states = torch.zeros([1, 1280, 600])
    states[0, 0:1152, :] = mel[0, :, 0:4800:8].repeat(9, 1)
    states[0, 1152:1280, :] = states[0, 1152:1280, :] + enc_len.float().reshape([1, 1])
    shape = )" +
           options.statesShape +
           R"(
    return {"states": states[0:shape[0], 0:shape[1], 0:shape[2]]}
)";
}

std::string headSource(const NemotronTestOptions& options) {
    std::string code = R"(
def forward(self, states: Tensor, enc_len: Tensor) -> Dict[str, Tensor]:
)";
    // Stacking gives 600 rows of two, so frame g lands at steps 2g and 2g + 1. Rounding comes
    // first because int() cuts off: 99.9 would become 99.
    if (options.script.empty()) {
        code += "    ids = torch.stack([states[0, 0, :], states[0, 1, :]], 1).reshape([1, 1200]).round()\n";
    } else {
        // Blank wherever the script is silent. Each head window plays the script from its start,
        // so steps match the script only up to 500 encoder frames, 40 s.
        code += "    ids = torch.zeros([1, 1200]) + 23862.0\n";
        for (std::size_t i = 0; i < options.script.size(); ++i) {
            code += "    ids[0, " + std::to_string(i) + "] = " + std::to_string(options.script[i]) + ".0\n";
        }
    }
    code += "    shape = " + options.tokenShape + "\n";
    code += "    return {\"token_ids\": ids[0:shape[0], 0:shape[1]].int()}\n";
    return code;
}

}  // namespace

std::vector<std::string> nemotronTestVocabulary(int size) {
    std::vector<std::string> pieces;
    for (int i = 0; i < size; ++i) pieces.push_back("\u2581t" + std::to_string(i));
    const std::map<int, std::string> named = {{0, "<unk>"},    {10, "\u2581he"}, {11, "llo"}, {12, "\u2581world"},
                                              {13, "<noise>"}, {14, "\u2581"},   {15, "ing"}};
    for (const auto& [id, piece] : named) {
        // A vocabulary of a few pieces skips the named ones it has no room for.
        if (id < size) pieces[static_cast<std::size_t>(id)] = piece;
    }
    return pieces;
}

std::vector<float> nemotronTestWindow() { return AudioMelSpectrogram::createHannWindow(400, false); }

std::vector<float> nemotronTestFilterbank() {
    std::vector<float> flat;
    // 128 rows of 512 / 2 + 1 = 257 values, laid end to end.
    for (const auto& row : AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0.0f, 8000.0f)) {
        flat.insert(flat.end(), row.begin(), row.end());
    }
    return flat;
}

std::string floatBytes(const std::vector<float>& values) {
    std::string bytes;
    for (float value : values) {
        const auto word = std::bit_cast<std::uint32_t>(value);
        // Lowest byte first on any machine: 1.0f, 0x3F800000, becomes 00 00 80 3F.
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((word >> (8 * b)) & 0xFF));
    }
    return bytes;
}

std::map<std::string, std::string> nemotronTestFiles(const NemotronTestOptions& options) {
    std::map<std::string, std::string> files;
    const std::string encoder = "coreml/lite_encoder_w48.mlmodelc/";
    const std::string head = "coreml/lite_ctc_head_w48.mlmodelc/";
    files[encoder + "model.pt"] = moduleBytes(encoderSource(options));
    files[encoder + "metadata.json"] =
        R"({"inputs": [{"name": "mel", "dataType": "float32", "shape": [1, 128, 4800]},
                       {"name": "enc_len", "dataType": "int32", "shape": [1]}],
            "outputs": [{"name": "states", "dataType": ")" +
        options.statesType + R"("}]})";
    files[head + "model.pt"] = moduleBytes(headSource(options));
    files[head + "metadata.json"] =
        R"({"inputs": [{"name": "states", "dataType": "float32", "shape": [1, 1280, 600]},
                       {"name": "enc_len", "dataType": "int32", "shape": [1]}],
            "outputs": [{"name": "token_ids", "dataType": "int32"}]})";
    files["assets/vocab.json"] = nlohmann::json(nemotronTestVocabulary(options.vocabularySize)).dump();
    files["assets/mel_window.bin"] = floatBytes(nemotronTestWindow());
    files["assets/mel_filterbank.bin"] = floatBytes(nemotronTestFilterbank());
    return files;
}

// Calling it again on the same folder restores removed or damaged files, which the loader tests
// rely on. Files outside the set are left alone.
void writeNemotronTestSet(const fs::path& folder, const NemotronTestOptions& options) {
    for (const auto& [path, bytes] : nemotronTestFiles(options)) vd::test::writeFile(folder / path, bytes);
}

}  // namespace vd::speech::test
