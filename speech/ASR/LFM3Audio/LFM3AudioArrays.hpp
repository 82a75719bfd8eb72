#pragma once

// The arrays every model of the audio language model is driven with,
// allocated once and reused for every prediction: inputs made zero-filled
// from the model's own description, outputs preallocated as prediction
// output backings, and a feature provider over a fixed set of input arrays.
// Also the raw little-endian tables beside the models, read by mapping.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Shared/MappedData.hpp"

namespace vd::speech {

using LFM3AudioArrayMap = std::map<std::string, vd::ml::MultiArray>;

// A feature provider over named arrays given once; a name can be pointed
// at another array without rebuilding the rest.
class LFM3AudioInputs : public vd::ml::FeatureProvider {
public:
    explicit LFM3AudioInputs(const LFM3AudioArrayMap& arrays);

    std::set<std::string> featureNames() const override { return featureNames_; }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;

    // Points NAME (one given at construction) at ARRAY; nothing changes
    // when NAME already holds this very array.
    void set(const vd::ml::MultiArray& array, const std::string& name);

private:
    std::map<std::string, vd::ml::MultiArray> values_;
    std::set<std::string> featureNames_;
};

namespace LFM3AudioArrays {

// A half-precision array of SHAPE with every element FILL.
vd::ml::MultiArray float16(const std::vector<std::int64_t>& shape, float fill);
vd::ml::MultiArray int32(const std::vector<std::int64_t>& shape, std::int32_t fill);
// One zero-filled array per declared input with a shape: 32-bit integers
// where the input is declared int32, half precision otherwise. A flexible
// input takes its default shape; one without throws invalidModel
// "input <name> has no static shape".
LFM3AudioArrayMap zeroInputs(const vd::ml::ModelDescription& description);
// The same over the outputs, to be handed to predictions as output
// backings; an output without a fixed shape throws invalidModel
// "output <name> has no static shape".
LFM3AudioArrayMap outputBackings(const vd::ml::ModelDescription& description);
// The array of NAME; throws invalidModel "missing tensor <name>".
const vd::ml::MultiArray& require(const LFM3AudioArrayMap& arrays, const std::string& name);

}  // namespace LFM3AudioArrays

namespace LFM3AudioTables {

// The file's bytes mapped read-only. Throws LFM3AudioError modelNotFound
// (the file's name) when there is none, invalidModel "<name> is <n> bytes,
// expected <m>" when its size differs, and the mapping's own
// std::system_error.
std::shared_ptr<const MappedData> mapped(const std::filesystem::path& path, std::int64_t expectedBytes);
// COUNT little-endian 32-bit floats, read from a file of exactly COUNT * 4
// bytes (the same errors).
std::vector<float> float32(const std::filesystem::path& path, std::int64_t count);

}  // namespace LFM3AudioTables

}  // namespace vd::speech
