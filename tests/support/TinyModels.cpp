#include "tests/support/TinyModels.hpp"

#include <torch/script.h>

#include <fstream>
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

void writeMetadata(const std::filesystem::path& folder, const std::string& text) {
    std::filesystem::create_directories(folder);
    std::ofstream stream(folder / "metadata.json");
    stream << text;
    if (!stream) throw std::runtime_error("cannot write metadata.json");
}

}  // namespace vd::ml::test
