/*
 * Saves two small TorchScript modules with their metadata, collects the resulting folders as bytes
 * in memory, and writes the audio samples those modules decode. The painter and the two scripts
 * share one layout: a frame begins every 270 samples, with its class on the first sample and its
 * voice on the next, so the divisors 10 and 100 in the painter must match the multipliers in the
 * scripts. Samples left at zero decode as class 0 and voice 0.
 */
#include "TinyDiarizerModels.hpp"

#include "tests/support/TinyModels.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vd::speech::test {

namespace fs = std::filesystem;

// The slice ends at 159030 = 589 × 270, so it yields 589 marks from 160000 samples and ignores the
// last 970. Rounding undoes the float error of class / 10, and the clamp keeps the index within
// the identity matrix's 7 rows.
void writeTinySegmentationModel(const fs::path& folder) {
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    marks = audio.reshape(-1)[0:159030:270]
    classes = torch.clamp(torch.round(marks * 10.0), 0.0, 6.0).long()
    return {"segments": torch.eye(7)[classes].unsqueeze(0)}
)");
    vd::ml::test::writeMetadata(folder, R"({
  "inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, 160000]}],
  "outputs": [{"name": "segments", "dataType": "float32", "shape": [1, 589, 7]}]
})");
}

void writeTinyEmbeddingModel(const fs::path& folder) {
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, waveform: Tensor, mask: Tensor) -> Dict[str, Tensor]:
    voices = waveform[0, 1:159031:270]
    axes = torch.clamp(torch.round(voices * 100.0), 0.0, 255.0).long()
    embedding = torch.matmul(mask[0:1, :], torch.eye(256)[axes])
    return {"embedding": torch.cat([embedding, torch.zeros(2, 256)], 0)}
)");
    vd::ml::test::writeMetadata(folder, R"({
  "inputs": [{"name": "waveform", "dataType": "float32", "shape": [3, 160000]},
             {"name": "mask", "dataType": "float32", "shape": [3, 589]}],
  "outputs": [{"name": "embedding", "dataType": "float32", "shape": [3, 256]}]
})");
}

std::map<std::string, std::string> tinyDiarizerRepository() {
    // Built once per process. The process id keeps parallel test processes out of each other's
    // folder, which is deleted as soon as its bytes are in memory.
    static const std::map<std::string, std::string> files = [] {
        const fs::path root = fs::temp_directory_path() / ("tiny-diarizer-" + std::to_string(::getpid()));
        writeTinySegmentationModel(root / "pyannote_segmentation.mlmodelc");
        writeTinyEmbeddingModel(root / "wespeaker_v2.mlmodelc");
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            out[fs::relative(entry.path(), root).generic_string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        fs::remove_all(root);
        return out;
    }();
    return files;
}

void paint(std::vector<float>& audio, const std::vector<Turn>& turns, std::size_t chunkStart) {
    for (const auto& turn : turns) {
        for (std::size_t f = turn.from; f < turn.to; ++f) {
            const std::size_t at = chunkStart + f * samplesPerFrame;
            // Both samples must fit, so a frame is written whole or the rest of its turn is
            // skipped.
            if (at + 1 >= audio.size()) break;
            audio[at] = static_cast<float>(turn.powersetClass) / 10.0f;
            audio[at + 1] = static_cast<float>(turn.voice) / 100.0f;
        }
    }
}

std::vector<float> scriptedAudio(std::size_t samples, const std::vector<Turn>& turns) {
    std::vector<float> audio(samples, 0.0f);
    paint(audio, turns);
    return audio;
}

}  // namespace vd::speech::test
