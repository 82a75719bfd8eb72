#include "app/Meetings/Library/LiveSegment.hpp"

#include "platform/json/Json.hpp"

namespace vd::app {

void to_json(nlohmann::json& j, const LiveSegment& value) {
    j = nlohmann::json::object();
    json::put(j, "seq", value.seq);
    json::put(j, "startMs", value.startMs);
    json::put(j, "endMs", value.endMs);
    json::put(j, "text", value.text);
    json::put(j, "speakerKey", value.speakerKey);
    json::put(j, "isFinal", value.isFinal);
}

void from_json(const nlohmann::json& j, LiveSegment& value) {
    if (!j.is_object()) json::detail::mismatch("", "an object", j);
    json::require(j, "seq", value.seq);
    json::require(j, "startMs", value.startMs);
    json::require(j, "endMs", value.endMs);
    json::require(j, "text", value.text);
    json::require(j, "speakerKey", value.speakerKey);
    json::require(j, "isFinal", value.isFinal);
}

std::string encodeSegments(const std::vector<LiveSegment>& segments) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& segment : segments) array.push_back(segment);
    return array.dump();
}

std::vector<LiveSegment> decodeSegments(std::string_view text) {
    return json::strictGet<std::vector<LiveSegment>>(json::parse(text));
}

}  // namespace vd::app
