#include "app/Meetings/Service/VellumoxLookup.hpp"

namespace vd::app::meetings {

std::optional<VellumoxLookup::Hit::Kind> VellumoxLookup::Hit::kindFromRaw(std::string_view raw) {
    if (raw == "boardItem") return Kind::boardItem;
    if (raw == "ticket") return Kind::ticket;
    if (raw == "todo") return Kind::todo;
    return std::nullopt;
}

const char* VellumoxLookup::Hit::rawValue(Kind kind) {
    switch (kind) {
        case Kind::boardItem: return "boardItem";
        case Kind::ticket: return "ticket";
        case Kind::todo: return "todo";
    }
    return "todo";
}

}  // namespace vd::app::meetings
