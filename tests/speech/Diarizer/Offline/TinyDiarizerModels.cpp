/*
 * Builds small TorchScript model folders for the offline diarizer and can install them as a ready
 * repository folder. Each writer saves a module from source text, with the options pasted in as
 * literals, and puts a metadata.json describing its inputs and outputs beside it.
 * tinyDiarizerFiles() runs the writers in a scratch folder, reads the results back as bytes and
 * caches them per set of options behind a mutex. installTinyDiarizer() writes those bytes below a
 * root and adds the revision marker. The module sources and speakerAudio() share the same loudness
 * scale, so a change to one level has to be carried through the others.
 */
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"

#include "tests/support/TinyModels.hpp"

#include "platform/paths/Files.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

#include "speech/Shared/Download/ModelCache.hpp"
#include "speech/Shared/Download/ModelRegistry.hpp"
#include "speech/Shared/Download/Repo.hpp"

namespace vd::speech::test {

namespace {

using vd::ml::test::saveModule;

// Creates missing parent folders, so callers can pass nested paths directly. A failed open leaves
// the stream in a failed state, so the check after the write catches that too.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be read yields empty text instead of an exception.
std::string readText(const fs::path& file) { return vd::paths::readFileIfReadable(file).value_or(""); }

// Packs three bytes into 24 bits and emits four 6-bit digits. One or two bytes left at the end are
// padded with '=' to a full group: the single byte "M" becomes "TQ==". The casts to unsigned char
// matter, because a negative char would set the upper bits of v.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
    }
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace

// Each score is -2000 times the squared distance between the frame's loudness and the class
// centre, so the nearest centre wins. At loudness 0.1, class 1 scores 0, class 0 scores -20 and
// class 2 scores -80. The centres at 9.0 keep the classes for overlapping speakers out of reach of
// normal samples. The reshape needs a window length that the frame count divides: 160000 / 500
// gives 320 samples per frame.
void writeTinySegmentation(const fs::path& bundle, const TinyModelOptions& options) {
    saveModule(bundle / "model.pt", R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    n = audio.size(0)
    frames = )" + std::to_string(options.segmentationFrames) +
                                        R"(
    level = audio.abs().reshape([n, frames, audio.size(2) // frames]).mean(2)
    centres = torch.tensor([0.0, 0.1, 0.3, 0.5, 9.0, 9.0, 9.0, 9.0])
    d = level.unsqueeze(2) - centres.reshape([1, 1, 8])
    return {"segments": d * d * -2000.0}
)");
    writeText(bundle / "metadata.json",
              R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [-1, 1, -1]}],
                  "outputs": [{"name": "segments", "dataType": "float32", "shape": [-1, -1, 8]}]})");
}

// The slice drops samples beyond the last full group of 160, without which the reshape would fail.
// A window of 160000 samples gives 1000 values.
void writeTinyFbank(const fs::path& bundle, const TinyModelOptions& options) {
    saveModule(bundle / "model.pt", R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    frames = audio.size(2) // 160
    level = audio.reshape([-1])[0:frames * 160].abs().reshape([frames, 160]).mean(1)
    return {"fbank_features": level.reshape([1, 1, frames])}
)");
    // The module takes any length; the window size is fixed only in this declaration.
    writeText(bundle / "metadata.json", R"({"inputs": [{"name": "audio", "dataType": "float32", "shape": [1, 1, )" +
                                            std::to_string(options.windowSamples) + R"(]}],
                  "outputs": [{"name": "fbank_features", "dataType": "float32"}]})");
}

// The weights are stretched to the feature count by picking the nearest lower index: with 1000
// features and 589 weights, feature 500 uses weight 294. The weighted mean loudness then places
// the bump, 0.3 at bin 128 and 0.1 near bin 43, far enough apart to barely overlap. The clamp
// avoids a division by zero when all weights are zero; the level is then 0.
void writeTinyEmbedding(const fs::path& bundle, const TinyModelOptions&) {
    saveModule(bundle / "model.pt", R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Dict[str, Tensor]:
    features = fbank_features.reshape([-1])
    w = weights.reshape([-1])
    f = features.size(0)
    index = torch.floor(torch.arange(f) * (w.size(0) / f)).long()
    wf = w.index_select(0, index)
    level = (features * wf).sum() / torch.clamp(wf.sum(), min=0.000001)
    centres = torch.arange(256) * (0.6 / 256.0)
    bump = torch.exp((centres - level) * (centres - level) * -1250.0)
    return {"embedding": bump.reshape([1, 256])}
)");
    writeText(bundle / "metadata.json",
              R"({"inputs": [{"name": "fbank_features", "dataType": "float32", "shape": [1, 1, -1]},
                             {"name": "weights", "dataType": "float32", "shape": [1, 589]}],
                  "outputs": [{"name": "embedding", "dataType": "float32", "shape": [1, 256]}]})");
}

// Output d is (e[2d] + e[2d + 1]) times the scale. With failingRho the reshape asks for 100 pairs
// per row, which 256 values cannot fill, so the module still compiles and loads but throws when it
// is run.
void writeTinyPldaRho(const fs::path& bundle, const TinyModelOptions& options) {
    saveModule(bundle / "model.pt", R"(
def forward(self, embeddings: Tensor) -> Dict[str, Tensor]:
    b = embeddings.size(0)
    return {"rho": embeddings.reshape([b, )" +
                                        std::string(options.failingRho ? "100" : "128") + R"(, 2]).sum(2) * )" +
                                        std::to_string(options.rhoScale) + R"(}
)");
    writeText(bundle / "metadata.json",
              R"({"inputs": [{"name": "embeddings", "dataType": "float32", "shape": [-1, 256]}],
                  "outputs": [{"name": "rho", "dataType": "float32", "shape": [-1, 128]}]})");
}

void writeBrokenModel(const fs::path& bundle) { writeText(bundle / "model.pt", "this is not a TorchScript archive"); }

// Stores the floats as raw bytes in the machine's own order, four per value, so 128 values become
// 512 bytes before encoding.
std::string pldaParametersJson(const std::vector<float>& psi) {
    std::string bytes(psi.size() * 4, '\0');
    std::memcpy(bytes.data(), psi.data(), bytes.size());
    return R"({"tensors": {"psi": {"shape": [)" + std::to_string(psi.size()) + R"(], "data_base64": ")" +
           base64(bytes) + R"("}}, "version": 1})";
}

void writeFiles(const fs::path& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) writeText(folder / path, bytes);
}

std::map<std::string, std::string> tinyDiarizerFiles(const TinyModelOptions& options) {
    // Compiling the modules is the slow part: do it once per set of options.
    static std::mutex mutex;
    static std::map<std::string, std::map<std::string, std::string>> built;
    // The key must contain each option that changes a module, or one test would get another's
    // models. The defaults give "160000/500/4.000000/0". The scale is printed as in the module
    // source, so scales that share a key also share the same source.
    const std::string key = std::to_string(options.windowSamples) + "/" + std::to_string(options.segmentationFrames) +
                            "/" + std::to_string(options.rhoScale) + "/" + (options.failingRho ? "1" : "0");
    // Held through the whole build: a second caller waits for the result, and two builds in one
    // process cannot meet in the same scratch folder.
    std::lock_guard lock(mutex);
    if (const auto it = built.find(key); it != built.end()) return it->second;
    const fs::path scratch = fs::temp_directory_path() / ("tiny-diarizer-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(options.windowSamples));
    // Clears what an interrupted build may have left, since leftovers would be picked up by the
    // directory walk below.
    fs::remove_all(scratch);
    writeTinySegmentation(scratch / "Segmentation.mlmodelc", options);
    writeTinyFbank(scratch / "FBank.mlmodelc", options);
    writeTinyEmbedding(scratch / "Embedding.mlmodelc", options);
    writeTinyPldaRho(scratch / "PldaRho.mlmodelc", options);
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), scratch).string()] = readText(entry.path());
    }
    fs::remove_all(scratch);
    // One value for each of the 128 rho dimensions.
    files["plda-parameters.json"] = pldaParametersJson(std::vector<float>(128, 1.0f));
    built.emplace(key, files);
    return files;
}

void installTinyDiarizer(const fs::path& root, const TinyModelOptions& options) {
    const Repo repo = Repo::diarizer;
    const fs::path folder = root / repo.folderName();
    writeFiles(folder, tinyDiarizerFiles(options));
    // Written last: writeFiles() throws if a file fails, so this call does not mark an incomplete
    // folder as current.
    writeText(folder / std::string(ModelCache::revisionMarkerName),
              ModelRegistry::mapRevision(repo.remotePath(), repo.revision()));
}

std::vector<float> speakerAudio(const std::vector<std::pair<double, float>>& parts, int sampleRate) {
    std::vector<float> samples;
    for (const auto& [seconds, level] : parts) {
        // Adding 0.5 rounds to the nearest sample, so a product just below a whole number does not
        // lose one. Durations must not be negative.
        const auto count = static_cast<std::size_t>(seconds * sampleRate + 0.5);
        samples.insert(samples.end(), count, level);
    }
    return samples;
}

}  // namespace vd::speech::test
