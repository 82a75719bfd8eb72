#pragma once

// Whole-array operations every model family needs: fill, copy, read out,
// and a shape for messages. Element access itself is MultiArray's.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/MultiArray.hpp"

namespace vd::ml {

// "[1, 80, 3000]".
std::string shapeDescription(const std::vector<std::int64_t>& shape);

// Every element set to VALUE (converted to the array's type), strided
// arrays included.
void fill(MultiArray& array, double value);

// DESTINATION's elements from SOURCE's first ones in row-major order,
// converted to DESTINATION's type; std::invalid_argument when SOURCE holds
// fewer elements.
void copyElements(MultiArray& destination, const MultiArray& source);

// The elements in row-major order.
std::vector<float> toFloats(const MultiArray& array);
std::vector<std::int64_t> toIntegers(const MultiArray& array);

}  // namespace vd::ml
