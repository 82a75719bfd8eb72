#pragma once

// What the review's action-item list shows for its groups and the user's
// unticked items: which items count, which can be ticked, the select-all
// state of a group, the board menu, the footer and the texts of each row.
// The selection is the host's set of unticked item ids; every other item is
// ticked. Pure.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/MeetingWorkspace/ReviewRules/ReviewRulesInterfaces.hpp"

namespace vd::app::workspace::ActionItemsViewRules {

using MeetingActionItems::Group;
using MeetingActionItems::Item;
using Hit = meetings::VellumoxLookup::Hit;

// The open items of every group but the changes to existing work, in order.
std::vector<Item> pending(const std::vector<Group>& groups);
// How many of those are ticked.
std::size_t chosenCount(const std::vector<Group>& groups, const std::set<std::string>& deselected);

// Board, no-board and to-do groups are task groups; the others ticket lists.
bool isTaskGroup(const Group& group);

// Done items and changes to existing work have no tick.
bool isTickable(const Item& item);
bool isTicked(const Item& item, const std::set<std::string>& deselected);
void setTicked(std::set<std::string>& deselected, const Item& item, bool ticked);

// A group's select-all state; none when it has no open item.
std::optional<bool> selectAll(const Group& group, const std::set<std::string>& deselected);
void setSelectAll(std::set<std::string>& deselected, const Group& group, bool selected);

// "Change board" for a board group when there are two boards or more,
// "Choose board" for the no-board group when there is one or more.
std::optional<std::string> boardMenuLabel(const Group& group, std::size_t boardCount);

struct Footer {
    std::string selectionLine;  // "Nothing selected" when nothing is ticked
    bool dismissEnabled = false;
    bool addEnabled = false;
    std::string addTitle;                 // "Add to Vellumox" or "Approve"
    std::optional<std::string> deferred;  // the note when board items wait for a save
};
// None when nothing is pending (no footer).
std::optional<Footer> footer(const std::vector<Group>& groups, const std::set<std::string>& deselected, bool busy,
                             bool filesNow);

// A task row: texts and names the row's vocabulary parses.
struct TaskRow {
    std::string code;  // "ADDED" / "NEW"
    bool isNew = false;
    std::string statusName;
    std::optional<std::string> statusLabel;
    std::string priorityName;
    std::string tooltip;
    bool opensEditor = false;
    std::string originBadge;  // "Notes" / "AI"
    std::string originTooltip;
};
TaskRow taskRow(const Item& item);

// A ticket-list row without a match.
struct TicketRow {
    std::string code;  // "ADDED" / "UPDATE" / "NEW"
    bool isNew = false;
    std::optional<std::string> meta;
    std::string statusName;
    std::string priorityName;
    bool muted = false;
    bool opensEditor = false;   // a tap on the row edits the item
    bool offersReview = false;  // the "Review" button of an open change
};
TicketRow ticketRow(const Item& item);

// A ticket-list row of an item that matches existing work.
struct MatchedRow {
    std::string code;  // the hit's code, "TO-DO" when it has none
    std::string meta;  // "Matches “<item>”", then " · <place>"
    std::string statusName;
    std::string toggleLabel;  // "Link" / "Don’t add"
    std::string toggleTooltip;
    bool opensInService = false;  // the hit has a web path
};
MatchedRow matchedRow(const Item& item, const Hit& hit);

// The code a hit shows: its own, "TO-DO" when empty.
std::string hitCode(const Hit& hit);

}  // namespace vd::app::workspace::ActionItemsViewRules
