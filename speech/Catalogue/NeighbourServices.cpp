/*
 * Converts small enums to and from their raw strings; parsing walks the list of cases and compares
 * with rawValue(), so each string is spelled once.
 */
#include "speech/Catalogue/NeighbourServices.hpp"

namespace vd::speech {

std::string_view rawValue(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "int4";
        case CanaryPrecision::fp16: return "fp16";
        case CanaryPrecision::int8: return "int8";
    }
    // Only a value outside the enumerators gets here.
    return "int4";
}

std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view raw) {
    for (CanaryPrecision p : kAllCanaryPrecisions) {
        if (rawValue(p) == raw) return p;
    }
    return std::nullopt;
}

std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) {
    // Anything that is not standard reads as extended.
    return capacity == ChatterboxNanoOutputCapacity::standard ? "standard" : "extended";
}

std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacityFromRawValue(std::string_view raw) {
    for (ChatterboxNanoOutputCapacity c : kAllChatterboxNanoOutputCapacities) {
        // An exact match: "Standard" gives nullopt.
        if (rawValue(c) == raw) return c;
    }
    return std::nullopt;
}

}  // namespace vd::speech
