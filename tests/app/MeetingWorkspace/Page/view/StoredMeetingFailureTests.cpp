#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <fstream>

#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Pusher/PusherInterfaces.hpp"
#include "app/MeetingWorkspace/Chat/ConversationPanelModel.hpp"
#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/MeetingWorkspace/PageParts/view/NotesCard.hpp"
#include "app/MeetingWorkspace/Review/view/ActionItemsView.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/TokenLabel.hpp"
#include "app/MeetingWorkspace/Review/view/ProjectStepView.hpp"
#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/core/AccountModel.hpp"
#include "app/core/SettingsStore.hpp"
#include "tests/app/MeetingWorkspace/Page/view/PageOnFiles.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/QtWait.hpp"

namespace vd::app::workspace {
namespace {

// A service that answers every filing with an error.
struct RefusingFiling : MeetingFiling {
    StoredMeeting push(const StoredMeeting&, const std::optional<RecordingDestination>&) override {
        ++pushes;
        // Answers once the test has seen the save under way.
        (void)answer.wait_for(std::chrono::seconds(10));
        throw std::runtime_error("Vellumox returned HTTP 500.");
    }
    StoredMeeting pushNotes(const StoredMeeting& meeting) override { return meeting; }
    void sendApprovedTasks(const StoredMeeting&) override {}
    StoredMeeting pushSpeakerNames(const StoredMeeting& meeting) override { return meeting; }
    void pushInBackground(QObject*, StoredMeeting, std::optional<RecordingDestination>,
                          std::function<void(Outcome<StoredMeeting>)> done) override {
        done({std::nullopt, std::make_exception_ptr(std::runtime_error("Vellumox returned HTTP 500."))});
    }
    std::atomic<int> pushes{0};
    std::promise<void> release;
    std::shared_future<void> answer = release.get_future().share();
};

// The page signed in against a loopback service, which lists one project
// and answers nothing else; the filing itself goes to RefusingFiling.
class StoredMeetingFailureTest : public vd::test::MeetingsTest, protected testing::PageOnFiles {
protected:
    void SetUp() override {
        // The user's one project, where the meeting is to go.
        answer("GET", "/api/v1/projects", 200, R"({"projects":[{"id":"p1","name":"Pilot"}]})");
        settingsStore = std::make_unique<SettingsStore>(keychain.file);
    }
    void TearDown() override { closePage(); }

    void open(const StoredMeeting& meeting) {
        MeetingPageServices services = pageServices();
        services.settings = settingsStore.get();
        services.filing = [filing = filing] { return std::static_pointer_cast<MeetingFiling>(filing); };
        services.client = [this] {
            return std::shared_ptr<meetings::MeetingsAPI>(&api(), [](meetings::MeetingsAPI*) {});
        };
        services.notifier = notifier;
        services.liveSync = liveSync.get();
        services.account = account;
        openStored(std::move(services), meeting);
    }
    static StoredMeeting standup(const std::string& id) {
        StoredMeeting meeting;
        meeting.id = id;
        meeting.title = "Standup";
        meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
        meeting.targetProjectId = "p1";
        return meeting;
    }
    // Whether a label of the page (on any of its tabs) reads TEXT, in part.
    bool saying(const QString& text) {
        queue.run();
        for (auto* label : page->findChildren<QLabel*>())
            if (label->text().contains(text)) return true;
        return false;
    }
    QAbstractButton* saveButton() const {
        for (auto* button : page->findChildren<QAbstractButton*>(QStringLiteral("service")))
            if (button->isVisible()) return button;
        return nullptr;
    }

    // The review's project step as it is now (the step makes its rows anew
    // when what it shows changes).
    ProjectStepView* projectStep() {
        queue.run();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page->findChild<ProjectStepView*>();
    }

    // The notes footer's status, once the card is there.
    std::optional<notes_pane::Status> footer() {
        queue.run();
        auto* card = page ? page->findChild<notes_pane::NotesCard*>() : nullptr;
        if (!card) return std::nullopt;
        return card->status();
    }

    // The program's account, given to the page from now on. The fixture
    // keeps it, so that it outlives the page (closed in TearDown, after the
    // test's own locals are gone): a page still running would otherwise
    // call an account already destroyed.
    AccountModel& programAccount() {
        ownAccount_ = std::make_unique<AccountModel>();
        account = ownAccount_.get();
        return *ownAccount_;
    }

    std::unique_ptr<SettingsStore> settingsStore;
    // The program's account, when a test gives the page one.
    AccountModel* account = nullptr;
    // Co-editing over the loopback service, when a test makes it.
    std::unique_ptr<webnotes::NotesLiveSync> liveSync;
    std::shared_ptr<vd::test::RecordingNotifier> notifier = std::make_shared<vd::test::RecordingNotifier>();
    std::shared_ptr<RefusingFiling> filing = std::make_shared<RefusingFiling>();

private:
    std::unique_ptr<AccountModel> ownAccount_;
};

// The project list refused (the client answers 401 only once its own
// renewal of the sign-in was turned down too): the whole program hears the sign-in is refused, so the profile the page's
// "Sign in" leads to offers its sign-in rather than the account as
// connected, and the page offers a sign-in to review the meeting.
TEST_F(StoredMeetingFailureTest, ARefusedProjectListSignsTheProgramOut) {
    answer("GET", "/api/v1/projects", 401, R"({"error":"unauthorized"})");
    AccountModel& program = programAccount();
    program.setConnected(true);
    program.setAccount(AccountInfo{"u1", "Ada Lovelace", "ada@example.org", std::nullopt, std::nullopt});
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    open(standup("R"));
    VD_WAIT_TRUE((queue.run(), program.sessionRefused()), 20000);
    EXPECT_FALSE(program.signedIn());
    EXPECT_FALSE(program.account().has_value()) << "the refused account is still shown as signed in";
    VD_WAIT_TRUE(saying(QStringLiteral("Sign in to Vellumox to review this meeting")), 10000);
}

// The chat is there only while the page counts the user signed in: a
// session the service refused takes it away as signing out does, and the
// new sign-in brings it back.
TEST_F(StoredMeetingFailureTest, TheChatGoesWithARefusedSession) {
    AccountModel& program = programAccount();
    program.setConnected(true);
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    StoredMeeting meeting = standup("C");
    meeting.state = StoredMeeting::State::inVellumox;
    meeting.projectId = "p1";
    meeting.agendaId = "a1";
    open(meeting);
    ConversationPanelModel* chat = nullptr;
    VD_WAIT_TRUE((queue.run(), chat = page->findChild<ConversationPanelModel*>()) && chat->chatShown(), 10000);
    program.setSessionRefused(true);
    EXPECT_FALSE(chat->chatShown());
    program.setSessionRefused(false);
    EXPECT_TRUE(chat->chatShown());
}

// A save the service refused ends: no button of the page (the header's,
// the review's project step) says it is still saving, the header's can be
// pressed again, and the page's notice line says what went wrong.
TEST_F(StoredMeetingFailureTest, ARefusedSaveNoLongerReadsSaving) {
    const StoredMeeting meeting = standup("A");
    // The credentials are read off the UI thread.
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    open(meeting);
    const auto ready = [&] {
        queue.run();
        QAbstractButton* button = saveButton();
        return button && button->isEnabled();
    };
    VD_WAIT_TRUE(ready(), 10000);
    EXPECT_NE(saveButton()->text(), QStringLiteral("Saving\u2026"));

    QTest::mouseClick(saveButton(), Qt::LeftButton);
    const auto savingButtons = [&] {
        queue.run();
        // Buttons drawn over are deleted later: gone before they are read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::vector<std::string> saying;
        for (auto* button : page->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("Saving\u2026")) saying.push_back(button->objectName().toStdString());
        return saying;
    };
    // Under way, the header's button and the review's project step say so.
    VD_WAIT_TRUE(savingButtons().size() == 2 && filing->pushes == 1, 10000);
    filing->release.set_value();
    const auto settled = [&] {
        queue.run();
        return filing->pushes > 0 && saveButton() && saveButton()->isEnabled();
    };
    VD_WAIT_TRUE(settled(), 10000);
    EXPECT_EQ(filing->pushes, 1);
    EXPECT_EQ(savingButtons(), std::vector<std::string>{});
    // Said on the page's notice line, which shows whichever tab is open.
    auto* notice = page->findChild<QLabel*>(QStringLiteral("pageNotice"));
    ASSERT_NE(notice, nullptr);
    VD_WAIT_TRUE(notice->isVisibleTo(page.get()) && notice->text().startsWith(QStringLiteral("Couldn't finish saving")),
                 5000);
    // And under the review's project step, where the save was offered.
    auto* step = page->findChild<ProjectStepView*>();
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->statusLabel()->text().startsWith(QStringLiteral("Couldn't finish saving")))
        << step->statusLabel()->text().toStdString();
    EXPECT_EQ(step->statusLabel()->color(), Studio::warnInk);
}

// The review asks where a local meeting belongs from the user's projects:
// a list the service failed to give is said to have failed, is not asked
// for again behind the user's back, and comes with "Try again", which
// lists the projects once the service answers.
TEST_F(StoredMeetingFailureTest, TheProjectStepSaysTheProjectsFailedAndTriesAgain) {
    answer("GET", "/api/v1/projects", 500, R"({"error":"down"})");
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    StoredMeeting meeting = standup("P");
    meeting.targetProjectId.reset();
    open(meeting);
    const auto step = [&] { return projectStep(); };
    VD_WAIT_TRUE(step() && step()->errorLabel(), 10000);
    EXPECT_TRUE(step()->errorLabel()->text().startsWith(QStringLiteral("Couldn't load your projects.")))
        << step()->errorLabel()->text().toStdString();
    ASSERT_NE(step()->retryButton(), nullptr);
    // The page goes on changing; the failed list waits for the user.
    for (int i = 0; i < 20; ++i) {
        step();
        QTest::qWait(10);
    }
    EXPECT_EQ(requestsTo("/api/v1/projects").size(), 1u);

    answer("GET", "/api/v1/projects", 200, R"({"projects":[{"id":"p1","name":"Pilot"}]})");
    step()->retryButton()->click();
    VD_WAIT_TRUE(step() && step()->rows().size() == 1, 10000);
    EXPECT_EQ(step()->rows()[0]->accessibleName(), QStringLiteral("Pilot"));
    EXPECT_EQ(step()->errorLabel(), nullptr);
    EXPECT_EQ(requestsTo("/api/v1/projects").size(), 2u);
}

// Picking the project in the review's step and pressing Save at once
// files the meeting, although the page changes under the press: the
// project's boards, asked for as it is picked, arrive while the button is
// down.
TEST_F(StoredMeetingFailureTest, OneClickOnSaveJustAfterPickingTheProjectFilesTheMeeting) {
    std::promise<void> boardsGo;
    std::shared_future<void> boardsAnswer = boardsGo.get_future().share();
    server.on("GET", "/api/v1/projects/p1/boards", [boardsAnswer](const vd::test::RecordedRequest&) {
        (void)boardsAnswer.wait_for(std::chrono::seconds(10));
        return vd::test::ScriptedResponse::text(200, R"({"boards":[{"id":"b1","title":"Roadmap"}]})",
                                                {{"Content-Type", "application/json"}});
    });
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    StoredMeeting meeting = standup("Q");
    meeting.targetProjectId.reset();
    open(meeting);
    const auto step = [&] { return projectStep(); };
    VD_WAIT_TRUE(step() && step()->rows().size() == 1, 10000);
    step()->rows()[0]->click();
    const auto savable = [&] {
        auto* s = step();
        return s && s->saveButton() && s->saveButton()->isEnabled() &&
               s->titleLabel()->text() == QStringLiteral("Not in Pilot yet");
    };
    VD_WAIT_TRUE(savable(), 10000);
    QTest::mousePress(step()->saveButton(), Qt::LeftButton);
    boardsGo.set_value();
    const auto boardsShown = [&] {
        step();
        auto* items = page->findChild<ActionItemsView*>();
        return items && !items->state().boards.empty();
    };
    VD_WAIT_TRUE(boardsShown(), 10000);
    QTest::mouseRelease(step()->saveButton(), Qt::LeftButton);
    const auto pushed = [&] {
        queue.run();
        return filing->pushes == 1;
    };
    VD_WAIT_TRUE(pushed(), 10000);
    filing->release.set_value();
}

// A transcript file that does not read is said to be unreadable, by name,
// never shown as a meeting without a transcript; the file stays as it was.
TEST_F(StoredMeetingFailureTest, ATranscriptThatDoesNotReadIsSaidSoAndLeftAsItIs) {
    const auto file = MeetingStore::directory() / MeetingStore::segmentsFileName("T");
    const std::string cut = R"([{"seq":0,"startMs":0,"endMs":900,"text":"Budget fi)";
    std::ofstream(file, std::ios::binary) << cut;
    open(standup("T"));
    VD_WAIT_TRUE(saying(QStringLiteral("The transcript couldn\u2019t be read: T.segments.json")), 10000);
    EXPECT_FALSE(saying(QStringLiteral("No transcript for this meeting.")));
    closePage();
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), cut);
}

// The footer says the notes are synced only when the agenda holds them:
// a filing whose notes step failed (the service answering 500 on the
// agenda) leaves a filed meeting whose notes never reached it, with or
// without co-editing (which cannot join either), until co-editing sends
// notes still marked as unacknowledged and the service takes them.
TEST_F(StoredMeetingFailureTest, TheNotesFooterSaysSyncedOnlyWhenTheAgendaHasTheNotes) {
    answer("GET", "/api/v1/projects/p1/agendas/a1", 500, R"({"error":"down"})");
    answer("PUT", "/api/v1/projects/p1/agendas/a1/content", 200, "{}");
    const std::string notes = "<p>Ship on Friday</p>";
    const QString saved = QStringLiteral("Notes saved on this computer");
    const QString synced = QStringLiteral("Synced to the agenda in Vellumox");
    struct Case {
        const char* what;
        bool coEditing;
        std::optional<std::string> pushed;  // the block the record's last push carried
        std::optional<NotesSyncMemo> memo;
        bool pendingMark;
        QString shown;
    };
    const Case cases[] = {
        {"never pushed", false, std::nullopt, std::nullopt, false, saved},
        {"never pushed, co-editing bound", true, std::nullopt, std::nullopt, false, saved},
        {"pushed as they are", false, notes, std::nullopt, false, synced},
        {"pushed as they are, co-editing bound", true, notes, std::nullopt, false, synced},
        {"edited since the push", false, "<p>Ship on Monday</p>", std::nullopt, false, saved},
        {"co-edited and agreed", false, std::nullopt, NotesSyncMemo{"agenda_a1", notes}, false, synced},
        {"co-edited, agreed on an older copy", false, notes, NotesSyncMemo{"agenda_a1", "<p>Old</p>"}, false, saved},
        {"another agenda's memo", false, notes, NotesSyncMemo{"agenda_other", "<p>Old</p>"}, false, synced},
        // Marked as not yet acknowledged: pushed once, edited since, never
        // acknowledged; synced once co-editing has sent them and the
        // service took them.
        {"pending", false, notes, std::nullopt, true, saved},
        {"pending, co-editing sends them", true, notes, std::nullopt, true, synced},
    };
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "N" + std::to_string(n++);
        StoredMeeting meeting = standup(id);
        meeting.state = StoredMeeting::State::inVellumox;
        meeting.projectId = "p1";
        meeting.agendaId = "a1";
        meeting.recordingId = "r1";
        meeting.notesFile = id + ".notes.html";
        if (c.pushed) {
            meeting.notesPushedAt = std::chrono::system_clock::now() - std::chrono::minutes(5);
            meeting.notesPushedHTML = c.pushed;
        }
        // The page's files and co-editing's (which sends from the disk).
        files->html[id] = notes;
        const auto folder = MeetingStore::directory();
        MeetingStore::saveNotesHTML(folder, id, notes);
        if (c.memo) MeetingStore::saveNotesSyncMemo(folder, id, *c.memo);
        if (c.pendingMark) MeetingStore::savePendingNotes(folder, id, PendingNotes{"p1", "a1"});
        if (c.coEditing) {
            auto services = webnotes::notesLiveSyncServices(
                std::shared_ptr<meetings::MeetingsAPI>(&api(), [](meetings::MeetingsAPI*) {}), folder);
            services.files = queue.queue();
            liveSync = std::make_unique<webnotes::NotesLiveSync>(std::move(services));
        }
        open(meeting);
        // Settled: the same words a while after they first show.
        const auto shown = [&] { return footer().value_or(notes_pane::Status{}).text.toStdString(); };
        VD_WAIT_EQ(shown(), c.shown.toStdString(), 10000);
        QTest::qWait(300);
        EXPECT_EQ(shown(), c.shown.toStdString());
        if (c.shown == synced) {
            EXPECT_EQ(footer()->tone, notes_pane::Status::Tone::success);
        }
        closePage();
        liveSync.reset();
    }
    // What co-editing sent arrived, once: the pending notes.
    const auto puts = requestsTo("/api/v1/projects/p1/agendas/a1/content");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(puts[0].body).value("content", ""), notes);
}

// Notes typed in the native editor while signed out (co-editing unbound,
// so no pending mark) reach the agenda once the meeting is opened signed
// in, the service dropping the first save; the footer says they are synced
// only once the service has them.
TEST_F(StoredMeetingFailureTest, NotesTypedWhileSignedOutReachTheAgendaWhenTheMeetingOpensAgain) {
    answer("GET", "/api/v1/projects/p1/agendas/a1", 200, R"({"agenda":{"content":"<p>Ship on Monday</p>"}})");
    std::atomic<int> saves{0};
    server.on("PUT", "/api/v1/projects/p1/agendas/a1/content", [&saves](const vd::test::RecordedRequest&) {
        if (saves++ == 0) return vd::test::ScriptedResponse::text(500, R"({"detail":"try again"})");
        return vd::test::ScriptedResponse::text(200, "{}", {{"Content-Type", "application/json"}});
    });
    const std::string notes = "<p>Ship on Friday</p>";
    StoredMeeting meeting = standup("S");
    meeting.state = StoredMeeting::State::inVellumox;
    meeting.projectId = "p1";
    meeting.agendaId = "a1";
    meeting.recordingId = "r1";
    meeting.notesFile = "S.notes.html";
    files->html["S"] = notes;
    // Co-editing last agreed on Monday's notes with the agenda, which
    // still holds them.
    const auto folder = MeetingStore::directory();
    MeetingStore::saveNotesHTML(folder, "S", notes);
    MeetingStore::saveNotesSyncMemo(folder, "S", NotesSyncMemo{"agenda_a1", "<p>Ship on Monday</p>"});
    auto services = webnotes::notesLiveSyncServices(
        std::shared_ptr<meetings::MeetingsAPI>(&api(), [](meetings::MeetingsAPI*) {}), folder);
    services.files = queue.queue();
    liveSync = std::make_unique<webnotes::NotesLiveSync>(std::move(services));
    VD_WAIT_TRUE(settingsStore->current().signedIn(), 10000);
    open(meeting);
    const auto shown = [&] { return footer().value_or(notes_pane::Status{}).text.toStdString(); };
    VD_WAIT_EQ(shown(), "Synced to the agenda in Vellumox", 15000);
    const auto puts = requestsTo("/api/v1/projects/p1/agendas/a1/content");
    ASSERT_EQ(puts.size(), 2u);
    for (const auto& put : puts) EXPECT_EQ(nlohmann::json::parse(put.body).value("content", ""), notes);
    EXPECT_EQ(MeetingStore::notesSyncMemo(folder, "S"), (NotesSyncMemo{"agenda_a1", notes}));
    EXPECT_FALSE(MeetingStore::pendingNotes(folder, "S"));
    closePage();
    liveSync.reset();
}

}  // namespace
}  // namespace vd::app::workspace
