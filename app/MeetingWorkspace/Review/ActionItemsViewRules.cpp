/*
 * Derives what the action-item list displays from the groups and the set of unticked ids, keeping
 * no state of its own. The footer and the chosen count both rest on pending(), so they agree on
 * which items are open, while the select-all functions look at one group at a time. The row
 * builders map a single item, or an item with its hit, to ready texts and flags.
 */
#include "app/MeetingWorkspace/Review/ActionItemsViewRules.hpp"

namespace vd::app::workspace::ActionItemsViewRules {

using Destination = MeetingActionItems::Destination;
using ItemKind = MeetingActionItems::Kind;

std::vector<Item> pending(const std::vector<Group>& groups) {
    std::vector<Item> out;
    for (const auto& group : groups) {
        if (group.destination.kind == Destination::Kind::updates) continue;
        for (auto& item : group.pending()) out.push_back(std::move(item));
    }
    return out;
}

std::size_t chosenCount(const std::vector<Group>& groups, const std::set<std::string>& deselected) {
    std::size_t count = 0;
    // Counts over the open items instead of subtracting the size of the set, which may also hold
    // ids of items that are not pending. With 5 open and 3 ids of which 2 are open, the result is
    // 3, not 2.
    for (const auto& item : pending(groups)) count += deselected.count(item.id()) == 0 ? 1 : 0;
    return count;
}

bool isTaskGroup(const Group& group) {
    const auto kind = group.destination.kind;
    return kind == Destination::Kind::board || kind == Destination::Kind::noBoard || kind == Destination::Kind::todos;
}

bool isTickable(const Item& item) { return !item.done && item.kind != ItemKind::update; }

bool isTicked(const Item& item, const std::set<std::string>& deselected) { return deselected.count(item.id()) == 0; }

void setTicked(std::set<std::string>& deselected, const Item& item, bool ticked) {
    // The set holds the unticked ids, so ticking erases. Repeating either call changes nothing.
    if (ticked) {
        deselected.erase(item.id());
    } else {
        deselected.insert(item.id());
    }
}

std::optional<bool> selectAll(const Group& group, const std::set<std::string>& deselected) {
    const auto open = group.pending();
    // Without this, a group with nothing open would fall through the loop and read as fully
    // selected.
    if (open.empty()) return std::nullopt;
    for (const auto& item : open) {
        // One unticked item is enough for false; there is no mixed state.
        if (deselected.count(item.id()) != 0) return false;
    }
    return true;
}

void setSelectAll(std::set<std::string>& deselected, const Group& group, bool selected) {
    for (const auto& item : group.pending()) setTicked(deselected, item, selected);
}

std::optional<std::string> boardMenuLabel(const Group& group, std::size_t boardCount) {
    // A board group already has its board, so a change needs a second one to go to; without a
    // board, one is enough to choose from.
    if (group.destination.kind == Destination::Kind::board && boardCount >= 2) return "Change board";
    if (group.destination.kind == Destination::Kind::noBoard && boardCount >= 1) return "Choose board";
    return std::nullopt;
}

std::optional<Footer> footer(const std::vector<Group>& groups, const std::set<std::string>& deselected, bool busy,
                             bool filesNow) {
    const auto open = pending(groups);
    if (open.empty()) return std::nullopt;
    const auto chosen = chosenCount(groups, deselected);
    Footer out;
    out.selectionLine =
        chosen > 0 ? MeetingActionItems::selectionLine(groups, deselected) : std::string("Nothing selected");
    // Dismissing needs at least one unticked item. With 4 open: 4 chosen allows only adding, 3
    // allows both, 0 allows only dismissing.
    out.dismissEnabled = !busy && chosen != open.size();
    out.addEnabled = !busy && chosen > 0;
    out.addTitle = filesNow ? "Add to Vellumox" : "Approve";
    if (!filesNow) out.deferred = "Board items are created when the meeting is saved to Vellumox.";
    return out;
}

TaskRow taskRow(const Item& item) {
    TaskRow row;
    row.code = item.done ? "ADDED" : "NEW";
    row.isNew = !item.done;
    // The name always has a value, but the label can be empty: an open item without a status gets
    // the name "To Do" and no label. A done item keeps its own status as the name, while its label
    // is "Added".
    row.statusName = item.status.value_or(item.done ? "Completed" : "To Do");
    row.statusLabel = item.done ? std::optional<std::string>("Added") : item.status;
    row.priorityName = item.priority.value_or("Normal");
    row.tooltip = item.done ? "" : "Click to edit before it’s added";
    row.opensEditor = !item.done;
    const bool notes = item.origin == MeetingActionItems::Origin::notes;
    row.originBadge = notes ? "Notes" : "AI";
    row.originTooltip = notes ? "From your notes or Ask" : "Suggested by the review";
    return row;
}

TicketRow ticketRow(const Item& item) {
    TicketRow row;
    const bool update = item.kind == ItemKind::update;
    // Done is tested first, so a change that has been applied reads "ADDED", not "UPDATE".
    row.code = item.done ? "ADDED" : update ? "UPDATE" : "NEW";
    row.isNew = !item.done && !update;
    row.meta = item.detail;
    // Unlike in a task row, done overrides the item's own status here.
    row.statusName = item.done ? std::string("Resolved") : item.status.value_or("Open");
    row.priorityName = item.priority.value_or("Normal");
    row.muted = item.done;
    row.opensEditor = item.kind == ItemKind::ticket && !item.done;
    row.offersReview = update && !item.done;
    return row;
}

std::string hitCode(const Hit& hit) { return hit.code.empty() ? std::string("TO-DO") : hit.code; }

MatchedRow matchedRow(const Item& item, const Hit& hit) {
    MatchedRow row;
    row.code = hitCode(hit);
    // An item "Fix login" whose hit has the place "Web" gives: Matches “Fix login” · Web.
    row.meta = "Matches “" + item.title + "”";
    if (hit.place) row.meta += " · " + *hit.place;
    row.statusName = hit.status.value_or("Open");
    const bool todo = hit.kind == Hit::Kind::todo;
    row.toggleLabel = todo ? "Don’t add" : "Link";
    row.toggleTooltip = todo
                            ? "It’s already on your list — don’t add it again"
                            : "Comment on " + hit.code + " that this meeting discussed it, instead of making a new one";
    row.opensInService = hit.webPath().has_value();
    return row;
}

}  // namespace vd::app::workspace::ActionItemsViewRules
