// The review panel drawn from a controller over scripted service calls:
// what each mode shows, the cards' buttons and the edit card's dialog.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLocale>
#include <QTest>

#include <stdexcept>

#include "app/MeetingWorkspace/Assistant/view/MeetingAssistantPanel.hpp"
#include "tests/app/MeetingWorkspace/Assistant/view/ViewReading.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::workspace {
namespace {

using vd::test::accessibleTexts;
using vd::test::buttonNamed;
using Suggestion = MeetingAssistantController::Suggestion;

// The id is copied rather than moved because the title is built from it afterwards: id "6" gives
// "Title 6", which is how a test can tell whether that card was drawn.
Suggestion suggestion(std::string id, std::string kind, std::string status = "pending") {
    Suggestion s;
    s.id = id;
    s.kind = std::move(kind);
    s.status = std::move(status);
    s.payload.title = "Title " + id;
    return s;
}

struct Script {
    // Both scan and suggestions return a copy of this, read at call time, so a test can change it
    // between calls and the next fetch sees the new list.
    meetings::AssistantState state;
    // Makes scan throw "refused", the one message aiBlock below turns into a block.
    bool scanRefused = false;
    // Makes accept throw "Queue closed", which aiBlock leaves alone, so it stays an ordinary
    // error.
    bool acceptFails = false;
    meetings::LocalSummary local;

    MeetingAssistantController::Services services() {
        MeetingAssistantController::Services s;
        s.agendaContent = [](auto&, auto&) { return std::optional<std::string>(); };
        s.scan = [this](auto&, auto&, auto&) -> meetings::AssistantState {
            if (scanRefused) throw std::runtime_error("refused");
            return state;
        };
        s.suggestions = [this](auto&, auto&) { return state; };
        s.accept = [this](auto&, auto&, auto&, auto&) {
            if (acceptFails) throw std::runtime_error("Queue closed");
        };
        s.dismiss = [](auto&, auto&, auto&) {};
        s.reference = [](auto&) { return meetings::ProjectReference{}; };
        s.summarizeLocal = [this](auto&, auto&) { return local; };
        s.createTodo = [](auto&) {};
        // Gives the exception's own text back unchanged, which lets a test look for the thrown
        // words in the panel.
        s.userMessage = [](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                return std::string(x.what());
            }
        };
        // Sorts failures by message: "refused" becomes a turnedOff block with its own wording,
        // while "Queue closed" falls through to nullopt and is not treated as a block.
        s.aiBlock = [](const std::exception_ptr& e) -> std::optional<meetings::AIBlock> {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                if (std::string(x.what()) == "refused")
                    return meetings::AIBlock{meetings::AIBlock::Kind::turnedOff, "AI is turned off here.", {}};
            }
            return std::nullopt;
        };
        return s;
    }
};

// Starts the load and spins the event loop until the completion callback has run and the project
// reference has stopped loading. Waiting for the callback alone could let a test read cards before
// the reference is in. Returns false after ten seconds, so callers wrap it in ASSERT_TRUE.
bool load(MeetingAssistantController& controller) {
    bool done = false;
    controller.loadIfNeeded("p1", "a1", [&] { done = true; });
    return QTest::qWaitFor([&] { return done && !controller.referenceLoading(); }, 10000);
}

TEST(MeetingAssistantPanelView, AgendaModeShowsPendingSuggestionsDressedByKind) {
    Script script;
    script.state.summary = "We agreed.";
    script.state.keyPoints = {"Ship Friday"};
    // One card for each kind, plus "chore" as a kind the panel does not know. Suggestion 6 is
    // already accepted, so five of the six are pending, which gives the five Dismiss buttons
    // expected below.
    script.state.suggestions = {suggestion("1", "task"),   suggestion("2", "ticket"),
                                suggestion("3", "update"), suggestion("4", "ticket_update"),
                                suggestion("5", "chore"),  suggestion("6", "ticket", "accepted")};
    MeetingAssistantController controller(script.services());
    std::vector<std::string> accepted;
    MeetingAssistantPanel::Inputs inputs;
    inputs.controller = &controller;
    inputs.agenda = MeetingAssistantPanel::Agenda{"p1", "a1"};
    inputs.connected = true;
    // Records the id and does nothing else, so a click on a card's button leaves the controller's
    // list as it was.
    inputs.onAccept = [&](const Suggestion& s) { accepted.push_back(s.id); };
    MeetingAssistantPanel panel(inputs);
    panel.show();
    // Read before anything is loaded: the panel shows its invitation and the button that starts a
    // review.
    auto texts = accessibleTexts(&panel);
    EXPECT_TRUE(texts.contains("Review the conversation for board items and to-dos."));
    EXPECT_TRUE(texts.contains("AI Review"));

    ASSERT_TRUE(load(controller));
    // Lets queued events run so that the panel has caught up with the controller before its texts
    // are read.
    QCoreApplication::processEvents();
    texts = accessibleTexts(&panel);
    for (const char* shown : {"SUMMARY", "We agreed.", "KEY POINTS", "Ship Friday", "BOARD ITEM", "NEW TICKET",
                              "LEGACY TASK UPDATE", "TICKET UPDATE", "Review", "Apply", "Create", "Re-run"})
        EXPECT_TRUE(texts.contains(shown)) << shown;
    EXPECT_EQ(texts.count("Choose board"), 2);  // the task and the unknown kind
    EXPECT_EQ(texts.count("Edit"), 2);          // only tasks and tickets are editable
    EXPECT_EQ(texts.count("Dismiss"), 5);
    EXPECT_FALSE(texts.contains("Title 6"));

    // Apply belongs to the ticket_update card, as the recorded id "4" proves.
    buttonNamed(&panel, "Apply")->click();
    EXPECT_EQ(accepted, std::vector<std::string>{"4"});

    // Edit opens the card with a fresh draft; Cancel closes it.
    buttonNamed(&panel, "Edit")->click();
    ASSERT_TRUE(controller.editing().has_value());
    EXPECT_EQ(controller.editing()->sourceId, "1");
    // The draft is set as soon as the click returns, but the dialog may appear later, hence the
    // wait. The null check comes first because editDialog() is null while no dialog is open.
    VD_WAIT_TRUE(panel.editDialog() && panel.editDialog()->isVisible(), 5000);
    EXPECT_TRUE(
        accessibleTexts(panel.editDialog()).contains("From the AI review \u2014 change anything before it's created."));
    buttonNamed(panel.editDialog(), "Cancel")->click();
    // The draft is gone at once, whereas the dialog may take a turn of the event loop to go, so
    // the two are checked separately.
    EXPECT_EQ(controller.editing(), std::nullopt);
    VD_WAIT_TRUE(!panel.editDialog(), 5000);

    // Nothing pending once loaded.
    script.state.suggestions = {suggestion("6", "ticket", "accepted")};
    // The dismiss stub changes nothing, and four other cards were still pending. The empty list
    // must therefore come from the controller fetching the state again, which now holds just the
    // accepted ticket.
    controller.dismiss(suggestion("1", "task"), "p1", "a1");
    // Must be read before the event loop runs again, because the wait on the next line lets the
    // request finish and busy() empty.
    EXPECT_FALSE(buttonNamed(&panel, "Choose board")->isEnabled());  // busy while in flight
    VD_WAIT_TRUE(controller.busy().empty(), 5000);
    EXPECT_TRUE(
        accessibleTexts(&panel).contains("No suggestions right now \u2014 take notes, then re-run the review."));
}

TEST(MeetingAssistantPanelView, ARefusalHidesTheErrorLine) {
    // Two different failures are produced in turn: the scan leaves a block, then the accept leaves
    // an error. The block has to survive the later failure and take the place of its message.
    Script script;
    script.scanRefused = true;
    script.acceptFails = true;
    MeetingAssistantController controller(script.services());
    MeetingAssistantPanel panel({&controller, MeetingAssistantPanel::Agenda{"p1", "a1"}, false, true});
    panel.show();
    controller.scan("p1", "a1");
    VD_WAIT_TRUE(!controller.scanning(), 5000);
    controller.accept(suggestion("2", "ticket"), "p1", "a1");
    VD_WAIT_TRUE(controller.busy().empty(), 5000);
    // Without both being set, the missing "Queue closed" text below would prove nothing.
    ASSERT_TRUE(controller.error().has_value() && controller.block().has_value());
    const auto texts = accessibleTexts(&panel);
    EXPECT_TRUE(texts.contains("AI is turned off here."));
    EXPECT_FALSE(texts.contains("Queue closed"));
}

TEST(MeetingAssistantPanelView, LocalModeOffersTodosOrExplainsWhyNot) {
    Script script;
    script.local = {"Short", {"Call Ada", "Send deck"}};
    MeetingAssistantController controller(script.services());
    std::vector<std::string> added;
    // No agenda is given, which puts the panel in local mode; connected is left at its default, so
    // the sign-in text comes first.
    MeetingAssistantPanel::Inputs inputs;
    inputs.controller = &controller;
    inputs.onAddTodo = [&](const LocalTodo& t) { added.push_back(t.id); };
    MeetingAssistantPanel panel(inputs);
    panel.show();
    auto texts = accessibleTexts(&panel);
    EXPECT_TRUE(texts.contains("Sign in to Vellumox for AI review"));
    EXPECT_TRUE(
        texts.contains("The summary and to-dos are generated by Vellumox. Your recording, transcript, and "
                       "notes stay on this computer \u2014 reconnect any time to run it."));
    EXPECT_EQ(buttonNamed(&panel, "AI Review"), nullptr);

    // Being connected is not enough for the AI Review button: it appears once
    // setCanSummarizeLocal(true) is called as well.
    panel.setConnected(true);
    texts = accessibleTexts(&panel);
    EXPECT_TRUE(texts.contains("The transcript builds here as people speak \u2014 then run an AI review."));
    EXPECT_TRUE(texts.contains("Add follow-ups to a board"));
    EXPECT_EQ(buttonNamed(&panel, "AI Review"), nullptr);

    panel.setCanSummarizeLocal(true);
    EXPECT_TRUE(
        accessibleTexts(&panel).contains("AI Review sends your transcript and notes to Vellumox for a summary "
                                         "and to-dos. Audio stays on this computer until you save the "
                                         "recording."));
    ASSERT_NE(buttonNamed(&panel, "AI Review"), nullptr);

    controller.summarizeLocal("t", "n");
    VD_WAIT_TRUE(controller.localLoaded(), 5000);
    buttonNamed(&panel, "Add")->click();
    EXPECT_EQ(added, std::vector<std::string>{"todo-0"});
    // onAddTodo merely recorded the click, so the test adds the to-do itself. One of the two rows
    // then reads ADDED and a single Add button is left; count() compares whole strings, so "ADDED"
    // is not counted as "Add".
    controller.addTodo(controller.localTodos()[0]);
    VD_WAIT_TRUE(controller.busy().empty(), 5000);
    texts = accessibleTexts(&panel);
    EXPECT_TRUE(texts.contains("ADDED"));
    EXPECT_EQ(texts.count("Add"), 1);
    controller.markLocalTodo("todo-1", LocalTodo::State::dismissed);
    // A to-do that was already added can still be dismissed, and once both are, the list gives way
    // to its empty text.
    controller.markLocalTodo("todo-0", LocalTodo::State::dismissed);
    EXPECT_TRUE(accessibleTexts(&panel).contains("No to-dos from this meeting."));
}

TEST(MeetingAssistantPanelRules, ChipsAndChangeLinesFollowThePayload) {
    // The due date chip spells the month by locale, so "May 17" needs a fixed one. The default is
    // process-wide and is not restored afterwards.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    meetings::ProjectReference reference;
    reference.members = {{"u1", "Ada", std::nullopt}};
    reference.ticketCategories = {{"c1", "Hardware", std::nullopt, false}};
    auto task = suggestion("1", "task");
    task.payload.assigneeUserId = "u1";
    // In UTC this moment is 07:30 on 18 May, yet the chip must read May 17, the day as written in
    // the payload.
    task.payload.dueDate = "2024-05-17T23:30:00-08:00";
    auto ticket = suggestion("2", "ticket");
    ticket.payload.categoryId = "c1";
    // The reference lists no status with this id, so the chip falls back to "Default status"
    // rather than showing the raw id.
    ticket.payload.statusId = "missing";
    const auto labels = [&](const Suggestion& s) {
        QStringList out;
        for (const auto& chip : MeetingAssistantPanel::fieldChips(s, reference)) out << chip.symbol + ":" + chip.label;
        return out;
    };
    EXPECT_EQ(labels(task), (QStringList{"person:Ada", "tag:Default type", "circle.dashed:Default status",
                                         "flag:Default priority", "calendar:May 17"}));
    // A ticket has no due date chip here, while a task without a usable date still gets one saying
    // so.
    EXPECT_EQ(labels(ticket), (QStringList{"person:Unassigned", "folder:Hardware", "circle.dashed:Default status",
                                           "flag:Default priority"}));
    // A date that cannot be parsed is treated like a missing one.
    task.payload.dueDate = "17/05/2024";
    EXPECT_EQ(labels(task).back(), "calendar:No due date");

    auto changed = suggestion("3", "ticket_update");
    EXPECT_EQ(MeetingAssistantPanel::changeLine(changed), "");
    // An empty Display gives the same empty line as no Display at all.
    changed.payload.display = meetings::SuggestionPayload::Display{};
    EXPECT_EQ(MeetingAssistantPanel::changeLine(changed), "");
    changed.payload.display->categoryName = "Network";
    EXPECT_EQ(MeetingAssistantPanel::changeLine(changed), "category \u2192 Network");
    changed.payload.display->statusName = "Done";
    // A field counts as changed when it is set, even to an empty string, so "due" is printed with
    // nothing after its arrow. The parts come in the fixed order status, due, category, although
    // category was set first.
    changed.payload.display->dueDate = "";
    EXPECT_EQ(MeetingAssistantPanel::changeLine(changed),
              "status \u2192 Done \u00B7 due \u2192  \u00B7 category \u2192 Network");
}

}  // namespace
}  // namespace vd::app::workspace
