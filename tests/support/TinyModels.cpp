/*
 * Builds small TorchScript modules in memory and saves them where a test wants a model. The save
 * functions share one path: make the parent folder, register tensors or a child, compile the
 * source, write the archive. Registration has to precede define(), because the compiler resolves
 * `self.NAME` against what the module already holds. specTensor feeds both saveModuleWithTensors
 * and tensorValues, so a test can compute expected results from the numbers the model was given.
 */
#include "tests/support/TinyModels.hpp"

#include <torch/script.h>

#include <fstream>
#include <ATen/CPUGeneratorImpl.h>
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
        // The narrowing to float happens here; reshape then throws unless the values exactly fill
        // the shape.
        std::vector<float> values(buffer.values.begin(), buffer.values.end());
        module.register_buffer(name, torch::tensor(values, torch::kFloat).reshape(buffer.shape).clone());
    }
    module.define(source);
    module.save(file.string());
}

namespace {

// SPEC's values as a double tensor: the given ones, or seeded Gaussian ones
// from libtorch's own generator (fast where millions are needed).
torch::Tensor specTensor(const TensorSpec& spec) {
    // Shape {2, 3} needs 6 values. An empty shape leaves the count at 1, a scalar.
    std::int64_t count = 1;
    for (const auto extent : spec.shape) count *= extent;
    if (!spec.values.empty()) {
        if (static_cast<std::int64_t>(spec.values.size()) != count)
            throw std::invalid_argument("tensor values do not fill its shape");
        return torch::tensor(spec.values, torch::kDouble).reshape(spec.shape);
    }
    if (spec.scale == 0) return torch::zeros(spec.shape, torch::kDouble);
    // A fresh generator for each call keeps the values independent of libtorch's global random
    // state and of the order in which specs are built.
    auto generator = at::make_generator<at::CPUGeneratorImpl>(spec.seed);
    return torch::randn(spec.shape, generator, torch::TensorOptions().dtype(torch::kDouble)) * spec.scale;
}

}  // namespace

std::vector<double> tensorValues(const TensorSpec& spec) {
    // data_ptr<double> needs a double tensor, which specTensor returns on each path. The named
    // tensor keeps the storage alive while the range is copied out.
    const auto tensor = specTensor(spec).contiguous();
    return std::vector<double>(tensor.data_ptr<double>(), tensor.data_ptr<double>() + tensor.numel());
}

void saveModuleWithTensors(const std::filesystem::path& file, const std::string& source,
                           const std::map<std::string, TensorSpec>& tensors) {
    std::filesystem::create_directories(file.parent_path());
    torch::jit::Module module("Tiny");
    for (const auto& [name, spec] : tensors) {
        auto tensor = specTensor(spec);
        switch (spec.dataType) {
            case vd::ml::DataType::float32: tensor = tensor.to(torch::kFloat); break;
            case vd::ml::DataType::float16: tensor = tensor.to(torch::kHalf); break;
            // Conversion to int truncates toward zero, so a drawn 0.9 or -0.9 is stored as 0.
            case vd::ml::DataType::int32: tensor = tensor.to(torch::kInt); break;
            case vd::ml::DataType::float64: break;
        }
        tensor = tensor.contiguous().clone();
        // The last argument says whether the tensor is a buffer; false makes it a parameter.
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
    // A file that could not be opened leaves the stream failed as well, so this check catches that
    // too.
    if (!stream) throw std::runtime_error("cannot write metadata.json");
}

}  // namespace vd::ml::test
