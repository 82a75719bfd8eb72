#pragma once

// The record every meeting room shares: one transcript segment. Each room
// declares the rest of what others use of it in its own interfaces header.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::app {

// One transcript segment, live or final (JSON in app/Meetings/LiveSegment.hpp).
struct LiveSegment {
    std::int64_t seq = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::string speakerKey;
    bool isFinal = false;
    bool operator==(const LiveSegment&) const = default;
};

}  // namespace vd::app
