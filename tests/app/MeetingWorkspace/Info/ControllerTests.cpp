// The destination controller over the real meetings client and a loopback
// service (projects, folders, the notes tree, notes, filing), and over
// hand-held services where the order of answers matters.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/net/NetError.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/MeetingWorkspace/Info/InfoInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/app/MeetingWorkspace/Info/InfoTestSupport.hpp"

namespace vd::app::workspace::info {
namespace {

using meetings::APIError;
using vd::test::info::settleInfo;
using vd::test::info::storedMeeting;
using Controller = MeetingInfoController;

// Fixture for the tests that go through the meetings client. The base class answers HTTP requests
// with what the test sets by answer(), records go to a temporary folder through the real
// MeetingStore, and the push is a stub. The lambdas from services() capture this, so a controller
// built from them has to be gone before the fixture; here each one is a local of the test body.
class InfoControllerTest : public vd::test::MeetingsTest {
protected:
    // Leaves records unset. Record work then runs inside the call that asks for it, which is why
    // AFailedLocalSaveMakesNoPush can read the error straight after pushLocal. A test that needs a
    // thread of its own for the records sets s.records on the returned value.
    Controller::Services services() {
        Controller::Services s;
        // The lambdas copy this pointer, so they stay valid after services() returns, and api()
        // itself is called here on the test thread.
        auto* client = &api();
        s.projects = [client] { return client->projects(); };
        s.folders = [client](const std::string& p) { return client->folders(p); };
        s.fileMeeting = [client](const std::string& a, const std::string& p) { client->fileMeeting(a, p); };
        s.agendaNotes = [client](const std::string& p) { return client->agendaNotes(p); };
        s.resolveAgenda = [client](const std::string& p, const std::string& n) { return client->resolveAgenda(p, n); };
        // Counts the call before it can fail, so a refused push shows in pushes too. It files the
        // meeting under its target project with agenda A9 and writes nothing to disk, so whatever
        // a test later reads from the folder was put there by the controller or by the test
        // itself.
        s.push = [this](const StoredMeeting& m) {
            ++pushes;
            if (pushFails) throw APIError::from(500, "boom");
            StoredMeeting filed = m;
            filed.state = StoredMeeting::State::inVellumox;
            filed.projectId = m.targetProjectId;
            filed.agendaId = "A9";
            return filed;
        };
        // A missing record comes back empty instead of throwing; several tests push a meeting that
        // was never written to the folder.
        s.loadRecord = [this](const std::string& id) {
            ranOn();
            return MeetingStore::tryLoad(folder(), id);
        };
        // The thread is noted before the failure is thrown, so failed saves count in
        // recordCallsOffUi() as well. The text "disk full" ends up behind the controller's own
        // sentence in actionError().
        s.saveRecord = [this](const StoredMeeting& m) {
            ranOn();
            if (saveFails) throw std::runtime_error("disk full");
            MeetingStore::update(folder(), m);
        };
        return s;
    }
    void ranOn() {
        std::lock_guard hold(threadsLock);
        recordThreads.push_back(std::this_thread::get_id());
    }
    // Whether every record call so far ran off the UI thread (and one did).
    bool recordCallsOffUi() {
        // Compares with the thread that calls it, so it has to be called from the test body, which
        // is the UI thread. The check for an empty list matters because none_of is true for an
        // empty range and would pass with no record call made.
        std::lock_guard hold(threadsLock);
        return !recordThreads.empty() && std::none_of(recordThreads.begin(), recordThreads.end(), [](auto id) {
            return id == std::this_thread::get_id();
        });
    }
    std::filesystem::path folder() const { return library.path().toStdString(); }

    QTemporaryDir library;
    // Guards recordThreads, which is appended to from the record queue's thread and read from the
    // test thread.
    std::mutex threadsLock;
    std::vector<std::thread::id> recordThreads;
    int pushes = 0;
    bool pushFails = false;
    bool saveFails = false;
};

// Expected order: favourites first, then names without regard to case and with numbers compared as
// numbers, then the id. So Alpha and beta lead, Item 9 comes before Item 10, and a project with no
// is_favorite sorts like one where it is false.
TEST_F(InfoControllerTest, ProjectsArriveInPickerOrderAndLoadOnlyOnce) {
    answer("GET", "/api/v1/projects", 200,
           R"({"projects":[{"id":"4","name":"Item 10"},{"id":"3","name":"Item 9","is_favorite":false},
                           {"id":"2","name":"beta","is_favorite":true},{"id":"1","name":"Alpha","is_favorite":true},
                           {"id":"6","name":"Same"},{"id":"5","name":"Same"}]})");
    Controller controller(services());
    bool done = false;
    controller.loadProjectsIfNeeded([&] { done = true; });
    controller.loadProjectsIfNeeded();  // while loading: nothing more
    settleInfo([&] { return done; });
    std::vector<std::string> names, ids;
    for (const auto& p : controller.projects()) {
        names.push_back(p.name);
        ids.push_back(p.id);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Item 9", "Item 10", "Same", "Same"}));
    // Both projects are called Same and the answer lists 6 before 5, so 6 can be last only if
    // equal names are ordered by id.
    EXPECT_EQ(ids.back(), "6");
    EXPECT_TRUE(controller.projectsLoaded());
    EXPECT_EQ(controller.projectName("3"), "Item 9");
    EXPECT_EQ(controller.projectName(std::string()), std::nullopt);
    EXPECT_EQ(controller.projectName("zz"), std::nullopt);

    // Once the list is there the callback runs inside the call, hence no settleInfo before done is
    // checked. Three calls in this test add up to one request.
    done = false;
    controller.loadProjectsIfNeeded([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(requestsTo("/api/v1/projects").size(), 1u);
}

TEST_F(InfoControllerTest, RefusedSignInSetsAuthExpiredWithoutTextAndIsTriedAgain) {
    answer("GET", "/api/v1/projects", 401, R"({"message":"expired"})");
    // The token refresh is refused as well, so the client cannot recover from the 401 by itself
    // and the controller gets to see it.
    refreshAnswers("", 401);
    Controller controller(services());
    bool done = false;
    controller.loadProjectsIfNeeded([&] { done = true; });
    settleInfo([&] { return done; });
    EXPECT_TRUE(controller.authExpired());
    EXPECT_EQ(controller.projectsError(), std::nullopt);
    EXPECT_FALSE(controller.projectsLoaded());

    // The failed load left projectsLoaded() false, so loadProjectsIfNeeded asks the service again.
    // A plain server error gives a text and no expired sign-in, the reverse of the 401 above.
    answer("GET", "/api/v1/projects", 500, "boom");
    done = false;
    controller.loadProjectsIfNeeded([&] { done = true; });
    EXPECT_FALSE(controller.authExpired());  // cleared as the load starts
    settleInfo([&] { return done; });
    EXPECT_EQ(controller.projectsError(), "Couldn't load your projects. HTTP 500: boom");

    // A list that arrives but does not read: no "HTTP 200", no path.
    for (const char* body : {"<html>sign in</html>", R"({"projects":"none"})"}) {
        SCOPED_TRACE(body);
        // The status is fine but the body is not: the first is no JSON at all, the second is JSON
        // whose projects value is a string instead of a list. Both have to end in the same
        // sentence.
        answer("GET", "/api/v1/projects", 200, body);
        done = false;
        controller.loadProjectsIfNeeded([&] { done = true; });
        settleInfo([&] { return done; });
        EXPECT_EQ(controller.projectsError(), "Couldn't load your projects. Unexpected response from Vellumox.");
    }
}

// A call that fails on its way is said in the meetings client's words, not
// the transport's ("timed out: no data sent or received for 15 s").
TEST_F(InfoControllerTest, AListThatNeverArrivesIsSaidInTheClientsWords) {
    const std::pair<vd::net::NetErrorCode, const char*> cases[] = {
        {vd::net::NetErrorCode::timedOut, "Couldn't load your projects. Vellumox was slow to answer. Try again in a moment."},
        {vd::net::NetErrorCode::cannotConnect, "Couldn't load your projects. Couldn't reach Vellumox. Check your connection."},
    };
    for (const auto& [code, words] : cases) {
        SCOPED_TRACE(words);
        auto s = services();
        // The init capture copies code because C++17 does not let a lambda capture a structured
        // binding directly. The return type is spelled out because a body that only throws would
        // deduce void, which does not fit the service's signature.
        s.projects = [code = code]() -> std::vector<ProjectSummary> {
            throw vd::net::NetError(code, "timed out: no data sent or received for 15 s");
        };
        Controller controller(s);
        bool done = false;
        controller.loadProjectsIfNeeded([&] { done = true; });
        settleInfo([&] { return done; });
        EXPECT_EQ(controller.projectsError(), words);
    }
}

// Recordings is not in the answer and still appears at the top level under the id
// recordings-default. Folder names are ordered without regard to case but character by character,
// so Folder 10 comes before folder 9, unlike the project list, where Item 9 comes first.
TEST_F(InfoControllerTest, FoldersOfTheBrowsedProjectWithTheDefaultFolderAndNameOrder) {
    answer("GET", "/api/v1/me/projects/p1/folders", 200,
           R"({"folders":[{"id":"f10","name":"Folder 10"},{"id":"f9","name":"folder 9"},
                          {"id":"c","name":"Child","parent_id":"f9"}]})");
    Controller controller(services());
    bool done = false;
    // Folder c lies inside f9, yet browsing starts at the top level: passing a chosen folder does
    // not move the level.
    controller.openFolders("p1", "c", [&] { done = true; });
    EXPECT_TRUE(controller.foldersLoading());
    settleInfo([&] { return done; });
    ASSERT_TRUE(controller.folderPicker());
    std::vector<std::string> level;
    for (const auto& f : controller.browseLevel()) level.push_back(f.name);
    EXPECT_EQ(level, (std::vector<std::string>{"Folder 10", "folder 9", "Recordings"}));
    EXPECT_EQ(controller.folderName("c"), "Child");
    EXPECT_EQ(controller.folderName("recordings-default"), "Recordings");
    // An id that is not in the loaded list still gets a text to show, while no id at all gives no
    // name.
    EXPECT_EQ(controller.folderName("gone"), "chosen folder");
    EXPECT_EQ(controller.folderName(std::nullopt), std::nullopt);
    controller.setBrowseParentId("f9");
    ASSERT_EQ(controller.browseLevel().size(), 1u);
    EXPECT_EQ(controller.browseLevel()[0].id, "c");

    answer("GET", "/api/v1/me/projects/p2/folders", 403, "no");
    done = false;
    // Opening another project drops the earlier picker, so after the 403 there is an error and no
    // folders of p1 left to choose from by mistake.
    controller.openFolders("p2", std::nullopt, [&] { done = true; });
    settleInfo([&] { return done; });
    EXPECT_EQ(controller.foldersError(), "Couldn't load this project's folders. HTTP 403: no");
    EXPECT_FALSE(controller.folderPicker());
}

TEST_F(InfoControllerTest, AgendaNotesAndAChosenNoteConfirmedByTheService) {
    // One note sits inside the item d1 and the other at the top level. The list is flat and holds
    // the two agenda notes but not d1, hence the expected size of 2.
    answer("GET", "/api/v1/me/notes/navigation-tree", 200,
           R"({"items":[{"id":"d1","name":"Planning","children":[{"id":"n1","name":"Weekly","note_type":"agenda"}]},
                        {"id":"n2","name":"Retro","note_type":"agenda"}]})");
    // The note's content is itself JSON held in a string, and the agenda id A1 in the expected
    // destination comes from there.
    answer("GET", "/api/v1/me/notes/note/n1", 200,
           R"({"note":{"id":"n1","title":"Weekly","note_type":"agenda",
                       "content":"{\"agenda_id\":\"A1\",\"project_id\":\"p1\"}"}})");
    answer("GET", "/api/v1/me/notes/note/n2", 404, "gone");
    Controller controller(services());
    bool done = false;
    controller.loadAgendas("p1", [&] { done = true; });
    settleInfo([&] { return done; });
    ASSERT_EQ(controller.agendaNotes().size(), 2u);
    EXPECT_EQ(requestsTo("/api/v1/me/notes/navigation-tree").at(0).query, "project_id=p1");

    // The outer optional tells whether the callback has run, the inner one whether a destination
    // was confirmed. A single optional could not tell a refusal from an answer still on its way.
    std::optional<std::optional<AgendaDestination>> chosen;
    controller.resolveAgenda("n1", [&](auto d) { chosen = d; });
    EXPECT_TRUE(controller.resolvingAgenda());
    bool second = false;
    // The refusal comes inside the call, with an empty destination, and leaves the check of n1
    // running.
    controller.resolveAgenda("n2", [&](auto d) { second = !d; });  // one check at a time
    EXPECT_TRUE(second);
    settleInfo([&] { return chosen.has_value(); });
    ASSERT_TRUE(*chosen);
    EXPECT_EQ(**chosen, (AgendaDestination{"p1", "A1", "n1", "Weekly"}));

    chosen.reset();
    controller.resolveAgenda("n2", [&](auto d) { chosen = d; });
    settleInfo([&] { return chosen.has_value(); });
    // A check that fails sets an error but keeps the two notes, so another one can be picked
    // without loading the list again.
    EXPECT_FALSE(*chosen);
    EXPECT_EQ(controller.agendasError(), "Couldn't select this agenda. HTTP 404: gone");
    EXPECT_EQ(controller.agendaNotes().size(), 2u);

    // Loading for no project clears the notes, the loading flag and the earlier error at once,
    // with no request to wait for. After that there is no project to check a note against, so
    // resolveAgenda refuses inside the call.
    controller.loadAgendas(std::nullopt);
    EXPECT_TRUE(controller.agendaNotes().empty());
    EXPECT_FALSE(controller.agendasLoading());
    EXPECT_EQ(controller.agendasError(), std::nullopt);
    bool refused = false;
    controller.resolveAgenda("n1", [&](auto d) { refused = !d; });
    EXPECT_TRUE(refused);
}

// A move has two steps: the service files the agenda, then the local record follows. The projects
// are loaded first so that the busy line can name Design; AFailedSaveAfterAMoveIsReported shows
// the wording when the name is not known.
TEST_F(InfoControllerTest, MoveFilesTheAgendaAndSavesTheRecord) {
    answer("POST", "/api/v1/meetings/A1/file", 200, "{}");
    answer("GET", "/api/v1/projects", 200, R"({"projects":[{"id":"p2","name":"Design"}]})");
    Controller controller(services());
    bool done = false;
    controller.loadProjects([&] { done = true; });
    settleInfo([&] { return done; });
    StoredMeeting meeting = storedMeeting();
    meeting.state = StoredMeeting::State::inVellumox;
    meeting.projectId = "p1";
    meeting.agendaId = "A1";
    // Folder f1 was chosen for the old project. The move to p2 has to clear it, or the record
    // would pair the new project with a folder of another one.
    meeting.targetFolderId = "f1";
    MeetingStore::writeWholeRecord(folder(), meeting);
    std::vector<StoredMeeting> updates;
    controller.onMeetingUpdated = [&](const StoredMeeting& m) { updates.push_back(m); };

    done = false;
    controller.move(meeting, "p2", [&] { done = true; });
    EXPECT_EQ(controller.busyLine(), "Moving to Design\u2026");
    settleInfo([&] { return done; });
    EXPECT_EQ(onlyBodyTo("/api/v1/meetings/A1/file"), (nlohmann::json{{"project_id", "p2"}}));
    const auto saved = MeetingStore::load(folder(), "M1");
    EXPECT_EQ(saved.projectId, "p2");
    EXPECT_EQ(saved.targetProjectId, "p2");
    EXPECT_EQ(saved.targetFolderId, std::nullopt);
    // One update for the whole move, equal to what was written to disk, so the page and the record
    // cannot drift apart.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], saved);
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.actionError(), std::nullopt);
}

// The service accepts the move and the save after it fails. The page is still told p9, because
// that is where the service has the meeting, and no retry is offered since the filing itself went
// through.
TEST_F(InfoControllerTest, AFailedSaveAfterAMoveIsReported) {
    answer("POST", "/api/v1/meetings/A1/file", 200, "{}");
    Controller controller(services());
    StoredMeeting meeting = storedMeeting();
    meeting.projectId = "p1";
    meeting.agendaId = "A1";
    saveFails = true;
    bool updated = false;
    controller.onMeetingUpdated = [&](const StoredMeeting& m) { updated = m.projectId == "p9"; };
    controller.move(meeting, "p9");
    EXPECT_EQ(controller.busyLine(), "Moving to the project\u2026");
    settleInfo([&] { return !controller.busy(); });
    EXPECT_EQ(controller.actionError(), "Couldn't save the destination locally. disk full");
    EXPECT_TRUE(updated);  // the service holds it there now
    EXPECT_FALSE(controller.hasRetry());
}

TEST_F(InfoControllerTest, RefusedAndFailedMoves) {
    answer("POST", "/api/v1/meetings/A1/file", 500, "boom");
    Controller controller(services());
    StoredMeeting meeting = storedMeeting();
    // Without an agendaId the call returns before it sets a busy line, an error or a retry.
    controller.move(meeting, "p2");  // no agenda: nothing to move
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.actionError(), std::nullopt);

    meeting.agendaId = "A1";
    // With a target agenda the meeting is part of an agenda that existed before it, so the move is
    // refused with a text and nothing is sent.
    meeting.targetAgenda = AgendaDestination{"p1", "A1", "n1", "Weekly"};
    controller.move(meeting, "p2");
    EXPECT_EQ(controller.actionError(),
              "This recording belongs to an existing agenda. Manage its location in Vellumox.");
    EXPECT_FALSE(controller.hasRetry());

    meeting.targetAgenda.reset();
    bool done = false;
    controller.move(meeting, "p2", [&] { done = true; });
    settleInfo([&] { return done; });
    EXPECT_EQ(controller.actionError(), "Couldn't move the meeting \u2014 it stays where it was. HTTP 500: boom");
    EXPECT_TRUE(controller.hasRetry());
    // This test never writes M1 itself, so a record found here would mean that the controller
    // saved a destination the service had refused.
    EXPECT_FALSE(MeetingStore::tryLoad(folder(), "M1"));  // nothing local changes

    answer("POST", "/api/v1/meetings/A1/file", 200, "{}");
    // Running the retry uses it up at once and starts the move again with the same project. Two
    // requests are expected in the end, the failed one and this one; the two refused calls above
    // sent none.
    controller.runRetry();
    EXPECT_FALSE(controller.hasRetry());
    EXPECT_TRUE(controller.busy());
    settleInfo([&] { return !controller.busy(); });
    EXPECT_EQ(requestsTo("/api/v1/meetings/A1/file").size(), 2u);
    EXPECT_EQ(controller.actionError(), std::nullopt);
}

// The caller passes a copy with the old title while the disk holds the newer one. pushLocal has to
// set the target on the record it reads from disk, or saving would undo the rename.
TEST_F(InfoControllerTest, PushLocalSavesTheTargetFromTheFreshestRecordThenPushes) {
    Controller controller(services());
    StoredMeeting onDisk = storedMeeting();
    onDisk.title = "Renamed on disk";
    MeetingStore::writeWholeRecord(folder(), onDisk);
    std::vector<StoredMeeting> updates;
    controller.onMeetingUpdated = [&](const StoredMeeting& m) { updates.push_back(m); };

    bool done = false;
    // The default folder is stored as no folder: recordings-default goes in and targetFolderId
    // comes out empty.
    controller.pushLocal(storedMeeting(), "p1", "recordings-default", [&] { done = true; });
    EXPECT_EQ(controller.busyLine(), "Pushing to Vellumox\u2026");
    controller.pushLocal(storedMeeting(), "p1", std::nullopt);  // while busy: nothing
    settleInfo([&] { return done; });
    EXPECT_EQ(pushes, 1);
    // The first update follows the saved destination, the second the finished push. The call made
    // while busy adds neither an update nor a push.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].title, "Renamed on disk");
    EXPECT_EQ(updates[0].targetProjectId, "p1");
    EXPECT_EQ(updates[0].targetFolderId, std::nullopt);
    EXPECT_EQ(updates[1].agendaId, "A9");
    EXPECT_EQ(MeetingStore::load(folder(), "M1").targetProjectId, "p1");
}

// The user renames the meeting and names a speaker while it is pushed:
// the page ends with those and with where the push filed it, not with the
// copy the push began from.
TEST_F(InfoControllerTest, APushThatEndsKeepsWhatThePageChangedMeanwhile) {
    Controller::Services s = services();
    // Stands in for the page: it edits the record on disk in the middle of the push, then returns
    // a result built from m, the copy taken before the edit. Showing that result as it is would
    // lose the title, the speaker name and the trim.
    s.push = [this](const StoredMeeting& m) {
        ++pushes;
        StoredMeeting edited = MeetingStore::load(folder(), m.id);
        edited.title = "Renamed meanwhile";
        edited.speakerNames = StoredMeeting::Names{{"mic", "Ana"}};
        edited.trim = RecordingTrim{1.0, 2.0};
        MeetingStore::writeWholeRecord(folder(), edited);
        StoredMeeting filed = m;
        filed.state = StoredMeeting::State::inVellumox;
        filed.projectId = m.targetProjectId;
        filed.agendaId = "A9";
        return filed;
    };
    Controller controller(s);
    MeetingStore::writeWholeRecord(folder(), storedMeeting());
    std::vector<StoredMeeting> updates;
    controller.onMeetingUpdated = [&](const StoredMeeting& m) { updates.push_back(m); };
    bool done = false;
    controller.pushLocal(storedMeeting(), "p1", std::nullopt, [&] { done = true; });
    settleInfo([&] { return done; });
    // The last update is a merge. Title, speaker names and trim come from the disk; state, agenda
    // and project come from the push result.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].title, "Renamed meanwhile");
    EXPECT_EQ(updates[1].speakerNames, (StoredMeeting::Names{{"mic", "Ana"}}));
    EXPECT_TRUE(updates[1].trim);
    EXPECT_EQ(updates[1].state, StoredMeeting::State::inVellumox);
    EXPECT_EQ(updates[1].agendaId, "A9");
    EXPECT_EQ(updates[1].projectId, "p1");
}

// The retry has to remember both p1 and f7, since runRetry takes no arguments. The count of 2 is
// the failed push plus the repeated one.
TEST_F(InfoControllerTest, AFailedPushArmsRetryWithTheSameDestination) {
    Controller controller(services());
    pushFails = true;
    bool done = false;
    controller.pushLocal(storedMeeting(), "p1", "f7", [&] { done = true; });
    settleInfo([&] { return done; });
    EXPECT_EQ(controller.actionError(), "Couldn't finish saving \u2014 your local copy is safe. HTTP 500: boom");
    EXPECT_TRUE(controller.hasRetry());
    EXPECT_FALSE(controller.busy());

    pushFails = false;
    controller.runRetry();
    settleInfo([&] { return !controller.busy(); });
    EXPECT_EQ(pushes, 2);
    EXPECT_FALSE(controller.hasRetry());
    EXPECT_EQ(MeetingStore::load(folder(), "M1").targetFolderId, "f7");
}

TEST_F(InfoControllerTest, AFailedLocalSaveMakesNoPush) {
    Controller controller(services());
    saveFails = true;
    controller.pushLocal(storedMeeting(), "p1", std::nullopt);
    EXPECT_EQ(controller.actionError(), "Couldn't save the destination locally. disk full");
    EXPECT_FALSE(controller.busy());
    // The error is already set by now. The short wait gives a push started in spite of the failed
    // save time to show up in the count.
    QTest::qWait(20);
    EXPECT_EQ(pushes, 0);
}

// Through the page's file queue the record is read and written off the UI
// thread, the destination saved before the push; read back from the disk.
TEST_F(InfoControllerTest, TheRecordIsReadAndWrittenOffTheUiThread) {
    // A9 is the agenda the stub push assigns, so the move later in this test files under that id.
    answer("POST", "/api/v1/meetings/A9/file", 200, "{}");
    Controller::Services s = services();
    // From here loadRecord and saveRecord run on the queue's thread. The test's own MeetingStore
    // calls bypass those two lambdas and so are not noted in recordThreads.
    s.records = offUiPageFileQueue();
    Controller controller(s);
    StoredMeeting onDisk = storedMeeting();
    onDisk.title = "Renamed on disk";
    MeetingStore::writeWholeRecord(folder(), onDisk);
    std::vector<StoredMeeting> updates;
    controller.onMeetingUpdated = [&](const StoredMeeting& m) { updates.push_back(m); };

    bool done = false;
    controller.pushLocal(storedMeeting(), "p1", "f7", [&] { done = true; });
    EXPECT_TRUE(controller.busy());
    // The busy state begins before the queued save has run, so a second push is ignored even while
    // the first is still saving. If it got through, p2 could replace p1 on disk.
    controller.pushLocal(storedMeeting(), "p2", std::nullopt);  // while saving: nothing
    settleInfo([&] { return done; });
    EXPECT_EQ(pushes, 1);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].title, "Renamed on disk");
    const auto pushed = MeetingStore::load(folder(), "M1");
    EXPECT_EQ(pushed.title, "Renamed on disk");
    EXPECT_EQ(pushed.targetProjectId, "p1");
    EXPECT_EQ(pushed.targetFolderId, "f7");

    // A failed push shows the record as it is on disk, read off the UI thread.
    pushFails = true;
    done = false;
    controller.pushLocal(storedMeeting(), "p1", std::nullopt, [&] { done = true; });
    settleInfo([&] { return done; });
    EXPECT_TRUE(controller.hasRetry());
    EXPECT_EQ(updates.back().title, "Renamed on disk");

    // The update after the successful push carries agenda A9. A fresh storedMeeting() has no
    // agenda and move() would return without doing anything.
    StoredMeeting filed = updates[1];
    done = false;
    controller.move(filed, "p2", [&] { done = true; });
    settleInfo([&] { return done; });
    EXPECT_EQ(controller.actionError(), std::nullopt);
    EXPECT_EQ(MeetingStore::load(folder(), "M1").projectId, "p2");
    EXPECT_TRUE(recordCallsOffUi());

    saveFails = true;
    done = false;
    controller.pushLocal(storedMeeting(), "p3", std::nullopt, [&] { done = true; });
    settleInfo([&] { return done; });
    EXPECT_EQ(controller.actionError(), "Couldn't save the destination locally. disk full");
    // One successful and one failed push. The third call stops at the save, so the count stays at
    // 2.
    EXPECT_EQ(pushes, 2);
}

// A destination saved just before the page goes still lands.
TEST_F(InfoControllerTest, ADestinationSavedBeforeThePageGoesLands) {
    Controller::Services s = services();
    // The test keeps its own copy of the queue so that it can add a job after the controller is
    // gone.
    const PageFileQueue queue = offUiPageFileQueue();
    s.records = queue;
    auto controller = std::make_unique<Controller>(s);
    controller->pushLocal(storedMeeting(), "p1", "f7");
    // Destroyed straight after the call, with no turn of the event loop in between, so nothing has
    // come back to the controller yet.
    controller.reset();
    auto drained = std::make_shared<bool>(false);
    // An empty job placed behind the save. Once its second function has run, the save before it is
    // finished and the disk can be read. The flag is shared so that the callback holds its own
    // reference to it.
    queue([] {}, [drained] { *drained = true; });
    settleInfo([&] { return *drained; });
    EXPECT_EQ(MeetingStore::load(folder(), "M1").targetFolderId, "f7");
    // The push starts after the save has reported back, and by then there is no controller to
    // start it.
    EXPECT_EQ(pushes, 0);
}

// Services whose answers the test releases one at a time, in any order; a
// project named "bad" fails.
class HeldAnswers {
public:
    // The returned function captures this, so a HeldAnswers has to outlive the controller that
    // uses it; the tests declare it first. The project id is built into the note id, so a test can
    // tell whose answer was kept.
    std::function<std::vector<AgendaNoteOption>(const std::string&)> notes() {
        return [this](const std::string& projectId) {
            hold(projectId);
            return std::vector<AgendaNoteOption>{{projectId + "-note", projectId, ""}};
        };
    }
    std::function<std::vector<meetings::FolderInfo>(const std::string&)> folders() {
        return [this](const std::string& projectId) {
            hold(projectId);
            return std::vector<meetings::FolderInfo>{{projectId + "-f", projectId, std::nullopt}};
        };
    }
    // Blocks the test thread until count calls have arrived in total; waiting_ never shrinks, so
    // released calls still count. It works only because the controller makes these calls on other
    // threads.
    void waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() >= count; });
    }
    // A release is remembered, so a call that arrives after it passes straight through.
    void release(const std::string& projectId) {
        std::lock_guard lock(mutex_);
        released_.insert(projectId);
        changed_.notify_all();
    }

private:
    // Runs on the calling worker. One condition variable serves both waitFor and the held calls,
    // so each change wakes all waiters and every one checks its own condition again. The throw for
    // "bad" releases the lock as the stack unwinds.
    void hold(const std::string& projectId) {
        std::unique_lock lock(mutex_);
        waiting_.push_back(projectId);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_.count(projectId) > 0; });
        if (projectId == "bad") throw std::runtime_error("refused");
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> waiting_;
    std::set<std::string> released_;
};

TEST(InfoControllerOrder, OnlyTheNewestAgendaRequestCounts) {
    HeldAnswers held;
    MeetingInfoController::Services s;
    s.agendaNotes = held.notes();
    MeetingInfoController controller(s);
    int finished = 0;
    controller.loadAgendas("bad", [&] { ++finished; });
    controller.loadAgendas("p2", [&] { ++finished; });
    // Both calls have to be in flight before either is released, or the test would not show
    // answers arriving in the wrong order.
    held.waitFor(2);
    held.release("p2");
    settleInfo([&] { return finished == 1; });
    // The older request fails after the newer one has answered. Its callback still runs, bringing
    // finished to 2, but it may neither replace p2's note nor set an error.
    held.release("bad");
    settleInfo([&] { return finished == 2; });
    ASSERT_EQ(controller.agendaNotes().size(), 1u);
    EXPECT_EQ(controller.agendaNotes()[0].id, "p2-note");
    EXPECT_EQ(controller.agendasError(), std::nullopt);
}

TEST(InfoControllerOrder, FoldersOfAProjectNoLongerBrowsedAreDropped) {
    HeldAnswers held;
    MeetingInfoController::Services s;
    s.folders = held.folders();
    MeetingInfoController controller(s);
    int finished = 0;
    controller.openFolders("bad", std::nullopt, [&] { ++finished; });
    controller.openFolders("B", std::nullopt, [&] { ++finished; });
    held.waitFor(2);
    // Here the outdated answer comes first, while B is still loading. It must not end the loading
    // state or show its error for a project that is no longer browsed.
    held.release("bad");
    settleInfo([&] { return finished == 1; });
    EXPECT_TRUE(controller.foldersLoading());
    EXPECT_EQ(controller.foldersError(), std::nullopt);
    held.release("B");
    settleInfo([&] { return finished == 2; });
    EXPECT_FALSE(controller.foldersLoading());
    ASSERT_TRUE(controller.folderPicker());
    EXPECT_EQ(controller.folderName("B-f"), "B");

    HeldAnswers later;
    s.folders = later.folders();
    MeetingInfoController closing(s);
    bool done = false;
    closing.openFolders("C", std::nullopt, [&] { done = true; });
    later.waitFor(1);
    // Closing while the answer is still held. The callback still runs once C is released, which
    // lets the test wait for it, but the late folders must not open the picker again.
    closing.closeFolders();
    later.release("C");
    settleInfo([&] { return done; });
    EXPECT_FALSE(closing.browseProjectId());
    EXPECT_FALSE(closing.folderPicker());
    EXPECT_FALSE(closing.foldersLoading());
}

TEST(InfoControllerOrder, ResolveRefusesWhileAPushRuns) {
    HeldAnswers held;
    MeetingInfoController::Services s;
    // Atomic because the service would be called on a worker thread if the refusal did not work.
    std::atomic<int> checks{0};
    s.agendaNotes = [](const std::string&) { return std::vector<AgendaNoteOption>{}; };
    s.resolveAgenda = [&](const std::string&, const std::string&) {
        ++checks;
        return AgendaDestination{};
    };
    std::promise<void> gate;
    // Shared because std::function needs a callable that can be copied, and a plain std::future
    // can only be moved.
    auto opened = gate.get_future().share();
    s.push = [opened](const StoredMeeting& m) {
        opened.wait();
        return m;
    };
    s.saveRecord = [](const StoredMeeting&) {};
    MeetingInfoController controller(s);
    bool loaded = false;
    // A project has to be loaded first. Without one resolveAgenda refuses anyway, and the test
    // would pass without the push playing any part.
    controller.loadAgendas("p1", [&] { loaded = true; });
    settleInfo([&] { return loaded; });
    controller.pushLocal(storedMeeting(), "p1", std::nullopt);
    ASSERT_TRUE(controller.busy());
    bool refused = false;
    controller.resolveAgenda("n1", [&](auto d) { refused = !d; });
    EXPECT_TRUE(refused);
    EXPECT_FALSE(controller.resolvingAgenda());
    // Lets the waiting push return. The test then waits until the controller is idle, so no push
    // is left running when its locals go.
    gate.set_value();
    settleInfo([&] { return !controller.busy(); });
    EXPECT_EQ(checks.load(), 0);
}

}  // namespace
}  // namespace vd::app::workspace::info
