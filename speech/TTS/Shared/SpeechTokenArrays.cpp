/*
 * Reads model arrays into packed floats and copies prefill caches into a decode state's per-layer
 * buffers. seedState wraps each cache in a CacheSource, which converts one layer's slice at a time
 * and leans on floatBuffer when the cache cannot be read directly. It runs in two passes, checking
 * and collecting the buffers first and writing second, so a failed check leaves no layer half
 * seeded.
 */
#include "speech/TTS/Shared/SpeechTokenArrays.hpp"

#include <algorithm>
#include <cstring>

#include "platform/ml/DataType.hpp"
#include "platform/ml/ModelStateBuffers.hpp"
#include "platform/ml/MultiArrayOps.hpp"

namespace vd::speech::SpeechTokenArrays {
namespace {

using vd::ml::DataType;
using vd::ml::MultiArray;

using Kind = SpeechTokenArrayError::Kind;

// The error gets data type code 0 this way; floatBuffer throws its own where the code matters.
[[noreturn]] void failed(Kind kind, const std::string& message) { throw SpeechTokenArrayError(kind, message); }

std::string list(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

bool isFloat(DataType type) { return type == DataType::float16 || type == DataType::float32; }

// CACHE's values from FIRST on, COUNT of them, as float16 into DESTINATION:
// straight from a dense float32 or float16 cache, else through a read-out.
class CacheSource {
public:
    explicit CacheSource(const MultiArray& cache) : cache_(cache) {
        // floatBuffer rejects other element types, so without dense_ the cache is known to be
        // dense float16 or float32. The last branch of write relies on that.
        if (!(cache.isContiguous() && isFloat(cache.dataType()))) dense_ = floatBuffer(cache);
    }
    std::int64_t count() const { return dense_ ? static_cast<std::int64_t>(dense_->size()) : cache_.count(); }
    // Does no bounds check of its own: seedState compares count() with the total needed before
    // calling it.
    void write(std::int64_t first, std::int64_t count, std::uint16_t* destination) const {
        const auto n = static_cast<std::size_t>(count);
        if (dense_) {
            vd::ml::floatToHalf(dense_->data() + first, destination, n);
        } else if (cache_.dataType() == DataType::float32) {
            vd::ml::floatToHalf(cache_.dataAs<const float>() + first, destination, n);
        } else {
            // Already float16, so the bits are copied without conversion.
            std::memcpy(destination, cache_.dataAs<const std::uint16_t>() + first, n * sizeof(std::uint16_t));
        }
    }

private:
    // Only a reference is kept, so the array must outlive this object.
    const MultiArray& cache_;
    std::optional<std::vector<float>> dense_;
};

}  // namespace

std::vector<float> floatBuffer(const MultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    // Refusing empty strides also keeps out an array without dimensions, for which shape.size() -
    // 1 below would wrap.
    if (strides.empty() || strides.back() != 1)
        failed(Kind::innerStride, "innermost stride " + list(strides) + " unsupported");
    std::int64_t total = 1;
    for (const auto d : shape) total *= d;
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    // The lower bound of 1 avoids dividing by zero when the innermost dimension is 0; total is
    // then 0 as well and no row is read.
    const std::int64_t rows = total / std::max<std::int64_t>(inner, 1);
    const DataType type = array.dataType();
    if (!isFloat(type)) {
        const std::int32_t code = vd::ml::dataTypeCode(type);
        throw SpeechTokenArrayError(Kind::dataType, "unexpected MLMultiArray dataType " + std::to_string(code), code);
    }
    std::vector<float> result(static_cast<std::size_t>(total), 0.0f);
    const auto n = static_cast<std::size_t>(inner);
    // Each row is a contiguous run along the innermost dimension, copied whole; only its starting
    // offset depends on the outer strides.
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int64_t offset = 0;
        std::int64_t rest = r;
        // Splits the row number into outer indices, last one first. For shape [2, 3, 4] with
        // strides [32, 8, 1], row 4 gives 4 % 3 = 1, adding 8, then 1 % 2 = 1, adding 32: the row
        // starts at 40 in the array and at 16 in the result.
        for (std::size_t d = shape.size() - 1; d-- > 0;) {
            offset += (rest % shape[d]) * strides[d];
            rest /= shape[d];
        }
        float* out = result.data() + r * inner;
        if (type == DataType::float16) {
            vd::ml::halfToFloat(array.dataAs<const std::uint16_t>() + offset, out, n);
        } else {
            std::memcpy(out, array.dataAs<const float>() + offset, n * sizeof(float));
        }
    }
    return result;
}

void seedState(vd::ml::ModelState& state, const MultiArray& kvK, const MultiArray& kvV, int layerCount,
               std::int64_t layerElements) {
    const CacheSource keys(kvK);
    const CacheSource values(kvV);
    // Widened before multiplying, so that a large cache does not overflow int.
    const std::int64_t needed = static_cast<std::int64_t>(layerCount) * layerElements;
    for (const auto& [name, source] : {std::pair{"kv_k", &keys}, std::pair{"kv_v", &values}}) {
        if (source->count() < needed) {
            failed(Kind::cache, std::string("prefill cache ") + name + " holds " + std::to_string(source->count()) +
                                    " values, expected at least " + std::to_string(needed));
        }
    }
    std::vector<MultiArray> buffers;
    buffers.reserve(static_cast<std::size_t>(layerCount) * 2);
    // Buffers are stored in pairs, layer i's keys at 2i and its values at 2i + 1, which the
    // writing loop depends on.
    for (int i = 0; i < layerCount; ++i) {
        for (const char* kind : {"kv_k_", "kv_v_"}) {
            const std::string name = kind + std::to_string(i);
            std::optional<MultiArray> buffer;
            try {
                // A ModelError is turned into this helper's own error, so callers have one type to
                // handle.
                buffer = vd::ml::stateBuffer(state, name);
            } catch (const vd::ml::ModelError& e) {
                failed(Kind::cache, "decode state buffer " + name + " unavailable: " + e.what());
            }
            if (buffer->dataType() != DataType::float16 || !buffer->isContiguous() ||
                buffer->count() != layerElements) {
                failed(Kind::cache, "decode state buffer " + name + " is " +
                                        std::string(vd::ml::toString(buffer->dataType())) + " " +
                                        vd::ml::shapeDescription(buffer->shape()) + ", expected " +
                                        std::to_string(layerElements) + " dense float16 values");
            }
            buffers.push_back(std::move(*buffer));
        }
    }
    for (int i = 0; i < layerCount; ++i) {
        // With 6 elements a layer, layer 2 takes values 12 to 17 of each cache and fills buffers 4
        // and 5.
        const std::int64_t first = static_cast<std::int64_t>(i) * layerElements;
        keys.write(first, layerElements, buffers[2 * static_cast<std::size_t>(i)].dataAs<std::uint16_t>());
        values.write(first, layerElements, buffers[2 * static_cast<std::size_t>(i) + 1].dataAs<std::uint16_t>());
    }
}

}  // namespace vd::speech::SpeechTokenArrays
