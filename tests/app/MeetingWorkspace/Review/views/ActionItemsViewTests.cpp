// The review's action-item list: the rows, menus and footer it shows per
// state, ticking items and groups through the host's set of unticked ids,
// and which taps and buttons reach which callback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/VXCheckbox.hpp"
#include "app/DesignSystem/VXTaskGroup.hpp"
#include "app/DesignSystem/VXTaskRow.hpp"
#include "app/DesignSystem/VXTicketList.hpp"
#include "app/DesignSystem/VXTicketRow.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsView.hpp"
#include "tests/app/MeetingWorkspace/Assistant/view/ViewReading.hpp"
#include "tests/app/MeetingWorkspace/Review/views/WholeControls.hpp"

namespace vd::app::workspace {
namespace {

namespace AI = MeetingActionItems;
namespace rules = ActionItemsViewRules;
using Dest = AI::Destination;
using Hit = meetings::VellumoxLookup::Hit;
using vd::test::accessibleTexts;
using vd::test::buttonNamed;

// Builds an item from a suggestion, whose id() puts "s:" before the given id: "a" becomes "s:a"
// and gets the title "Do a". Sets of unticked ids, row lookups and recorded callbacks use the
// prefixed form; a bare "a" would match nothing.
AI::Item actionItem(std::string id, AI::Kind kind = AI::Kind::boardItem, bool done = false) {
    AI::Item i;
    i.source = {AI::Source::Kind::suggestion, id};
    i.kind = kind;
    i.title = "Do " + id;
    i.done = done;
    return i;
}

// Stamps the group's destination on each item, so that a group and its items can't disagree
// whatever the caller passed in.
AI::Group group(Dest destination, std::string title, std::vector<AI::Item> items) {
    for (auto& item : items) item.destination = destination;
    return {destination, std::move(title), std::move(items)};
}

Hit hit(Hit::Kind kind, std::string code, std::optional<std::string> project = std::nullopt,
        std::optional<std::string> board = std::nullopt) {
    Hit h;
    h.kind = kind;
    // Has to come before the code is moved from on the next line. "OPS-4" gives the id "h-OPS-4",
    // which is what the open callback reports.
    h.id = "h-" + code;
    h.code = std::move(code);
    h.title = "Existing work";
    h.projectId = std::move(project);
    h.boardId = std::move(board);
    return h;
}

// Records every callback.
struct Host {
    std::vector<std::string> edits, newInstead, boards, opened;
    std::vector<std::int64_t> seeks;
    int adds = 0, dismisses = 0, addItems = 0;
    std::vector<std::set<std::string>> deselections;

    // The callbacks hold a pointer to this Host, so it must stay in place and outlive the view.
    // The tests declare it before the view for that reason.
    ActionItemsView::Callbacks callbacks() {
        // The callbacks are matched by position alone. Several share a signature, such as the edit
        // and new-instead ones or the three without arguments, so swapping two of them would still
        // compile and record into the wrong field.
        return {[this](const AI::Item& i) { edits.push_back(i.id()); },
                [this](std::int64_t ms) { seeks.push_back(ms); },
                [this](const std::string& id) { boards.push_back(id); },
                [this](const AI::Item& i) { newInstead.push_back(i.id()); },
                [this](const Hit& h) { opened.push_back(h.id); },
                [this] { ++adds; },
                [this] { ++dismisses; },
                [this] { ++addItems; },
                [this](const std::set<std::string>& d) { deselections.push_back(d); }};
    }
};

TEST(ActionItemsRulesTest, PendingLeavesOutChangesAndCountsOnlyOpenTickedItems) {
    const std::vector<AI::Group> groups = {
        group(Dest::board("b1"), "Sprint", {actionItem("a"), actionItem("done", AI::Kind::boardItem, true)}),
        group(Dest::of(Dest::Kind::updates), "Changes", {actionItem("u", AI::Kind::update)}),
        group(Dest::of(Dest::Kind::todos), "My to-dos", {actionItem("t", AI::Kind::todo)}),
    };
    // The open items a and t are left: "done" is already filed and u is a change to existing work.
    EXPECT_EQ(rules::pending(groups).size(), 2u);
    // In the last case none of the three unticked ids belongs to a pending item, so the count
    // stays 2. Subtracting the size of the set from the pending count would give 2 - 3, which
    // wraps round in an unsigned type.
    const struct {
        std::set<std::string> deselected;
        std::size_t chosen;
    } cases[] = {{{}, 2}, {{"s:a"}, 1}, {{"s:a", "s:t"}, 0}, {{"s:done", "s:u", "s:gone"}, 2}};
    for (const auto& c : cases) EXPECT_EQ(rules::chosenCount(groups, c.deselected), c.chosen);
}

TEST(ActionItemsRulesTest, FooterPerState) {
    const std::vector<AI::Group> groups = {group(Dest::board("b1"), "Sprint", {actionItem("a"), actionItem("b")})};
    // Dismiss needs something unticked and Add something ticked, and busy turns both off. The
    // button's title depends on filesNow alone: "Add to Vellumox" when true, "Approve" when false.
    const struct {
        const char* name;
        std::set<std::string> deselected;
        bool busy, filesNow;
        const char* line;
        bool dismiss, add;
        const char* addTitle;
    } cases[] = {
        {"nothing unticked", {}, false, true, nullptr, false, true, "Add to Vellumox"},
        {"one unticked", {"s:b"}, false, true, nullptr, true, true, "Add to Vellumox"},
        {"all unticked", {"s:a", "s:b"}, false, false, "Nothing selected", true, false, "Approve"},
        {"busy", {"s:b"}, true, true, nullptr, false, false, "Add to Vellumox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto footer = rules::footer(groups, c.deselected, c.busy, c.filesNow);
        ASSERT_TRUE(footer);
        // A null line in the table means the usual wording, taken from selectionLine itself. That
        // wording is thus not pinned here, only that the footer uses it; "Nothing selected" is
        // compared literally.
        EXPECT_EQ(footer->selectionLine, c.line ? std::string(c.line) : AI::selectionLine(groups, c.deselected));
        EXPECT_EQ(footer->dismissEnabled, c.dismiss);
        EXPECT_EQ(footer->addEnabled, c.add);
        EXPECT_EQ(footer->addTitle, c.addTitle);
        // The deferral note is there exactly when filing has to wait.
        EXPECT_EQ(footer->deferred.has_value(), !c.filesNow);
    }
    // A group whose one item is done has nothing pending, so there is no footer at all rather than
    // one with its buttons off.
    EXPECT_FALSE(rules::footer({group(Dest::board("b1"), "Sprint", {actionItem("x", AI::Kind::boardItem, true)})}, {},
                               false, true));
}

TEST(ActionItemsRulesTest, RowTextsPerItem) {
    auto noted = actionItem("n");
    // Items from the notes get the badge "Notes"; the helper leaves the origin at its default,
    // which reads "AI" on the done row below.
    noted.origin = AI::Origin::notes;
    noted.status = "In Progress";
    const auto taskOpen = rules::taskRow(noted);
    EXPECT_EQ(taskOpen.code, "NEW");
    EXPECT_EQ(taskOpen.statusName, "In Progress");
    EXPECT_EQ(taskOpen.statusLabel, "In Progress");
    EXPECT_EQ(taskOpen.priorityName, "Normal");
    EXPECT_EQ(taskOpen.originBadge, "Notes");
    EXPECT_EQ(taskOpen.tooltip, "Click to edit before it’s added");
    const auto taskDone = rules::taskRow(actionItem("d", AI::Kind::boardItem, true));
    EXPECT_EQ(taskDone.code, "ADDED");
    // A done task's status name and its label differ: the status is "Completed" while the reader
    // sees "Added". For an open task with a status of its own the two are the same.
    EXPECT_EQ(taskDone.statusName, "Completed");
    EXPECT_EQ(taskDone.statusLabel, "Added");
    EXPECT_EQ(taskDone.tooltip, "");
    EXPECT_FALSE(taskDone.opensEditor);
    EXPECT_EQ(taskDone.originBadge, "AI");

    // The item's kind decides what a ticket row offers: an open ticket opens the editor, a change
    // offers Review, and board items and to-dos do neither. A ticket that is done loses the editor
    // and is muted.
    const struct {
        AI::Kind kind;
        bool done;
        const char* code;
        const char* status;
        bool opens, review;
    } tickets[] = {
        {AI::Kind::ticket, false, "NEW", "Open", true, false},
        {AI::Kind::ticket, true, "ADDED", "Resolved", false, false},
        {AI::Kind::update, false, "UPDATE", "Open", false, true},
        {AI::Kind::boardItem, false, "NEW", "Open", false, false},
        {AI::Kind::todo, false, "NEW", "Open", false, false},
    };
    for (const auto& c : tickets) {
        const auto row = rules::ticketRow(actionItem("x", c.kind, c.done));
        EXPECT_EQ(row.code, c.code);
        EXPECT_EQ(row.statusName, c.status);
        EXPECT_EQ(row.opensEditor, c.opens) << c.code;
        EXPECT_EQ(row.offersReview, c.review);
        EXPECT_EQ(row.muted, c.done);
    }

    // The place is added after the matched title, separated by a dot. The hits below have no
    // place, so their line ends at the title.
    auto withPlace = hit(Hit::Kind::ticket, "OPS-4", "p1");
    withPlace.place = "Support";
    const auto linked = rules::matchedRow(actionItem("m"), withPlace);
    EXPECT_EQ(linked.meta, "Matches “Do m” · Support");
    EXPECT_EQ(linked.toggleLabel, "Link");
    EXPECT_EQ(linked.toggleTooltip, "Comment on OPS-4 that this meeting discussed it, instead of making a new one");
    EXPECT_TRUE(linked.opensInService);
    // A to-do has no code to show, so "TO-DO" takes its place, and with nothing to comment on the
    // toggle reads "Don’t add" instead of "Link".
    const auto todo = rules::matchedRow(actionItem("m"), hit(Hit::Kind::todo, ""));
    EXPECT_EQ(todo.code, "TO-DO");
    EXPECT_EQ(todo.meta, "Matches “Do m”");
    EXPECT_EQ(todo.toggleLabel, "Don’t add");
    EXPECT_FALSE(todo.opensInService);
    // A project is enough to open a ticket, as above, but not a board item: this hit names project
    // p1 and no board, so it can't be opened.
    EXPECT_FALSE(rules::matchedRow(actionItem("m"), hit(Hit::Kind::boardItem, "B-1", "p1")).opensInService);
}

// The number is how many boards there are to choose from. A group already on a board needs a
// second one to change to, so 1 gives no menu and 2 does; a group without a board can use the
// first, so 1 is enough.
TEST(ActionItemsRulesTest, BoardMenuOnlyWhereThereIsAChoice) {
    const auto board = group(Dest::board("b1"), "Sprint", {actionItem("a")});
    const auto noBoard = group(Dest::of(Dest::Kind::noBoard), "Needs a board", {actionItem("a")});
    EXPECT_EQ(rules::boardMenuLabel(board, 1), std::nullopt);
    EXPECT_EQ(rules::boardMenuLabel(board, 2), "Change board");
    EXPECT_EQ(rules::boardMenuLabel(noBoard, 0), std::nullopt);
    EXPECT_EQ(rules::boardMenuLabel(noBoard, 1), "Choose board");
}

// Offers two boards, which is what makes "Change board" appear on a group filed to b1, and makes
// b1 the default.
ActionItemsState stateWith(std::vector<AI::Group> groups) {
    ActionItemsState s;
    s.groups = std::move(groups);
    s.boards = {{"b1", "Sprint"}, {"b2", "Backlog"}};
    s.defaultBoardId = "b1";
    s.emptyText = "Nothing to file yet.";
    return s;
}

TEST(ActionItemsViewTest, NoGroupsShowsTheEmptyTextAndNoFooter) {
    Host host;
    ActionItemsView view(host.callbacks());
    auto s = stateWith({});
    // Errors don't depend on there being a list: the message must be shown beside the empty text,
    // with the button for adding an item still working.
    s.errors = {"Board items failed — try again"};
    view.setState(s);
    EXPECT_EQ(view.captionLabel(), nullptr);
    ASSERT_NE(view.emptyLabel(), nullptr);
    EXPECT_EQ(view.emptyLabel()->text(), "Nothing to file yet.");
    EXPECT_EQ(view.footer(), nullptr);
    EXPECT_TRUE(accessibleTexts(&view).contains("Board items failed — try again"));
    view.addItemButton()->click();
    EXPECT_EQ(host.addItems, 1);
}

TEST(ActionItemsViewTest, DoneItemsShowAddedWithoutTicksOrFooter) {
    Host host;
    ActionItemsView view(host.callbacks());
    view.setState(
        stateWith({group(Dest::board("b1"), "Sprint", {actionItem("a", AI::Kind::boardItem, true)}),
                   group(Dest::of(Dest::Kind::tickets), "Tickets", {actionItem("t", AI::Kind::ticket, true)})}));
    auto* task = qobject_cast<VXTaskRow*>(view.row("s:a"));
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->data().code, "ADDED");
    EXPECT_EQ(task->checkbox(), nullptr);
    EXPECT_TRUE(task->toolTip().isEmpty());
    auto* card = qobject_cast<VXTaskGroup*>(view.groupCard("board:b1"));
    ASSERT_NE(card, nullptr);
    // The count is an optional, so this asks for a count that is present and 0; an empty one would
    // fail.
    EXPECT_EQ(card->header()->options().count, 0);
    EXPECT_EQ(card->header()->selectAllBox(), nullptr);
    auto* ticket = qobject_cast<VXTicketRow*>(view.row("s:t"));
    ASSERT_NE(ticket, nullptr);
    EXPECT_EQ(ticket->data().code, "ADDED");
    EXPECT_TRUE(ticket->data().muted);
    EXPECT_TRUE(ticket->findChildren<VXCheckbox*>().isEmpty());
    EXPECT_EQ(view.footer(), nullptr);

    // The click lands in the middle of the row. A done item has no editor to open, so nothing may
    // be reported.
    QTest::mouseClick(task, Qt::LeftButton);
    EXPECT_TRUE(host.edits.empty());
}

TEST(ActionItemsViewTest, OpenChangesOfferReviewAndNoFooter) {
    Host host;
    ActionItemsView view(host.callbacks());
    // Changes are never pending, so a list of nothing else has neither ticks nor a footer; each is
    // handled through its own Review button.
    view.setState(stateWith(
        {group(Dest::of(Dest::Kind::updates), "Changes to existing work", {actionItem("u", AI::Kind::update)})}));
    auto* row = qobject_cast<VXTicketRow*>(view.row("s:u"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->data().code, "UPDATE");
    EXPECT_TRUE(row->findChildren<VXCheckbox*>().isEmpty());
    EXPECT_EQ(view.footer(), nullptr);
    // Review has no callback of its own: it reports through the same one as a tap that edits.
    buttonNamed(row, "Review")->click();
    EXPECT_EQ(host.edits, (std::vector<std::string>{"s:u"}));
}

TEST(ActionItemsViewTest, TickingAnItemAndAGroupWritesTheSet) {
    Host host;
    ActionItemsView view(host.callbacks());
    auto timed = actionItem("a");
    // 65,000 ms is 1 minute 5 seconds, so the row's chip reads "1:05", and clicking it further
    // down reports the milliseconds unchanged.
    timed.atMs = 65'000;
    view.setState(stateWith({group(Dest::board("b1"), "Sprint", {timed, actionItem("b")})}));
    EXPECT_FALSE(view.dismissButton()->isEnabled());  // nothing unticked
    EXPECT_TRUE(view.primaryButton()->isEnabled());

    auto* row = qobject_cast<VXTaskRow*>(view.row("s:a"));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->checkbox(), nullptr);
    EXPECT_TRUE(row->checkbox()->isOn());
    // The callback receives the whole set of unticked ids, not the one id that changed.
    row->checkbox()->click();
    ASSERT_EQ(host.deselections.size(), 1u);
    EXPECT_EQ(host.deselections.back(), (std::set<std::string>{"s:a"}));
    // The host only records and never sets a new state, so the view has to apply the change itself
    // once events run. Rows may be rebuilt by then, which is why they are looked up again instead
    // of using the old pointers.
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.dismissButton()->isEnabled());
    EXPECT_FALSE(qobject_cast<VXTaskRow*>(view.row("s:a"))->checkbox()->isOn());

    auto* card = qobject_cast<VXTaskGroup*>(view.groupCard("board:b1"));
    ASSERT_NE(card->header()->selectAllBox(), nullptr);
    // With b ticked and a not, the group's box is off, so the next click completes the group
    // rather than clearing it.
    EXPECT_FALSE(card->header()->selectAllBox()->isOn());
    card->header()->selectAllBox()->click();  // ticks all
    EXPECT_EQ(host.deselections.back(), (std::set<std::string>{}));
    QCoreApplication::processEvents();
    // Fetched again after the events, for the card may be a new one.
    card = qobject_cast<VXTaskGroup*>(view.groupCard("board:b1"));
    card->header()->selectAllBox()->click();  // unticks all
    // Unticking the group adds each of its ids to the set, so Add goes off while Dismiss stays on.
    EXPECT_EQ(host.deselections.back(), (std::set<std::string>{"s:a", "s:b"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.selectionLabel()->text(), "Nothing selected");
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_TRUE(view.dismissButton()->isEnabled());

    // The row's chip seeks; a tap on the row edits.
    buttonNamed(view.row("s:a"), "1:05")->click();
    EXPECT_EQ(host.seeks, (std::vector<std::int64_t>{65'000}));
    // Aimed at the row's middle near its top edge, to hit the row itself rather than its checkbox
    // or another control.
    QTest::mouseClick(view.row("s:b"), Qt::LeftButton, {}, QPoint(view.row("s:b")->width() / 2, 5));
    EXPECT_EQ(host.edits, (std::vector<std::string>{"s:b"}));
}

TEST(ActionItemsViewTest, FooterButtonsWhileBusyAndBeforeASave) {
    Host host;
    ActionItemsView view(host.callbacks());
    auto s = stateWith({group(Dest::of(Dest::Kind::todos), "My to-dos", {actionItem("t", AI::Kind::todo)})});
    // Filing has to wait for a save: the button reads "Approve" and the footer says when the items
    // will be created, yet the click still goes to the add callback.
    s.filesNow = false;
    view.setState(s);
    EXPECT_EQ(view.primaryButton()->text(), "Approve");
    EXPECT_TRUE(
        accessibleTexts(view.footer()).contains("Board items are created when the meeting is saved to Vellumox."));
    view.primaryButton()->click();
    EXPECT_EQ(host.adds, 1);

    s.busy = true;
    s.filesNow = true;
    // An id that belongs to no item in the list. Whatever it would do to Dismiss otherwise, busy
    // must keep both buttons off.
    s.deselected = {"s:other"};
    view.setState(s);
    EXPECT_EQ(view.primaryButton()->text(), "Add to Vellumox");
    EXPECT_FALSE(view.primaryButton()->isEnabled());
    EXPECT_FALSE(view.dismissButton()->isEnabled());
    auto* todoGroup = qobject_cast<VXTaskGroup*>(view.groupCard("todos"));
    ASSERT_NE(todoGroup, nullptr);
    // Text and noun come from the header's own options, so the group has to supply a count, which
    // is dereferenced here, and a noun that reads right for one item.
    EXPECT_EQ(
        VXTaskGroupHeader::countText(*todoGroup->header()->options().count, todoGroup->header()->options().countNoun),
        "1 to-do");
}

// VIEW showing S, laid out in a column WIDTH wide.
void showAt(ActionItemsView& view, const ActionItemsState& s, int width) {
    // The state comes first so that the size is applied to the finished content. Showing the view
    // and running events then lets the layout settle; positions read before that would be stale.
    view.setState(s);
    view.resize(width, 800);
    view.show();
    QApplication::processEvents();
}

// The footer's buttons stand beside the selection line while it reads on
// one line there, and under it in a narrower column (a wider face or a
// larger font makes the review's column as good as narrow): whole, and the
// list never wider than the column, which would cut the review in its rail.
TEST(ActionItemsViewTest, TheFooterFitsTheColumnWhateverItsWidth) {
    Host host;
    auto s = stateWith({group(Dest::of(Dest::Kind::todos), "My to-dos", {actionItem("t", AI::Kind::todo)})});
    s.filesNow = false;  // with the note under the selection line
    // What the two buttons take side by side, and the room the view leaves
    // around its footer, measured in the face this machine has.
    int buttons = 0, sides = 0;
    {
        ActionItemsView probe(host.callbacks());
        // The probe is wide enough to measure from and is gone before the cases start.
        showAt(probe, s, 900);
        // Size hints are used because they don't depend on the probe's layout. With hints of 100
        // and 140 this gives 250.
        buttons = probe.dismissButton()->sizeHint().width() + 10 + probe.primaryButton()->sizeHint().width();
        // If the footer is 860 wide in the 900 wide probe, this gives 64. With 250 for the
        // buttons, the three columns below are then 614, 326 and 314 wide, and only the first
        // leaves real room for the line beside them.
        sides = probe.width() - probe.footer()->width() + 24;
    }
    const struct {
        const char* what;
        int width;
        bool beside;
    } cases[] = {
        {"a wide column", sides + buttons + 300, true},
        {"a column with no room for the line beside the buttons", sides + buttons + 12, false},
        {"a column just as wide as the buttons", sides + buttons, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ActionItemsView view(host.callbacks());
        showAt(view, s, c.width);
        // Compared with the width asked for, not with the view's own: Qt can hold a shown window
        // at its minimum size, and the two would then agree however wide the list was.
        EXPECT_LE(view.minimumSizeHint().width(), c.width) << "the list is wider than its column";
        EXPECT_EQ(vd::test::cutControls(view.footer()), "");
        const QLabel* line = view.selectionLabel();
        // Allows one and a half lines: with a font height of 16 the limit is 24, so one line
        // passes and two, at 32, don't.
        EXPECT_LE(line->height(), line->fontMetrics().height() * 3 / 2) << "the selection line is broken up";
        const int lineBottom = line->mapTo(view.footer(), QPoint(0, line->height())).y();
        // Both positions are mapped into the footer, as the two widgets need not share a parent.
        // The button is beside the line if its top is above the line's bottom: with the bottom at
        // 20, a top of 4 is beside and one of 30 is under.
        EXPECT_EQ(view.primaryButton()->mapTo(view.footer(), QPoint(0, 0)).y() < lineBottom, c.beside);
    }
}

// The header's caption reads whole wherever the title and caption fit on a
// line: the button goes under them when it cannot stand beside them whole,
// as in the review's rail, rather than cutting the caption short.
TEST(ActionItemsViewTest, TheHeadersCaptionReadsWholeBesideOrAboveTheButton) {
    Host host;
    const auto s = stateWith({group(Dest::of(Dest::Kind::todos), "My to-dos", {actionItem("t", AI::Kind::todo)})});
    int header = 0, button = 0, sides = 0;
    {
        ActionItemsView probe(host.callbacks());
        showAt(probe, s, 1200);
        ASSERT_NE(probe.captionLabel(), nullptr);
        const QLabel* caption = probe.captionLabel();
        // The x at which the caption would end at its preferred width. Its actual width could
        // include stretch and would make the columns below too wide.
        header = caption->mapTo(&probe, QPoint(caption->sizeHint().width(), 0)).x();
        button = probe.addItemButton()->sizeHint().width();
        sides = 16;
    }
    // With the caption ending at 300 and a button 120 wide, the columns are 544, 424 and 316. The
    // second lacks 20 of the 444 that the row takes, so the button has to drop although the
    // caption alone would fit easily.
    const struct {
        const char* what;
        int width;
        bool beside;
    } cases[] = {
        {"a wide column", header + 8 + button + sides + 100, true},
        {"a column just short of the row", header + 8 + button + sides - 20, false},
        {"a column as wide as the title and caption", header + sides, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ActionItemsView view(host.callbacks());
        showAt(view, s, c.width);
        const QLabel* caption = view.captionLabel();
        // The caption must keep its preferred width in each case, the narrowest included, where
        // only the title and caption fit.
        EXPECT_GE(caption->width(), caption->sizeHint().width()) << "the caption is cut short";
        EXPECT_EQ(vd::test::cutControls(&view), "");
        const int captionBottom = caption->mapTo(&view, QPoint(0, caption->height())).y();
        // The button counts as beside the caption if it starts above the caption's bottom edge,
        // measured in the view because their parents may differ.
        EXPECT_EQ(view.addItemButton()->mapTo(&view, QPoint(0, 0)).y() < captionBottom, c.beside);
    }
}

TEST(ActionItemsViewTest, BoardMenuListsBoardsAndReportsTheChoice) {
    Host host;
    ActionItemsView view(host.callbacks());
    view.setState(stateWith({group(Dest::board("b1"), "Sprint", {actionItem("a")}),
                             group(Dest::of(Dest::Kind::noBoard), "Needs a board", {actionItem("n")})}));
    auto* change = qobject_cast<QPushButton*>(buttonNamed(view.groupCard("board:b1"), "Change board"));
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->toolTip(), "Where new board items from this meeting go");
    ASSERT_NE(buttonNamed(view.groupCard("noBoard"), "Choose board"), nullptr);
    const auto actions = change->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Sprint");
    // b1 is both this group's board and the default one in stateWith, so the mark shown here would
    // fit either.
    EXPECT_TRUE(actions[0]->isChecked());
    EXPECT_FALSE(actions[1]->isChecked());
    // Triggers the action directly, without opening the menu as a popup. The board is reported by
    // id, "b2", not by its title.
    actions[1]->trigger();
    EXPECT_EQ(host.boards, (std::vector<std::string>{"b2"}));
}

TEST(ActionItemsViewTest, MatchedRowsLinkOrFileAnew) {
    Host host;
    ActionItemsView view(host.callbacks());
    // One item matches a ticket in a project, the other a to-do with neither code nor project, so
    // the two rows differ in their code, toggle and buttons.
    auto ticketMatch = actionItem("m");
    ticketMatch.match = hit(Hit::Kind::ticket, "OPS-4", "p1");
    auto todoMatch = actionItem("d", AI::Kind::todo);
    todoMatch.match = hit(Hit::Kind::todo, "");
    view.setState(stateWith({group(Dest::of(Dest::Kind::tracked), "Already in Vellumox", {ticketMatch, todoMatch})}));

    auto* linked = qobject_cast<VXTicketRow*>(view.row("s:m"));
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->data().code, "OPS-4");
    // Only the last row of the list is marked as last: m is followed by d.
    EXPECT_FALSE(linked->data().isLast);
    auto* toggle = linked->findChild<QCheckBox*>();
    // Matched rows carry a plain QCheckBox with a text, unlike the VXCheckbox of the other rows,
    // and it starts ticked, so linking is the default.
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "Link");
    EXPECT_TRUE(toggle->isChecked());
    buttonNamed(linked, "Open in Vellumox")->click();
    EXPECT_EQ(host.opened, (std::vector<std::string>{"h-OPS-4"}));
    // Reports the item's id, since it is the item that gets filed anew; opening, above, reports
    // the id of the matched work instead.
    buttonNamed(linked, "New instead")->click();
    EXPECT_EQ(host.newInstead, (std::vector<std::string>{"s:m"}));

    auto* todo = qobject_cast<VXTicketRow*>(view.row("s:d"));
    ASSERT_NE(todo, nullptr);
    EXPECT_EQ(todo->data().code, "TO-DO");
    EXPECT_TRUE(todo->data().isLast);
    EXPECT_EQ(todo->findChild<QCheckBox*>()->text(), "Don’t add");
    // The to-do's hit has no project, so there is nothing to open and the button is left out
    // rather than turned off.
    EXPECT_EQ(buttonNamed(todo, "Open in Vellumox"), nullptr);

    // Unticking "Link" goes into the same set of unticked ids as any other item.
    toggle->click();
    EXPECT_EQ(host.deselections.back(), (std::set<std::string>{"s:m"}));
    QTest::mouseClick(view.row("s:m"), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_TRUE(host.edits.empty());  // a matched row has no tap of its own
}

TEST(ActionItemsViewTest, OnlyTicketKindRowsOfATicketListOpenTheEditor) {
    Host host;
    ActionItemsView view(host.callbacks());
    // A board item is put in a ticket list on purpose: the list is the same for both rows, so only
    // the item's kind can make the difference.
    view.setState(stateWith({group(Dest::of(Dest::Kind::tickets), "Tickets",
                                   {actionItem("t", AI::Kind::ticket), actionItem("b", AI::Kind::boardItem)})}));
    for (const auto* id : {"s:t", "s:b"}) {
        auto* row = view.row(id);
        // Off to the left and near the top, so that the click falls on the row and not on one of
        // its controls.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 3, 6));
    }
    EXPECT_EQ(host.edits, (std::vector<std::string>{"s:t"}));
    auto* box = view.row("s:t")->findChild<VXCheckbox*>();
    ASSERT_NE(box, nullptr);
    // The accessible name is "Add " followed by the title, which the helper made "Do t". It tells
    // the boxes apart for a screen reader, as the box shows no text of its own.
    EXPECT_EQ(box->accessibleName(), "Add Do t");
}

}  // namespace
}  // namespace vd::app::workspace
