// The work-item edit card: when Create is allowed, what it shows for a
// ticket and a task, its menus writing the draft, and its dialog's keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Assistant/view/AIBlockNotice.hpp"
#include "app/MeetingWorkspace/Assistant/view/WorkItemEditCard.hpp"
#include "tests/app/MeetingWorkspace/Assistant/view/ViewReading.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::workspace {
namespace {

using Kind = WorkItemDraft::Kind;
using vd::test::accessibleTexts;
using vd::test::buttonNamed;

// Sets just the id, kind and title and leaves the rest at its defaults, so each test adds only the
// fields it is about.
WorkItemDraft draft(Kind kind, std::string title) {
    WorkItemDraft d;
    d.sourceId = "s1";
    d.kind = kind;
    d.title = std::move(title);
    return d;
}

// Triggers the entry's action directly, without opening the menu. The text must match exactly, and
// the first match wins. A failed ASSERT leaves only this helper, not the calling test, so the test
// goes on and its own checks may fail too.
void choose(QWidget* root, const QString& menuName, const QString& entry) {
    auto* menu = qobject_cast<QToolButton*>(buttonNamed(root, menuName));
    ASSERT_NE(menu, nullptr) << menuName.toStdString();
    for (auto* action : menu->menu()->actions()) {
        if (action->text() == entry) {
            action->trigger();
            // The card may answer a choice with queued work. Two rounds let that work run, along
            // with what it posts in turn, before the caller reads the draft or looks for new
            // controls.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            return;
        }
    }
    // Reached only when no entry matched, since a match returns from inside the loop.
    ADD_FAILURE() << "no entry " << entry.toStdString() << " in " << menuName.toStdString();
}

// Each refused draft has an allowed partner that differs in one respect: a task with and without a
// board, a ticket with a real and a blank title, a requester with and without an e-mail.
TEST(WorkItemEditCardRules, CreateIsAllowedForValidDraftsAndTasksOnABoard) {
    auto taskOnBoard = draft(Kind::task, "Plan");
    taskOnBoard.boardId = "b1";
    // A requester name without an e-mail is incomplete, so this draft is refused; the copy below
    // adds the address and passes.
    auto namedOnly = draft(Kind::ticket, "Fix");
    namedOnly.requesterName = "Ada";
    auto withEmail = namedOnly;
    withEmail.requesterEmail = "ada@example.com";
    const struct {
        WorkItemDraft draft;
        bool allowed;
    } cases[] = {
        {draft(Kind::task, "Plan"), false},  // no board
        {taskOnBoard, true},
        {draft(Kind::ticket, "Fix"), true},  // a ticket needs no board
        {draft(Kind::ticket, " \n "), false},
        {namedOnly, false},
        {withEmail, true},
    };
    for (const auto& c : cases) EXPECT_EQ(WorkItemEditCard::canCreate(c.draft), c.allowed) << c.draft.title;

    EXPECT_EQ(WorkItemEditCard::createCaption(draft(Kind::task, "x"), std::nullopt), "Create board item");
    EXPECT_EQ(WorkItemEditCard::createCaption(draft(Kind::ticket, "x"), std::nullopt), "Create ticket");
    // A caption handed in wins over the one derived from the draft's kind.
    EXPECT_EQ(WorkItemEditCard::createCaption(draft(Kind::ticket, "x"), "Save for later"), "Save for later");

    auto spaceEmail = draft(Kind::ticket, "x");
    spaceEmail.requesterEmail = " ";  // the hint reads it untrimmed
    EXPECT_EQ(WorkItemEditCard::requesterLine(draft(Kind::ticket, "x")), "Leave blank to open it on your behalf.");
    EXPECT_EQ(WorkItemEditCard::requesterLine(spaceEmail), "They'll get the ticket-created email.");
    // An incomplete requester shows its problem in place of the hint. The dereference relies on
    // this draft having a problem, which a name without an e-mail gives it.
    EXPECT_EQ(WorkItemEditCard::requesterLine(namedOnly), QString::fromStdString(*namedOnly.requesterProblem()));
}

TEST(WorkItemEditCardView, ATicketShowsItsFieldsAndTheMenusWriteTheDraft) {
    meetings::ProjectReference reference;
    reference.members = {{"u1", "Ada Lovelace", std::nullopt}};
    reference.contacts = {{"c1", "Grace Hopper"}};
    reference.ticketStatuses = {{"st1", "Open", "#FF0000", false}};
    reference.tags = {{"t1", "alpha"}, {"t2", "beta"}, {"t3", "gamma"}};
    auto ticket = draft(Kind::ticket, "Printer");
    // Starts with a contact as assignee, so that choosing a member later can show the contact
    // being cleared.
    ticket.assigneeContactId = "c1";
    // Both callbacks are left empty, because this test never presses Create or Cancel. The error
    // text is given together with a filled reference, so the message and the fields must appear
    // side by side.
    WorkItemEditCard card({ticket, reference, false, "Couldn't load people.", std::nullopt, "Sub", {}, {}});
    card.show();
    auto texts = accessibleTexts(&card);
    for (const char* caption : {"ASSIGN TO", "STATUS", "PRIORITY", "CATEGORY", "REQUESTER", "TAGS"})
        EXPECT_TRUE(texts.contains(caption)) << caption;
    EXPECT_FALSE(texts.contains("QUEUE"));
    // The board menu belongs to a task; the next test uses it under this caption.
    EXPECT_FALSE(texts.contains("BOARD IN CONTENT"));
    EXPECT_TRUE(texts.contains("New ticket"));
    EXPECT_TRUE(texts.contains("Couldn't load people."));
    EXPECT_FALSE(texts.contains("Grace Hopper  CONTACT")) << "a pull-down is named by its choice";
    EXPECT_TRUE(texts.contains("Leave blank to open it on your behalf."));

    // Each pull-down is named by its caption, its choice read as its value,
    // and its action opens its menu.
    for (const auto& [name, value] : {std::pair{"Assign to", "Grace Hopper  CONTACT"},
                                      std::pair{"Status", "Project default"}, std::pair{"Priority", "Project default"},
                                      std::pair{"Category", "Project default"}}) {
        SCOPED_TRACE(name);
        // The lookup needs both the name and the menu-button role, so a plain label with the same
        // words cannot stand in for the pull-down.
        QAccessibleInterface* face = vd::test::findControl(&card, QString::fromUtf8(name), QAccessible::ButtonMenu);
        ASSERT_NE(face, nullptr) << vd::test::describeControls(vd::test::accessibleControls(&card)).toStdString();
        EXPECT_EQ(face->text(QAccessible::Value), QString::fromUtf8(value));
        auto* button = qobject_cast<QToolButton*>(face->object());
        ASSERT_NE(button, nullptr);
        bool opened = false;
        // Must be set before the menu is opened: showing a tool button's menu can block until the
        // menu closes, and then only this timer, running inside the menu's own loop, can note that
        // it is visible and close it.
        QTimer::singleShot(50, button, [&] {
            opened = button->menu()->isVisible();
            button->menu()->close();
        });
        ASSERT_TRUE(vd::test::performOffered(face, QAccessibleActionInterface::showMenuAction()));
        // Covers the other case, where the action returns before the menu is up: events are then
        // handled for up to two seconds until the timer has fired.
        ASSERT_TRUE(QTest::qWaitFor([&] { return opened; }, 2000)) << "the menu did not open";
    }

    // A member replaces the contact; a status and two tags are picked.
    choose(&card, "Assign to", "Ada Lovelace");
    EXPECT_EQ(card.draft().assigneeUserId, "u1");
    // The two assignee fields exclude each other; leaving c1 in place would give the draft two
    // assignees.
    EXPECT_EQ(card.draft().assigneeContactId, std::nullopt);
    choose(&card, "Status", "Open");
    EXPECT_EQ(card.draft().statusId, "st1");
    choose(&card, "Add a tag", "gamma");
    choose(&card, "Add a tag", "alpha");
    // Ids stand in the order of picking, not that of the reference: gamma then alpha gives t3, t1.
    EXPECT_EQ(card.draft().tagIds, (std::vector<std::string>{"t3", "t1"}));
    ASSERT_NE(buttonNamed(&card, "Remove alpha"), nullptr);
    buttonNamed(&card, "Remove alpha")->click();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Removing alpha takes out t1 alone and leaves the other pick untouched.
    EXPECT_EQ(card.draft().tagIds, std::vector<std::string>{"t3"});
    EXPECT_EQ(card.scrollArea()->maximumHeight(), 380);
    EXPECT_EQ(card.width(), 460);
}

TEST(WorkItemEditCardView, ATaskChoosesABoardThenItsOwnFields) {
    meetings::ProjectReference reference;
    reference.boards = {{"b1", "Roadmap"}, {"b2", "Ops"}};
    meetings::BoardDetail detail;
    detail.id = "b1";
    detail.groups = {{"g1", "Now", std::nullopt}, {"g2", "Later", false}, {"g3", "Old", true}};
    // The status field is called Stage, so the check for STAGE below proves that the caption comes
    // from the board's own field name. The board has no priority field, so PRIORITY must stay
    // away.
    detail.fields = {{"f1", "Stage", "status", std::vector<meetings::BoardDetail::Option>{{"o1", "Doing", true}}},
                     {"f2", "Owner", "assignee", std::nullopt},
                     {"f3", "Due", "due_date", std::nullopt}};
    reference.boardDetails["b1"] = detail;
    auto task = draft(Kind::task, "Ship it");
    // Neither this status nor the group g9 below exists on board b1. They stand for values left
    // from elsewhere, which choosing a board has to drop.
    task.statusName = "Old status";
    task.groupId = "g9";
    bool created = false;
    WorkItemEditCard card(
        {task, reference, false, std::nullopt, std::nullopt, "Sub", [&](const WorkItemDraft&) { created = true; }, {}});
    card.show();
    auto texts = accessibleTexts(&card);
    EXPECT_TRUE(texts.contains("New board item"));
    EXPECT_TRUE(texts.contains("Choose a board to set its group, owner, due date, status and priority."));
    // A task without a board fails the rule in canCreate, so the button starts disabled and comes
    // alive once Roadmap is chosen.
    EXPECT_FALSE(card.createButton()->isEnabled());

    choose(&card, "Board in Content", "Roadmap");
    EXPECT_EQ(card.draft().boardId, "b1");
    // Empty rather than the board's first group: the stale g9 is cleared and nothing is picked in
    // its place.
    EXPECT_EQ(card.draft().groupId, std::nullopt);
    EXPECT_EQ(card.draft().statusName, std::nullopt);
    // Read again, because choosing the board changes which fields the card shows; the earlier list
    // describes the card without a board.
    texts = accessibleTexts(&card);
    for (const char* caption : {"GROUP", "OWNER", "DUE", "STAGE"}) EXPECT_TRUE(texts.contains(caption)) << caption;
    EXPECT_FALSE(texts.contains("PRIORITY"));
    EXPECT_TRUE(card.createButton()->isEnabled());

    // With no due date there is a button in place of a picker; the picker is looked up only after
    // the click has been processed.
    ASSERT_NE(buttonNamed(&card, "Set a due date"), nullptr);
    buttonNamed(&card, "Set a due date")->click();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    auto* picker = card.findChild<QDateEdit*>();
    ASSERT_NE(picker, nullptr);
    // With the picker in UTC, the chosen day does not hang on the time zone of the machine that
    // runs the test.
    EXPECT_EQ(picker->timeSpec(), Qt::UTC);
    // Setting the date in code emits the same change signal as a user's edit, so the draft follows
    // at once.
    picker->setDate(QDate(2024, 5, 17));
    EXPECT_EQ(card.draft().dueDate, parseDay("2024-05-17"));
    // A screen reader's Increase and Decrease move the day, and it reads
    // the date, not a number.
    QAccessibleInterface* due = vd::test::findControl(&card, QStringLiteral("Due date"), QAccessible::SpinBox);
    ASSERT_NE(due, nullptr);
    const QString read = due->text(QAccessible::Value);
    EXPECT_TRUE(read.contains(QStringLiteral("2024"))) << read.toStdString();
    EXPECT_EQ(due->valueInterface(), nullptr) << "a number is read for the date";
    EXPECT_TRUE(vd::test::performOffered(due, QAccessibleActionInterface::increaseAction()));
    EXPECT_EQ(card.draft().dueDate, parseDay("2024-05-18"));
    EXPECT_TRUE(vd::test::performOffered(due, QAccessibleActionInterface::decreaseAction()));
    // Two steps down from the 18th end on the 16th, a day before the start. A Decrease that merely
    // undid the Increase would stop at the 17th and fail.
    EXPECT_TRUE(vd::test::performOffered(due, QAccessibleActionInterface::decreaseAction()));
    EXPECT_EQ(card.draft().dueDate, parseDay("2024-05-16"));
    {
        // Runs while the card shows the board's fields and the date picker, so those controls are
        // covered as well. Both lists must be empty; if one is not, its controls are printed.
        const auto dead = vd::test::stepsThatDoNothing(&card);
        EXPECT_TRUE(dead.empty()) << vd::test::describeControls(dead).toStdString();
        const auto byValue = vd::test::namedByValue(&card);
        EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
    }
    picker->setDate(QDate(2024, 5, 17));
    // A click in code runs the create callback before it returns, so the flag can be read on the
    // next line without waiting.
    card.createButton()->click();
    EXPECT_TRUE(created);

    // Loading ended with no boards: the amber line.
    card.setReference({}, false, std::nullopt);
    // The empty reference replaces the boards loaded before, and with loading over and no error an
    // empty list really means there are none.
    EXPECT_TRUE(accessibleTexts(&card).contains(
        "No boards available. Create a board in this space\u2019s Content section, then reopen this editor."));
    // The same empty reference while still loading: the boards are not known yet, so the line must
    // go away again.
    card.setReference({}, true, std::nullopt);
    EXPECT_FALSE(accessibleTexts(&card).contains(
        "No boards available. Create a board in this space\u2019s Content section, then reopen this editor."));
    // A failed load says so, and does not claim the space has no boards.
    card.setReference({}, false, "Couldn't load this space\u2019s boards and people. Offline.");
    texts = accessibleTexts(&card);
    EXPECT_TRUE(texts.contains("Couldn't load this space\u2019s boards and people. Offline."));
    EXPECT_FALSE(texts.contains(
        "No boards available. Create a board in this space\u2019s Content section, then reopen this editor."));
}

// The dialog's inputs for DRAFT, its create and cancel written into EVENTS.
WorkItemEditCard::Inputs dialogInputs(WorkItemDraft draft, std::vector<std::string>& events) {
    // The callbacks hold a reference to the caller's list, so that list must outlive the dialog.
    // The create callback records the title of the draft it is handed, which shows whether typed
    // text reached it.
    return {std::move(draft),
            {},
            false,
            std::nullopt,
            std::nullopt,
            "Sub",
            [&events](const WorkItemDraft& d) { events.push_back("create " + d.title); },
            [&events] { events.push_back("cancel"); }};
}

// Return is tried in three states: a blank title, a half-typed address and a complete draft. Only
// the last may create. A second dialog is then left with Escape.
TEST(WorkItemEditCardView, TheDialogCreatesOnReturnAndCancelsOnEscape) {
    std::vector<std::string> events;
    WorkItemEditCard::Inputs inputs = dialogInputs(draft(Kind::ticket, ""), events);
    // The guarded pointer turns null when the dialog is deleted, which lets the waits below check
    // that closing also destroys it.
    QPointer<QDialog> dialog = WorkItemEditCard::openDialog(inputs, nullptr);
    auto* card = dialog->findChild<WorkItemEditCard*>();
    ASSERT_NE(card, nullptr);
    // Key focus reaches a field only in an active window, so the focus waits below would time out
    // without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    card->titleEdit()->setFocus();
    VD_WAIT_TRUE(card->titleEdit()->hasFocus(), 5000);
    QTest::keyClick(card->titleEdit(), Qt::Key_Return);  // blank title: nothing
    EXPECT_TRUE(events.empty());
    QTest::keyClicks(card->titleEdit(), "Jam");
    // From the requester's e-mail too, once the requester is complete.
    auto* email = qobject_cast<QLineEdit*>([&]() -> QWidget* {
        // The card has several line edits, so the right one is picked by its accessible name and
        // not by its position.
        for (auto* edit : card->findChildren<QLineEdit*>())
            if (edit->accessibleName() == "Requester email") return edit;
        return nullptr;
    }());
    ASSERT_NE(email, nullptr);
    email->setFocus();
    VD_WAIT_TRUE(email->hasFocus(), 5000);
    QTest::keyClicks(email, "ada@");
    QTest::keyClick(email, Qt::Key_Return);  // not an address yet
    EXPECT_TRUE(events.empty());
    QTest::keyClicks(email, "example.com");
    QTest::keyClick(email, Qt::Key_Return);
    // Exactly one entry: the refused attempts left no trace, and closing after a create does not
    // also report a cancel.
    EXPECT_EQ(events, std::vector<std::string>{"create Jam"});
    VD_WAIT_TRUE(!dialog, 5000);

    events.clear();
    dialog = WorkItemEditCard::openDialog(inputs, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    // Cancelling needs no valid draft, so Escape is pressed without filling anything in.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(events, std::vector<std::string>{"cancel"});
    VD_WAIT_TRUE(!dialog, 5000);
}

// Opened, the dialog takes what the user types in its title at once, as
// the card for a new item and for one edited again; typing went nowhere
// (the keyboard sat on Cancel).
TEST(WorkItemEditCardView, TheDialogOpensWithTheKeyboardInTheTitle) {
    // The second title ends in a space, so the typed word completes it to "Send the report"; a
    // card that trimmed the title on opening would fail.
    for (const std::string& title : {std::string(), std::string("Send the ")}) {
        SCOPED_TRACE(title.empty() ? "a new item" : "an item edited again");
        std::vector<std::string> events;
        WorkItemEditCard::Inputs inputs = dialogInputs(draft(Kind::task, title), events);
        QPointer<QDialog> dialog = WorkItemEditCard::openDialog(inputs, nullptr);
        auto* card = dialog->findChild<WorkItemEditCard*>();
        ASSERT_NE(card, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        // The test never sets the focus itself, since that would hide the fault it looks for; it
        // only waits for the focus to arrive.
        VD_WAIT_TRUE(QApplication::focusWidget() == card->titleEdit(), 5000);
        // A title there already comes selected, as a dialog's first field
        // does: typing replaces it, and End keeps it.
        EXPECT_EQ(card->titleEdit()->selectedText().toStdString(), title);
        // The keys go to whatever widget has the focus, as a user's would, and not straight to the
        // title. End also drops the selection, which the first typed letter would otherwise
        // replace.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QTest::keyClicks(QApplication::focusWidget(), "report");
        EXPECT_EQ(card->titleEdit()->text().toStdString(), title + "report");
        EXPECT_TRUE(events.empty());
        QTest::keyClick(dialog, Qt::Key_Escape);
        VD_WAIT_TRUE(!dialog, 5000);
    }
}

TEST(AIBlockNoticeView, TheActionOpensThePageBelowTheCurrentWebBase) {
    using Kind = meetings::AIBlock::Kind;
    EXPECT_EQ(AIBlockNotice::symbolFor(Kind::turnedOff), "nosign");
    EXPECT_EQ(AIBlockNotice::symbolFor(Kind::needsSetup), "key");
    EXPECT_EQ(AIBlockNotice::symbolFor(Kind::needsPlan), "creditcard");
    EXPECT_EQ(AIBlockNotice::symbolFor(Kind::unavailable), "exclamationmark.triangle");

    const struct {
        std::string base;
        std::optional<std::string> url;
    } cases[] = {
        {"https://app.vellumox.com", "https://app.vellumox.com/profile/ai"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/profile/ai"},
        {"ftp://app.vellumox.com", std::nullopt},
        {"", std::nullopt},
        {"app.vellumox.com", std::nullopt},
    };
    // A base needs an http or https scheme, and its port is kept. Another scheme, an empty base or
    // a bare host gives no address at all.
    for (const auto& c : cases) EXPECT_EQ(AIBlockNotice::actionUrl(c.base, "/profile/ai"), c.url) << c.base;

    std::string base = "https://one.example";
    std::vector<std::string> opened;
    // The base is passed as a function that reads the local variable, so changing the variable
    // later changes what the next click opens. Both locals must outlive the notice.
    AIBlockNotice::Services services{[&] { return base; }, [&](const std::string& url) { opened.push_back(url); }};
    AIBlockNotice notice(
        {Kind::needsSetup, "Connect your AI to use this.", meetings::AIBlock::Action{"Open My AI", "/profile/ai"}},
        services);
    ASSERT_NE(notice.actionButton(), nullptr);
    notice.actionButton()->click();
    base = "https://two.example";  // read again at the next click
    notice.actionButton()->click();
    // Two clicks on one notice give two addresses; a base remembered from construction would open
    // the first one twice.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://one.example/profile/ai", "https://two.example/profile/ai"}));

    AIBlockNotice bare({Kind::unavailable, "AI is unavailable right now.", std::nullopt}, services);
    // Without an action there is no button, so callers must expect null here. The message itself
    // is still the notice's accessible name.
    EXPECT_EQ(bare.actionButton(), nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&bare)->text(QAccessible::Name), "AI is unavailable right now.");
}

TEST(FlowChipsView, ChipsGoTwoToARow) {
    const FlowChips::Chip chip{"tag", "x"};
    // An odd count leaves a last row of one: five chips give 2, 2, 1. No chips give no rows, not a
    // single empty row.
    for (const auto& [count, sizes] :
         std::vector<std::pair<int, std::vector<std::size_t>>>{{0, {}}, {1, {1}}, {4, {2, 2}}, {5, {2, 2, 1}}}) {
        std::vector<std::size_t> got;
        // The chips are copies of one another, because only the row lengths are compared.
        for (const auto& row : FlowChips::rows(std::vector<FlowChips::Chip>(count, chip))) got.push_back(row.size());
        EXPECT_EQ(got, sizes) << count;
    }
}

}  // namespace
}  // namespace vd::app::workspace
