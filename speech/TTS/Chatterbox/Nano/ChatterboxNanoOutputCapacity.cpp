/*
 * Converts an output capacity to its text name and back.
 */
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

namespace vd::speech {

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view raw) {
    // Comparing with rawValue keeps both directions in step; "Extended" or an empty text matches
    // nothing and gives nullopt.
    for (ChatterboxNanoOutputCapacity c : kAllChatterboxNanoOutputCapacities) {
        if (rawValue(c) == raw) return c;
    }
    return std::nullopt;
}

}  // namespace vd::speech
