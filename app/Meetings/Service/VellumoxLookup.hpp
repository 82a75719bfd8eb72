#pragma once

// Existing work in the service that a meeting's action item may already
// cover: a board item, a service-desk ticket or one of the user's to-dos.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

        // The hit's path in the service's web app: a board item with its
        // project and board, a ticket with its project; none otherwise. Ids
        // go in as they are.
        std::optional<std::string> webPath() const;

        bool operator==(const Hit&) const = default;
    };

    // TITLE's lookup words in order of first occurrence: lower-cased runs
    // of letters and numbers, without short words and stop words, each
    // stemmed once ("plans" → "plan", "pricing" → "pric").
    static std::vector<std::string> words(std::string_view title);
    // At most two searches for TITLE: its two longest words, then the
    // longest alone.
    static std::vector<std::string> queries(std::string_view title);
    // The Dice coefficient of the two titles' word sets (0 … 1).
    static double similarity(std::string_view a, std::string_view b);
    // Whether two titles name the same piece of work.
    static bool isSameWork(std::string_view a, std::string_view b);
    // The hit naming the same work as TITLE with the highest similarity,
    // the first on a tie; none when no hit names it.
    static std::optional<Hit> bestMatch(std::string_view title, const std::vector<Hit>& hits);
};

}  // namespace vd::app::meetings

template <>
struct std::hash<vd::app::meetings::VellumoxLookup::Hit> {
    std::size_t operator()(const vd::app::meetings::VellumoxLookup::Hit& hit) const noexcept {
        return std::hash<std::string>()(hit.id) ^ (static_cast<std::size_t>(hit.kind) << 1);
    }
};
