#pragma once

// Tiny multilingual Nemotron model folders for the tests: real TorchScript
// models in every arrangement (encoder with explicit caches or with model
// state, bare decoder and joint, the three fused models, the batched
// joint), each counting its runs in a buffer it also returns as "calls",
// so a test can tell which models warm-up ran. Outputs are declared, so the
// recogniser backs the fixed-shape ones.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/Model.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech::multilingual_test {

namespace fs = std::filesystem;

// 8 bands, chunks of 4 mel frames behind 2 carried ones; 4 pieces, the
// language tags 2 ("<en>") and 3 ("<de>"), blank 4; encoder width 2; one
// LSTM layer of 3 units.
inline std::string metadataText(const nlohmann::json& overrides = nlohmann::json::object()) {
    nlohmann::json m = {{"sample_rate", 16000},
                        {"mel_features", 8},
                        {"chunk_mel_frames", 4},
                        {"chunk_ms", 40},
                        {"pre_encode_cache", 2},
                        {"total_mel_frames", 6},
                        {"vocab_size", 4},
                        {"blank_idx", 4},
                        {"encoder_dim", 2},
                        {"decoder_hidden", 3},
                        {"decoder_layers", 1},
                        {"cache_channel_shape", {1, 1, 2, 2}},
                        {"cache_time_shape", {1, 1, 2, 2}},
                        {"num_prompts", 4},
                        {"default_prompt_id", 3},
                        {"prompt_dictionary", {{"en", 1}, {"de", 2}, {"auto", 3}}},
                        {"lang_tag_token_ids", {2, 3}}};
    m.update(overrides);
    return m.dump();
}

// The message of what CALL throws, "(no error)" when it throws nothing.
inline std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

inline const char* tokenizerText() {
    return "{\"0\": \"\xE2\x96\x81hallo\", \"1\": \"\xE2\x96\x81welt\", \"2\": \"<en>\", \"3\": \"<de>\"}";
}

inline void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

using Feature = std::tuple<const char*, const char*, std::vector<std::int64_t>>;

// A model folder at DIR (a compiled folder, or the model of a package when
// DIR ends in ".mlpackage") running BODY (the lines of forward after its
// signature, with `n` the run count) and declaring INPUTS and OUTPUTS;
// "calls" [1] is added to the outputs.
inline void writeModel(const fs::path& dir, const std::vector<Feature>& inputs, std::vector<Feature> outputs,
                       const std::string& body, bool stateful = false) {
    const bool package = dir.extension() == ".mlpackage";
    const fs::path folder = package ? dir / "Data/com.apple.CoreML" : dir;
    std::string signature = "def forward(self";
    for (const auto& [name, type, shape] : inputs) signature += std::string(", ") + name + ": Tensor";
    signature += ") -> Dict[str, Tensor]:\n";
    std::string source = signature + "    self.calls.add_(1.0)\n    n = self.calls.clone()\n";
    if (stateful) source += "    self.cache.add_(1.0)\n";
    source += body;
    std::map<std::string, vd::ml::test::BufferValues> buffers = {{"calls", {{1}, {0.0}}}};
    if (stateful) buffers["cache"] = {{1}, {0.0}};
    vd::ml::test::saveModuleWithBuffers(folder / "model.pt", source, buffers);
    outputs.emplace_back("calls", "float32", std::vector<std::int64_t>{1});
    nlohmann::json meta = {{"inputs", nlohmann::json::array()}, {"outputs", nlohmann::json::array()}};
    for (const auto& [name, type, shape] : inputs)
        meta["inputs"].push_back({{"name", name}, {"dataType", type}, {"shape", shape}});
    for (const auto& [name, type, shape] : outputs) {
        meta["outputs"].push_back({{"name", name}, {"dataType", type}, {"shape", shape}});
    }
    if (stateful) meta["states"] = {{{"name", "cache"}, {"dataType", "float32"}, {"shape", {1}}}};
    vd::ml::test::writeMetadata(folder, meta.dump());
}

inline const std::vector<Feature>& encoderInputs() {
    static const std::vector<Feature> f = {{"mel", "float32", {1, 8, 6}},
                                           {"mel_length", "int32", {1}},
                                           {"cache_channel", "float32", {1, 1, 2, 2}},
                                           {"cache_time", "float32", {1, 1, 2, 2}},
                                           {"cache_len", "int32", {1}},
                                           {"prompt_id", "int32", {1}}};
    return f;
}

// NAME is "encoder", "decoder", "joint", "decoder_joint",
// "decoder_joint_argmax", "decoder_joint_noencproj" or
// "joint_noencproj_batched" (with K frames per call; K < 1 declares a
// flexible extent). FORM ".mlmodelc" or ".mlpackage".
inline void writeNamedModel(const fs::path& folder, const std::string& name, const std::string& form = ".mlmodelc",
                            std::int64_t k = 4, bool stateful = false) {
    const fs::path dir = folder / (name + form);
    const std::vector<Feature> state = {{"h_in", "float32", {1, 1, 3}}, {"c_in", "float32", {1, 1, 3}}};
    const std::vector<Feature> stateOut = {{"h_out", "float32", {1, 1, 3}}, {"c_out", "float32", {1, 1, 3}}};
    const std::string stateBody = "h_out\": h_in + 1.0, \"c_out\": c_in + 1.0, \"calls\": n}\n";
    if (name == "encoder") {
        writeModel(
            dir, encoderInputs(),
            {{"encoded", "float32", {1, 2, 2}},
             {"encoder_proj", "float32", {1, 2, 640}},
             {"cache_channel_out", "float32", {1, 1, 2, 2}},
             {"cache_time_out", "float32", {1, 1, 2, 2}},
             {"cache_len_out", "int32", {1}}},
            "    return {\"encoded\": torch.zeros([1, 2, 2]) + prompt_id.float().reshape([1]),\n"
            "            \"encoder_proj\": torch.zeros([1, 2, 640]), \"cache_channel_out\": cache_channel + 1.0,\n"
            "            \"cache_time_out\": cache_time + 1.0, \"cache_len_out\": cache_len + 1, \"calls\": n}\n",
            stateful);
        return;
    }
    std::vector<Feature> tokenIn = {{"token", "int32", {1, 1}}, {"token_length", "int32", {1}}};
    tokenIn.insert(tokenIn.end(), state.begin(), state.end());
    if (name == "decoder") {
        std::vector<Feature> outs = {{"decoder_out", "float32", {1, 640, 1}}};
        outs.insert(outs.end(), stateOut.begin(), stateOut.end());
        writeModel(dir, tokenIn, outs, "    return {\"decoder_out\": torch.zeros([1, 640, 1]), \"" + stateBody);
    } else if (name == "joint") {
        writeModel(dir, {{"encoder", "float32", {1, 2, 1}}, {"decoder", "float32", {1, 640, 1}}},
                   {{"logits", "float32", {1, 1, 1, 5}}},
                   "    return {\"logits\": torch.zeros([1, 1, 1, 5]), \"calls\": n}\n");
    } else if (name == "decoder_joint" || name == "decoder_joint_argmax" || name == "decoder_joint_noencproj") {
        auto in = tokenIn;
        if (name == "decoder_joint_noencproj") {
            in.emplace_back("encoder_proj", "float32", std::vector<std::int64_t>{1, 1, 640});
        } else {
            in.emplace_back("encoder", "float32", std::vector<std::int64_t>{1, 2, 1});
        }
        const bool argmax = name == "decoder_joint_argmax";
        std::vector<Feature> outs = {argmax ? Feature{"token_id", "int32", {1}}
                                            : Feature{"logits", "float32", {1, 1, 1, 5}}};
        outs.insert(outs.end(), stateOut.begin(), stateOut.end());
        writeModel(dir, in, outs,
                   argmax ? "    return {\"token_id\": torch.zeros([1]).int(), \"" + stateBody
                          : "    return {\"logits\": torch.zeros([1, 1, 1, 5]), \"" + stateBody);
    } else if (name == "joint_noencproj_batched") {
        const std::int64_t declared = k < 1 ? -1 : k;
        writeModel(dir, {{"encoder_proj", "float32", {1, declared, 640}}, {"decoder", "float32", {1, 640, 1}}},
                   {{"logits", "float32", {1, declared, 1, 5}}},
                   "    return {\"logits\": torch.zeros([1, encoder_proj.shape[1], 1, 5]), \"calls\": n}\n");
    }
}

// A folder with the metadata, the vocabulary and MODELS (names as above,
// each compiled unless listed in PACKAGES).
inline fs::path writeSet(const fs::path& folder, const std::vector<std::string>& models,
                         const std::set<std::string>& packages = {}, const std::string& metadata = metadataText(),
                         std::int64_t k = 4, bool statefulEncoder = false) {
    fs::create_directories(folder);
    writeText(folder / "metadata.json", metadata);
    writeText(folder / "tokenizer.json", tokenizerText());
    for (const auto& name : models) {
        writeNamedModel(folder, name, packages.contains(name) ? ".mlpackage" : ".mlmodelc", k,
                        statefulEncoder && name == "encoder");
    }
    return folder;
}

// A folder holding only MODELS of the set at SET (linked, not copied),
// with its metadata and vocabulary.
inline fs::path subsetOf(const fs::path& set, const fs::path& folder, const std::vector<std::string>& models) {
    fs::create_directories(folder);
    fs::copy_file(set / "metadata.json", folder / "metadata.json");
    fs::copy_file(set / "tokenizer.json", folder / "tokenizer.json");
    for (const auto& model : models)
        fs::create_directory_symlink(set / (model + ".mlmodelc"), folder / (model + ".mlmodelc"));
    return folder;
}

// How often MODEL ran before this call: it runs once more, on zeros of its
// declared inputs, to tell.
inline double runsOf(const std::shared_ptr<vd::ml::Model>& model) {
    vd::ml::DictionaryFeatureProvider inputs;
    for (const auto& input : model->description().inputs) {
        auto shape = *input.shape;
        for (auto& extent : shape) extent = extent < 1 ? 1 : extent;
        inputs.set(input.name, vd::ml::MultiArray(shape, *input.dataType));
    }
    return model->predict(inputs).multiArray("calls")->get(std::int64_t{0}) - 1.0;
}

}  // namespace vd::speech::multilingual_test
