#pragma once

// Feature frames laid into an encoder's fixed-length input. Pure; safe from
// any thread.

#include <cstdint>

#include "platform/ml/MultiArray.hpp"

namespace vd::speech {

// A [1, ROWS, WIDTH] float32 array holding the first VALUES values of
// FEATURES (float32 read in place, any other type widened), zeros after
// them. FEATURES holds at least VALUES values, and VALUES is at most
// ROWS × WIDTH.
vd::ml::MultiArray paddedFeatures(const vd::ml::MultiArray& features, std::int64_t values, std::int64_t rows,
                                  std::int64_t width);

}  // namespace vd::speech
