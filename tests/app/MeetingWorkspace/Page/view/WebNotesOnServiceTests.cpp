// The stored meeting page with the web notes editor on a private X display
// with the real web engine, signed in against a loopback service: what the
// footer and the co-editing row say of notes typed on a filed meeting when
// the service has no co-editing room, or is down for now, and that a quit
// right after typing keeps the last keystrokes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <mutex>
#include <string>

#include "app/MeetingWorkspace/Page/PageInterfaces.hpp"
#include "app/MeetingWorkspace/Page/view/MeetingPageParts.hpp"
#include "app/MeetingWorkspace/PageParts/view/LiveNotesStatusRow.hpp"
#include "app/MeetingWorkspace/PageParts/view/NotesCard.hpp"
#include "app/MeetingWorkspace/WebNotes/NotesLiveSync.hpp"
#include "app/MeetingWorkspace/WebNotes/WebNotesController.hpp"
#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "app/core/SettingsStore.hpp"
#include "tests/app/MeetingWorkspace/Page/view/NotesPageBesideProgram.hpp"
#include "tests/app/MeetingWorkspace/Page/view/PageOnFiles.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/view/EditorTestSupport.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

namespace vd::app::workspace {
namespace {

using testing::NotesPageBesideProgram;

const std::string kContentPath = "/api/v1/projects/p1/agendas/a1/content";
const std::string kNotes = "<p>Agreed before</p>";

class WebNotesOnServiceTest : public vd::test::MeetingsTest, protected testing::PageOnFiles {
protected:
    void SetUp() override {
        if (NotesPageBesideProgram::leftOut()) GTEST_SKIP() << "the notes page was left out of this build";
        ASSERT_TRUE(NotesPageBesideProgram::built()) << "the notes page is missing from " VD_NOTES_PAGE_DIR;
        ASSERT_TRUE(::vd::app::workspace::page::webNotesCanStart()) << "the web notes editor cannot run here";
        server.on("GET", "/api/v1/me/ws-token", [this](const vd::test::RecordedRequest&) {
            std::lock_guard guard(lock);
            return vd::test::ScriptedResponse::text(tokenStatus, R"({"detail":"no"})",
                                                    {{"Content-Type", "application/json"}});
        });
        answer("GET", "/api/v1/projects/p1/agendas/a1", 200, R"({"agenda":{"content":"<p>Agreed before</p>"}})");
        answer("PUT", kContentPath, 200, "{}");
        settingsStore = std::make_unique<SettingsStore>(keychain.file);
        auto services = webnotes::notesLiveSyncServices(
            std::shared_ptr<meetings::MeetingsAPI>(&api(), [](meetings::MeetingsAPI*) {}), MeetingStore::directory());
        services.files = queue.queue();
        liveSync = std::make_unique<webnotes::NotesLiveSync>(std::move(services));
        ASSERT_TRUE(QTest::qWaitFor([&] { return settingsStore->current().signedIn(); }, 10000));
    }
    void TearDown() override {
        if (page) leave();
        liveSync.reset();
    }

    // The page goes, and its editor once it has finished: its last notes
    // are written through this test's queue.
    void leave() {
        QPointer<webnotes::WebNotesEditor> shown = editor();
        closePage();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                queue.run();
                return !shown;
            },
            15000))
            << "the editor did not close";
        queue.run();
    }

    // Opens the filed meeting ID with the web editor and waits for it.
    void openFiled(const std::string& id) {
        StoredMeeting meeting;
        meeting.id = id;
        meeting.title = "Standup";
        meeting.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
        meeting.state = StoredMeeting::State::inVellumox;
        meeting.projectId = "p1";
        meeting.agendaId = "a1";
        meeting.recordingId = "r1";
        meeting.notesFile = id + ".notes.html";
        files->html[id] = kNotes;
        MeetingStore::saveNotesHTML(MeetingStore::directory(), id, kNotes);
        MeetingPageServices services = pageServices();
        services.settings = settingsStore.get();
        services.client = [this] {
            return std::shared_ptr<meetings::MeetingsAPI>(&api(), [](meetings::MeetingsAPI*) {});
        };
        services.liveSync = liveSync.get();
        openStored(std::move(services), meeting);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                queue.run();
                return controller() && controller()->ready();
            },
            90000))
            << "the web editor did not load";
    }
    webnotes::WebNotesEditor* editor() const { return page->findChild<webnotes::WebNotesEditor*>(); }
    webnotes::WebNotesController* controller() const {
        auto* shown = editor();
        return shown ? shown->findChild<webnotes::WebNotesController*>() : nullptr;
    }
    notes_pane::NotesCard* card() const { return page->findChild<notes_pane::NotesCard*>(); }
    std::string footer() {
        queue.run();
        return card() ? card()->status().text.toStdString() : std::string();
    }
    std::string written(const std::string& id) {
        queue.run();
        std::lock_guard hold(files->lock);
        return files->html[id];
    }
    std::vector<std::string> arrived() const {
        std::vector<std::string> out;
        for (const auto& request : requestsTo(kContentPath))
            out.push_back(nlohmann::json::parse(request.body, nullptr, false).value("content", "<unreadable>"));
        return out;
    }
    void typeAfterNotes(const QString& text) {
        webnotes::test::placeCaret(*editor(), QStringLiteral("Agreed before"));
        webnotes::test::typeText(*editor(), text);
    }

    NotesPageBesideProgram notesPage;
    std::mutex lock;
    int tokenStatus = 404;
    std::unique_ptr<SettingsStore> settingsStore;
    std::unique_ptr<webnotes::NotesLiveSync> liveSync;
};

// Typed on a filed meeting after filing: a service with no co-editing
// room for the user (the token answered 404) takes the notes whole and the
// footer says they are in the agenda; one that is down for now (503) is
// tried again, and meanwhile the footer says they are kept here, not that
// a save failed, and the row says they wait for the connection.
TEST_F(WebNotesOnServiceTest, TheFooterSaysWhereNotesTypedAfterFilingAre) {
    using Status = webnotes::NotesLiveSync::Status;
    const struct {
        const char* what;
        int tokenStatus;
        bool reachTheAgenda;
        std::string footer;
        Status row;
    } cases[] = {
        {"no room for the user", 404, true, "Synced to the agenda in Vellumox", Status::off},
        {"the service down for now", 503, false, "Notes saved on this computer", Status::offline},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard guard(lock);
            tokenStatus = c.tokenStatus;
        }
        const std::string id = "F" + std::to_string(++n);
        const std::size_t asked = requestsTo("/api/v1/me/ws-token").size();
        const std::size_t sent = arrived().size();
        openFiled(id);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                queue.run();
                return requestsTo("/api/v1/me/ws-token").size() > asked && liveSync->status() == c.row;
            },
            10000));
        typeAfterNotes(QStringLiteral(" and shipped"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return written(id).find("and shipped") != std::string::npos; }, 10000))
            << written(id);
        if (c.reachTheAgenda) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return arrived().size() > sent; }, 10000)) << "nothing reached the agenda";
            EXPECT_NE(arrived().back().find("Agreed before and shipped"), std::string::npos) << arrived().back();
        }
        // Settled: the same words a while after they first show (between
        // two attempts, for the service that is down).
        const auto between = [&] { return footer() == c.footer && liveSync->status() == c.row; };
        ASSERT_TRUE(QTest::qWaitFor(between, 10000)) << footer();
        for (int i = 0; i < 10; ++i) {
            queue.run();
            QTest::qWait(50);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return queue.run(), liveSync->status() == c.row; }, 10000));
        EXPECT_EQ(footer(), c.footer);
        EXPECT_EQ(card()->statusRow()->status(), c.row);
        EXPECT_EQ(card()->statusRow()->isVisibleTo(card()), c.row != Status::off);
        if (!c.reachTheAgenda) {
            EXPECT_EQ(arrived().size(), sent);
        }
        leave();
    }
}

// Typed and quit before the editor's page reported it (it waits for a
// pause in the typing): the quit hands the last keystrokes over, and the
// notes file holds them before the program goes.
TEST_F(WebNotesOnServiceTest, AQuitRightAfterTypingKeepsTheEdit) {
    openFiled("Q");
    typeAfterNotes(QStringLiteral(" just before quitting"));
    ASSERT_EQ(written("Q").find("just before quitting"), std::string::npos) << "reported already: nothing to hand over";
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_NE(written("Q").find("Agreed before just before quitting"), std::string::npos) << written("Q");
}

}  // namespace
}  // namespace vd::app::workspace
