// The review's action items: what each source yields, where it is filed,
// the groups and their order, and the count and selection lines.
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/ReviewRules/MeetingActionItems.hpp"

namespace {

using namespace vd::app;
using namespace vd::app::workspace;
namespace AI = vd::app::workspace::MeetingActionItems;
using vd::app::meetings::ProjectReference;
using vd::app::meetings::Suggestion;
using vd::app::meetings::SuggestionPayload;
using Hit = vd::app::meetings::VellumoxLookup::Hit;
using Dest = AI::Destination;

// Checks the path from raw review data to the lines on screen: AI::items turns suggestions,
// drafts, markers and to-dos into items, AI::groups files those by destination, and countLine and
// selectionLine word the result. Each stage is fed input built by hand, so a failure points at one
// stage. The item id links the stages: a prefix for the source ("s:", "m:" or "t:") and then the
// source's own id. Matches, declined items and items left out of the selection are all looked up
// by that full id.
ProjectReference reference() {
    ProjectReference r;
    r.members = {{"u1", "Ana", std::nullopt}};
    r.contacts = {{"c1", "Carl", std::nullopt, std::nullopt}};
    r.ticketStatuses = {{"st1", "In progress", std::nullopt, false}};
    r.ticketPriorities = {{"p1", "High", std::nullopt, false}};
    r.ticketCategories = {{"cat1", "Hardware", std::nullopt, false}};
    return r;
}

// The default status gives an item that is shown and not yet done.
Suggestion suggestion(std::string id, std::string kind, std::string status = "pending") {
    Suggestion s;
    s.id = std::move(id);
    s.kind = std::move(kind);
    s.status = std::move(status);
    return s;
}

// For tests in which one suggestion is to give exactly one item. The count is expected, not
// asserted, because ASSERT returns without a value and cannot be used in a function that returns
// one; the empty case then gives a default item instead of calling front() on an empty vector.
AI::Item only(const std::vector<Suggestion>& suggestions, const std::map<std::string, WorkItemDraft>& drafts = {},
              std::optional<std::string> defaultBoard = std::nullopt) {
    const auto items = AI::items(suggestions, drafts, {}, {}, defaultBoard, reference(), 0);
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? AI::Item{} : items.front();
}

TEST(ActionItemsTest, SuggestionsByKindStatusAndDraft) {
    // Status decides whether a suggestion shows and whether it is done.
    EXPECT_TRUE(AI::items({suggestion("a", "task", "dismissed")}, {}, {}, {}, {}, reference(), 0).empty());
    EXPECT_FALSE(only({suggestion("a", "task")}).done);
    EXPECT_TRUE(only({suggestion("a", "task", "accepted")}).done);

    // A task: the draft's board, else the default, else none; the draft's
    // title trimmed; the assignee by member, else the display's name.
    Suggestion task = suggestion("t", "task");
    task.payload.title = "From payload";
    // The reference knows only the member u1, so this id finds no name and the display's "Shown
    // Name" is used.
    task.payload.assigneeUserId = "nobody";
    task.payload.description = "payload details";
    task.payload.display = SuggestionPayload::Display{"Todo", std::nullopt, "Shown Name", "Low", std::nullopt};
    AI::Item item = only({task});
    EXPECT_EQ(item.id(), "s:t");
    EXPECT_EQ(item.kind, AI::Kind::boardItem);
    EXPECT_EQ(item.destination, Dest::of(Dest::Kind::noBoard));
    EXPECT_EQ(item.title, "From payload");
    EXPECT_EQ(item.status, "Todo");
    EXPECT_EQ(item.priority, "Low");
    EXPECT_EQ(item.assigneeName, "Shown Name");
    EXPECT_EQ(item.detail, "payload details");
    // With neither a draft nor a board of its own, the task goes to the default board; the call
    // above without a default gave noBoard.
    EXPECT_EQ(only({task}, {}, "b-default").destination, Dest::board("b-default"));

    WorkItemDraft draft;
    // A draft is found by the suggestion's id, which is also its key in the map passed to items.
    draft.sourceId = "t";
    draft.title = "  Edited title\n";
    draft.assigneeUserId = "u1";
    draft.details = "";
    item = only({task}, {{"t", draft}}, "b-default");
    EXPECT_EQ(item.title, "Edited title");
    // A draft that names no board does not clear the default.
    EXPECT_EQ(item.destination, Dest::board("b-default"));
    EXPECT_EQ(item.assigneeName, "Ana");
    EXPECT_EQ(item.detail, "");  // the draft's details, even empty
    draft.boardId = "b-own";
    // With both present, the draft's own board b-own wins over b-default.
    EXPECT_EQ(only({task}, {{"t", draft}}, "b-default").destination, Dest::board("b-own"));

    // A ticket: names through the reference; an unknown status is "Open",
    // an unknown assignee none.
    Suggestion ticket = suggestion("k", "ticket");
    ticket.payload.ticketTitle = "Printer";
    ticket.payload.statusId = "unknown";
    ticket.payload.categoryId = "cat1";
    ticket.payload.priorityId = "p1";
    ticket.payload.assigneeUserId = "nobody";
    // The same unknown user and the same display name as for the task, but a ticket does not fall
    // back to the display: its assignee must be found in the reference.
    ticket.payload.display =
        SuggestionPayload::Display{std::nullopt, std::nullopt, "Shown Name", std::nullopt, std::nullopt};
    item = only({ticket});
    EXPECT_EQ(item.kind, AI::Kind::ticket);
    EXPECT_EQ(item.destination, Dest::of(Dest::Kind::tickets));
    EXPECT_EQ(item.title, "Printer");
    EXPECT_EQ(item.status, "Open");
    EXPECT_EQ(item.priority, "High");
    // A ticket's detail is its category's name: cat1 is found in the reference as "Hardware".
    EXPECT_EQ(item.detail, "Hardware");
    EXPECT_EQ(item.assigneeName, std::nullopt);

    // Any other kind changes existing work: ticket title first, drafts ignored.
    Suggestion update = suggestion("u", "update");
    // All three titles are set and differ, so the result shows which one was picked: "a" can only
    // come from ticketTitle.
    update.payload.title = "c";
    update.payload.taskTitle = "b";
    update.payload.ticketTitle = "a";
    update.payload.display = SuggestionPayload::Display{"Done", std::nullopt, "Ana", std::nullopt, std::nullopt};
    WorkItemDraft ignored;
    ignored.title = "ignored";
    item = only({update}, {{"u", ignored}});
    EXPECT_EQ(item.kind, AI::Kind::update);
    EXPECT_EQ(item.title, "a");
    // Built from the display's status and owner, one part for each, joined by a middle dot.
    EXPECT_EQ(item.detail, "status \u2192 Done \u00b7 owner \u2192 Ana");
    // A kind that is not known still gives an item, and with no title in the payload it gets this
    // placeholder.
    EXPECT_EQ(only({suggestion("x", "whatever")}).title, "Untitled");
}

TEST(ActionItemsTest, MarkersAndTodos) {
    // Makes a task marker; a test that needs another kind changes it afterwards. The spaces around
    // the text are there to show that a marker's text, unlike a draft's title, is not trimmed.
    const auto marker = [](std::string id, bool approved, std::optional<std::int64_t> at) {
        MeetingMarker m;
        m.id = std::move(id);
        m.kind = MeetingMarker::Kind::task;
        m.text = " as written ";
        m.approved = approved;
        m.atMs = at;
        return m;
    };
    MeetingMarker decision = marker("d", false, std::nullopt);
    decision.kind = MeetingMarker::Kind::decision;
    MeetingMarker withContact = marker("c", false, 12000);
    withContact.fields = MarkerTaskFields{};
    // The user id is not in the reference, so the name comes from the contact: c1 is "Carl".
    withContact.fields->assigneeUserId = "nobody";
    withContact.fields->assigneeContactId = "c1";
    const std::vector<LocalTodo> todos = {{"todo-0", "Call Ana", LocalTodo::State::pending},
                                          {"todo-1", "Gone", LocalTodo::State::dismissed},
                                          {"todo-2", "Added", LocalTodo::State::added}};
    // The last argument is subtracted from the marker times, here 8000 ms.
    const auto items =
        AI::items({}, {}, {marker("a", true, 5000), marker("u", false, std::nullopt), decision, withContact}, todos,
                  "b-default", reference(), 8000);
    // Four markers and three to-dos make seven inputs. The decision marker and the dismissed to-do
    // give no item, which leaves five: markers first, then to-dos, each in input order.
    ASSERT_EQ(items.size(), 5u);
    // An approved marker without a board never takes the default board.
    EXPECT_EQ(items[0].destination, Dest::of(Dest::Kind::noBoard));
    EXPECT_TRUE(items[0].done);
    EXPECT_EQ(items[0].atMs, 0);  // 5,000 − 8,000 raised to 0
    EXPECT_EQ(items[0].title, " as written ");
    EXPECT_EQ(items[0].origin, AI::Origin::notes);
    EXPECT_EQ(items[1].destination, Dest::board("b-default"));
    // A marker without a time stays without one; the subtraction does not turn it into 0.
    EXPECT_EQ(items[1].atMs, std::nullopt);
    EXPECT_EQ(items[2].id(), "m:c");
    // 12,000 − 8,000.
    EXPECT_EQ(items[2].atMs, 4000);
    EXPECT_EQ(items[2].assigneeName, "Carl");
    EXPECT_EQ(items[3].id(), "t:todo-0");
    EXPECT_EQ(items[3].destination, Dest::of(Dest::Kind::todos));
    EXPECT_FALSE(items[3].done);
    // The to-do in state added stays in the list and counts as done, while the dismissed one is
    // dropped.
    EXPECT_TRUE(items[4].done);
}

// The source is a suggestion, so an item made with "matched" has the id "s:matched", which is the
// form the maps and sets below must use.
AI::Item item(std::string id, Dest destination, AI::Kind kind = AI::Kind::boardItem, bool done = false) {
    AI::Item i;
    i.source = {AI::Source::Kind::suggestion, std::move(id)};
    i.kind = kind;
    i.destination = std::move(destination);
    i.done = done;
    return i;
}

Hit hit(Hit::Kind kind) {
    Hit h;
    h.kind = kind;
    h.id = "h";
    return h;
}

TEST(ActionItemsTest, GroupsInRankOrderWithMatchesTracked) {
    // The input is out of group order on purpose, so the expected order must come from groups.
    // Only b1 has a name in the map passed in, which is why b2 is titled "Board".
    const std::vector<AI::Item> items = {
        item("todo", Dest::of(Dest::Kind::todos), AI::Kind::todo),
        item("nb", Dest::of(Dest::Kind::noBoard)),
        item("b2", Dest::board("b2")),
        item("tk", Dest::of(Dest::Kind::tickets), AI::Kind::ticket),
        item("b1", Dest::board("b1")),
        item("upd", Dest::of(Dest::Kind::updates), AI::Kind::update),
        item("matched", Dest::board("b1")),
        item("declined", Dest::board("b1")),
        item("doneMatch", Dest::board("b1"), AI::Kind::boardItem, true),
    };
    // Four items have a match but only one moves to the tracked group. "s:declined" is in the
    // declined set, "s:doneMatch" is already done and "s:upd" is a change to existing work, so
    // these three stay where they were filed.
    const std::map<std::string, Hit> matches = {{"s:matched", hit(Hit::Kind::ticket)},
                                                {"s:declined", hit(Hit::Kind::ticket)},
                                                {"s:doneMatch", hit(Hit::Kind::ticket)},
                                                {"s:upd", hit(Hit::Kind::ticket)}};
    const auto groups = AI::groups(items, {{"b1", "Sprint"}}, matches, {"s:declined"});
    std::vector<std::pair<std::string, std::string>> shape;
    for (const auto& g : groups) shape.emplace_back(g.id(), g.title);
    const std::vector<std::pair<std::string, std::string>> expected = {{"board:b2", "Board"},
                                                                       {"board:b1", "Sprint"},
                                                                       {"noBoard", "Needs a board"},
                                                                       {"tickets", "Tickets"},
                                                                       {"updates", "Changes to existing work"},
                                                                       {"tracked", "Already in Vellumox"},
                                                                       {"todos", "My to-dos"}};
    EXPECT_EQ(shape, expected);
    ASSERT_EQ(groups[5].items.size(), 1u);
    EXPECT_EQ(groups[5].items[0].id(), "s:matched");
    // The moved item carries its match along; selectionLine needs the match's kind later.
    EXPECT_TRUE(groups[5].items[0].match);
    EXPECT_EQ(groups[1].items.size(), 3u);  // b1, declined, doneMatch

    // Without a to-do group the tracked group comes last.
    const auto noTodos = AI::groups({item("m", Dest::board("b1")), item("t", Dest::of(Dest::Kind::tickets))}, {},
                                    {{"s:m", hit(Hit::Kind::boardItem)}}, {});
    ASSERT_EQ(noTodos.size(), 2u);
    EXPECT_EQ(noTodos.back().id(), "tracked");
}

TEST(ActionItemsTest, CountAndSelectionLines) {
    struct Count {
        Dest destination;
        int pending;
        int done;
        std::string line;
    };
    // The word for pending items depends on the destination: new, change or match, with its
    // plural. A part whose count is zero is left out, so 0 pending and 4 done gives "4 added", and
    // two zeros give an empty line.
    const std::vector<Count> counts = {
        {Dest::board("b"), 3, 2, "3 new \u00b7 2 added"},
        {Dest::of(Dest::Kind::updates), 1, 0, "1 change"},
        {Dest::of(Dest::Kind::updates), 2, 0, "2 changes"},
        {Dest::of(Dest::Kind::tracked), 2, 1, "2 matches \u00b7 1 added"},
        {Dest::of(Dest::Kind::tracked), 1, 0, "1 match"},
        {Dest::of(Dest::Kind::todos), 0, 4, "4 added"},
        {Dest::of(Dest::Kind::tickets), 0, 0, ""},
    };
    for (const auto& c : counts) {
        AI::Group group{c.destination, "", {}};
        for (int i = 0; i < c.pending; ++i) group.items.push_back(item("p" + std::to_string(i), c.destination));
        for (int i = 0; i < c.done; ++i)
            group.items.push_back(item("d" + std::to_string(i), c.destination, AI::Kind::boardItem, true));
        EXPECT_EQ(AI::countLine(group), c.line) << c.line;
    }

    // Makes an item as it stands in the tracked group, where the kind of the match decides how it
    // is counted.
    const auto matched = [](std::string id, Hit::Kind kind) {
        AI::Item i = item(std::move(id), Dest::of(Dest::Kind::tracked));
        i.match = hit(kind);
        return i;
    };
    const std::vector<AI::Group> groups = {
        {Dest::board("b"),
         "",
         {item("new1", Dest::board("b")), item("new2", Dest::board("b")),
          item("old", Dest::board("b"), AI::Kind::boardItem, true)}},
        {Dest::of(Dest::Kind::updates), "", {item("upd", Dest::of(Dest::Kind::updates), AI::Kind::update)}},
        {Dest::of(Dest::Kind::tracked),
         "",
         {matched("l1", Hit::Kind::ticket), matched("l2", Hit::Kind::boardItem), matched("td", Hit::Kind::todo)}},
    };
    // new1 and new2 are the 2 new; the done item and the change to existing work are not counted.
    // The matches with a ticket and a board item are the 2 links, and the match with a to-do is
    // already on the list.
    EXPECT_EQ(AI::selectionLine(groups, {}), "2 new \u00b7 2 links \u00b7 1 already on your list");
    // The set names the items left out, not those chosen: without new1 and l2, what remains is
    // new2, l1 and td.
    EXPECT_EQ(AI::selectionLine(groups, {"s:new1", "s:l2"}), "1 new \u00b7 1 link \u00b7 1 already on your list");
    // The change to existing work is not in the set, yet the line is empty, so changes alone give
    // no text.
    EXPECT_EQ(AI::selectionLine(groups, {"s:new1", "s:new2", "s:l1", "s:l2", "s:td"}), "");
}

}  // namespace
