/*
 * Builds the arrays for predictions and loads raw tables from files. A model's description is
 * reduced to fixed shapes and one of two element types and comes out as a map from name to array;
 * such a map can seed the feature provider, which a caller repoints by name between predictions.
 * Tables take a separate path: size checks, then a mapping, and for floats a copy the caller owns.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioArrays.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/ml/DataType.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::FeatureDescription;
using vd::ml::MultiArray;

// Prefers the declared shape, then the default one. A negative dimension counts as flexible and an
// empty shape as unusable, while a zero dimension passes: {1, -1} with default {1, 8} gives {1,
// 8}.
std::optional<std::vector<std::int64_t>> staticShape(const FeatureDescription& feature) {
    const auto fixed = [](const std::vector<std::int64_t>& shape) {
        return !shape.empty() && std::all_of(shape.begin(), shape.end(), [](std::int64_t d) { return d >= 0; });
    };
    if (feature.shape && fixed(*feature.shape)) return feature.shape;
    if (feature.defaultShape && fixed(*feature.defaultShape)) return feature.defaultShape;
    return std::nullopt;
}

// Anything but int32 becomes float16, even a feature declared float32, so whoever fills or reads
// the array must use halves.
DataType arrayType(const FeatureDescription& feature) {
    return feature.dataType == DataType::int32 ? DataType::int32 : DataType::float16;
}

}  // namespace

// The name set is built once here; set() never adds a key, so it stays equal to the keys of
// values_.
LFM3AudioInputs::LFM3AudioInputs(const LFM3AudioArrayMap& arrays) : values_(arrays) {
    for (const auto& [name, array] : arrays) featureNames_.insert(name);
}

std::optional<vd::ml::FeatureValue> LFM3AudioInputs::featureValue(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return vd::ml::FeatureValue(found->second);
}

void LFM3AudioInputs::set(const MultiArray& array, const std::string& name) {
    const auto found = values_.find(name);
    if (found == values_.end()) return;
    if (found->second.isSame(array)) return;
    found->second = array;
}

namespace LFM3AudioArrays {

MultiArray float16(const std::vector<std::int64_t>& shape, float fill) {
    MultiArray array(shape, DataType::float16);
    const std::uint16_t bits = vd::ml::floatToHalf(fill);
    // Skipping the fill relies on a new array starting zeroed. The test is on the half's bits, not
    // the float: 1e-9 rounds to zero and is skipped, while -0.0 has its sign bit set and is
    // written.
    if (bits != 0) std::fill_n(array.dataAs<std::uint16_t>(), array.count(), bits);
    return array;
}

MultiArray int32(const std::vector<std::int64_t>& shape, std::int32_t fill) {
    MultiArray array(shape, DataType::int32);
    if (fill != 0) std::fill_n(array.dataAs<std::int32_t>(), array.count(), fill);
    return array;
}

LFM3AudioArrayMap zeroInputs(const vd::ml::ModelDescription& description) {
    LFM3AudioArrayMap arrays;
    for (const auto& input : description.inputs) {
        // An input that declares neither shape is left out of the map rather than refused.
        if (!input.shape && !input.defaultShape) continue;
        const auto shape = staticShape(input);
        if (!shape) throw LFM3AudioError::invalidModel("input " + input.name + " has no static shape");
        arrays.emplace(input.name, MultiArray(*shape, arrayType(input)));
    }
    return arrays;
}

LFM3AudioArrayMap outputBackings(const vd::ml::ModelDescription& description) {
    LFM3AudioArrayMap arrays;
    for (const auto& output : description.outputs) {
        const auto shape = staticShape(output);
        // A shape that came from the default differs from the declared one and is refused, so {1,
        // -1} throws here even with default {1, 8}.
        if (!shape || shape != output.shape) {
            throw LFM3AudioError::invalidModel("output " + output.name + " has no static shape");
        }
        arrays.emplace(output.name, MultiArray(*shape, arrayType(output)));
    }
    return arrays;
}

const MultiArray& require(const LFM3AudioArrayMap& arrays, const std::string& name) {
    const auto found = arrays.find(name);
    if (found == arrays.end()) throw LFM3AudioError::invalidModel("missing tensor " + name);
    return found->second;
}

}  // namespace LFM3AudioArrays

namespace LFM3AudioTables {

std::shared_ptr<const MappedData> mapped(const std::filesystem::path& path, std::int64_t expectedBytes) {
    const std::string name = path.filename().string();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) throw LFM3AudioError::modelNotFound(name);
    // A directory or a device is no table: refused before anything is mapped.
    if (!std::filesystem::is_regular_file(path, error)) throw LFM3AudioError::invalidModel(name + " is not a file");
    const auto wrongSize = [&](std::uintmax_t actual) {
        return LFM3AudioError::invalidModel(name + " is " + std::to_string(actual) + " bytes, expected " +
                                            std::to_string(expectedBytes));
    };
    const auto size = std::filesystem::file_size(path, error);
    // Checked before mapping, so a file already known to have the wrong size is not mapped. If the
    // size query itself fails, the check after the mapping decides.
    if (!error && static_cast<std::int64_t>(size) != expectedBytes) throw wrongSize(size);
    auto data = MappedData::map(path);
    // The file may have changed between the two looks.
    if (static_cast<std::int64_t>(data->size()) != expectedBytes) throw wrongSize(data->size());
    return data;
}

std::vector<float> float32(const std::filesystem::path& path, std::int64_t count) {
    // Bounding COUNT by a quarter of the maximum keeps count * 4 from overflowing; 1000 floats ask
    // for a file of 4000 bytes.
    if (count < 0 || count > std::numeric_limits<std::int64_t>::max() / 4) {
        throw LFM3AudioError::invalidModel(path.filename().string() + " cannot hold " + std::to_string(count) +
                                           " floats");
    }
    const auto data = mapped(path, count * 4);
    std::vector<float> values(static_cast<std::size_t>(count));
    // The copy does not depend on the mapping staying alive, and memcpy asks no alignment of the
    // mapped bytes.
    std::memcpy(values.data(), data->data(), static_cast<std::size_t>(count) * 4);
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& value : values) value = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(value)));
    }
    return values;
}

}  // namespace LFM3AudioTables

}  // namespace vd::speech
