#pragma once

// The stored and exchanged form of a transcript segment: one JSON object
// with exactly the members "seq", "startMs", "endMs", "text", "speakerKey"
// and "isFinal", all required; a transcript is an array of them. Other
// members are ignored when reading.
//
// Speaker keys: "mic" is the person at this computer; "s1", "s2" … the
// far-end voices told apart live; "final_" + a diarizer speaker id the
// far-end voices of the final pass; "room_" + a number other people in the
// room.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"

namespace vd::app {

void to_json(nlohmann::json& j, const LiveSegment& value);
// Throws vd::json::JsonError (keyNotFound, typeMismatch).
void from_json(const nlohmann::json& j, LiveSegment& value);

// A transcript as the JSON text of an array of segments.
std::string encodeSegments(const std::vector<LiveSegment>& segments);
// Throws vd::json::JsonError when the text is not such an array.
std::vector<LiveSegment> decodeSegments(std::string_view text);

}  // namespace vd::app
