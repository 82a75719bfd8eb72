#pragma once

// Scripted Canary model folders for the tests: the preprocessor counts one
// frame per 160 samples, the encoder reports them as its valid length and
// adds the window's first sample to every frame, and the decoder's hidden
// state (filled positions, valid encoder frames, the last token and its
// position, one embedding) lets the projection script the next token:
// 1000 + p + 100 * (first sample), p the last filled position, until as
// many tokens as valid frames were generated. Masks, the last position,
// the tokens written back and the end-of-sequence stop are all seen through
// model runs.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/Canary/CanaryConfig.hpp"
#include "speech/ASR/Canary/CanaryModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

inline const std::vector<std::int32_t> kPrompt(CanaryConfig::promptEnTranscribePnc.begin(),
                                               CanaryConfig::promptEnTranscribePnc.end());

inline void writeFolder(const fs::path& folder, const std::string& source, const std::string& metadata) {
    vd::ml::test::saveModule(folder / "model.pt", source);
    vd::ml::test::writeMetadata(folder, metadata);
}

// One frame per 160 samples; the features carry the length too.
inline void writePreprocessor(const fs::path& folder) {
    writeFolder(folder, R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    frames = torch.floor_divide(audio_length, 160).int()
    processed = torch.zeros([1, 128, 4]) + audio_signal[0, 0]
    return {"processed": processed, "processed_length": frames}
)",
                R"({"inputs": [{"name": "audio_signal", "dataType": "float32", "shape": [1, 240000]},
                               {"name": "audio_length", "dataType": "int32", "shape": [1]}]})");
}

// Channel-major frames whose element [0, d, t] is d + t / 1000 plus the
// first feature, and the
// feature length as valid frames (or no length at all).
inline void writeEncoder(const fs::path& folder, bool reportsLength = true, int frames = 188) {
    const std::string result =
        reportsLength ? R"({"encoder": enc, "encoder_length": features_length})" : R"({"encoder": enc})";
    writeFolder(folder,
                R"(
def forward(self, features: Tensor, features_length: Tensor) -> Dict[str, Tensor]:
    d = torch.arange(1024).float().reshape([1, 1024, 1])
    t = torch.arange()" +
                    std::to_string(frames) +
                    R"().float().reshape([1, 1, -1])
    enc = d + t / 1000.0 + features[0, 0, 0]
    return )" + result +
                    "\n",
                R"({"inputs": [{"name": "features", "dataType": "float32"},
                               {"name": "features_length", "dataType": "int32", "shape": [1]}]})");
}

// Hidden state at every position p: [filled positions, valid encoder
// frames, input_ids[p], p, then the embedding of frame 1, channel 2].
inline void writeDecoder(const fs::path& folder, int capacity, int rows = -1,
                         const std::string& outputType = "float32") {
    if (rows < 0) rows = capacity;
    writeFolder(folder,
                R"(
def forward(self, input_ids: Tensor, decoder_mask: Tensor, encoder_embeddings: Tensor, encoder_mask: Tensor) -> Dict[str, Tensor]:
    out = torch.zeros([1, )" +
                    std::to_string(rows) +
                    R"(, 1024])
    n = min()" + std::to_string(rows) +
                    R"(, input_ids.shape[1])
    out[0, :, 0] = decoder_mask.sum()
    out[0, :, 1] = encoder_mask.sum()
    out[0, :n, 2] = input_ids[0, :n].float()
    out[0, :, 3] = torch.arange()" +
                    std::to_string(rows) +
                    R"().float()
    out[0, :, 4] = encoder_embeddings[0, 1, 2]
    return {"decoder": out}
)",
                R"({"inputs": [{"name": "input_ids", "dataType": "int32", "shape": [1, )" + std::to_string(capacity) +
                    R"(]},
                               {"name": "decoder_mask", "dataType": "float32"},
                               {"name": "encoder_embeddings", "dataType": "float32", "shape": [1, 188, 1024]},
                               {"name": "encoder_mask", "dataType": "float32", "shape": [1, 188]}],
                    "outputs": [{"name": "decoder", "dataType": ")" +
                    outputType + R"("}]})");
}

// Next token 1000 + p (p the last filled position) until as many tokens as
// valid encoder frames were generated, then end of sequence. Token 5 marks
// a step that saw the wrong last token or an embedding not copied from
// frame 1, channel 2 (value 2.001).
inline void writeProjection(const fs::path& folder, int vocabulary = 16384) {
    writeFolder(folder,
                R"(
def forward(self, hidden: Tensor) -> Dict[str, Tensor]:
    filled = int(hidden[0, 0].item())
    valid = int(hidden[0, 1].item())
    last = int(hidden[0, 2].item())
    p = int(hidden[0, 3].item())
    logits = torch.zeros([1, )" +
                    std::to_string(vocabulary) +
                    R"(])
    if logits.shape[1] == 0:
        return {"logits": logits}
    shift = int(round(hidden[0, 4].item() - 2.001))
    token = 1000 + p + 100 * shift
    if filled - 10 >= valid:
        token = 3
    if p >= 10 and last != 1000 + p - 1 + 100 * shift:
        token = 5
    if abs(hidden[0, 4].item() - 2.001 - shift) > 1e-3:
        token = 5
    logits[0, token] = 1.0
    return {"logits": logits}
)",
                R"({"inputs": [{"name": "hidden", "dataType": "float32", "shape": [1, 1024]}]})");
}

struct TinySet {
    vd::test::TempDir dir;
    CanaryModels models;
};

inline std::shared_ptr<vd::ml::Model> load(const fs::path& folder) { return vd::ml::loadModel(folder); }

inline std::unique_ptr<TinySet> tinySet(int capacity = 32) {
    auto set = std::make_unique<TinySet>();
    const fs::path root = set->dir.path();
    writePreprocessor(root / "pre");
    writeEncoder(root / "enc");
    writeDecoder(root / "dec", capacity);
    writeProjection(root / "proj");
    set->models.preprocessor = load(root / "pre");
    set->models.encoder = load(root / "enc");
    set->models.decoder = load(root / "dec");
    set->models.projection = load(root / "proj");
    return set;
}

// A vocabulary with the piece "\u2581w<id>" for every scripted token.
inline void writeVocabulary(const fs::path& file) {
    std::string json = "{\"3\": \"<|endoftext|>\"";
    for (int id = 1000; id < 1400; ++id)
        json += ", \"" + std::to_string(id) + "\": \"\\u2581w" + std::to_string(id) + "\"";
    vd::test::writeFile(file, json + "}");
}

}  // namespace vd::speech::test
