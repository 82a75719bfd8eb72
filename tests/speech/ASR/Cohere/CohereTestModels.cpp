/*
 * Generates small model folders from text: TorchScript source for a forward function, and beside
 * it a JSON list of the inputs and outputs it declares. The decoder's source and metadata are
 * built from the same options and name their inputs in the same order, so a change to one needs
 * the same change to the other. The generated decoder holds no state of its own: a step marks its
 * slot in the caches it returns, and a later step can read that back only if the caller feeds
 * those caches in again.
 */
#include "tests/speech/ASR/Cohere/CohereTestModels.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include <nlohmann/json.hpp>

#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

namespace fs = std::filesystem;

namespace {

// A name other than "v1" or "v2" gets the v3 folder; nothing is rejected here.
std::string decoderFolderName(const std::string& variant) {
    if (variant == "v1") return "cohere_decoder_cache_external.mlmodelc";
    if (variant == "v2") return "cohere_decoder_cache_external_v2.mlmodelc";
    return "cohere_decoder_cache_external_v3.mlmodelc";
}

// Turns (id, score) pairs into assignments on the logits of one step. A probe becomes an
// expression that the model evaluates while it runs, so {kProbeOpenCross, 5} gives "logits[0, 0,
// 1000 + open_cross] = 5.000000". The names in these expressions must be locals that
// writeTinyDecoder defines before the script's branches.
std::string scoreLines(const std::vector<std::pair<int, float>>& scores, const std::string& indent) {
    std::string code;
    for (const auto& [id, score] : scores) {
        std::string index = std::to_string(id);
        if (id == kProbeOpenCross) index = "1000 + open_cross";
        if (id == kProbeOpenSelf) index = "1000 + open_self";
        if (id == kProbeWrittenSlots) index = "1000 + written";
        if (id == kProbePreviousToken) index = "previous";
        if (id == kProbeFedToken) index = "tok";
        code += indent + "logits[0, 0, " + index + "] = " + std::to_string(score) + "\n";
    }
    // An if or else branch needs a body, so an empty score list still writes one statement and
    // leaves the logits at zero.
    if (scores.empty()) code += indent + "pass\n";
    return code;
}

}  // namespace

// Each element of the output equals the feature length, so a length of 2000 gives hidden states of
// 2000.0 throughout, and a test can tell from the values which length was passed.
void writeTinyEncoder(const fs::path& dir, const TinyEncoderOptions& options) {
    const fs::path folder = dir / "cohere_encoder.mlmodelc";
    vd::ml::test::saveModule(folder / "model.pt", R"(
def forward(self, input_features: Tensor, feature_length: Tensor) -> Dict[str, Tensor]:
    level = feature_length.float().reshape([-1])[0]
    return {")" + options.outputName + R"(": torch.zeros()" +
                                                      options.outputShape + R"() + level}
)");
    vd::ml::test::writeMetadata(folder, R"({"inputs": [
        {"name": "input_features", "dataType": "float32", "shape": [1, 128, 3500]},
        {"name": "feature_length", "dataType": "int32", "shape": [1]}]})");
}

// Writes the source first, then the metadata. The fault options change the source, and where an
// output is dropped the metadata drops it too, while a shortened cache is not announced anywhere
// in the metadata.
void writeTinyDecoder(const fs::path& dir, const TinyDecoderOptions& options) {
    const fs::path folder = dir / decoderFolderName(options.variant);
    const bool withMask = options.declareMask;
    std::string signature =
        "def forward(self, input_id: Tensor, position_id: Tensor, encoder_hidden_states: Tensor, "
        "cross_attention_mask: Tensor";
    if (withMask) signature += ", attention_mask: Tensor";
    for (char kind : {'k', 'v'}) {
        // All eight key caches come before the eight value caches, the order in which the metadata
        // below lists them.
        for (int i = 0; i < 8; ++i) signature += std::string(", ") + kind + "_cache_" + std::to_string(i) + ": Tensor";
    }
    signature += ") -> Dict[str, Tensor]:\n";

    std::string code = signature;
    code += R"(    pos = int(position_id.reshape([-1])[0])
    tok = int(input_id.reshape([-1])[0])
    open_cross = int((cross_attention_mask == 0).sum())
)";
    // Without a declared mask the parameter does not exist, so the source must not name it; the
    // open_self probe then scores id 1000.
    code += withMask ? "    open_self = int((attention_mask == 0).sum())\n" : "    open_self = 0\n";
    // Token ids are kept as (id // 64 + 1, id % 64): exact in half precision.
    code += R"(    written = int((k_cache_0[0, 0, :, 0] != 0).sum())
    previous = 0
    if pos > 0:
        previous = (int(k_cache_0[0, 0, pos - 1, 0]) - 1) * 64 + int(k_cache_0[0, 0, pos - 1, 1])
    logits = torch.zeros([1, 1, )" +
            std::to_string(options.logitsCount) + "])\n";
    // The script becomes one if/elif chain over pos, in rising order of position because the map
    // is sorted. Only the first branch may open with "if".
    bool first = true;
    for (const auto& [position, scores] : options.script) {
        code += std::string(first ? "    if" : "    elif") + " pos == " + std::to_string(position) + ":\n";
        code += scoreLines(scores, "        ");
        first = false;
    }
    // With an empty script there is no "if" for an "else" to belong to, so the fallback scores
    // stand directly in the function body with the smaller indent.
    if (first) {
        code += scoreLines(options.otherwise, "    ");
    } else {
        code += "    else:\n" + scoreLines(options.otherwise, "        ");
    }
    code += "    out: Dict[str, Tensor] = {}\n";
    if (!options.missingLogits) code += "    out[\"logits\"] = logits\n";
    const std::string caches[2] = {"k", "v"};
    for (const auto& kind : caches) {
        for (int i = 0; i < 8; ++i) {
            const std::string name = kind + "_cache_" + std::to_string(i);
            if (kind == "v" && i == 5 && options.missingCacheOutput) continue;
            code += "    c = " + name + ".clone()\n";
            if (kind == "k") {
                // Adding 1 keeps channel 0 non-zero even for token 0, which is what the count of
                // written slots relies on. Token 130 is stored as (3, 2) and read back as (3 - 1)
                // * 64 + 2 = 130.
                code += "    c[0, :, pos, 0] = float(tok // 64 + 1)\n";
                code += "    c[0, :, pos, 1] = float(tok % 64)\n";
            } else {
                // The slot number plus 1 fills the whole row, so slot 0 also differs from an
                // unwritten one.
                code += "    c[0, :, pos, :] = float(pos + 1)\n";
            }
            // Cuts slot 0 off the third axis: with 20 slots the output is [1, 8, 19, 128] instead
            // of [1, 8, 20, 128].
            if (kind == "k" && i == 3 && options.shortCacheOutput) code += "    c = c[:, :, 1:, :]\n";
            code += "    out[\"" + name + "_out\"] = c\n";
        }
    }
    code += "    return out\n";
    vd::ml::test::saveModule(folder / "model.pt", code);

    // The quotes are part of the string, since it is pasted into the JSON as a finished value.
    const std::string type = "\"" + options.cacheType + "\"";
    const std::string slots = std::to_string(options.slots);
    const std::string cacheShape = "[1, 8, " + slots + ", 128]";
    std::string inputs = R"({"name": "input_id", "dataType": "int32", "shape": [1, 1]},
        {"name": "position_id", "dataType": "int32", "shape": [1, 1]},
        {"name": "encoder_hidden_states", "dataType": "float32", "shape": [1, -1, -1]},
        {"name": "cross_attention_mask", "dataType": )" +
                         type + R"(, "shape": [1, 1, 1, -1]})";
    if (withMask) {
        // By default v1 declares a mask of open length, and the other variants one as long as the
        // cache.
        const std::string mask =
            options.maskShapeJson.value_or(options.variant == "v1" ? "[1, 1, 1, -1]" : "[1, 1, 1, " + slots + "]");
        inputs += R"(,
        {"name": "attention_mask", "dataType": )" +
                  type + R"(, "shape": )" + mask + "}";
    }
    // An output the model leaves out is not declared either.
    std::string outputs = options.missingLogits ? R"({"name": "unused", "dataType": "float32"})"
                                                : R"({"name": "logits", "dataType": ")" + options.logitsType + "\"}";
    for (const auto& kind : caches) {
        for (int i = 0; i < 8; ++i) {
            const std::string name = kind + "_cache_" + std::to_string(i);
            // Only k_cache_0 takes the replaced shape and the extra keys; the other fifteen caches
            // keep the regular shape, so such a test makes the declarations disagree.
            const bool firstCache = kind == "k" && i == 0;
            inputs += ",\n        {\"name\": \"" + name + "\", \"dataType\": " + type +
                      ", \"shape\": " + (firstCache ? options.cacheShapeJson.value_or(cacheShape) : cacheShape) +
                      (firstCache ? options.cacheDeclarationExtra : "") + "}";
            if (kind == "v" && i == 5 && options.missingCacheOutput) continue;
            // The leading comma relies on the outputs list already holding an entry, which is why
            // an entry is declared even when the logits are left out.
            outputs += ",\n        {\"name\": \"" + name + "_out\", \"dataType\": " + type + "}";
        }
    }
    vd::ml::test::writeMetadata(folder, "{\"inputs\": [" + inputs + "],\n \"outputs\": [" + outputs + "]}");
}

// JSON object keys must be strings, so id 7 is written as "7". The folder is created when absent,
// and an existing vocab.json is replaced.
void writeVocabulary(const fs::path& dir, const std::map<int, std::string>& pieces) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [id, piece] : pieces) json[std::to_string(id)] = piece;
    fs::create_directories(dir);
    std::ofstream(dir / "vocab.json") << json.dump();
}

std::map<int, std::string> tinyVocabulary() {
    std::map<int, std::string> pieces;
    // Every id gets a word first and the control ids are overwritten afterwards. The range reaches
    // past 1000 so that probe results have pieces too: 438 open cross-attention slots score id
    // 1438, which reads "▁w1438".
    for (int id = 0; id < 2200; ++id) pieces[id] = "\u2581w" + std::to_string(id);
    pieces[0] = "<unk>";
    pieces[1] = "<|nospeech|>";
    pieces[2] = "<pad>";
    pieces[3] = "<|endoftext|>";
    pieces[4] = "<|startoftranscript|>";
    for (int id = 5; id < 20; ++id) pieces[id] = "<|control" + std::to_string(id) + "|>";
    return pieces;
}

void writeTinyModelSet(const fs::path& dir, const TinyDecoderOptions& decoder) {
    writeTinyEncoder(dir);
    writeTinyDecoder(dir, decoder);
    writeVocabulary(dir, tinyVocabulary());
}

// The generator is seeded per call, so the same length and seed give the same samples again within
// one build.
std::vector<float> testAudioSamples(std::size_t samples, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // The factor inside the phase moves with t, so the pitch drifts instead of repeating
        // exactly, around an amplitude of 0.2 with noise a tenth as strong.
        audio[i] =
            static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * (220.0 + 40.0 * std::sin(t)) * t)) + noise(random);
    }
    return audio;
}

std::vector<float> testAudio(double seconds, unsigned seed) {
    // The product is cut down to whole samples: 20 seconds give 320,000.
    return testAudioSamples(static_cast<std::size_t>(seconds * 16000.0), seed);
}

}  // namespace vd::speech::test
