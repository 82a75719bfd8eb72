// The page's destination model over a hand-moved recording session, a
// record kept in memory and hand-held info services: what each choice does
// in each situation.
#include <gtest/gtest.h>

#include <thread>

#include "app/MeetingWorkspace/Info/InfoInterfaces.hpp"
#include "app/MeetingWorkspace/MeetingWorkspaceInterfaces.hpp"
#include "tests/app/Meetings/Session/NullRecordingSession.hpp"
#include "tests/app/MeetingWorkspace/Info/InfoTestSupport.hpp"

namespace vd::app::workspace::info {
namespace {

using vd::test::info::settleInfo;
using vd::test::info::storedMeeting;

// Drives a MeetingDestinationModel through fakes and checks where a choice ends up: in the stored
// record, in the recording session's local destination, in a filing through the controller or in a
// live move. The fixture's `live` and `record` and the session's public fields set the situation;
// the callbacks read them when called, so a test assigns them before it makes the choice. As first
// built the model has no record queue and a write is visible on return; the last test installs one
// and must drain it before looking at the results.
class DestinationSession : public vd::test::NullRecordingSession {
public:
    RecordingState state() const override { return {kind}; }
    std::optional<ActiveMeeting> active() const override { return activeMeeting; }
    // Built from the public fields on each call, so a test changes the situation by assigning
    // them. The assignment itself notifies nobody.
    RecordingSnapshot snapshot() const override {
        RecordingSnapshot s{state(), active()};
        s.localDestination = destination;
        return s;
    }
    // Choosing an agenda also takes over its project, while clearing it leaves the project as it
    // was. The folder is untouched either way: with p1/f1 held, an agenda of p4 gives p4/f1.
    void setLocalAgenda(const std::optional<meetings::AgendaDestination>& agenda) override {
        destination.agenda = agenda;
        if (agenda) destination.projectId = agenda->projectId;
    }
    // Overwrites the folder even with nullopt, which is how a test can see that a folder was
    // dropped. The agenda stays.
    void setLocalDestination(const std::string& projectId, const std::optional<std::string>& folderId) override {
        destination.projectId = projectId;
        destination.folderId = folderId;
    }
    // Notes the attempt whether or not it works, and answers before returning, so tests need not
    // wait for a live move.
    void moveTo(const std::string& projectId, std::function<void(bool)> done) override {
        moves.push_back(projectId);
        done(moveWorks);
    }

    RecordingState::Kind kind = RecordingState::Kind::idle;
    std::optional<ActiveMeeting> activeMeeting;
    RecordingDestination destination;
    std::vector<std::string> moves;
    bool moveWorks = false;
};

class DestinationModelTest : public ::testing::Test {
protected:
    DestinationModelTest() {
        MeetingInfoController::Services is;
        is.folders = [](const std::string& p) {
            // The second folder is named after the project asked for, so a label of "p2" proves
            // that the list was loaded for p2.
            return std::vector<meetings::FolderInfo>{{"f1", "Specs", std::nullopt}, {"f2", p, std::nullopt}};
        };
        is.fileMeeting = [this](const std::string& a, const std::string& p) { filings.push_back(a + ">" + p); };
        is.saveRecord = [this](const StoredMeeting& m) { record = m; };
        info = std::make_unique<MeetingInfoController>(is);
        MeetingDestinationModel::Services s;
        s.session = &session;
        s.info = info.get();
        s.liveRoute = [this] { return live; };
        // Points into `record` itself: null while it is empty, and showing the new meeting as soon
        // as a test assigns another.
        s.stored = [this]() -> const StoredMeeting* { return record ? &*record : nullptr; };
        s.storedChanged = [this](const StoredMeeting& m) { record = m; };
        // The thread is noted before the failure check and the record after it, so `writeThreads`
        // counts failed writes too while `written` holds successes only.
        s.writeRecord = [this](const StoredMeeting& m) {
            writeThreads.push_back(std::this_thread::get_id());
            if (writeFails) throw std::runtime_error("read-only");
            written.push_back(m);
        };
        s.setPushError = [this](std::optional<std::string> e) { pushError = std::move(e); };
        model = std::make_unique<MeetingDestinationModel>(s);
        // Kept so that writeThrough can build a second model over the same services.
        made = s;
    }
    // The model again, its record written through QUEUE.
    void writeThrough(RecordQueue queue) {
        made.records = std::move(queue);
        model = std::make_unique<MeetingDestinationModel>(made);
    }
    static ProjectSummary project(const std::string& id) { return {id, "Name " + id, std::nullopt, std::nullopt, {}}; }

    DestinationSession session;
    bool live = false;
    std::optional<StoredMeeting> record;
    std::vector<StoredMeeting> written;
    std::vector<std::string> filings;
    bool writeFails = false;
    std::optional<std::string> pushError;
    std::vector<std::thread::id> writeThreads;
    // Declared before `model`, which holds a bare pointer to it: members are destroyed in reverse
    // order, so the model goes first.
    std::unique_ptr<MeetingInfoController> info;
    std::unique_ptr<MeetingDestinationModel> model;
    MeetingDestinationModel::Services made;
};

TEST_F(DestinationModelTest, StoredLocalProjectAndFolderPicksAreWrittenToTheRecord) {
    record = storedMeeting();
    record->targetProjectId = "p1";
    record->targetFolderId = "f1";
    record->targetAgenda = AgendaDestination{"p1", "A", "n", "Weekly"};
    model->pickProject(project("p1"));  // same project: folder and agenda kept
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(record->targetFolderId, "f1");
    // Another project drops both the folder and the agenda, since both belonged to p1.
    model->pickProject(project("p2"));
    EXPECT_EQ(record->targetProjectId, "p2");
    EXPECT_EQ(record->targetFolderId, std::nullopt);
    EXPECT_EQ(record->targetAgenda, std::nullopt);

    bool opened = false;
    info->openFolders("p2", std::nullopt, [&] { opened = true; });
    // The folder list arrives through the event loop, and the label checked below needs its names.
    settleInfo([&] { return opened; });
    model->chipPickedFolder(project("p2"), FolderOption{"f2", "p2", std::nullopt, false});
    EXPECT_EQ(record->targetFolderId, "f2");
    EXPECT_EQ(model->selectedFolderLabel(), "p2");
    EXPECT_FALSE(info->browseProjectId());  // the browse ended

    writeFails = true;
    model->pickProject(project("p3"));
    EXPECT_EQ(pushError, "Couldn't save the destination: read-only");
    // A failed write leaves the page on its old record: p3 is never taken over.
    EXPECT_EQ(record->targetProjectId, "p2");
}

TEST_F(DestinationModelTest, AgendaChoicesGoToTheRecordOrToTheRecording) {
    record = storedMeeting();
    const AgendaDestination weekly{"p4", "A4", "n4", "Weekly"};
    model->selectAgenda(weekly);
    EXPECT_EQ(record->targetAgenda, weekly);
    // The record had no project; the agenda brings its own.
    EXPECT_EQ(record->targetProjectId, "p4");
    EXPECT_EQ(model->stateLine(), "Selected: Weekly. Review the recording, then Save to Vellumox.");
    writeFails = true;
    model->selectAgenda(std::nullopt);
    EXPECT_EQ(pushError, "Couldn't save the agenda choice: read-only");
    // Clearing failed, so the page still shows the agenda that is on the record.
    EXPECT_EQ(record->targetAgenda, weekly);

    // The record is still held and its writes still fail, so what follows succeeds only because a
    // live local recording sends the choice to the session.
    live = true;
    session.kind = RecordingState::Kind::recording;
    session.activeMeeting = ActiveMeeting{};
    session.activeMeeting->isLocal = true;
    model->selectAgenda(weekly);
    EXPECT_EQ(session.destination.agenda, weekly);
    // The project is also kept in the model, apart from the session. It names the destination of a
    // live page whose recording has ended but has no record yet.
    EXPECT_EQ(model->pendingLiveProjectId(), "p4");
    EXPECT_EQ(model->selectedAgenda(), weekly);
}

TEST_F(DestinationModelTest, LocalRecordingPicksKeepTheFolderOnlyForTheSameProject) {
    live = true;
    session.kind = RecordingState::Kind::recording;
    session.activeMeeting = ActiveMeeting{};
    session.activeMeeting->isLocal = true;
    session.destination.projectId = "p1";
    session.destination.folderId = "f1";
    EXPECT_FALSE(model->chipPickedProject(project("p1")));  // stays open for a folder
    // Picking the project already chosen is not a change, so f1 survives.
    EXPECT_EQ(session.destination.folderId, "f1");
    model->pickProject(project("p2"));
    EXPECT_EQ(session.destination.projectId, "p2");
    EXPECT_EQ(session.destination.folderId, std::nullopt);
    EXPECT_EQ(model->pendingLiveProjectId(), "p2");
}

TEST_F(DestinationModelTest, FiledMeetingsMoveThroughTheControllerAndLockedOnesDoNotChange) {
    record = storedMeeting();
    record->state = StoredMeeting::State::inVellumox;
    record->projectId = "p1";
    record->agendaId = "A1";
    // The filed agenda locks the destination: the agenda choice below is ignored, yet picking
    // another project still moves the meeting.
    EXPECT_TRUE(model->destinationLocked());
    model->pickProject(project("p1"));  // its own project: nothing
    model->selectAgenda(AgendaDestination{"p1", "A", "n", "T"});
    EXPECT_TRUE(written.empty());
    EXPECT_TRUE(model->chipPickedProject(project("p2")));  // closes
    // The filing is not finished when the pick returns; the controller stays busy until it is.
    settleInfo([&] { return !info->busy(); });
    // Agenda A1 was filed under p2, once: the two ignored choices above left no entry.
    EXPECT_EQ(filings, std::vector<std::string>{"A1>p2"});
    EXPECT_EQ(record->projectId, "p2");
}

TEST_F(DestinationModelTest, AFailedLiveMoveArmsRetryAndASuccessClearsIt) {
    live = true;
    session.kind = RecordingState::Kind::recording;
    session.activeMeeting = ActiveMeeting{};
    session.activeMeeting->projectId = "p1";
    EXPECT_EQ(model->infoMode(), InfoMode(LiveStreamed{"p1"}));
    model->pickProject(project("p2"));
    // `moveWorks` starts false and the session answers at once, so the error is there without
    // waiting.
    EXPECT_EQ(info->actionError(), "Couldn't move the meeting \u2014 it stays where it was.");
    ASSERT_TRUE(info->hasRetry());
    session.moveWorks = true;
    info->runRetry();
    // The retry repeats the failed move with the same project, hence p2 twice.
    EXPECT_EQ(session.moves, (std::vector<std::string>{"p2", "p2"}));
    EXPECT_EQ(info->actionError(), std::nullopt);
    EXPECT_FALSE(info->hasRetry());
}

TEST_F(DestinationModelTest, TheChipLoadsTheChosenFolderNameOnce) {
    record = storedMeeting();
    record->targetProjectId = "p1";
    record->targetFolderId = "f1";
    model->loadFolderLabel(false);  // signed out: nothing
    EXPECT_FALSE(info->browseProjectId());
    model->loadFolderLabel(true);
    settleInfo([&] { return model->selectedFolderLabel().has_value(); });
    EXPECT_EQ(model->selectedFolderLabel(), "Specs");
    // No project list was loaded here, so the sentence says "Project" where the name would stand,
    // while the folder's name is known.
    EXPECT_EQ(model->chipTexts(ChipPlace::setup, 1300).help, "Saves to Project \u203A Specs. Click to change.");
}

// A choice is written off the UI thread, in the queue's order; the page
// takes it once written, and only while it still shows that meeting.
TEST_F(DestinationModelTest, AChoiceIsWrittenOffTheUiThreadAndTakenOnlyByThePageThatStillShowsIt) {
    const RecordQueue queue = offUiPageFileQueue();
    writeThrough(queue);
    // Puts an empty job behind the waiting writes. The queue keeps its order, so once this job's
    // callback has run, the earlier writes and their callbacks have run too.
    const auto drained = [&queue] {
        // Shared with the callback, which may still run after the wait has timed out and this
        // function has returned.
        auto done = std::make_shared<bool>(false);
        queue([] {}, [done] { *done = true; });
        return QTest::qWaitFor([done] { return *done; }, 10000);
    };
    record = storedMeeting();
    model->pickProject(project("p1"));
    model->pickProject(project("p2"));
    EXPECT_EQ(record->targetProjectId, std::nullopt) << "taken before it was written";
    ASSERT_TRUE(drained());
    // `written` and `writeThreads` are filled on the queue's thread without a lock, so they are
    // read only after draining.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].targetProjectId, "p2");
    EXPECT_EQ(record->targetProjectId, "p2");
    ASSERT_EQ(writeThreads.size(), 2u);
    for (const auto& thread : writeThreads) EXPECT_NE(thread, std::this_thread::get_id());

    // The page shows another meeting before the write comes back: the
    // write lands, but neither its record nor its failure reaches the page.
    model->pickProject(project("p3"));
    // Replaced before the event loop runs again, so the result of M1's write finds the page on M2.
    record = storedMeeting("M2");
    ASSERT_TRUE(drained());
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2].id, "M1");
    EXPECT_EQ(record->id, "M2");
    EXPECT_EQ(record->targetProjectId, std::nullopt);
    // Set while the queue is empty, so that it meets just the write of p4.
    writeFails = true;
    record = storedMeeting();
    model->pickProject(project("p4"));
    record = storedMeeting("M2");
    ASSERT_TRUE(drained());
    // The failure belonged to M1, and the page shows M2 by then.
    EXPECT_EQ(pushError, std::nullopt);
}

}  // namespace
}  // namespace vd::app::workspace::info
