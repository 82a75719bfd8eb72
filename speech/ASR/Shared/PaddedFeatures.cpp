/*
 * Copies feature values to the front of a zeroed float32 array, with one memcpy when the source is
 * contiguous float32 and through a widened copy otherwise.
 */
#include "speech/ASR/Shared/PaddedFeatures.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ml/MultiArrayOps.hpp"

namespace vd::speech {

// VALUES counts floats, not frames: 3 frames of width 560 are 1,680 values, and with 128 rows the
// remaining 70,000 stay zero.
vd::ml::MultiArray paddedFeatures(const vd::ml::MultiArray& features, std::int64_t values, std::int64_t rows,
                                  std::int64_t width) {
    vd::ml::MultiArray padded({1, rows, width}, vd::ml::DataType::float32);
    float* data = padded.dataAs<float>();
    std::fill(data, data + padded.count(), 0.0f);
    if (features.dataType() == vd::ml::DataType::float32 && features.isContiguous()) {
        std::memcpy(data, features.dataAs<const float>(), static_cast<std::size_t>(values) * sizeof(float));
    } else {
        const std::vector<float> widened = vd::ml::toFloats(features);
        std::copy_n(widened.data(), values, data);
    }
    return padded;
}

}  // namespace vd::speech
