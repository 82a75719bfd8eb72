#pragma once

// Small speech-output parts of the audio language model for tests and the
// benchmark: the codec as a TorchScript multi-function folder whose hidden
// rows show its inputs (each row is half the frame's 48 latent values,
// repeated; column 510 counts the row's blocked mask entries, column 511
// the rows decoded before the call, read from the carried state), depth
// models in C++ that pick scripted codes, and the big tables written at
// their real sizes as sparse files with only the rows a test uses set.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/DataType.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioModels.hpp"
#include "speech/Shared/MappedData.hpp"
#include "tests/support/TinyModels.hpp"

namespace vd::speech::test {

inline vd::ml::FeatureDescription halfFeature(std::string name, std::vector<std::int64_t> shape) {
    vd::ml::FeatureDescription d;
    d.name = std::move(name);
    d.dataType = vd::ml::DataType::float16;
    d.shape = std::move(shape);
    return d;
}

// "CodecDecoder-fp16" with functions f<n> for each of FRAMES.
inline void writeTinyCodec(const std::filesystem::path& folder, const std::vector<int>& frames = {1, 4, 25}) {
    vd::ml::test::saveModule(folder / "model.pt",
                             "def forward(self, lat48: Tensor, mask: Tensor, conv: Tensor, k: Tensor, v: Tensor) "
                             "-> Dict[str, Tensor]:\n"
                             "    t = mask.size(0)\n"
                             "    rows = torch.repeat_interleave(lat48.float(), 6, 0)\n"
                             "    h = rows.repeat(1, 11)[:, 0:512] * 0.5\n"
                             "    h[:, 510] = (mask.float() < -1.0).sum(1).float()\n"
                             "    h[:, 511] = conv.float()[0, 0]\n"
                             "    return {'hidden': h, 'conv_out': conv.float() + float(t), 'k_out': k.float() + 1.0, "
                             "'v_out': v.float()}\n");
    nlohmann::json functions = nlohmann::json::object();
    const auto features = [](const std::vector<vd::ml::FeatureDescription>& list) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& f : list) out.push_back({{"name", f.name}, {"dataType", "float16"}, {"shape", *f.shape}});
        return out;
    };
    for (const int n : frames) {
        const std::int64_t t = 6 * n;
        functions["f" + std::to_string(n)] = {
            {"file", "model.pt"},
            {"inputs", features({halfFeature("lat48", {n, 48}), halfFeature("mask", {t, 29 + t}),
                                 halfFeature("conv", {1, 4}), halfFeature("k", {2, 3}), halfFeature("v", {1, 2})})},
            {"outputs", features({halfFeature("hidden", {t, 512}), halfFeature("conv_out", {1, 4}),
                                  halfFeature("k_out", {2, 3}), halfFeature("v_out", {1, 2})})}};
    }
    vd::ml::test::writeMetadata(folder, nlohmann::json{{"functions", functions}}.dump());
}

// "DepthDecoder-fp16" with functions depth_in (h to din: the hidden state's
// first 1024 values for every codebook) and depth_pass (slots to logits: a
// codebook's logits are its slot's first value at every code).
inline void writeTinyDepth(const std::filesystem::path& folder) {
    vd::ml::test::saveModule(folder / "depth_in.pt",
                             "def forward(self, h: Tensor) -> Dict[str, Tensor]:\n"
                             "    return {'din': h.float()[0, 0:1024].repeat(12, 1)}\n");
    vd::ml::test::saveModule(folder / "depth_pass.pt",
                             "def forward(self, slots: Tensor) -> Dict[str, Tensor]:\n"
                             "    return {'logits': slots.float()[:, 0:1].repeat(1, 2017)}\n");
    const auto feature = [](const char* name, std::vector<std::int64_t> shape) {
        return nlohmann::json{{"name", name}, {"dataType", "float16"}, {"shape", shape}};
    };
    const nlohmann::json functions = {
        {"depth_in",
         {{"file", "depth_in.pt"}, {"inputs", {feature("h", {1, 2048})}}, {"outputs", {feature("din", {12, 1024})}}}},
        {"depth_pass",
         {{"file", "depth_pass.pt"},
          {"inputs", {feature("slots", {12, 1024})}},
          {"outputs", {feature("logits", {12, 2017})}}}}};
    vd::ml::test::writeMetadata(folder, nlohmann::json{{"functions", functions}}.dump());
}

// The depth decoder's bundle form: function FUNCTION (normally
// "depth_frame", kept in "main.mlirb" as published bundles name their
// program) whose codes are, per codebook, the arg-max of the noise
// plus 100 × the presence mask; INPUTS and the codes output as declared
// (names may be left out to break the contract).
inline void writeTinyDepthBundle(const std::filesystem::path& folder, const std::string& function = "depth_frame",
                                 const std::vector<std::string>& inputs = {"h", "sched", "noise", "present", "params"},
                                 bool codes = true) {
    vd::ml::test::saveModule(folder / "main.mlirb",
                             "def forward(self, h: Tensor, sched: Tensor, noise: Tensor, present: Tensor, "
                             "params: Tensor) -> Dict[str, Tensor]:\n"
                             "    score = noise.float() + present.float() * 100.0\n"
                             "    return {'codes': torch.argmax(score, 1).int()}\n");
    const std::map<std::string, std::vector<std::int64_t>> shapes = {
        {"h", {1, 2048}}, {"sched", {3, 12}}, {"noise", {12, 2017}}, {"present", {12, 2017}}, {"params", {4}}};
    nlohmann::json in = nlohmann::json::array();
    for (const auto& name : inputs) in.push_back({{"name", name}, {"dataType", "float16"}, {"shape", shapes.at(name)}});
    nlohmann::json out = nlohmann::json::array();
    if (codes) out.push_back({{"name", "codes"}, {"dataType", "int32"}, {"shape", {12}}});
    const nlohmann::json functions = {{function, {{"file", "main.mlirb"}, {"inputs", in}, {"outputs", out}}}};
    vd::ml::test::writeMetadata(folder, nlohmann::json{{"functions", functions}}.dump());
}

inline std::map<int, std::shared_ptr<vd::ml::Model>> openCodec(const std::filesystem::path& folder,
                                                               const std::vector<int>& frames = {1, 4, 25}) {
    std::map<int, std::shared_ptr<vd::ml::Model>> out;
    for (const int n : frames) {
        vd::ml::ModelConfiguration configuration;
        configuration.functionName = "f" + std::to_string(n);
        out[n] = vd::ml::loadModel(folder, configuration);
    }
    return out;
}

// A codec head of small seeded weights (so exp() stays moderate) and a
// periodic Hann window, with its basis.
inline LFM3AudioCodecHead tinyCodecHead(const std::filesystem::path& file, std::uint32_t seed = 7) {
    std::vector<float> values(static_cast<std::size_t>(LFM3AudioCodecHead::floatCount));
    std::uint32_t state = seed;
    const auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    };
    for (std::size_t i = 0; i < 1282 * 512 + 1282; ++i) values[i] = uniform() * 0.05f;
    for (std::size_t j = 0; j < 1280; ++j)
        values[1282 * 512 + 1282 + j] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * j / 1280));
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    return LFM3AudioCodecHead::read(file);
}

// A sparse file of BYTES with the half-float rows of ROWS set (row index →
// values from column 0), ROW_WIDTH halves a row.
inline void writeSparseHalfTable(const std::filesystem::path& file, std::int64_t bytes, std::int64_t rowWidth,
                                 const std::map<std::int64_t, std::vector<float>>& rows) {
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream out(file, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(bytes));
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [row, values] : rows) {
        std::vector<std::uint16_t> halves(values.size());
        vd::ml::floatToHalf(values.data(), halves.data(), values.size());
        out.seekp(row * rowWidth * 2);
        out.write(reinterpret_cast<const char*>(halves.data()), static_cast<std::streamsize>(halves.size() * 2));
    }
}

// A C++ model over declared half-float inputs and outputs; RUN reads the
// inputs and fills the output backings.
class FunctionModel : public vd::ml::Model {
public:
    using Run = std::function<void(const vd::ml::FeatureProvider&, std::map<std::string, vd::ml::MultiArray>&)>;
    FunctionModel(std::vector<vd::ml::FeatureDescription> inputs, std::vector<vd::ml::FeatureDescription> outputs,
                  Run run)
        : run_(std::move(run)) {
        description_.inputs = std::move(inputs);
        description_.outputs = std::move(outputs);
    }
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider& inputs,
                                              const vd::ml::PredictionOptions& options) override {
        ++calls;
        auto backings = options.outputBackings;
        for (const auto& output : description_.outputs)
            if (!backings.contains(output.name))
                backings.emplace(output.name, vd::ml::MultiArray(*output.shape, vd::ml::DataType::float16));
        run_(inputs, backings);
        vd::ml::DictionaryFeatureProvider out;
        for (const auto& [name, array] : backings) out.set(name, array);
        return out;
    }
    int calls = 0;

private:
    Run run_;
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

// depth_in: din row i = h[0 … 1023] (every codebook sees the hidden state's
// first values); depth_pass: codebook i's logits are 0 but 60 at CODE(slot
// i's first value, i) — a margin no Gumbel noise bridges.
inline std::shared_ptr<FunctionModel> depthIn() {
    return std::make_shared<FunctionModel>(
        std::vector{halfFeature("h", {1, 2048})}, std::vector{halfFeature("din", {12, 1024})},
        [](const vd::ml::FeatureProvider& in, std::map<std::string, vd::ml::MultiArray>& out) {
            const auto h = *in.featureValue("h")->multiArrayValue();
            auto& din = out.at("din");
            for (int i = 0; i < 12; ++i)
                std::copy_n(h.dataAs<const std::uint16_t>(), 1024, din.dataAs<std::uint16_t>() + i * 1024);
        });
}

using CodeRule = std::function<int(float slotValue, int codebook)>;
inline std::shared_ptr<FunctionModel> depthPass(CodeRule rule) {
    return std::make_shared<FunctionModel>(
        std::vector{halfFeature("slots", {12, 1024})}, std::vector{halfFeature("logits", {12, 2017})},
        [rule](const vd::ml::FeatureProvider& in, std::map<std::string, vd::ml::MultiArray>& out) {
            const auto slots = *in.featureValue("slots")->multiArrayValue();
            auto* logits = out.at("logits").dataAs<std::uint16_t>();
            std::fill_n(logits, 12 * 2017, std::uint16_t{0});
            for (int i = 0; i < 12; ++i) {
                const float value = vd::ml::halfToFloat(slots.dataAs<const std::uint16_t>()[i * 1024]);
                logits[i * 2017 + rule(value, i)] = vd::ml::floatToHalf(60.0f);
            }
        });
}

}  // namespace vd::speech::test
