#pragma once

// Moving numbers between the model layer's multi-arrays and plain lists.
// New arrays are row-major over 64-byte aligned memory with 16 KiB of zeroed
// slack after the data. Float widths convert in one call per array; other
// layouts go element by element.
//
// A list or array whose element count differs from the product of the
// requested shape fails with KokoroAneError::inputProcessingFailed rather
// than reading or writing past either end.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace vd::speech {

namespace KokoroAneArrays {
vd::ml::MultiArray makeArray(const std::vector<std::int64_t>& shape, vd::ml::DataType dataType);
vd::ml::MultiArray int32Array(const std::vector<std::int64_t>& shape, std::span<const std::int32_t> values);
vd::ml::MultiArray float16Array(const std::vector<std::int64_t>& shape, std::span<const float> values);
vd::ml::MultiArray float32Array(const std::vector<std::int64_t>& shape, std::span<const float> values);
vd::ml::MultiArray float16Array(const std::vector<std::int64_t>& shape, const vd::ml::MultiArray& source);
vd::ml::MultiArray float32Array(const std::vector<std::int64_t>& shape, const vd::ml::MultiArray& source);
// Every element in linear index order, widened to 32-bit floats.
std::vector<float> readFloats(const vd::ml::MultiArray& array);
// Row-major ignoring dimensions of size 1.
bool isContiguous(const vd::ml::MultiArray& array);
}  // namespace KokoroAneArrays

// The same routines as the v3 pipeline uses them: a non-contiguous source
// is read into a list first, and the contiguity test does not require one
// stride per dimension.
namespace KokoroAneV3Arrays {
vd::ml::MultiArray int32Array(const std::vector<std::int64_t>& shape, std::span<const std::int32_t> values);
vd::ml::MultiArray float16Array(const std::vector<std::int64_t>& shape, std::span<const float> values);
vd::ml::MultiArray float32Array(const std::vector<std::int64_t>& shape, std::span<const float> values);
vd::ml::MultiArray float16Array(const std::vector<std::int64_t>& shape, const vd::ml::MultiArray& source);
vd::ml::MultiArray float32Array(const std::vector<std::int64_t>& shape, const vd::ml::MultiArray& source);
std::vector<float> readFloats(const vd::ml::MultiArray& array);
bool isContiguous(const vd::ml::MultiArray& array);
}  // namespace KokoroAneV3Arrays

}  // namespace vd::speech
