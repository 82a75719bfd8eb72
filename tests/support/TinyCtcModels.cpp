/*
 * Generates two small TorchScript modules as source text, saves each with a metadata.json that
 * declares its inputs, and hands the result out as files in memory or on disk. The two are a pair:
 * the mel module reduces each 1,280-sample frame to its mean, and the encoder reads that mean as a
 * token id. tinyCtcModelFiles builds them in a scratch folder and caches the bytes per set of
 * options, and writeTinyCtcModels writes from that cache. The remaining functions make the audio,
 * vocabulary and tokenizer that go with such models.
 */
#include "tests/support/TinyCtcModels.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <tuple>

#include "platform/paths/Files.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::test {

namespace fs = std::filesystem;

namespace {

// Binary mode matters because saved model files pass through here as well as JSON.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Fixed notation with six decimals, so 20.0 becomes "20.000000", a float literal in the generated
// source. Differences below a millionth are lost.
std::string number(double value) { return std::to_string(value); }

// Frames are counted by rounding up, and the last is filled with zeros. 240,000 samples give 188
// frames with 640 zeros added, so a level held only in part of the last frame is averaged down.
void writeMel(const fs::path& bundle, const TinyCtcOptions& options) {
    std::string source = R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    samples = audio.float().reshape([-1])
    frames = (samples.size(0) + 1279) // 1280
    padded = torch.cat([samples, torch.zeros([frames * 1280 - samples.size(0)])], 0)
    levels = padded.reshape([frames, 1280]).mean(1)
)";
    source += options.rank4Features ? "    features = levels.reshape([1, 1, frames, 1])\n"
                                    : "    features = levels.reshape([1, 1, frames])\n";
    // The length is worked out from audio_length, not from the size of the buffer, so it counts
    // only the frames that hold real audio.
    if (options.melLength) {
        source +=
            "    length = torch.div(audio_length + 1279, 1280, rounding_mode='floor').int()\n"
            "    return {\"melspectrogram_features\": features, \"mel_length\": length}\n";
    } else {
        source += "    return {\"melspectrogram_features\": features}\n";
    }
    vd::ml::test::saveModule(bundle / "model.pt", source);
    // Shape and type change only in the metadata. The module converts its input to float and
    // flattens it, so it takes either form.
    const std::string shape = options.twoDimensionalAudio ? "[1, 240000]" : "[240000]";
    const std::string type = options.float16Audio ? "float16" : "float32";
    writeText(bundle / "metadata.json", R"({"inputs": [{"name": "audio", "dataType": ")" + type + R"(", "shape": )" +
                                            shape +
                                            R"(}, {"name": "audio_length", "dataType": "int32", "shape": [1]}]})");
}

// Compares each frame's rounded level with every id to get a frames-by-ids table of 0 and 1, then
// scales it. With low -20 and high 20, a level of 3 gives -20 + 1 * 40 = 20 at id 3 and -20 at the
// others.
void writeEncoder(const fs::path& bundle, const TinyCtcOptions& options) {
    const std::string v = std::to_string(options.vocabularySize);
    std::string source = R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor, input_1: Tensor) -> Dict[str, Tensor]:
    levels = melspectrogram_features.float().reshape([-1])
    ids = torch.round(levels).long()
    spelled = (torch.arange()" +
                         v + R"().unsqueeze(0) == ids.unsqueeze(1)).float()
    logits = )" + number(options.low) +
                         " + spelled * (" + number(options.high - options.low) + ")\n";
    // Normalised over dimension 1, the ids, which is why this comes before the output is reshaped.
    if (options.postSoftmaxOutput) source += "    logits = torch.log_softmax(logits, 1)\n";
    // The table is transposed first because a reshape alone would keep the frame order in memory
    // and mix ids with frames.
    source += options.rank4Output ? "    out = logits.t().reshape([1, " + v + ", 1, levels.size(0)])\n"
                                  : "    out = logits.unsqueeze(0)\n";
    // The same name goes into the returned dictionary and the declared outputs, which have to
    // agree.
    const std::string name = options.postSoftmaxOutput ? "ctc_head_output" : "ctc_head_raw_output";
    source += "    return {\"" + name + "\": out}\n";
    vd::ml::test::saveModule(bundle / "model.pt", source);
    std::string metadata = R"({"inputs": [{"name": "melspectrogram_features", "dataType": "float32"},
                                          {"name": "mel_length", "dataType": "int32", "shape": [1]},
                                          {"name": "input_1", "dataType": "float16", "shape": [1, 1, 1, 1]}])";
    // Only the declaration says float16; the module's tensor stays float32.
    if (options.float16Output) metadata += R"(, "outputs": [{"name": ")" + name + R"(", "dataType": "float16"}])";
    writeText(bundle / "metadata.json", metadata + "}");
}

}  // namespace

// Keys use forward slashes on every platform, as paths in a repository do.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[fs::relative(entry.path(), folder).generic_string()] = vd::paths::readFile(entry.path());
    }
    return files;
}

void writeTinyCtcModels(const fs::path& folder, const TinyCtcOptions& options) {
    for (const auto& [path, bytes] : tinyCtcModelFiles(options)) writeText(folder / path, bytes);
}

std::map<std::string, std::string> tinyCtcModelFiles(const TinyCtcOptions& options) {
    using Key = std::tuple<int, double, double, bool, bool, bool, bool, bool, bool, bool>;
    // Lives as long as the process, so tests asking for the same options share one build.
    static std::map<Key, std::map<std::string, std::string>> built;
    // Every option that changes the generated files must be part of the key. One left out would
    // return files built for another setting.
    const Key key{options.vocabularySize,    options.high,          options.low,       options.twoDimensionalAudio,
                  options.float16Audio,      options.rank4Features, options.melLength, options.rank4Output,
                  options.postSoftmaxOutput, options.float16Output};
    if (const auto found = built.find(key); found != built.end()) return found->second;
    const fs::path scratch = makeTempFolder("tiny-ctc-");
    writeMel(scratch / "MelSpectrogram.mlmodelc", options);
    writeEncoder(scratch / "AudioEncoder.mlmodelc", options);
    auto files = filesBelow(scratch);
    fs::remove_all(scratch);
    built.emplace(key, files);
    return files;
}

// The ids {3, 5} give 2,560 samples, 1,280 at 3.0 and then 1,280 at 5.0. Levels are ids, not
// amplitudes within -1 to 1.
std::vector<float> ctcSpellingAudio(const std::vector<int>& ids) {
    std::vector<float> audio;
    audio.reserve(ids.size() * 1280);
    for (const int id : ids) audio.insert(audio.end(), 1280, static_cast<float>(id));
    return audio;
}

std::string ctcVocabularyJson(const std::vector<std::string>& pieces) {
    // Starts as an object so that an empty list gives {} and not null. Keys are ids as text, so
    // "10" is written before "2" and a reader must go by key, not by position.
    nlohmann::json object = nlohmann::json::object();
    for (std::size_t id = 0; id < pieces.size(); ++id) object[std::to_string(id)] = pieces[id];
    return object.dump();
}

std::string bpeTokenizerJson(const std::map<std::string, int>& vocab, const std::vector<std::string>& merges,
                             const std::map<std::string, int>& added) {
    nlohmann::json document;
    document["version"] = "1.0";
    document["model"] = {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}};
    // An explicit array, so that without added tokens the field is [] and not null.
    nlohmann::json addedTokens = nlohmann::json::array();
    for (const auto& [content, id] : added)
        addedTokens.push_back({{"id", id}, {"content", content}, {"special", true}});
    document["added_tokens"] = addedTokens;
    return document.dump();
}

}  // namespace vd::test
