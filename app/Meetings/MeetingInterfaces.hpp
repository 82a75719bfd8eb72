#pragma once

// The records every meeting room shares: one transcript segment, one screen
// clip and an agenda a meeting is filed under. Each room declares the rest
// of what others use of it in its own interfaces header.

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

#include "platform/json/JsonFwd.hpp"

namespace vd::app {

// The speaker key of the person at this computer.
inline constexpr const char* kMicSpeakerKey = "mic";

// One transcript segment, live or final (JSON in app/Meetings/Library/LiveSegment.hpp).
struct LiveSegment {
    std::int64_t seq = 0;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::string speakerKey;
    bool isFinal = false;
    bool operator==(const LiveSegment&) const = default;
};

// One screen-recording clip of a meeting, on the meeting clock. JSON:
// "id", "file", "sourceName", "startSeconds", "endSeconds" required;
// "compacted" optional (missing or null: absent, and left out when absent).
struct ScreenCaptureClip {
    std::string id;
    std::string file;  // bare file name in the recordings folder
    std::string sourceName;
    double startSeconds = 0;
    double endSeconds = 0;
    std::optional<bool> compacted;
    bool operator==(const ScreenCaptureClip&) const = default;
};
VD_JSON_RECORD(ScreenCaptureClip);

namespace meetings {

// An existing agenda of the service a meeting belongs to. Stored as JSON
// with the keys "projectId", "agendaId", "noteId", "title", all required.
struct AgendaDestination {
    std::string projectId;
    std::string agendaId;
    std::string noteId;
    std::string title;

    bool operator==(const AgendaDestination&) const = default;
};
VD_JSON_RECORD(AgendaDestination);

}  // namespace meetings

}  // namespace vd::app
