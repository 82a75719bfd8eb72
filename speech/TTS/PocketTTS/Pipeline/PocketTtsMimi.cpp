/*
 * Runs a stateful audio decoder whose state lives with the caller. Discovery pairs each state
 * input with the output that holds its next value, by equal name where there is one and otherwise
 * by shape and order. The initial state is then built from the shapes found, and each decoded
 * frame feeds the state in under the input names and stores the matching outputs back under those
 * same names. The same keys must therefore serve for loading the state and for every frame. Frames
 * must run in order, since each one starts from the state the last one left.
 */
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsMimi.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ml/MultiArrayOps.hpp"
#include "platform/paths/Files.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "speech/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"

namespace fs = std::filesystem;

namespace vd::speech {
namespace {

using Shape = std::vector<std::int64_t>;

const AppLogger& mimiLogger() {
    // Built on first use and shared by later calls; the language makes this initialisation
    // thread-safe.
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

}  // namespace

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(const std::string& name,
                                                                                         const Shape& shape) {
    return {Code::unmatchedStateInput, "PocketTTS Mimi decoder: no output of shape " + vd::ml::shapeDescription(shape) +
                                           " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
    return {Code::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

// The order is part of the pairing: among inputs of one shape, the earlier name here takes the
// output with the lower number. Swapping two such names would cross their states with no error, as
// the shapes still fit. Only names listed here receive a pair.
const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateOrder() {
    static const std::vector<std::string> order = {
        "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",     "attn1_offset",
        "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev", "res0_conv0_first",
        "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev", "res1_conv0_first",
        "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev", "res2_conv0_first",
        "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first"};
    return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const vd::ml::ModelDescription& description) {
    static const Shape audioShape = {1, 1, PocketTtsConstants::samplesPerFrame};
    PocketTtsMimiKeys keys;
    bool foundAudio = false;
    for (const auto& output : description.outputs) {
        if (output.shape && *output.shape == audioShape) {
            keys.audioOutput = output.name;
            foundAudio = true;
            // The first output of the audio shape wins; a later one of the same shape is treated
            // as a state candidate.
            break;
        }
    }
    if (!foundAudio) throw DiscoveryError::missingAudioOutput();
    for (const auto& input : description.inputs) {
        if (input.name != "latent" && input.shape) keys.stateShapes[input.name] = *input.shape;
    }
    std::map<std::string, std::string> direct;
    std::map<Shape, std::vector<std::string>> candidates;
    for (const auto& output : description.outputs) {
        if (output.name == keys.audioOutput) continue;
        if (keys.stateShapes.contains(output.name)) {
            // An output that bears a state input's name belongs to that input, whatever its shape,
            // and stays out of the shape pools so that no other input can take it.
            direct[output.name] = output.name;
        } else if (output.shape) {
            candidates[*output.shape].push_back(output.name);
        }
    }
    // Puts each pool in numeric order, to match the canonical order of the inputs. With outputs
    // "var_12" and "var_9" of one shape, the first input of that shape gets "var_9" and the second
    // "var_12".
    for (auto& [shape, names] : candidates) PocketTtsLayerKeys::sortByKey(names, PocketTtsLayerKeys::trailingNumber);
    for (const auto& name : canonicalStateOrder()) {
        const auto shape = keys.stateShapes.find(name);
        // A decoder may lack some of the canonical states; those are passed over.
        if (shape == keys.stateShapes.end()) continue;
        if (const auto match = direct.find(name); match != direct.end()) {
            keys.stateMapping.push_back({name, match->second});
            continue;
        }
        // Indexing creates an empty pool for a shape that no output has, so the next check covers
        // both an unknown shape and a pool already used up.
        auto& pool = candidates[shape->second];
        if (pool.empty()) throw DiscoveryError::unmatchedStateInput(name, shape->second);
        keys.stateMapping.push_back({name, pool.front()});
        // Each output is taken out once paired, so no output feeds two inputs.
        pool.erase(pool.begin());
    }
    return keys;
}

namespace PocketTtsSynthesizer {

MimiState loadMimiInitialState(const fs::path& pack, const PocketTtsMimiKeys& keys) {
    MimiState state;
    const fs::path folder = pack / "constants_bin" / "mimi_init_state";
    for (const auto& [name, shape] : keys.stateShapes) {
        vd::ml::MultiArray array(shape, vd::ml::DataType::float32);
        const std::int64_t n = array.count();
        const fs::path file = folder / (name + ".bin");
        std::error_code error;
        // The error_code form makes a failed lookup count as a missing file instead of throwing. A
        // tensor with no elements needs no file.
        if (n > 0 && fs::exists(file, error)) {
            const auto size = fs::file_size(file);
            // Four bytes per float32: a state of shape [2, 3] needs exactly 24. The check comes
            // before the copy because the array has room for no more than that.
            if (size == static_cast<std::uintmax_t>(n) * 4) {
                const auto bytes = vd::paths::readFile(file);
                std::memcpy(array.data(), bytes.data(), bytes.size());
            } else {
                // Packs without a file rely on zeros; a file of another size
                // is a damaged pack worth a line in the log.
                mimiLogger().warning("Mimi initial state " + file.string() + " holds " + std::to_string(size) +
                                     " bytes, expected " + std::to_string(n * 4) + "; starting it at zero");
            }
        }
        // Every state input gets an entry, with or without a file. The paired inputs are a subset
        // of these, so runMimiDecoder finds a tensor for each pair.
        state.tensors.insert_or_assign(name, std::move(array));
    }
    return state;
}

std::vector<float> readFloatArray(const vd::ml::MultiArray& array, std::int64_t count, const std::string& what) {
    const auto type = array.dataType();
    if ((type != vd::ml::DataType::float32 && type != vd::ml::DataType::float16) || array.count() < count) {
        throw PocketTTSError::processingFailed("PocketTTS " + what + " must hold at least " + std::to_string(count) +
                                               " float values, not " + std::to_string(array.count()) + " " +
                                               std::string(vd::ml::toString(type)) + " values");
    }
    if (count == 0) return {};
    // Only plain contiguous floats can be copied straight from memory; float16 and strided arrays
    // take the converting path below.
    if (type == vd::ml::DataType::float32 && array.isContiguous()) {
        const float* values = array.dataAs<float>();
        return {values, values + count};
    }
    auto values = vd::ml::toFloats(array);
    // Can only shorten the vector, since the array was checked to hold at least count values.
    values.resize(static_cast<std::size_t>(count));
    return values;
}

std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state, vd::ml::Model& model,
                                  const PocketTtsMimiKeys& keys) {
    if (latent.size() < static_cast<std::size_t>(PocketTtsConstants::latentDim)) {
        throw PocketTTSError::processingFailed("PocketTTS Mimi latent holds " + std::to_string(latent.size()) +
                                               " values, fewer than 32");
    }
    vd::ml::MultiArray input({1, PocketTtsConstants::latentDim}, vd::ml::DataType::float32);
    // Copies exactly latentDim values; anything beyond them in the span is ignored. The size check
    // above is what keeps this read inside the span.
    std::memcpy(input.data(), latent.data(), PocketTtsConstants::latentDim * sizeof(float));
    vd::ml::DictionaryFeatureProvider inputs{{"latent", input}};
    for (const auto& pair : keys.stateMapping) {
        const auto found = state.tensors.find(pair.input);
        if (found == state.tensors.end()) {
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        }
        inputs.set(pair.input, found->second);
    }
    const auto outputs = model.predict(inputs);
    const auto audio = outputs.multiArray(keys.audioOutput);
    if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    // The samples are read before any state is replaced, so a missing or unusable audio output
    // leaves the state as it was before the frame.
    auto samples =
        readFloatArray(*audio, PocketTtsConstants::samplesPerFrame, "Mimi decoder output " + keys.audioOutput);
    for (const auto& pair : keys.stateMapping) {
        auto next = outputs.multiArray(pair.output);
        if (!next) {
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input +
                                                   ")");
        }
        // Stored under the input's name, not the output's. With the pair attn0_cache and "var_9",
        // the output "var_9" is what the next frame receives as attn0_cache.
        state.tensors.insert_or_assign(pair.input, std::move(*next));
    }
    return samples;
}

}  // namespace PocketTtsSynthesizer

}  // namespace vd::speech
