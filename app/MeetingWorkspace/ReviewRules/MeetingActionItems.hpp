#pragma once

// The review's action items: the assistant's suggestions, the task markers
// of the notes and the local summary's to-dos as one flat list, grouped by
// where each would be filed, with the work already in Vellumox in a group
// of its own, and the count and selection lines the list shows. Pure: no
// state, no input or output, no service; any thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Meetings/Library/LibraryInterfaces.hpp"
#include "app/Meetings/Service/ServiceInterfaces.hpp"
#include "app/MeetingWorkspace/WorkItems/WorkItemsInterfaces.hpp"

namespace vd::app::workspace {

// A to-do the local summary proposed ("todo-" and its position).
struct LocalTodo {
    enum class State { pending, added, dismissed };
    std::string id;
    std::string title;
    State state = State::pending;
    bool operator==(const LocalTodo&) const = default;
};

namespace MeetingActionItems {

struct Source {
    enum class Kind { suggestion, marker, todo };
    Kind kind = Kind::suggestion;
    std::string id;
    bool operator==(const Source&) const = default;
};

enum class Kind { boardItem, ticket, todo, update };

struct Destination {
    enum class Kind { board, noBoard, tickets, updates, todos, tracked };
    Kind kind = Kind::noBoard;
    std::string boardId;  // only for a board
    static Destination board(std::string id) { return {Kind::board, std::move(id)}; }
    static Destination of(Kind kind) { return {kind, {}}; }
    bool operator==(const Destination&) const = default;
    bool operator<(const Destination& other) const {
        return kind != other.kind ? kind < other.kind : boardId < other.boardId;
    }
};

enum class Origin { review, notes };

struct Item {
    Source source;
    Kind kind = Kind::boardItem;
    std::string title;
    Destination destination;
    std::optional<std::string> status;
    std::optional<std::string> priority;
    std::optional<std::string> assigneeName;
    std::optional<std::string> detail;
    std::optional<std::int64_t> atMs;  // from the start of the kept recording
    Origin origin = Origin::review;
    bool done = false;  // nothing left to file
    std::optional<meetings::VellumoxLookup::Hit> match;

    // "s:", "m:" or "t:" and the source's id: the key selections, declines
    // and matches are kept by across rebuilds.
    std::string id() const;
    bool operator==(const Item&) const = default;
};

struct Group {
    Destination destination;
    std::string title;
    std::vector<Item> items;

    // "board:<id>", "noBoard", "tickets", "updates", "todos", "tracked".
    std::string id() const;
    std::vector<Item> pending() const;
    bool operator==(const Group&) const = default;
};

// Suggestions, then task markers, then to-dos, each source entry at most
// one item. CLOCKOFFSETMS (the start of the kept range) is taken off marker
// times.
std::vector<Item> items(const std::vector<meetings::Suggestion>& suggestions,
                        const std::map<std::string, WorkItemDraft>& drafts, const std::vector<MeetingMarker>& markers,
                        const std::vector<LocalTodo>& todos, const std::optional<std::string>& defaultBoardId,
                        const meetings::ProjectReference& reference, std::int64_t clockOffsetMs);

// Boards first (in the order they first occur), then "Needs a board",
// "Tickets", "Changes to existing work", "Already in Vellumox" (items with
// a match not declined) and "My to-dos". No group is empty.
std::vector<Group> groups(const std::vector<Item>& items, const std::vector<meetings::BoardOption>& boards,
                          const std::map<std::string, meetings::VellumoxLookup::Hit>& matches,
                          const std::set<std::string>& declined);

// "3 new · 2 added", "1 change", "2 matches", "" for an empty group.
std::string countLine(const Group& group);

// What filing would do with the ticked items: "3 new · 1 link · 2 already on
// your list"; "" with nothing selected.
std::string selectionLine(const std::vector<Group>& groups, const std::set<std::string>& deselected);

// The changes a suggestion to existing work makes: "status → Done · owner →
// Ana"; none without a display or changes.
std::optional<std::string> changeLine(const std::optional<meetings::SuggestionPayload::Display>& display);

}  // namespace MeetingActionItems
}  // namespace vd::app::workspace
