#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/MeetingWorkspace/Page/MeetingWorkspaceModel.hpp"
#include "app/core/Notifier.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFakes.hpp"
#include "tests/app/MeetingWorkspace/Page/PageFilesFakes.hpp"
#include "tests/support/TempHome.hpp"

// What the meeting page writes of its own, read back from a temporary
// recordings folder: nothing it made is lost, and nothing it holds stale is
// written over what others wrote since.

namespace vd::app::workspace {
namespace {

using Model = MeetingWorkspaceModel;
using Kind = RecordingState::Kind;
using namespace std::chrono_literals;

struct PageWrites : ::testing::Test {
    vd::test::TempDir folder;
    testing::PageSession session;
    testing::PageTimers timers;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    std::string editorHtml = "<p>typed</p>";
    // Record changes the library has not carried out yet, when held.
    bool holdRecordWrites = false;
    std::vector<std::function<void()>> heldRecordWrites;
    std::unique_ptr<Model> model;

    Model& make() {
        Model::Services s;
        s.session = &session;
        s.directory = folder.path();
        s.files = diskMeetingPageFiles(folder.path());
        s.filesQueue = testing::inlinePageFileQueue();
        s.wallNow = [this] { return wall; };
        s.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            return timers.after(delay, std::move(work));
        };
        // As the library does it: read, change, write, under the store's lock.
        s.updateRecord = [this](const std::string& id, std::function<void(StoredMeeting&)> change,
                                std::function<void(Outcome<bool>)> done) {
            auto write = [this, id, change = std::move(change), done = std::move(done)] {
                const bool found = MeetingStore::modify(folder.path(), id, change).has_value();
                done({found, nullptr});
            };
            if (holdRecordWrites) heldRecordWrites.push_back(std::move(write));
            else write();
        };
        model = std::make_unique<Model>(std::move(s));
        model->setNotesEditor({[] { return true; }, [this] { return editorHtml; }, [this] { return editorHtml; }});
        return *model;
    }
    StoredMeeting record(const std::string& id, const std::string& title = "Standup") {
        StoredMeeting m;
        m.id = id;
        m.title = title;
        m.micFile = id + ".mic.wav";
        m.startedAt = wall - 1h;
        MeetingStore::writeWholeRecord(folder.path(), m);
        return m;
    }
    std::optional<std::string> onDisk(const std::string& name) {
        return vd::paths::readFileIfReadable(folder.path() / name);
    }
};

TEST_F(PageWrites, MarkersMadeBeforeTheRecordingHasAnIdAreWrittenUnderIt) {
    session.openSetup("Planning");
    Model& page = make();
    page.showLive();
    ASSERT_EQ(page.stage(), Model::Stage::prepared);
    page.addMarker(MeetingMarker::Kind::task, "Follow up with Ana");
    ASSERT_EQ(page.markers().size(), 1u);
    EXPECT_EQ(page.meetingId(), std::nullopt);

    // A note jotted for the recording as it started is in the file already.
    MeetingMarker jotted;
    jotted.id = "jotted";
    jotted.kind = MeetingMarker::Kind::decision;
    jotted.text = "Ship Friday";
    MeetingStore::saveMarkers(folder.path(), "L1", {jotted});

    session.startRecording("L1", wall);
    const auto stored = MeetingStore::markers(folder.path(), "L1");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].text, "Ship Friday");
    EXPECT_EQ(stored[1].text, "Follow up with Ana");
    EXPECT_EQ(stored[1].kind, MeetingMarker::Kind::task);
    EXPECT_EQ(page.markers().size(), 2u);
    // The notes typed meanwhile went under the id too.
    EXPECT_EQ(onDisk("L1.notes.html"), "<p>typed</p>");
}

TEST_F(PageWrites, ThePagesRecordWriteSetsOnlyItsDestinationOntoTheRecordAsItIsNow) {
    const auto files = diskMeetingPageFiles(folder.path());
    StoredMeeting pageCopy = record("M", "Standup");

    // Since the page took its copy: the pusher filed it, the library renamed
    // it, the naming room named a speaker and the trim sheet cut it.
    StoredMeeting later = pageCopy;
    later.title = "Renamed in the library";
    later.state = StoredMeeting::State::inVellumox;
    later.projectId = "P1";
    later.agendaId = "A1";
    later.recordingId = "R1";
    later.noteId = "N1";
    later.speakerNames = StoredMeeting::Names{{"s1", "Ana"}};
    later.trim = RecordingTrim{5, 50};
    MeetingStore::writeWholeRecord(folder.path(), later);

    pageCopy.targetProjectId = "T1";
    pageCopy.targetFolderId = "F1";
    files->saveRecord(pageCopy);
    StoredMeeting read = MeetingStore::load(folder.path(), "M");
    EXPECT_EQ(read.title, "Renamed in the library");
    EXPECT_EQ(read.state, StoredMeeting::State::inVellumox);
    EXPECT_EQ(read.projectId, "P1");
    EXPECT_EQ(read.agendaId, "A1");
    EXPECT_EQ(read.recordingId, "R1");
    EXPECT_EQ(read.noteId, "N1");
    EXPECT_EQ(read.speakerNames, later.speakerNames);
    EXPECT_EQ(read.trim, later.trim);
    EXPECT_EQ(read.targetProjectId, "T1");
    EXPECT_EQ(read.targetFolderId, "F1");

    // A filed meeting moved to another project takes the new one.
    StoredMeeting moved = pageCopy;
    moved.projectId = "P2";
    moved.targetProjectId = "P2";
    moved.targetFolderId.reset();
    files->saveRecord(moved);
    read = MeetingStore::load(folder.path(), "M");
    EXPECT_EQ(read.projectId, "P2");
    EXPECT_EQ(read.targetFolderId, std::nullopt);
    EXPECT_EQ(read.title, "Renamed in the library");

    // With no record on disk the page's copy is the record.
    StoredMeeting fresh = pageCopy;
    fresh.id = "N";
    fresh.micFile = "N.mic.wav";
    files->saveRecord(fresh);
    EXPECT_EQ(MeetingStore::load(folder.path(), "N").targetProjectId, "T1");
}

TEST_F(PageWrites, ARecordHandedOverKeepsThePagesChangesNotYetWritten) {
    Model& page = make();
    page.showStored(record("S", "Standup"));
    holdRecordWrites = true;
    page.editTitle("Retro");
    ASSERT_EQ(heldRecordWrites.size(), 1u);

    // The destination room hands over the record it read before the title
    // reached the disk.
    StoredMeeting fromElsewhere = MeetingStore::load(folder.path(), "S");
    fromElsewhere.targetProjectId = "P1";
    page.meetingUpdated(fromElsewhere);
    ASSERT_TRUE(page.stored());
    EXPECT_EQ(page.stored()->title, "Retro");
    EXPECT_EQ(page.stored()->targetProjectId, "P1");

    // Once written, a later change from elsewhere is taken as it comes.
    heldRecordWrites[0]();
    heldRecordWrites.clear();
    EXPECT_EQ(MeetingStore::load(folder.path(), "S").title, "Retro");
    fromElsewhere.title = "Renamed in the library";
    page.meetingUpdated(fromElsewhere);
    EXPECT_EQ(page.stored()->title, "Renamed in the library");
    EXPECT_EQ(page.stored()->targetProjectId, "P1");
}

TEST_F(PageWrites, NotesWrittenWhileTheMeetingIsDeletedWaitForTheRemovalsAnswer) {
    Model& page = make();
    page.showStored(record("D"));
    page.notesChanged("<p>before</p>");
    page.deletionStarts();
    EXPECT_TRUE(page.deletionRunning());
    // The autosave comes due, the editor's state and a marker are made: none
    // lands beside files being removed.
    timers.advance(5s);
    page.saveNotesState("STATE");
    page.addMarker(MeetingMarker::Kind::task, "Book the room");
    page.flushNotes();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "D.notes.html"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "D.notes.ystate"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "D.markers.json"));

    // The removal failed: the meeting stays, with everything the page held.
    page.deletionFailed();
    EXPECT_FALSE(page.deletionRunning());
    EXPECT_EQ(onDisk("D.notes.html"), "<p>typed</p>");
    EXPECT_EQ(onDisk("D.notes.ystate"), "STATE");
    const auto markers = MeetingStore::markers(folder.path(), "D");
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].text, "Book the room");

    // A removal that works: what was held goes with the meeting.
    page.showStored(record("E"));
    page.notesChanged("<p>e</p>");
    page.deletionStarts();
    timers.advance(5s);
    page.saveNotesState("E-STATE");
    page.addMarker(MeetingMarker::Kind::quote, "Nice");
    MeetingStore::remove(folder.path(), "E");
    page.meetingDeleted();
    page.deletionFailed();
    page.pageClosing();
    timers.advance(5s);
    for (const char* suffix : {".notes.html", ".notes.ystate", ".markers.json", ".meeting.json"})
        EXPECT_FALSE(std::filesystem::exists(folder.path() / (std::string("E") + suffix))) << suffix;
}

struct ToldNotifier : Notifier {
    std::vector<std::pair<std::string, std::string>> posted;
    void post(const std::string& title, const std::string& body) override { posted.emplace_back(title, body); }

protected:
    bool openCheckedWebPage(const std::string&) override { return false; }
};

TEST_F(PageWrites, ANoteJottedWithNoRecordingUnderWayIsToldNotDropped) {
    auto relay = std::make_shared<JotRelay>(diskMeetingPageFiles(folder.path()), testing::inlinePageFileQueue());
    auto notifier = std::make_shared<ToldNotifier>();
    const auto jot = panelJots(relay, session, notifier);

    jot("Task: call Ana");
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].first, "Couldn't keep the note");
    EXPECT_EQ(notifier->posted[0].second, kNoRecordingForNote);
    // A blank note is no note: nothing to tell.
    jot("   ");
    EXPECT_EQ(notifier->posted.size(), 1u);

    // With a recording under way it goes into that meeting's notes, untold.
    session.startRecording("J", wall);
    jot("Task: call Ana");
    EXPECT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(onDisk("J.notes.html"), "<p>Task: call Ana</p>");
    ASSERT_EQ(MeetingStore::markers(folder.path(), "J").size(), 1u);
}

}  // namespace
}  // namespace vd::app::workspace
