#pragma once

// Existing work in the service that a meeting's action item may already
// cover: a board item, a service-desk ticket or one of the user's to-dos.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::app::meetings {

struct VellumoxLookup {
    struct Hit {
        enum class Kind { boardItem, ticket, todo };
        // "boardItem", "ticket", "todo"; exact, none for any other text.
        static std::optional<Kind> kindFromRaw(std::string_view raw);
        static const char* rawValue(Kind kind);

        Kind kind = Kind::todo;
        std::string id;
        std::string code;  // display code ("OPS-12", "#12", "OPS"), may be empty
        std::string title;
        std::optional<std::string> status;
        std::optional<std::string> priority;
        std::optional<std::string> assigneeName;
        std::optional<std::string> place;  // board title, ticket category or to-do list
        std::optional<std::string> projectId;
        std::optional<std::string> boardId;
        std::optional<std::string> dueDate;

        bool operator==(const Hit&) const = default;
    };
};

}  // namespace vd::app::meetings

template <>
struct std::hash<vd::app::meetings::VellumoxLookup::Hit> {
    std::size_t operator()(const vd::app::meetings::VellumoxLookup::Hit& hit) const noexcept {
        return std::hash<std::string>()(hit.id) ^ (static_cast<std::size_t>(hit.kind) << 1);
    }
};
