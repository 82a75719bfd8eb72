#pragma once

// Small parts of the audio language model for the recogniser's tests and
// benchmark: a byte-level tokenizer file (ids 0 … 255 are the bytes), an
// encoder function that computes nothing, and a tiny encoder model folder
// with the three functions and their declared tensors.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/Model.hpp"
#include "platform/text/Bpe.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

// A tokenizer.json of the 256 byte symbols and ADDED tokens ({content, id,
// special} objects), without merges.
inline std::filesystem::path writeByteTokenizer(const std::filesystem::path& path,
                                                const nlohmann::json& added = nlohmann::json::array()) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int b = 0; b < 256; ++b) {
        std::string symbol;
        for (const auto& s : vd::text::bpe::byteSymbols(std::string(1, static_cast<char>(b)))) symbol += s;
        vocab[symbol] = b;
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << nlohmann::json{
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
        {"added_tokens",
         added}}.dump();
    return path;
}

// An encoder function of N rows a call with the real tensors (a small
// state) that writes nothing.
class QuietEncoder : public vd::ml::Model {
public:
    explicit QuietEncoder(std::int64_t n) {
        const auto f = [](std::string name, std::vector<std::int64_t> shape) {
            vd::ml::FeatureDescription d;
            d.name = std::move(name);
            d.dataType = vd::ml::DataType::float16;
            d.shape = std::move(shape);
            return d;
        };
        description_.inputs = {f("mel", {1, 128, 8 * n + 8}),
                               f("m1", {1, 4 * n + 4}),
                               f("m2", {1, 2 * n + 2}),
                               f("mask", {n, n + 31}),
                               f("conv", {1, 4}),
                               f("k", {1, 4}),
                               f("v", {1, 4})};
        description_.outputs = {f("emb", {1, n, 2048}), f("conv_out", {1, 4}), f("k_out", {1, 4}), f("v_out", {1, 4})};
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions& options) override {
        vd::ml::DictionaryFeatureProvider out;
        for (const auto& [name, array] : options.outputBackings) out.set(name, array);
        return out;
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// "AudioEncoder-fp16" as a TorchScript folder: functions n12, n96 and n375
// over one module whose rows are EMB (a TorchScript expression of mel and
// n), with the tensors QuietEncoder declares.
inline void writeTinyEncoder(const std::filesystem::path& folder, const std::string& emb = "torch.zeros(1, n, 2048)") {
    vd::ml::test::saveModule(folder / "model.pt",
                             "def forward(self, mel: Tensor, m1: Tensor, m2: Tensor, mask: Tensor, conv: Tensor, "
                             "k: Tensor, v: Tensor) -> Dict[str, Tensor]:\n"
                             "    n = mask.size(0)\n"
                             "    return {'emb': " +
                                 emb + ", 'conv_out': conv, 'k_out': k, 'v_out': v}\n");
    nlohmann::json functions = nlohmann::json::object();
    for (const std::int64_t n : {12, 96, 375}) {
        const QuietEncoder shape(n);
        const auto features = [](const std::vector<vd::ml::FeatureDescription>& list) {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& f : list) out.push_back({{"name", f.name}, {"dataType", "float16"}, {"shape", *f.shape}});
            return out;
        };
        functions["n" + std::to_string(n)] = {{"file", "model.pt"},
                                              {"inputs", features(shape.description().inputs)},
                                              {"outputs", features(shape.description().outputs)}};
    }
    vd::ml::test::writeMetadata(folder, nlohmann::json{{"functions", functions}}.dump());
}

}  // namespace vd::speech::test
