// The pusher's rules against a stand-in service that records every call.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>

#include "app/MeetingWorkspace/Notes/NotesAgendaHtml.hpp"
#include "app/Meetings/Service/MeetingsAPIError.hpp"
#include "tests/app/Meetings/Pusher/PusherTestSupport.hpp"
#include "tests/app/Meetings/Service/FakeMeetingsBackend.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using meetings::APIError;
using meetings::FakeMeetingsBackend;
using Json = nlohmann::json;

// Packed as an exception_ptr because the fake's failNext() takes the error to throw at a later
// call.
std::exception_ptr httpError(int status, const std::string& body = "oops") {
    return std::make_exception_ptr(APIError::from(status, body));
}

// Reduces the recorded calls to their names in order, for tests where the sequence matters and the
// arguments do not.
std::vector<std::string> operations(const FakeMeetingsBackend& api) {
    std::vector<std::string> out;
    for (const auto& call : api.calls()) out.push_back(call.operation);
    return out;
}

// Runs F and returns a copy of the error, so that a test can look at its fields and text. The
// wanted type is caught first, since the std::exception handler would otherwise take it too. If
// another error or none comes, a failure is recorded and the test is left by an exception, because
// there is no Error to return.
template <typename Error, typename F>
Error thrown(F&& f) {
    try {
        f();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
}

// Pairs real meeting files in a library with a fake service that records its calls and can be told
// to fail the next ones. Tests read three things: the calls made, the record on disk and the value
// returned. Many replace api halfway to begin with an empty call list.
class MeetingPusherTest : public ::testing::Test {
protected:
    // Reads api at the time of the call, so a replacement backend has to be assigned before this
    // is used. A pusher built earlier keeps the old one.
    MeetingPusher pusher() { return MeetingPusher(library.services(api)); }

    // A meeting already filed in the service as P/A/R.
    StoredMeeting filedMeeting() {
        auto meeting = library.record();
        meeting.state = StoredMeeting::State::inVellumox;
        meeting.projectId = "P";
        meeting.agendaId = "A";
        meeting.recordingId = "R";
        // The origin the library's services use by default. A different value would have the push
        // refused before its first call.
        meeting.webOrigin = "https://web.example";
        library.save(meeting);
        return meeting;
    }

    vd::test::PusherLibrary library;
    std::shared_ptr<FakeMeetingsBackend> api = std::make_shared<FakeMeetingsBackend>();
};

// ---- Filing ----------------------------------------------------------------

TEST_F(MeetingPusherTest, WhereALocalMeetingIsFiledFollowsTheFirstRuleThatApplies) {
    const meetings::AgendaDestination target{"TP", "TA", "TN", "Board"};
    // A row sets up the record and the destination, then lists the calls expected before the audio
    // work begins and the ids that must end up on disk.
    const struct {
        const char* name;
        std::function<void(StoredMeeting&)> setUp;
        std::optional<RecordingDestination> destination;
        std::vector<std::string> registration;  // the calls before the recording exists
        std::string project, agenda;
        std::optional<std::string> note;
    } cases[] = {
        {"no destination: a quick start",
         {},
         std::nullopt,
         {"quickStart", "createRecording"},
         "project-1",
         "agenda-1",
         std::nullopt},
        {"a project and folder: a new agenda there",
         {},
         RecordingDestination{"D", "F", "ignored", std::nullopt},
         {"createAgenda", "createRecording"},
         "D",
         "agenda-1",
         "note-9"},
        {"the record's target project",
         [](StoredMeeting& m) {
             // No destination is passed in this row, so the project and folder come from the
             // record itself.
             m.targetProjectId = "T";
             m.targetFolderId = "TF";
         },
         std::nullopt,
         {"createAgenda", "createRecording"},
         "T",
         "agenda-1",
         "note-9"},
        {"a target agenda in the destination's project",
         [&](StoredMeeting& m) { m.targetAgenda = target; },
         RecordingDestination{"TP", {}, {}, {}},
         {"resolveAgenda", "createRecording"},
         "TP",
         "TA",
         "TN"},
        {"ids of an earlier attempt",
         [](StoredMeeting& m) {
             // With a project and agenda from an earlier attempt, the recording alone is still
             // missing, so neither a quick start nor a new agenda may be made.
             m.projectId = "P0";
             m.agendaId = "A0";
         },
         RecordingDestination{"P0", {}, {}, {}},
         {"createRecording"},
         "P0",
         "A0",
         std::nullopt},
        {"a recording of an earlier attempt",
         [](StoredMeeting& m) {
             // A recording id as well leaves nothing to register, and the push goes straight to
             // the shared steps.
             m.projectId = "P0";
             m.agendaId = "A0";
             m.noteId = "N0";
             m.recordingId = "R0";
         },
         std::nullopt,
         {},
         "P0",
         "A0",
         "N0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeMeetingsBackend>();
        // A note id that createAgenda alone returns. It appears on disk in the rows that create an
        // agenda and nowhere else, which shows where the id was taken from.
        api->createAgendaReply.note_id = "note-9";
        api->resolveAgendaReply = target;
        auto meeting = library.record();
        // Some rows have no set-up, and calling an empty std::function would throw.
        if (c.setUp) c.setUp(meeting);
        library.save(meeting);

        const StoredMeeting result = pusher().push(meeting, c.destination);
        auto calls = operations(*api);
        // Cuts the list after the registration calls. A quick start makes seven calls, 2 + 5, and
        // the five that remain must be the same in every row however the meeting was registered.
        const std::vector<std::string> registration(calls.begin(), calls.begin() + c.registration.size());
        EXPECT_EQ(registration, c.registration);
        const std::vector<std::string> rest(calls.begin() + c.registration.size(), calls.end());
        EXPECT_EQ(rest, (std::vector<std::string>{"updateRecording", "finalize", "audioUploadURL", "uploadAudio",
                                                  "updateRecording"}));
        if (!api->callsTo("quickStart").empty()) {
            EXPECT_EQ(api->callsTo("quickStart")[0].arguments["title"], "Weekly sync");
        }
        if (!api->callsTo("createAgenda").empty()) {
            auto arguments = api->callsTo("createAgenda")[0].arguments;
            // Each creation carries a fresh reference to find it by.
            EXPECT_EQ(arguments["clientRef"].get<std::string>().size(), 36u);
            arguments.erase("clientRef");
            // The folder is F when the destination chose the project and TF when the record did.
            // The destination's third field, "ignored", is in none of the arguments; the title
            // comes from the meeting.
            EXPECT_EQ(arguments, (Json{{"projectId", c.project},
                                       {"title", "Weekly sync"},
                                       {"folderId", c.project == "D" ? "F" : "TF"}}));
        }

        const StoredMeeting onDisk = library.stored();
        // Compares the returned record with the file, so the checks that follow hold for both.
        EXPECT_EQ(result, onDisk);
        EXPECT_EQ(onDisk.state, StoredMeeting::State::inVellumox);
        EXPECT_EQ(onDisk.projectId, c.project);
        EXPECT_EQ(onDisk.agendaId, c.agenda);
        EXPECT_EQ(onDisk.noteId, c.note);
        EXPECT_EQ(onDisk.webOrigin, "https://web.example");
        EXPECT_EQ(onDisk.targetProjectId, meeting.targetProjectId);  // targets stay
        EXPECT_EQ(onDisk.targetAgenda, meeting.targetAgenda);
    }
}

TEST_F(MeetingPusherTest, AnotherDestinationThanTheSaveStartedWithStopsBeforeAnythingIsCreated) {
    const meetings::AgendaDestination target{"TP", "TA", "TN", "Board"};
    // Each row gives the pusher two statements of where the meeting belongs that disagree.
    // "resolved" is the service's answer when asked about the target agenda; in the third row it
    // names OTHER although the record says TA.
    const struct {
        const char* name;
        std::function<void(StoredMeeting&)> setUp;
        std::optional<RecordingDestination> destination;
        meetings::AgendaDestination resolved;
    } cases[] = {
        {"target agenda without destination", [&](StoredMeeting& m) { m.targetAgenda = target; }, std::nullopt, target},
        {"target agenda, destination in another project", [&](StoredMeeting& m) { m.targetAgenda = target; },
         RecordingDestination{"X", {}, {}, {}}, target},
        {"the note moved to another agenda",
         [&](StoredMeeting& m) { m.targetAgenda = target; },
         RecordingDestination{"TP", {}, {}, {}},
         {"TP", "OTHER", "TN", "Board"}},
        {"ids of an earlier attempt, another project",
         [](StoredMeeting& m) {
             m.projectId = "P0";
             m.agendaId = "A0";
         },
         RecordingDestination{"X", {}, {}, {}}, target},
        {"ids of an earlier attempt, another target agenda",
         [&](StoredMeeting& m) {
             // The project agrees here, but the earlier attempt used agenda A0 and the target is
             // TA. Comparing projects alone would let this through.
             m.projectId = "TP";
             m.agendaId = "A0";
             m.targetAgenda = target;
         },
         RecordingDestination{"TP", {}, {}, {}}, target},
    };
    vd::test::TempDir tmp;
    // Temporary files are sent to an empty folder of the test's own, so that a leftover can be
    // seen. The folder is declared first and so outlives the changed variable.
    vd::test::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api = std::make_shared<FakeMeetingsBackend>();
        api->resolveAgendaReply = c.resolved;
        auto meeting = library.record();
        if (c.setUp) c.setUp(meeting);
        library.save(meeting);
        const auto error = thrown<MeetingSaveError>([&] { pusher().push(meeting, c.destination); });
        EXPECT_EQ(error.code(), MeetingSaveError::Code::changedDestination);
        EXPECT_STREQ(error.what(),
                     "A save already started in another project. Choose that project to finish saving, then move the "
                     "meeting.");
        // Looking up an agenda changes nothing in the service, so it is the one call allowed
        // before the push stops. Rows that are refused without a lookup pass with an empty list.
        for (const auto& call : api->calls()) EXPECT_EQ(call.operation, "resolveAgenda");
        // The record on disk is untouched, so choosing the right project later finds the same ids
        // and targets.
        EXPECT_EQ(library.stored(), meeting);
        EXPECT_TRUE(fs::is_empty(tmp.path()));  // the decoded upload is gone
    }
}

TEST_F(MeetingPusherTest, AMeetingOfAnotherServerIsRefusedEvenWhenFiled) {
    // The filed state is tried as well because such a meeting skips registration; the origin has
    // to be checked before the two paths part.
    for (const auto state : {StoredMeeting::State::localOnly, StoredMeeting::State::inVellumox}) {
        auto meeting = library.record();
        meeting.state = state;
        meeting.webOrigin = "https://other.example";
        library.save(meeting);
        const auto error = thrown<MeetingSaveError>([&] { pusher().push(meeting); });
        EXPECT_EQ(error.code(), MeetingSaveError::Code::differentServer);
        EXPECT_STREQ(error.what(),
                     "This recording belongs to a different Vellumox server. Open it in the matching app to retry.");
        EXPECT_TRUE(api->calls().empty());
    }
}

TEST_F(MeetingPusherTest, AFiledMeetingOnlyBringsNotesNamesAndTasksUpToDate) {
    auto meeting = filedMeeting();
    // A name, notes and one approved task, so that each of the three updates has something to
    // send.
    meeting.speakerNames = StoredMeeting::Names{{"mic", "Ana"}};
    library.save(meeting);
    library.file("m1.notes.md", "Decided: ship\n");
    library.markers({{"t1", MeetingMarker::Kind::task, "Ship", true, false, {}, {}}});
    // The caller's copy is stale: the record on disk counts.
    StoredMeeting stale = meeting;
    // Trusting this copy would register and upload the meeting a second time.
    stale.state = StoredMeeting::State::localOnly;

    // The destination names another project, and no call or error comes of it: where a filed
    // meeting lives is already settled.
    const auto result = pusher().push(stale, RecordingDestination{"ELSEWHERE", {}, {}, {}});
    // Notes come first, as a read and a write of the agenda, then names, then tasks.
    EXPECT_EQ(operations(*api),
              (std::vector<std::string>{"agendaContent", "saveAgendaContent", "tagSpeaker", "fileFollowUp"}));
    EXPECT_EQ(result, library.stored());
    EXPECT_EQ(result.speakerNamesPushed, meeting.speakerNames);
    EXPECT_TRUE(result.notesPushedAt);
}

TEST_F(MeetingPusherTest, TheFinalizePayloadIsTheKeptTranscriptWithEverySegmentFinal) {
    auto meeting = library.record("m1", 3.0, 16000);
    // Keeps 500 to 2500 ms. Times are sent relative to the start of the cut, so "hello" at 600 to
    // 1000 becomes 100 to 500 and "again" at 2100 to 2400 becomes 1600 to 1900.
    meeting.trim = RecordingTrim{0.5, 2.5};
    library.save(meeting);
    // The first segment ends before the cut and the last starts after it, so both drop out, and
    // with them the speakers s1 and s3. The others are numbered again from 0.
    library.segments({{0, 0, 400, "before", "s1", true},
                      {1, 600, 1000, "hello", "s2", false},
                      {2, 1000, 2000, "world", "mic", true},
                      {3, 2100, 2400, "again", "s2", false},
                      {4, 2600, 2900, "after", "s3", true}});
    library.markers({{"t1", MeetingMarker::Kind::task, "a", true, true, {}, {}},
                     {"t2", MeetingMarker::Kind::task, "b", true, false, {}, {}},
                     {"t3", MeetingMarker::Kind::task, "c", false, false, {}, {}},
                     {"d1", MeetingMarker::Kind::decision, "d", true, false, {}, {}},
                     {"q1", MeetingMarker::Kind::quote, "e", true, false, {}, {}}});
    const auto result = pusher().push(meeting);

    const auto finalize = api->callsTo("finalize");
    ASSERT_EQ(finalize.size(), 1u);
    // Speakers are listed in the order they first speak in what is kept, s2 before mic, and once
    // each although s2 speaks twice. The duration is that of the cut, 2.5 - 0.5 = 2.
    EXPECT_EQ(finalize[0].arguments["payload"], Json::parse(R"({
        "duration_seconds": 2,
        "segments": [
          {"seq":0,"start_ms":100,"end_ms":500,"text":"hello","speaker_key":"s2","is_final":true},
          {"seq":1,"start_ms":500,"end_ms":1500,"text":"world","speaker_key":"mic","is_final":true},
          {"seq":2,"start_ms":1600,"end_ms":1900,"text":"again","speaker_key":"s2","is_final":true}],
        "speakers": [{"speaker_key":"s2"},{"speaker_key":"mic"}],
        "speaker_remap": {}})"));
    // t1 and t2 count. t3 is not approved, and d1 and q1 are not tasks.
    EXPECT_EQ(result.actionsCount, 2);  // approved tasks, sent or not

    // The trimmed upload was a temporary file, gone after the push.
    const auto upload = api->callsTo("uploadAudio");
    ASSERT_EQ(upload.size(), 1u);
    EXPECT_EQ(upload[0].arguments["contentType"], "audio/wav");
    EXPECT_FALSE(fs::exists(upload[0].arguments["file"].get<std::string>()));
    // The second update is the one that ties the uploaded audio to the recording, by the key that
    // came with the upload address.
    EXPECT_EQ(api->callsTo("updateRecording")[1].arguments["fileKey"], "file-1");

    // Without a transcript: empty lists, the whole duration rounded.
    api = std::make_shared<FakeMeetingsBackend>();
    // 2.5 s becomes 3 in the payload: halves are rounded up, not cut off or taken to the even
    // number.
    auto bare = library.record("m2", 2.5, 16000);
    pusher().push(bare);
    EXPECT_EQ(api->callsTo("finalize")[0].arguments["payload"],
              Json::parse(R"({"duration_seconds":3,"segments":[],"speakers":[],"speaker_remap":{}})"));
    // Untrimmed 16 kHz audio goes from the library itself.
    EXPECT_EQ(api->callsTo("uploadAudio")[0].arguments["file"], (library.folder() / "mic_m2.wav").string());
    // The clean-up after an upload must remove temporary files alone; here the file sent is the
    // user's own recording.
    EXPECT_TRUE(fs::exists(library.folder() / "mic_m2.wav"));
}

// ---- Notes -----------------------------------------------------------------

class NotesPushTest : public MeetingPusherTest {
protected:
    // The clock runs an hour ahead of the system's, so a push is stamped later than the notes
    // files the test has just written, and those count as unedited.
    void SetUp() override {
        meeting = filedMeeting();
        clock = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now() +
                                                                        std::chrono::hours(1));
    }
    // The lambda holds the shared pointer, so a test can change the time through *clock at any
    // point, also for a pusher that exists already.
    MeetingPusher timedPusher() {
        auto services = library.services(api);
        services.now = [clock = clock] { return *clock; };
        return MeetingPusher(std::move(services));
    }
    // The content of the latest save, or nothing if no save was made, which keeps "not written"
    // apart from "written empty".
    std::optional<std::string> savedDocument() const {
        const auto saves = api->callsTo("saveAgendaContent");
        if (saves.empty()) return std::nullopt;
        return saves.back().arguments["content"].get<std::string>();
    }

    StoredMeeting meeting;
    std::shared_ptr<std::chrono::system_clock::time_point> clock;
};

TEST_F(NotesPushTest, TheFirstPushAppendsASectionAndLaterOnesReplaceTheirBlockInPlace) {
    // A missing agenda or one of white space alone is replaced by the notes. One with text keeps
    // it, and the notes follow under a rule and a heading.
    const struct {
        std::optional<std::string> agenda;
        std::string document;
    } firsts[] = {
        {std::nullopt, "<p>mine</p>"},
        {" \n\t", "<p>mine</p>"},
        {"<p>theirs</p>", "<p>theirs</p><hr><h2>Meeting notes</h2><p>mine</p>"},
    };
    for (const auto& c : firsts) {
        api = std::make_shared<FakeMeetingsBackend>();
        api->agendaContentReply = c.agenda;
        // Saves the record without a push date again, so each row is a first push and not an
        // update of the row before.
        library.save(meeting);
        library.file("m1.notes.html", "<p>mine</p>");
        const auto pushed = timedPusher().pushNotes(meeting);
        EXPECT_EQ(savedDocument(), c.document);
        // The stamp is kept in whole seconds, so the clock is rounded down before comparing.
        EXPECT_EQ(pushed.notesPushedAt, std::chrono::floor<std::chrono::seconds>(*clock));
        // The block is remembered without the rule and heading put before it. That exact text is
        // what a later push looks for in the agenda.
        EXPECT_EQ(pushed.notesPushedHTML, "<p>mine</p>");
        EXPECT_EQ(library.stored().notesPushedHTML, "<p>mine</p>");
    }

    // Edited after the push: the old block is replaced where it stands.
    StoredMeeting pushed = library.stored();
    *clock -= std::chrono::hours(2);
    // The clock started an hour ahead and has gone back two, so the push now seems an hour old and
    // the file written next is newer than it.
    pushed.notesPushedAt = *clock;
    library.file("m1.notes.html", "<p>mine, edited</p>");
    // Text on both sides of the old block shows that the new one takes its place, with no second
    // heading and nothing else moved.
    api->agendaContentReply = "<p>a</p><p>mine</p><p>b</p>";
    const auto again = timedPusher().pushNotes(pushed);
    EXPECT_EQ(savedDocument(), "<p>a</p><p>mine, edited</p><p>b</p>");
    EXPECT_EQ(again.notesPushedHTML, "<p>mine, edited</p>");

    // Not edited since: no call at all.
    api = std::make_shared<FakeMeetingsBackend>();
    auto unchanged = again;
    // Three hours ahead is later than the notes file was written, so the file counts as unedited
    // and not even a read of the agenda is needed.
    unchanged.notesPushedAt = std::chrono::system_clock::now() + std::chrono::hours(3);
    EXPECT_EQ(timedPusher().pushNotes(unchanged), unchanged);
    EXPECT_TRUE(api->calls().empty());
}

TEST_F(NotesPushTest, MarkdownNotesGoAsAgendaHtmlWithTheirDoneTasks) {
    const std::string markdown = "- [ ] **TASK** Ship it\n";
    library.file("m1.notes.md", markdown);
    library.markers({{"t1", MeetingMarker::Kind::task, "Ship it", true, false, {}, {}}});
    const auto pushed = timedPusher().pushNotes(meeting);
    // Made with the same conversion the pusher is expected to use, from the same text and markers,
    // so the comparison is exact without copying the markup here.
    const auto expected = notes::agendaHtml(QString::fromStdString(markdown), library.markers()).toStdString();
    EXPECT_EQ(savedDocument(), expected);
    EXPECT_EQ(pushed.notesPushedHTML, expected);
    // The approved marker is what shows the task as done in the agenda.
    EXPECT_NE(expected.find(R"(data-checked="true")"), std::string::npos) << expected;
}

TEST_F(NotesPushTest, NothingToPushMakesNoCall) {
    // Without an agenda id there is nowhere to write, and the record comes back unchanged, not as
    // an error.
    StoredMeeting unfiled = meeting;
    unfiled.agendaId.reset();
    library.file("m1.notes.md", "text");
    EXPECT_EQ(timedPusher().pushNotes(unfiled), unfiled);
    // White space alone counts as no notes, so it can't wipe or pad the agenda.
    library.file("m1.notes.md", " \n\t ");
    EXPECT_EQ(timedPusher().pushNotes(meeting), meeting);
    EXPECT_TRUE(api->calls().empty());
}

TEST_F(NotesPushTest, ABlockNotFoundExactlyOnceIsAConflictAndNothingIsWritten) {
    // The old block has to be found once to be replaced. Two copies leave it open which is ours,
    // none means someone rewrote it, and a date without a kept block gives nothing to look for.
    const struct {
        const char* agenda;
        std::optional<std::string> pushedHTML;
    } cases[] = {
        {"<p>old</p><p>old</p>", "<p>old</p>"},
        {"<p>rewritten</p>", "<p>old</p>"},
        {"<p>anything</p>", std::nullopt},  // dated, but the block was not kept
        {"<p>anything</p>", ""},
    };
    for (const auto& c : cases) {
        api = std::make_shared<FakeMeetingsBackend>();
        api->agendaContentReply = c.agenda;
        StoredMeeting pushed = meeting;
        // An hour ago, so that the notes file counts as edited since and the pusher gets as far as
        // looking for the block. Whole seconds match the stamps the pusher writes.
        pushed.notesPushedAt =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::hours(1);
        pushed.notesPushedHTML = c.pushedHTML;
        library.save(pushed);
        library.file("m1.notes.html", "<p>new</p>");
        const auto error = thrown<NotesConflict>([&] { timedPusher().pushNotes(pushed); });
        EXPECT_STREQ(error.what(),
                     "The agenda notes changed in Vellumox. Your Dadez notes are saved on this computer; open the "
                     "agenda to reconcile them.");
        // The agenda may be read to find the conflict, but it must not be written, and the record
        // keeps its old stamp so that a later push checks again.
        EXPECT_TRUE(api->callsTo("saveAgendaContent").empty()) << c.agenda;
        EXPECT_EQ(library.stored(), pushed);
    }
}

TEST_F(NotesPushTest, LiveSyncedNotesGoOnlyOverTheBaseTheSyncAgreedOn) {
    // The memo pairs the room the notes are synced in with the last text both sides agreed on. A
    // room called agenda_ plus the meeting's agenda id selects the sync rules instead of the push
    // date.
    const auto memo = [&](std::optional<std::string> room, std::optional<std::string> base) {
        MeetingStore::saveNotesSyncMemo(library.folder(), "m1", NotesSyncMemo{std::move(room), std::move(base)});
    };
    library.file("m1.notes.html", "<p>local</p>");

    // Unchanged since the base: nothing to do.
    memo("agenda_A", "<p>local</p>");
    // Local text equal to the base means nothing was written since the last agreement, so the
    // agenda isn't read.
    EXPECT_EQ(timedPusher().pushNotes(meeting), meeting);
    EXPECT_TRUE(api->calls().empty());

    // The agenda still holds the base: the local notes replace it.
    memo("agenda_A", "<p>base</p>");
    // The agenda still equals the base, so nobody else has changed it and the whole document can
    // be replaced with no block to search for.
    api->agendaContentReply = "<p>base</p>";
    EXPECT_EQ(timedPusher().pushNotes(meeting), meeting);
    EXPECT_EQ(savedDocument(), "<p>local</p>");
    // The base moves on to the text just sent. Left at the old one, the next push would take our
    // own write for someone else's change.
    EXPECT_EQ(MeetingStore::notesSyncMemo(library.folder(), "m1"), (NotesSyncMemo{"agenda_A", "<p>local</p>"}));
    // The push date stays unset, since the memo alone keeps track of synced notes.
    EXPECT_EQ(library.stored().notesPushedAt, std::nullopt);

    // Changed in the service since the base (or no base): a conflict.
    for (const std::optional<std::string>& base :
         {std::optional<std::string>("<p>base</p>"), std::optional<std::string>()}) {
        api = std::make_shared<FakeMeetingsBackend>();
        memo("agenda_A", base);
        api->agendaContentReply = "<p>someone else</p>";
        EXPECT_THROW(timedPusher().pushNotes(meeting), NotesConflict);
        // One read and no write: with a different text in the agenda, or no base to compare it
        // with, replacing would lose the other side's work.
        EXPECT_EQ(operations(*api), std::vector<std::string>{"agendaContent"});
    }

    // A memo of another room: the ordinary path.
    api = std::make_shared<FakeMeetingsBackend>();
    memo("agenda_OTHER", "<p>base</p>");
    const auto pushed = timedPusher().pushNotes(meeting);
    // The memo belongs to another agenda, so its base says nothing about this one and the notes
    // are appended or replaced as usual.
    EXPECT_EQ(pushed.notesPushedHTML, "<p>local</p>");
}

// ---- Tasks -----------------------------------------------------------------

TEST_F(MeetingPusherTest, ApprovedTasksGoOnceAsFollowUpsOrPlainTasks) {
    MarkerTaskFields fields;
    fields.boardId = "b1";
    // The two endpoints name the assignee differently, so the body shows
    // which one the task went to.
    fields.assigneeUserId = "u7";
    // One of the five qualifies. A marker has to be a task, approved and not yet sent; the others
    // each miss one of these. The spaces around the title are dropped before it is sent.
    library.markers({{"t1", MeetingMarker::Kind::task, " Ship ", true, false, {}, fields},
                     {"t2", MeetingMarker::Kind::task, "Done before", true, true, {}, {}},
                     {"t3", MeetingMarker::Kind::task, "Not approved", false, false, {}, {}},
                     {"d1", MeetingMarker::Kind::decision, "Decision", true, false, {}, {}},
                     {"q1", MeetingMarker::Kind::quote, "Quote", true, false, {}, {}}});
    auto meeting = library.record();

    // Without a project there is no place for a task. The call returns quietly and leaves the
    // marker unsent for later.
    pusher().sendApprovedTasks(meeting);  // no project
    EXPECT_TRUE(api->calls().empty());

    meeting.projectId = "P";
    pusher().sendApprovedTasks(meeting);  // no agenda: a plain task
    ASSERT_EQ(api->calls().size(), 1u);
    EXPECT_EQ(api->calls()[0].operation, "createTask");
    // A plain task names the assignee assigned_to, while a follow-up uses assignee_user_id, so the
    // body itself shows which form was built.
    EXPECT_EQ(api->calls()[0].arguments["body"],
              Json::parse(R"({"title":"Ship","description":"From meeting: Weekly sync","board_id":"b1",)"
                          R"("assigned_to":"u7"})"));
    EXPECT_TRUE(library.markers()[0].sent);
    pusher().sendApprovedTasks(meeting);  // sent once
    EXPECT_EQ(api->calls().size(), 1u);

    auto markers = library.markers();
    // Cleared by hand so that the same marker can be sent again, this time with an agenda.
    markers[0].sent = false;
    library.markers(markers);
    meeting.agendaId = "A";
    pusher().sendApprovedTasks(meeting);
    ASSERT_EQ(api->calls().size(), 2u);
    EXPECT_EQ(api->calls()[1].operation, "fileFollowUp");
    // The marker's id is the reference, so trying again after a lost reply names the same
    // follow-up.
    EXPECT_EQ(api->calls()[1].arguments["clientRef"], "t1");
    EXPECT_EQ(api->calls()[1].arguments["body"],
              Json::parse(R"({"title":"Ship","description":"From meeting: Weekly sync","board_id":"b1",)"
                          R"("assignee_user_id":"u7"})"));
}

TEST_F(MeetingPusherTest, FailedTasksAreReportedTogetherAndOnlyTheyAreTriedAgain) {
    auto meeting = filedMeeting();
    library.markers({{"t1", MeetingMarker::Kind::task, "One", true, false, {}, {}},
                     {"t2", MeetingMarker::Kind::task, "Two", true, false, {}, {}},
                     {"t3", MeetingMarker::Kind::task, "Three", true, false, {}, {}},
                     {"t4", MeetingMarker::Kind::task, "Four", true, false, {}, {}}});
    // Outcomes are used up in call order and a null entry means success: One fails, Two goes
    // through, Three and Four fail. The success in the middle shows that a failure doesn't end the
    // round.
    api->failNext("fileFollowUp", httpError(500, "down"));
    api->failNext("fileFollowUp", nullptr);
    api->failNext("fileFollowUp", httpError(502, "gateway"));
    api->failNext("fileFollowUp", httpError(500, "again"));
    const auto error = thrown<FollowUpsFailed>([&] { pusher().sendApprovedTasks(meeting); });
    EXPECT_EQ(error.failures(), (std::vector<std::string>{"“One”: HTTP 500: down", "“Three”: HTTP 502: gateway",
                                                          "“Four”: HTTP 500: again"}));
    // The message gives the number of failures and quotes the first one. The full list is in
    // failures().
    EXPECT_STREQ(error.what(),
                 "3 follow-ups couldn't be created — the notes and transcript are saved. “One”: HTTP 500: down");
    std::vector<bool> sent;
    for (const auto& m : library.markers()) sent.push_back(m.sent);
    EXPECT_EQ(sent, (std::vector<bool>{false, true, false, false}));

    // Two is no longer sent, so the entries now meet One and Three, and Four finds the queue empty
    // and succeeds.
    api->failNext("fileFollowUp", nullptr);
    api->failNext("fileFollowUp", httpError(500, "still"));
    const auto second = thrown<FollowUpsFailed>([&] { pusher().sendApprovedTasks(meeting); });
    EXPECT_STREQ(second.what(),
                 "A follow-up couldn't be created — the notes and transcript are saved. “Three”: HTTP 500: still");
    std::vector<std::string> refs;
    for (const auto& call : api->callsTo("fileFollowUp")) refs.push_back(call.arguments["clientRef"]);
    // Four calls in the first round and three in the second, with t2 absent from the second
    // because it was marked sent.
    EXPECT_EQ(refs, (std::vector<std::string>{"t1", "t2", "t3", "t4", "t1", "t3", "t4"}));
}

// A service after whose first accepted follow-up the library folder is
// gone, so marking the task sent fails.
class FolderLosingBackend : public FakeMeetingsBackend {
public:
    explicit FolderLosingBackend(fs::path folder) : folder_(std::move(folder)) {}
    // Puts the folder back even if the test ends early. In the fixture the backend is declared
    // after the library and so is destroyed before it, when the folder is expected in its place
    // again.
    ~FolderLosingBackend() override { restore(); }
    // The base call comes first: it records the call and throws a scripted failure. The folder is
    // therefore moved away after the first accepted follow-up, not after a refused one.
    void fileFollowUp(const std::string& p, const std::string& a, const std::string& ref, const Json& body) override {
        FakeMeetingsBackend::fileFollowUp(p, a, ref, body);
        fs::rename(folder_, away());
    }
    void restore() {
        // The check lets this be called again with no effect, as happens when the test restores
        // the folder and the destructor follows.
        if (fs::exists(away())) fs::rename(away(), folder_);
    }

private:
    fs::path away() const { return folder_.string() + ".away"; }
    fs::path folder_;
};

TEST_F(MeetingPusherTest, AFailedMarkersSaveIsReportedWithTheTasksThatFailedBeforeIt) {
    auto meeting = filedMeeting();
    const std::vector<MeetingMarker> markers{{"t1", MeetingMarker::Kind::task, "One", true, false, {}, {}},
                                             {"t2", MeetingMarker::Kind::task, "Two", true, false, {}, {}},
                                             {"t3", MeetingMarker::Kind::task, "Three", true, false, {}, {}}};
    library.markers(markers);
    // A second pointer of the derived type, since restore() can't be reached through api.
    auto losing = std::make_shared<FolderLosingBackend>(library.folder());
    api = losing;
    // One is refused. Two is accepted and takes the folder with it, so marking Two as sent fails
    // and the round stops before Three.
    api->failNext("fileFollowUp", httpError(500, "down"));
    const auto error = thrown<FollowUpsFailed>([&] { pusher().sendApprovedTasks(meeting); });
    // The folder has to be back before the markers are read below.
    losing->restore();
    EXPECT_EQ(error.failures(), std::vector<std::string>{"“One”: HTTP 500: down"});
    // The failed save is kept apart from the refused tasks: failures() lists what the service
    // didn't take, saveError() why the accepted ones couldn't be marked.
    ASSERT_TRUE(error.saveError());
    EXPECT_EQ(std::string(error.what()),
              "A follow-up couldn't be created — the notes and transcript are saved. “One”: HTTP 500: down The "
              "follow-ups that went through couldn't be marked as sent: " +
                  *error.saveError());
    EXPECT_EQ(api->callsTo("fileFollowUp").size(), 2u);  // the third is not tried
    // The file still shows Two as unsent although the service has it. The next round sends it
    // again under the same reference.
    EXPECT_EQ(library.markers(), markers);

    // With no failure before it, the store's own error.
    EXPECT_THROW(pusher().sendApprovedTasks(meeting), fs::filesystem_error);
    losing->restore();
}

// ---- Speaker names ---------------------------------------------------------

TEST_F(MeetingPusherTest, SpeakerNamesGoInKeyOrderOnlyWhenChanged) {
    auto meeting = filedMeeting();
    // Written out of order on purpose. The calls must go by key, "mic", "room 1", "s1", "s2",
    // which also decides who gets which of the scripted outcomes.
    meeting.speakerNames = StoredMeeting::Names{{"s2", "Bo"}, {"mic", "Ana"}, {"room 1", "Cy"}, {"s1", "Di"}};
    // Each entry holds a user id and then a contact id, and either may be missing: s1 has a
    // contact alone.
    meeting.speakerPeople = StoredMeeting::People{{"s2", {"u2", "c2"}}, {"s1", {std::nullopt, "c1"}}};
    library.save(meeting);
    api->failNext("tagSpeaker", nullptr);
    api->failNext("tagSpeaker", nullptr);
    // The third call in key order is s1, so that is the speaker the service doesn't know.
    api->failNext("tagSpeaker", httpError(404, "no speaker"));

    const auto named = pusher().pushSpeakerNames(meeting);
    const auto tags = api->callsTo("tagSpeaker");
    ASSERT_EQ(tags.size(), 4u);
    std::vector<std::string> keys;
    for (const auto& t : tags) keys.push_back(t.arguments["speakerKey"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"mic", "room 1", "s1", "s2"}));
    EXPECT_EQ(tags[2].arguments["contactId"], "c1");
    EXPECT_EQ(tags[3].arguments["userId"], "u2");
    // A 404 is logged and skipped, not thrown, since a speaker absent from the recording shouldn't
    // stop the push.
    EXPECT_EQ(library.logged,
              std::vector<std::string>{"speaker tag skipped — Vellumox has no speaker s1 on this recording"});
    // s1 is left out of what counts as pushed, both here and among the people below, and that is
    // why the next push tries it again.
    EXPECT_EQ(named.speakerNamesPushed, (StoredMeeting::Names{{"mic", "Ana"}, {"room 1", "Cy"}, {"s2", "Bo"}}));
    EXPECT_EQ(named.speakerPeoplePushed, (StoredMeeting::People{{"s2", {"u2", "c2"}}}));
    EXPECT_EQ(library.stored(), named);

    // Again: only the key the service did not know.
    const auto again = pusher().pushSpeakerNames(named);
    // Four calls before and one now: the names already pushed are unchanged and stay quiet.
    EXPECT_EQ(api->callsTo("tagSpeaker").size(), 5u);
    EXPECT_EQ(api->callsTo("tagSpeaker")[4].arguments["speakerKey"], "s1");

    // Unlinking the last person: the name goes again, the pushed people go.
    auto unlinked = again;
    // The names stay the same, so it is the missing people that must be noticed as a change.
    unlinked.speakerPeople.reset();
    library.save(unlinked);
    const auto after = pusher().pushSpeakerNames(unlinked);
    // s2 sorts after the other keys, so its call is the last one.
    const auto last = api->callsTo("tagSpeaker").back();
    EXPECT_EQ(last.arguments["speakerKey"], "s2");
    // Both ids are sent as null, which clears the link; the service would not learn of the
    // unlinking if the call were skipped.
    EXPECT_EQ(last.arguments["userId"], nullptr);
    EXPECT_EQ(last.arguments["contactId"], nullptr);
    // No people left is stored as no value, matching speakerPeople after its reset, so the two
    // compare equal next time.
    EXPECT_EQ(after.speakerPeoplePushed, std::nullopt);
}

TEST_F(MeetingPusherTest, OtherSpeakerFailuresAreThrownAfterEveryKeyWasTried) {
    auto meeting = filedMeeting();
    meeting.speakerNames = StoredMeeting::Names{{"a", "A"}, {"b", "B"}, {"c", "C"}};
    library.save(meeting);
    // The outcomes fall on a, b and c in key order. The failure at a must not keep b and c from
    // being tried.
    api->failNext("tagSpeaker", httpError(500, "first"));
    api->failNext("tagSpeaker", nullptr);
    api->failNext("tagSpeaker", httpError(503, "second"));
    const auto error = thrown<APIError>([&] { pusher().pushSpeakerNames(meeting); });
    // Of the two failures the first is thrown, 500 and not 503.
    EXPECT_EQ(error.status, 500);
    // b is stored as pushed although the call threw, so another push sends a and c alone.
    EXPECT_EQ(library.stored().speakerNamesPushed, (StoredMeeting::Names{{"b", "B"}}));
}

TEST_F(MeetingPusherTest, ATrimmedMeetingNamesOnlyTheSpeakersItKeeps) {
    auto meeting = filedMeeting();
    meeting.trim = RecordingTrim{1.0, 2.0};
    meeting.speakerNames = StoredMeeting::Names{{"mic", "Ana"}, {"s1", "Bo"}};
    library.save(meeting);
    // Who is kept is worked out from the transcript. With a trim and no segments nobody can be
    // shown to speak in the cut, so no name is sent.
    pusher().pushSpeakerNames(meeting);  // no transcript: nobody is kept
    EXPECT_TRUE(api->calls().empty());

    // The cut keeps 1000 to 2000 ms. mic ends at 900 and falls outside, s1 speaks from 1100 to
    // 1900 and is named.
    library.segments({{0, 0, 900, "out", "mic", true}, {1, 1100, 1900, "in", "s1", true}});
    pusher().pushSpeakerNames(meeting);
    ASSERT_EQ(api->calls().size(), 1u);
    EXPECT_EQ(api->calls()[0].arguments["speakerKey"], "s1");
}

// ---- One push at a time ----------------------------------------------------

// A service whose first finalize waits until it is let go.
class GatedBackend : public FakeMeetingsBackend {
public:
    void finalize(const std::string& p, const std::string& a, const std::string& r,
                  const meetings::FinalizePayload& payload) override {
        // exchange() returns the old value, so the first caller alone waits, and later calls pass
        // even while it is held. The flag also tells the test that the first push has got this
        // far.
        if (!entered.exchange(true)) {
            std::unique_lock lock(mutex);
            // The condition is tested again on every wake-up and before the first wait, so a
            // release that comes early isn't missed.
            opened.wait(lock, [&] { return open; });
        }
        FakeMeetingsBackend::finalize(p, a, r, payload);
    }
    void release() {
        {
            // The flag is set under the mutex: set without it, the change could fall between the
            // waiter's test and its sleep, and the wake-up would be lost.
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    std::atomic<bool> entered{false};
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

TEST_F(MeetingPusherTest, ASecondPushOfTheSameMeetingWaitsForTheFirst) {
    // The first push is held inside finalize, after it registered the meeting. A second push that
    // didn't wait would find the meeting still local and work on it at the same time.
    auto gated = std::make_shared<GatedBackend>();
    api = gated;
    auto meeting = library.record();
    library.record("other");
    MeetingPusher shared(library.services(api));

    std::optional<Outcome<StoredMeeting>> first, second;
    shared.pushInBackground(nullptr, meeting, std::nullopt, [&](Outcome<StoredMeeting> o) { first = std::move(o); });
    while (!gated->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sent only after the first push has entered finalize, so there is no doubt which of the two
    // is in front.
    shared.pushInBackground(nullptr, meeting, std::nullopt, [&](Outcome<StoredMeeting> o) { second = std::move(o); });
    // Another meeting is not held up.
    MeetingPusher copy = shared;
    // Runs to its end on the test's thread while the first push is still held, so the waiting is
    // per meeting and not per service. Its finalize isn't stopped because the gate holds one
    // caller.
    EXPECT_EQ(copy.push(library.stored("other")).state, StoredMeeting::State::inVellumox);
    // Gives a second push that failed to wait some time to show itself before the calls are
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(api->callsTo("quickStart").size(), 2u);  // the first meeting's and the other's

    gated->release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Events are processed while waiting, because a callback delivered through the event loop
    // would otherwise never run. The deadline turns a deadlock into a failed assertion.
    while ((!first || !second) && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->ok()) << first->message();
    EXPECT_TRUE(second->ok()) << second->message();
    // The second push found the meeting filed: no second registration.
    EXPECT_EQ(api->callsTo("quickStart").size(), 2u);
    // One finalize for the held meeting and one for the other. The second push adds none, since by
    // its turn the record on disk is filed.
    EXPECT_EQ(api->callsTo("finalize").size(), 2u);
}

}  // namespace
}  // namespace vd::app
