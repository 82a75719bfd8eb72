/*
 * Converts transcript segments to and from JSON. Writing goes through to_json for each segment,
 * while reading has two paths: from_json for a value already parsed, and decodeSegments for a
 * whole transcript's text. Both readers name the keys themselves, so a member added to to_json
 * must be added to each of them.
 */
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

// Fills the fields in order, so a throw partway leaves the earlier ones already overwritten.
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
    // With its default error handler, dump() throws nlohmann's own type_error when a text is not
    // valid UTF-8.
    return array.dump();
}

namespace {

// KEY's text, moved out of J: a long transcript is not held twice while it
// is read.
void takeText(nlohmann::json& j, const char* key, std::string& out) {
    const auto it = j.find(key);
    if (it == j.end()) json::detail::missing(key);
    if (!it->is_string()) json::detail::mismatch(key, "a string", *it);
    // Leaves the string in the element moved from, so each key can be taken only once.
    out = std::move(it->get_ref<std::string&>());
}

}  // namespace

std::vector<LiveSegment> decodeSegments(std::string_view text) {
    // Segment by segment: a transcript of hundreds of thousands of segments
    // is never held as JSON values as well.
    std::vector<LiveSegment> segments;
    // The list is local to the call: a throw on one element discards those read before it, and no
    // partial transcript is returned.
    const nlohmann::json rest = json::parseEachElement(text, [&segments](nlohmann::json& element) {
        if (!element.is_object()) json::detail::mismatch("", "an object", element);
        LiveSegment segment;
        json::require(element, "seq", segment.seq);
        json::require(element, "startMs", segment.startMs);
        json::require(element, "endMs", segment.endMs);
        takeText(element, "text", segment.text);
        takeText(element, "speakerKey", segment.speakerKey);
        json::require(element, "isFinal", segment.isFinal);
        segments.push_back(std::move(segment));
    });
    if (!rest.is_array()) json::detail::mismatch("", "an array", rest);
    return segments;
}

}  // namespace vd::app
