#pragma once

// Chatterbox Nano's output capacity: which flow and vocoder models it loads,
// and with them the longest speech one call makes (standard 20 s, extended
// 40 s).

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vd::speech {

// Raw values "standard" and "extended", case-sensitive.
enum class ChatterboxNanoOutputCapacity { standard, extended };
inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> kAllChatterboxNanoOutputCapacities = {
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};
std::string_view rawValue(ChatterboxNanoOutputCapacity capacity);
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view raw);

}  // namespace vd::speech
