/*
 * Turns suggestions, markers and to-dos into one list of items, files these into groups by
 * destination, and words the counts shown for them. items() comes first and settles a destination
 * and a done flag per entry; groups() then buckets the result and sets aside the items that have a
 * match; countLine() and selectionLine() read the finished groups. Item::id() ties the steps
 * together, as matches, declines and deselections are looked up by it. Nothing is kept between
 * calls, so a result depends on the arguments alone.
 */
#include "app/MeetingWorkspace/ReviewRules/MeetingActionItems.hpp"

#include <algorithm>

#include "platform/text/UnicodeText.hpp"

namespace vd::app::workspace::MeetingActionItems {
namespace {

using meetings::ProjectReference;
using meetings::Suggestion;
using meetings::SuggestionPayload;
using Hit = meetings::VellumoxLookup::Hit;

constexpr const char* kSeparator = " \u00b7 ";

// An empty list gives an empty string, which is how the count and selection lines come out blank.
// Whether a separator is due is judged by the text so far, so parts should not be empty.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += kSeparator;
        out += part;
    }
    return out;
}

// DRAFT's X when there is a draft and its X is present, else PAYLOAD's.
std::optional<std::string> draftElse(const WorkItemDraft* draft, std::optional<std::string> WorkItemDraft::*field,
                                     const std::optional<std::string>& payload) {
    // Presence decides, not content: a draft field that holds an empty string still wins over the
    // payload.
    if (draft && (draft->*field)) return draft->*field;
    return payload;
}

Item suggestionItem(const Suggestion& suggestion, const WorkItemDraft* draft,
                    const std::optional<std::string>& defaultBoardId, const ProjectReference& reference) {
    const auto& payload = suggestion.payload;
    const auto& display = payload.display;
    // Gives none both when there is no display and when the field is unset, so the branches below
    // need not test the display themselves.
    const auto shown = [&](std::optional<std::string> meetings::SuggestionPayload::Display::*field) {
        return display ? (*display).*field : std::nullopt;
    };
    Item item;
    item.source = {Source::Kind::suggestion, suggestion.id};
    item.origin = Origin::review;
    // Any status but "pending" counts as done. Dismissed suggestions never get this far, because
    // items() skips them.
    item.done = suggestion.status != "pending";
    // Dereferences the draft, so call it only after testing that there is one, as both uses below
    // do.
    const auto trimmedDraftTitle = [&] { return vd::unicode::trimWhitespace(draft->title); };

    if (suggestion.kind == "task") {
        item.kind = Kind::boardItem;
        // The draft's board wins over the default: draft "b2" with default "b1" files under b2, a
        // draft without a board under b1, and with neither the item lands in the group that needs
        // a board.
        const std::optional<std::string> board = draft && draft->boardId ? draft->boardId : defaultBoardId;
        item.destination = board ? Destination::board(*board) : Destination::of(Destination::Kind::noBoard);
        // A draft's title is taken even if trimming leaves it empty; "Untitled" stands in only
        // when there is no draft and the payload has no title.
        item.title = draft ? trimmedDraftTitle() : payload.title.value_or("Untitled");
        item.status = draft && draft->statusName ? draft->statusName : shown(&SuggestionPayload::Display::statusName);
        // Priority has three sources in falling order: draft, payload, display. Status above has
        // no payload step.
        if (draft && draft->priorityName) item.priority = draft->priorityName;
        else if (payload.priority) item.priority = payload.priority;
        else item.priority = shown(&SuggestionPayload::Display::priorityName);
        // The id is chosen first and then turned into a name; the display's name is used when the
        // reference has none for that id.
        const auto assignee = draftElse(draft, &WorkItemDraft::assigneeUserId, payload.assigneeUserId);
        item.assigneeName = reference.memberName(assignee);
        if (!item.assigneeName) item.assigneeName = shown(&SuggestionPayload::Display::assigneeName);
        // With a draft the detail is always present, even as empty text; without one it may be
        // absent.
        item.detail = draft ? std::optional(draft->details) : payload.description;
    } else if (suggestion.kind == "ticket") {
        item.kind = Kind::ticket;
        item.destination = Destination::of(Destination::Kind::tickets);
        if (draft) item.title = trimmedDraftTitle();
        else item.title = payload.title ? *payload.title : payload.ticketTitle.value_or("Untitled");
        // Tickets hold ids, which are turned into names through the reference's lists. Only the
        // status has a fallback, "Open"; priority and category stay absent when no name is found.
        item.status = ProjectReference::name(draftElse(draft, &WorkItemDraft::statusId, payload.statusId),
                                             reference.ticketStatuses)
                          .value_or("Open");
        item.priority = ProjectReference::name(draftElse(draft, &WorkItemDraft::priorityId, payload.priorityId),
                                               reference.ticketPriorities);
        item.assigneeName =
            reference.memberName(draftElse(draft, &WorkItemDraft::assigneeUserId, payload.assigneeUserId));
        // For a ticket the detail is its category, not its description.
        item.detail = ProjectReference::name(draftElse(draft, &WorkItemDraft::categoryId, payload.categoryId),
                                             reference.ticketCategories);
    } else {
        // Takes every kind other than "task" and "ticket". The draft is not read here, so edits
        // held in one do not change how an update is shown.
        item.kind = Kind::update;
        item.destination = Destination::of(Destination::Kind::updates);
        // The title of the existing ticket or task is preferred to the suggestion's own.
        if (payload.ticketTitle) item.title = *payload.ticketTitle;
        else if (payload.taskTitle) item.title = *payload.taskTitle;
        else item.title = payload.title.value_or("Untitled");
        item.status = shown(&SuggestionPayload::Display::statusName);
        item.assigneeName = shown(&SuggestionPayload::Display::assigneeName);
        item.detail = changeLine(display);
    }
    return item;
}

Item markerItem(const MeetingMarker& marker, const std::optional<std::string>& defaultBoardId,
                const ProjectReference& reference, std::int64_t clockOffsetMs) {
    Item item;
    item.source = {Source::Kind::marker, marker.id};
    item.kind = Kind::boardItem;
    item.title = marker.text;
    // Points into the marker, so it must not outlive this call.
    const MarkerTaskFields* fields = marker.fields ? &*marker.fields : nullptr;
    if (fields && fields->boardId) item.destination = Destination::board(*fields->boardId);
    // An approved marker without a board of its own never takes the default.
    else if (!marker.approved && defaultBoardId) item.destination = Destination::board(*defaultBoardId);
    else item.destination = Destination::of(Destination::Kind::noBoard);
    if (fields) {
        item.status = fields->statusName;
        item.priority = fields->priorityName;
        // Members are tried before contacts, so a member's name wins if both ids resolve.
        item.assigneeName = reference.memberName(fields->assigneeUserId);
        if (!item.assigneeName) item.assigneeName = reference.contactName(fields->assigneeContactId);
        item.detail = fields->details;
    }
    // With an offset of 60000, a marker at 90000 moves to 30000, and one at 20000 is held at 0
    // instead of going negative. A marker without a time stays without one.
    if (marker.atMs) item.atMs = std::max<std::int64_t>(0, *marker.atMs - clockOffsetMs);
    item.origin = Origin::notes;
    item.done = marker.approved || marker.sent;
    return item;
}

int rank(Destination::Kind kind) {
    switch (kind) {
        case Destination::Kind::board: return 0;
        case Destination::Kind::noBoard: return 1;
        case Destination::Kind::tickets: return 2;
        case Destination::Kind::updates: return 3;
        case Destination::Kind::tracked: return 4;
        case Destination::Kind::todos: return 5;
    }
    return 6;
}

std::string title(const Destination& destination, const std::vector<meetings::BoardOption>& boards) {
    switch (destination.kind) {
        case Destination::Kind::board: {
            const auto it = std::find_if(boards.begin(), boards.end(),
                                         [&](const auto& board) { return board.id == destination.boardId; });
            // A board id that is not in the list still gets a heading, the plain word "Board".
            return it != boards.end() ? it->title : "Board";
        }
        case Destination::Kind::noBoard: return "Needs a board";
        case Destination::Kind::tickets: return "Tickets";
        case Destination::Kind::updates: return "Changes to existing work";
        case Destination::Kind::tracked: return "Already in Vellumox";
        case Destination::Kind::todos: return "My to-dos";
    }
    return {};
}

}  // namespace

// The prefix keeps the three sources apart: suggestion "7" and marker "7" become "s:7" and "m:7".
// Callers' sets and maps must use the same form, or their lookups miss.
std::string Item::id() const {
    switch (source.kind) {
        case Source::Kind::suggestion: return "s:" + source.id;
        case Source::Kind::marker: return "m:" + source.id;
        case Source::Kind::todo: return "t:" + source.id;
    }
    return source.id;
}

// The board's id is part of the key because there can be several board groups, while groups()
// makes at most one of every other kind.
std::string Group::id() const {
    switch (destination.kind) {
        case Destination::Kind::board: return "board:" + destination.boardId;
        case Destination::Kind::noBoard: return "noBoard";
        case Destination::Kind::tickets: return "tickets";
        case Destination::Kind::updates: return "updates";
        case Destination::Kind::todos: return "todos";
        case Destination::Kind::tracked: return "tracked";
    }
    return {};
}

// Returns copies in the group's order; changing them leaves the group as it was.
std::vector<Item> Group::pending() const {
    std::vector<Item> out;
    for (const auto& item : items) {
        if (!item.done) out.push_back(item);
    }
    return out;
}

std::optional<std::string> changeLine(const std::optional<meetings::SuggestionPayload::Display>& display) {
    if (!display) return std::nullopt;
    std::vector<std::string> parts;
    if (display->statusName) parts.push_back("status \u2192 " + *display->statusName);
    if (display->priorityName) parts.push_back("priority \u2192 " + *display->priorityName);
    if (display->assigneeName) parts.push_back("owner \u2192 " + *display->assigneeName);
    if (display->dueDate) parts.push_back("due \u2192 " + *display->dueDate);
    if (display->categoryName) parts.push_back("category \u2192 " + *display->categoryName);
    // None rather than empty text, so that an update without changes has no detail at all.
    if (parts.empty()) return std::nullopt;
    return joined(parts);
}

std::vector<Item> items(const std::vector<Suggestion>& suggestions, const std::map<std::string, WorkItemDraft>& drafts,
                        const std::vector<MeetingMarker>& markers, const std::vector<LocalTodo>& todos,
                        const std::optional<std::string>& defaultBoardId, const ProjectReference& reference,
                        std::int64_t clockOffsetMs) {
    std::vector<Item> out;
    for (const auto& suggestion : suggestions) {
        if (suggestion.status == "dismissed") continue;
        // Drafts are keyed by the bare suggestion id, not by the prefixed Item::id().
        const auto draft = drafts.find(suggestion.id);
        out.push_back(
            suggestionItem(suggestion, draft != drafts.end() ? &draft->second : nullptr, defaultBoardId, reference));
    }
    for (const auto& marker : markers) {
        if (marker.kind == MeetingMarker::Kind::task)
            out.push_back(markerItem(marker, defaultBoardId, reference, clockOffsetMs));
    }
    for (const auto& todo : todos) {
        // Dismissed to-dos vanish from the list, while added ones stay and are shown as done.
        if (todo.state == LocalTodo::State::dismissed) continue;
        Item item;
        item.source = {Source::Kind::todo, todo.id};
        item.kind = Kind::todo;
        item.title = todo.title;
        item.destination = Destination::of(Destination::Kind::todos);
        item.origin = Origin::review;
        item.done = todo.state == LocalTodo::State::added;
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<Group> groups(const std::vector<Item>& items, const std::vector<meetings::BoardOption>& boards,
                          const std::map<std::string, Hit>& matches, const std::set<std::string>& declined) {
    std::vector<Item> tracked;
    std::vector<Destination> order;
    std::map<Destination, std::vector<Item>> buckets;
    for (const auto& item : items) {
        const std::string key = item.id();
        const auto match = matches.find(key);
        // An item moves to the tracked group only if it is pending, is not an update, has a match
        // and was not declined. A done item with a match stays in its own group, and its match
        // field is not set here.
        if (!item.done && item.kind != Kind::update && !declined.count(key) && match != matches.end()) {
            Item copy = item;
            copy.match = match->second;
            tracked.push_back(std::move(copy));
            continue;
        }
        // Reached only by items that stay, so a destination whose items all went to the tracked
        // group gets no bucket and no empty group.
        auto [bucket, fresh] = buckets.try_emplace(item.destination);
        // The map iterates by kind and board id, so the order of first appearance has to be kept
        // separately.
        if (fresh) order.push_back(item.destination);
        bucket->second.push_back(item);
    }
    // Stability keeps boards in the order they were first seen: tickets, b2, b1 becomes b2, b1,
    // tickets.
    std::stable_sort(order.begin(), order.end(),
                     [](const Destination& a, const Destination& b) { return rank(a.kind) < rank(b.kind); });
    std::vector<Group> out;
    for (const auto& destination : order)
        out.push_back({destination, title(destination, boards), buckets[destination]});
    if (!tracked.empty()) {
        const Destination destination = Destination::of(Destination::Kind::tracked);
        Group group{destination, title(destination, boards), std::move(tracked)};
        // Without a to-do group the search returns the end, and the tracked group is placed last.
        const auto todos = std::find_if(out.begin(), out.end(),
                                        [](const Group& g) { return g.destination.kind == Destination::Kind::todos; });
        out.insert(todos, std::move(group));
    }
    return out;
}

std::string countLine(const Group& group) {
    std::size_t pending = 0;
    std::size_t done = 0;
    // The conditional picks one of the two counters by reference, so an item is counted exactly
    // once.
    for (const auto& item : group.items) (item.done ? done : pending) += 1;
    std::vector<std::string> parts;
    if (pending >= 1) {
        // "new" reads the same for one or many; the other nouns need a plural. One pending and two
        // done updates give "1 change · 2 added".
        std::string noun = " new";
        if (group.destination.kind == Destination::Kind::updates) noun = pending == 1 ? " change" : " changes";
        if (group.destination.kind == Destination::Kind::tracked) noun = pending == 1 ? " match" : " matches";
        parts.push_back(std::to_string(pending) + noun);
    }
    if (done >= 1) parts.push_back(std::to_string(done) + " added");
    return joined(parts);
}

std::string selectionLine(const std::vector<Group>& groups, const std::set<std::string>& deselected) {
    std::size_t selected = 0;
    std::size_t linked = 0;
    std::size_t listed = 0;
    for (const auto& group : groups) {
        // Updates are left out of this line whether or not they are ticked.
        if (group.destination.kind == Destination::Kind::updates) continue;
        for (const auto& item : group.items) {
            // The set names what was unticked, so a pending item counts as selected until its id
            // is added there.
            if (item.done || deselected.count(item.id())) continue;
            ++selected;
            if (!item.match) continue;
            if (item.match->kind == Hit::Kind::todo) ++listed;
            else ++linked;
        }
    }
    // Cannot drop below zero, since a selected item raises at most one of the two other counts: 6
    // selected, 1 linked and 2 listed leave 3 new.
    const std::size_t fresh = selected - linked - listed;
    std::vector<std::string> parts;
    if (fresh >= 1) parts.push_back(std::to_string(fresh) + " new");
    if (linked >= 1) parts.push_back(std::to_string(linked) + (linked == 1 ? " link" : " links"));
    if (listed >= 1) parts.push_back(std::to_string(listed) + " already on your list");
    return joined(parts);
}

}  // namespace vd::app::workspace::MeetingActionItems
