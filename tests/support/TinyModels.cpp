#include "tests/support/TinyModels.hpp"

#include <torch/script.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace vd::ml::test {

void saveModule(const std::filesystem::path& file, const std::string& source, const std::string& buffer) {
    std::filesystem::create_directories(file.parent_path());
    torch::jit::Module module("Tiny");
    if (!buffer.empty()) module.register_buffer(buffer, torch::zeros({1}));
    module.define(source);
    module.save(file.string());
}

void saveModuleWithChild(const std::filesystem::path& file, const std::string& source, const std::string& childSource,
                         const std::string& childBuffer) {
    std::filesystem::create_directories(file.parent_path());
    torch::jit::Module child("TinyChild");
    child.register_buffer(childBuffer, torch::zeros({1}));
    child.define(childSource);
    torch::jit::Module module("Tiny");
    module.register_module("child", child);
    module.define(source);
    module.save(file.string());
}

void saveModuleWithBuffers(const std::filesystem::path& file, const std::string& source,
                           const std::map<std::string, BufferValues>& buffers) {
    std::filesystem::create_directories(file.parent_path());
    torch::jit::Module module("Tiny");
    for (const auto& [name, buffer] : buffers) {
        std::vector<float> values(buffer.values.begin(), buffer.values.end());
        module.register_buffer(name, torch::tensor(values, torch::kFloat).reshape(buffer.shape).clone());
    }
    module.define(source);
    module.save(file.string());
}

std::vector<double> tensorValues(const TensorSpec& spec) {
    std::int64_t count = 1;
    for (const auto extent : spec.shape) count *= extent;
    if (!spec.values.empty()) {
        if (static_cast<std::int64_t>(spec.values.size()) != count)
            throw std::invalid_argument("tensor values do not fill its shape");
        return spec.values;
    }
    std::mt19937_64 engine(spec.seed);
    std::normal_distribution<double> normal(0.0, spec.scale);
    std::vector<double> values(static_cast<std::size_t>(count));
    for (auto& value : values) value = normal(engine);
    return values;
}

void saveModuleWithTensors(const std::filesystem::path& file, const std::string& source,
                           const std::map<std::string, TensorSpec>& tensors) {
    std::filesystem::create_directories(file.parent_path());
    torch::jit::Module module("Tiny");
    for (const auto& [name, spec] : tensors) {
        const auto values = tensorValues(spec);
        auto tensor = torch::tensor(values, torch::kDouble).reshape(spec.shape);
        switch (spec.dataType) {
            case vd::ml::DataType::float32: tensor = tensor.to(torch::kFloat); break;
            case vd::ml::DataType::float16: tensor = tensor.to(torch::kHalf); break;
            case vd::ml::DataType::int32: tensor = tensor.to(torch::kInt); break;
            case vd::ml::DataType::float64: break;
        }
        tensor = tensor.clone();
        if (spec.parameter) module.register_parameter(name, tensor, false);
        else module.register_buffer(name, tensor);
    }
    module.define(source);
    module.save(file.string());
}

void writeMetadata(const std::filesystem::path& folder, const std::string& text) {
    std::filesystem::create_directories(folder);
    std::ofstream stream(folder / "metadata.json");
    stream << text;
    if (!stream) throw std::runtime_error("cannot write metadata.json");
}

}  // namespace vd::ml::test
