#pragma once

// Ids and lengths the transducer recognisers read back from their models.
// A model may answer any number, of any element type: this turns one into
// an int the decoders can feed back, or refuses it with an error naming the
// output, where a plain cast would be undefined or wrap it onto another
// token.

#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <string_view>

namespace vd::speech {

// Element 0 of model output NAME. ASRError::processingFailed naming NAME
// when the array is empty or the value is no whole number within 32 bits
// (a fraction, NaN, an infinity, anything larger).
std::int32_t wholeInt32Output(const vd::ml::MultiArray& output, std::string_view name);

}  // namespace vd::speech
