#include "app/Meetings/Service/MeetingChat.hpp"

#include <nlohmann/json.hpp>

#include "platform/text/Text.hpp"

namespace vd::app::meetings {
namespace {

std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool flagAt(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<MeetingChat::Event> MeetingChat::SSEParser::feed(std::string_view line) {
    constexpr std::string_view kEvent = "event:";
    constexpr std::string_view kData = "data:";
    if (line.substr(0, kEvent.size()) == kEvent) {
        name_ = std::string(vd::text::trimSpacesAndTabs(line.substr(kEvent.size())));
        return std::nullopt;
    }
    if (line.substr(0, kData.size()) == kData) {
        Event parsed = event(name_, vd::text::trimSpacesAndTabs(line.substr(kData.size())));
        name_ = "message";
        return parsed;
    }
    return std::nullopt;
}

MeetingChat::Event MeetingChat::event(std::string_view name, std::string_view data) {
    auto parsed = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (!parsed.is_object()) parsed = nlohmann::json::object();
    if (name == "text_delta") return Event::delta(stringAt(parsed, "content").value_or(""));
    if (name == "text_replace") return Event::replace(stringAt(parsed, "content").value_or(""));
    if (name == "error") {
        auto message = stringAt(parsed, "error");
        if (!message) message = stringAt(parsed, "message");
        return Event::failed(message.value_or("Vellumox AI stopped with an error."));
    }
    if (name == "done") return Event::done(flagAt(parsed, "paused"), flagAt(parsed, "rate_limited"));
    if (name == "pending_action") return Event::needsApproval();
    return Event::other();
}

}  // namespace vd::app::meetings
