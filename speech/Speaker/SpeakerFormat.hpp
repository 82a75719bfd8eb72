#pragma once

// How speaker ids read as numbers and how numbers and array shapes (the
// shared multi-array helper) appear in the speaker and diarizer log lines
// and messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "speech/Shared/MLMultiArrayExtensions.hpp"  // shapeDescription

namespace vd::speech {

// The value of an id that is a decimal integer: an optional "+" or "-",
// then one or more ASCII digits, within the signed 64-bit range. Anything
// else (empty, other characters, a lone sign, out of range) is not numeric.
std::optional<std::int64_t> numericSpeakerId(std::string_view id);

// The shortest decimal that reads back as the same 32-bit float, whole
// numbers with ".0": 4.0, 0.05, 0.84, inf, nan.
std::string formatFloat(float value);

}  // namespace vd::speech
