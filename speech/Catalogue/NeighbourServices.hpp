#pragma once

// Small parameter types owned by the recogniser and speech-engine
// families whose code has not landed yet. The file tables name their models
// by these values, so they are declared here, next to the tables, in the
// form the tables need; each moves to its family when the family lands.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vd::speech {

// Output length class of the small speech-token synthesiser; raw values
// "standard", "extended".
enum class ChatterboxNanoOutputCapacity { standard, extended };
inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> kAllChatterboxNanoOutputCapacities = {
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};
std::string_view rawValue(ChatterboxNanoOutputCapacity capacity);
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view raw);

}  // namespace vd::speech
