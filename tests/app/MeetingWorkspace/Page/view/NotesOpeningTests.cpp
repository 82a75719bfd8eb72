#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "app/MeetingWorkspace/Notes/view/NotesTextView.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"
#include "app/MeetingWorkspace/PageParts/NotesPaneRules.hpp"
#include "app/MeetingWorkspace/PageParts/view/NotesCard.hpp"
#include "app/core/ViewModel.hpp"
#include "app/MeetingWorkspace/Page/JottedNotes.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFakes.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFilesFakes.hpp"
#include "tests/app/MeetingWorkspace/Page/view/PageOnFiles.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::workspace {
namespace {

using testing::HeldQueue;
using testing::Navigation;

// A meeting filed an hour ago in an agenda of project p1.
std::shared_ptr<StoredMeeting> filedStandup() {
    auto meeting = std::make_shared<StoredMeeting>();
    meeting->id = "F";
    meeting->title = "Standup";
    meeting->startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    meeting->state = StoredMeeting::State::inVellumox;
    meeting->projectId = "p1";
    meeting->agendaId = "a1";
    return meeting;
}

class NotesOpeningTest : public ::testing::Test, protected testing::PageOnFiles {
protected:
    void SetUp() override {
        if (page::webNotesCanStart()) GTEST_SKIP() << "the web notes editor runs here; these drive the native one";
        openPage();
    }
    void TearDown() override { closePage(); }

    QList<notes::NotesTextView*> editors() const { return page->findChildren<notes::NotesTextView*>(); }
    notes_pane::NotesCard* card() const { return page->findChild<notes_pane::NotesCard*>(); }

};

// The notes pane opens with the meeting's notes read off the UI thread,
// after the writes queued before. Until they arrive it holds no editor, so
// nothing typed then is replaced by them, and a page left meanwhile writes
// no empty notes over the saved ones.
TEST_F(NotesOpeningTest, TheEditorOpensWithTheNotesReadOffTheUiThread) {
    files->html["A"] = "<p>saved words</p>";
    files->markdown["A"] = "saved words";
    navigation.show("A");
    EXPECT_TRUE(editors().empty()) << "an editor opened before its notes were read";
    navigation.setWorkspaceRoute(std::nullopt);
    queue.run();
    EXPECT_EQ(files->html["A"], "<p>saved words</p>") << "the page left while loading wrote over the notes";

    navigation.show("A");
    queue.run();
    ASSERT_EQ(editors().size(), 1u);
    notes::NotesTextView* editor = editors().front();
    EXPECT_EQ(editor->toPlainText().toStdString(), "saved words");
    // Typed once open, the notes are the page's to save.
    editor->setFocus();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, " and more");
    // Opened again before the closing writes landed: the read comes after
    // them, so the editor shows what was typed.
    navigation.setWorkspaceRoute(std::nullopt);
    navigation.show("A");
    queue.run();
    EXPECT_EQ(files->markdown["A"], "saved words and more");
    ASSERT_EQ(editors().size(), 1u);
    EXPECT_EQ(editors().front()->toPlainText().toStdString(), "saved words and more");

    std::lock_guard hold(files->lock);
    ASSERT_FALSE(files->threads.empty());
    for (const auto& thread : files->threads)
        EXPECT_NE(thread, std::this_thread::get_id()) << "a file call ran on the UI thread";
}

// A filed meeting's notes are read once as they open: the same read tells
// the footer whether the agenda holds them.
TEST_F(NotesOpeningTest, AFiledMeetingsNotesAreReadOnceAsTheyOpen) {
    const std::string notes = "<p>Ship on Friday</p>";
    auto meeting = filedStandup();
    meeting->notesFile = "F.notes.html";
    meeting->notesPushedAt = std::chrono::system_clock::now() - std::chrono::minutes(5);
    meeting->notesPushedHTML = notes;
    files->records["F"] = *meeting;
    files->html["F"] = notes;
    navigation.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored, meeting});
    queue.run();
    ASSERT_EQ(editors().size(), 1u);
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->status().text, QStringLiteral("Synced to the agenda in Vellumox"));
    std::lock_guard hold(files->lock);
    EXPECT_EQ(files->htmlReads["F"], 1);
}

// A finished meeting without notes says "No notes were taken" over the
// editor, which then draws no hint of its own under it; once something is
// typed the card's words go and the editor's hint may show again.
TEST_F(NotesOpeningTest, AnEmptyMeetingsNotesSayItOnce) {
    files->markdown["A"] = "";
    navigation.show("A");
    queue.run();
    ASSERT_EQ(editors().size(), 1u);
    notes::NotesTextView* editor = editors().front();
    ASSERT_TRUE(card());
    VD_WAIT_TRUE(card()->emptyHint()->isVisibleTo(card()), 5000);
    EXPECT_FALSE(editor->showsGhostHint());
    editor->setFocus();
    QTest::keyClicks(editor, "x");
    VD_WAIT_TRUE(!card()->emptyHint()->isVisibleTo(card()), 5000);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(editor->showsGhostHint());
}

// A filed meeting's empty notes say "No notes were taken" only while they
// are empty: the first key typed takes the words away before it returns
// (no timer, no save), the save of what was typed does not bring them
// back, and emptying the notes does.
TEST_F(NotesOpeningTest, NoNotesIsNeverSaidOverTypedNotes) {
    auto meeting = filedStandup();
    files->records["F"] = *meeting;
    files->markdown["F"] = "";
    navigation.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::stored, meeting});
    queue.run();
    ASSERT_EQ(editors().size(), 1u);
    notes::NotesTextView* editor = editors().front();
    ASSERT_TRUE(card());
    ASSERT_TRUE(card()->emptyHint()->isVisibleTo(card()));

    editor->setFocus();
    QTest::keyClicks(editor, "x");
    EXPECT_FALSE(card()->emptyHint()->isVisibleTo(card())) << "said over the notes just typed";

    // The notes are saved as the editor is left; the save's answer lands.
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(editor, &out);
    queue.run();
    QCoreApplication::processEvents();
    ASSERT_EQ(files->markdown["F"], "x");
    EXPECT_FALSE(card()->emptyHint()->isVisibleTo(card())) << "the save's answer said it again over the notes";

    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_TRUE(card()->emptyHint()->isVisibleTo(card()));
}

// Notes read for a meeting the page no longer shows open nowhere: only the
// meeting shown now gets an editor, with its own notes.
TEST_F(NotesOpeningTest, NotesReadForAnotherMeetingAreDropped) {
    files->markdown["A"] = "notes of A";
    files->markdown["B"] = "notes of B";
    navigation.show("A");
    navigation.show("B");
    queue.run();
    const auto shown = editors();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()->toPlainText().toStdString(), "notes of B");
}

// Saved notes that cannot be read open no editor over the older Markdown
// copy, and the card says so, once the read comes back.
TEST_F(NotesOpeningTest, UnreadableSavedNotesOpenNoEditorAndSaySo) {
    files->markdown["A"] = "older copy";
    files->unreadableHtml.insert("A");
    navigation.show("A");
    queue.run();
    EXPECT_TRUE(editors().empty());
    ASSERT_TRUE(card());
    EXPECT_EQ(card()->errorLabel()->text(), notes_pane::kNotesReadError);
    navigation.setWorkspaceRoute(std::nullopt);
    queue.run();
    EXPECT_FALSE(files->html.count("A"));
    EXPECT_EQ(files->markdown["A"], "older copy");
}

// A note jotted in the floating panel while the live page's notes are read
// is kept: in the editor that opens with them (and so in the notes it
// saves), or, when the page is left before they arrive, in the files.
TEST_F(NotesOpeningTest, ANoteJottedWhileTheNotesAreReadIsKept) {
    for (const bool leftBeforeTheRead : {false, true}) {
        SCOPED_TRACE(leftBeforeTheRead ? "left before the read" : "stayed");
        const std::string id = leftBeforeTheRead ? "L2" : "L1";
        files->markdown[id] = "typed before";
        session.startRecording(id, std::chrono::system_clock::now() - std::chrono::minutes(1));
        navigation.setWorkspaceRoute(WorkspaceRoute{WorkspaceRoute::Kind::live, nullptr});
        ASSERT_TRUE(editors().empty());
        EXPECT_TRUE(relay->jot(id, "Task: book the room"));
        if (!leftBeforeTheRead) {
            queue.run();
            ASSERT_EQ(editors().size(), 1u);
            const std::string shown = editors().front()->toPlainText().toStdString();
            EXPECT_NE(shown.find("typed before"), std::string::npos) << shown;
            EXPECT_NE(shown.find("Task: book the room"), std::string::npos) << shown;
        }
        navigation.setWorkspaceRoute(std::nullopt);
        queue.run();
        std::lock_guard hold(files->lock);
        EXPECT_NE(files->html[id].find("book the room"), std::string::npos) << files->html[id];
        ASSERT_EQ(files->markerFiles[id].size(), 1u);
        EXPECT_EQ(files->markerFiles[id][0].text, "book the room");
    }
}

}  // namespace
}  // namespace vd::app::workspace
