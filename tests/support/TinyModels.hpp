#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ml/DataType.hpp"

// Tiny TorchScript modules written into model folders for the tests. This
// is the one test source that includes libtorch (its headers cost about half
// a minute of compiler time a unit), compiled once into vd_test_torch_models;
// every fixture that writes a model goes through it.
namespace vd::ml::test {

// Writes `source` (TorchScript, defining forward and whatever it needs) as a
// module into `file`. With `buffer`, registers a float32 buffer of that
// name holding zeros of shape [1].
void saveModule(const std::filesystem::path& file, const std::string& source, const std::string& buffer = {});

// As saveModule, with a submodule "child" (defined by `childSource`, with a
// float32 buffer `childBuffer` of zeros [1]) registered before `source` is
// defined, so `source` can call into it.
void saveModuleWithChild(const std::filesystem::path& file, const std::string& source, const std::string& childSource,
                         const std::string& childBuffer);

// As saveModule, with float32 buffers registered first: NAME -> (shape,
// values in row-major order), so `source` can use random weights as
// `self.NAME`.
struct BufferValues {
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};
void saveModuleWithBuffers(const std::filesystem::path& file, const std::string& source,
                           const std::map<std::string, BufferValues>& buffers);

// As saveModule, with tensors of any shape and element type registered
// first as buffers or parameters: VALUES in row-major order when given,
// else seeded Gaussian values of standard deviation SCALE (the same SEED
// gives the same values; SCALE 0 gives zeros), so `source` can use random weights and initial
// states as `self.NAME`. A buffer declared as a state in metadata.json
// starts every fresh state with these values.
struct TensorSpec {
    std::vector<std::int64_t> shape;
    vd::ml::DataType dataType = vd::ml::DataType::float32;
    std::vector<double> values;
    std::uint64_t seed = 0;
    double scale = 1;
    bool parameter = false;
};
void saveModuleWithTensors(const std::filesystem::path& file, const std::string& source,
                           const std::map<std::string, TensorSpec>& tensors);

// The values saveModuleWithTensors gives SPEC, in row-major order (before
// rounding to its element type).
std::vector<double> tensorValues(const TensorSpec& spec);

// SOURCE with every key of SIZES ("{L}") replaced by its value, for
// TorchScript written once for any geometry.
inline std::string substituted(std::string source, const std::map<std::string, std::string>& sizes) {
    for (const auto& [key, value] : sizes) {
        for (auto at = source.find(key); at != std::string::npos; at = source.find(key, at + value.size()))
            source.replace(at, key.size(), value);
    }
    return source;
}

// Writes `text` to `folder / "metadata.json"`.
void writeMetadata(const std::filesystem::path& folder, const std::string& text);

}  // namespace vd::ml::test
