// Whole pushes through the real meetings client against a loopback service
// that keeps the agenda's document, records every request in order and
// takes the audio at a pre-signed address.

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "tests/app/Meetings/Pusher/PusherTestSupport.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"
#include "tests/support/MediaProbe.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;

// The ids P, A and R are the ones the quick-start and recordings routes hand out, so a request on
// this path shows that the pusher carried the ids from the replies into its later calls.
const std::string kRecording = "/api/v1/projects/P/agendas/A/recordings/R";
// Sent with each scripted 500. The client puts the body into its error text, so a test can expect
// "HTTP 500: " followed by exactly this string.
const std::string kFailure = R"({"error":"boom"})";

// A request together with the status it got. The server's own list holds refused and accepted
// requests alike, so counting what was really created needs the status beside the path.
struct Answered {
    std::string method;
    std::string path;
    int status;
};

// Runs a real client and pusher against routes that all end in answer(), which decides between
// success and the one scripted failure. Requests arrive on the service's thread while the test's
// thread reads the results, so agenda_, answered_, fail_ and the taking of a hook are guarded by
// mutex_. The meeting files live in library, which outlasts the individual pushers.
class PusherServiceTest : public vd::test::MeetingsTest {
protected:
    PusherServiceTest() {
        route("POST", "/api/v1/meetings/quick-start",
              R"({"project_id":"P","agenda_id":"A","title":"Weekly sync","is_personal":"false","note_id":"N"})");
        route("POST", "/api/v1/projects/P/agendas/A/recordings", R"({"recording":{"id":"R"}})");
        route("PATCH", kRecording, "{}");
        route("POST", kRecording + "/finalize", "{}");
        // The upload address is built from the loopback server's own base URL, so the audio comes
        // back to the PUT route below. The query is not part of the route's path and can be
        // checked by itself.
        route("POST", kRecording + "/audio-upload",
              Json{{"upload_url", server.baseUrl() + "/upload/put?sig=1"},
                   {"file_key", "K"},
                   {"content_type", "audio/wav"}}
                  .dump());
        // The hook runs before the reply is returned, so the push is still waiting for its upload
        // to finish while the hook does its work.
        route("PUT", "/upload/put", "", [this] {
            runHook(duringUpload);
            return std::string();
        });
        route("GET", "/api/v1/projects/P/agendas/A/follow-ups", "{}");
        route("POST", "/api/v1/projects/P/agendas/A/follow-ups", "{}", [this] {
            runHook(duringFollowUp);
            return std::string("{}");
        });
        // Built per request, because the agenda changes with each accepted write. The lambda takes
        // mutex_ itself, which works because answer() has released it before asking for the body.
        route("GET", "/api/v1/projects/P/agendas/A", "", [this] {
            std::lock_guard lock(mutex_);
            return Json{{"agenda", {{"id", "A"}, {"content", agenda_}}}}.dump();
        });
        route("PUT", "/api/v1/projects/P/agendas/A/content", "{}");
        // The last part of the path is the speaker key, which varies by meeting, so one pattern
        // takes them all.
        server.onRegex("PUT", kRecording + "/speakers/.*",
                       [this](const RecordedRequest& r) { return answer(r, [] { return std::string("{}"); }); });
    }

    // Each call builds a new pusher over the same library and client. A second push in a test
    // therefore depends on what the first left on disk and in the service, not on a pusher object
    // kept between them.
    MeetingPusher pusher() {
        // The client lives as long as the fixture.
        std::shared_ptr<meetings::MeetingsBackend> client(std::shared_ptr<void>(), &api());
        return MeetingPusher(library.services(client, keychain.load().webBaseURL()));
    }

    // The next request WHEN accepts is answered 500.
    void failOnce(std::function<bool(const RecordedRequest&)> when) {
        std::lock_guard lock(mutex_);
        // The predicate later runs on the service's thread with mutex_ held. It must not call
        // answered(), agenda() or another method that locks, or it would deadlock.
        fail_ = std::move(when);
    }
    std::vector<Answered> answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    int succeeded(const std::string& method, const std::string& path) const {
        int n = 0;
        for (const auto& a : answered())
            if (a.method == method && a.path == path && a.status < 300) ++n;
        return n;
    }
    std::string agenda() const {
        std::lock_guard lock(mutex_);
        return agenda_;
    }
    // Puts back the starting text. The step-by-step test writes the same notes for every case, so
    // a block left by an earlier case would be counted as a second copy.
    void resetAgenda() {
        std::lock_guard lock(mutex_);
        agenda_ = "<p>Agenda</p>";
    }
    // The record file as stored.
    Json storedJson(const std::string& id = "m1") const {
        // Parses the raw file instead of loading a StoredMeeting, so the tests also pin the key
        // names and state strings written to disk.
        return Json::parse(vd::paths::readFile(library.folder() / (id + ".meeting.json")));
    }

    vd::test::PusherLibrary library;
    // Run once, on the service's thread, while the audio upload (or the
    // first follow-up) is being answered: what the user does meanwhile.
    std::function<void()> duringUpload, duringFollowUp;

private:
    // Takes the hook out under the lock and calls it after the lock is released. The exchange
    // makes it run once even if more requests follow, and a hook may wait for seconds without
    // blocking readers of the fixture.
    void runHook(std::function<void()>& hook) {
        std::function<void()> once;
        {
            std::lock_guard lock(mutex_);
            once = std::exchange(hook, nullptr);
        }
        if (once) once();
    }
    // A dynamic body wins over the fixed one. Both are captured by value because the handler
    // outlives this call.
    void route(const std::string& method, const std::string& path, std::string body,
               std::function<std::string()> dynamic = {}) {
        server.on(method, path, [this, body, dynamic](const RecordedRequest& r) {
            return answer(
                r, dynamic ? dynamic : [body] { return body; });
        });
    }
    // A refused request is recorded as 500 and has no other effect: the agenda is not stored and
    // no hook runs. An accepted one is recorded before its body is made, so a hook that looks at
    // answered() already finds its own request there.
    ScriptedResponse answer(const RecordedRequest& r, const std::function<std::string()>& body) {
        std::unique_lock lock(mutex_);
        // The predicate sees every request until it accepts one, which lets a test count matches
        // and fail, say, the second.
        if (fail_ && fail_(r)) {
            // Cleared at the first match, so a repeated push meets a service that works again.
            fail_ = nullptr;
            answered_.push_back({r.method, r.path, 500});
            return ScriptedResponse::text(500, kFailure, {{"Content-Type", "application/json"}});
        }
        // The write is stored here, under the lock, so a later read of the agenda returns what the
        // pusher last saved.
        if (r.method == "PUT" && r.path.ends_with("/content")) agenda_ = Json::parse(r.body).at("content");
        answered_.push_back({r.method, r.path, 200});
        // Has to come before body(): the agenda route and runHook() lock mutex_ again, and a
        // std::mutex can't be locked twice by one thread.
        lock.unlock();
        return ScriptedResponse::text(200, body(), {{"Content-Type", "application/json"}});
    }

    mutable std::mutex mutex_;
    std::function<bool(const RecordedRequest&)> fail_;
    std::vector<Answered> answered_;
    std::string agenda_ = "<p>Agenda</p>";
};

// With no notes, names or markers stored, the push ends at the second PATCH. What is checked is
// the whole order: ids first, then the transcript, then the audio, then the key that ties the
// audio to the recording.
TEST_F(PusherServiceTest, AFirstPushRegistersFinalizesAndUploadsInOrder) {
    // Recorded at 48 kHz, while the upload is expected at 16 kHz, so the audio has to be converted
    // on the way.
    auto meeting = library.record("m1", 2.0, 48000);
    library.segments({{0, 0, 900, "hello", "mic", false}});
    const auto result = pusher().push(meeting);

    std::vector<std::string> sent;
    for (const auto& r : server.requests()) sent.push_back(r.method + " " + r.path);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "POST /api/v1/meetings/quick-start",
                        "POST /api/v1/projects/P/agendas/A/recordings",
                        "PATCH " + kRecording,
                        "POST " + kRecording + "/finalize",
                        "POST " + kRecording + "/audio-upload",
                        "PUT /upload/put",
                        "PATCH " + kRecording,
                    }));
    // The indexes below follow the order just checked: 0 quick start, 1 recording, 2 and 6 the two
    // PATCHes, 3 finalize, 4 upload address, 5 the audio.
    const auto requests = server.requests();
    // Each creation names itself, to be found again should its reply be lost.
    Json quickStart = Json::parse(requests[0].body), recording = Json::parse(requests[1].body);
    // The references can't be known beforehand, so their length and difference are checked, and
    // they are erased before the rest of each body is compared exactly.
    EXPECT_EQ(quickStart["client_ref"].get<std::string>().size(), 36u);
    EXPECT_EQ(recording["client_ref"].get<std::string>().size(), 36u);
    EXPECT_NE(quickStart["client_ref"], recording["client_ref"]);
    quickStart.erase("client_ref");
    recording.erase("client_ref");
    EXPECT_EQ(quickStart, Json::parse(R"({"title":"Weekly sync"})"));
    EXPECT_EQ(recording, Json::object());
    EXPECT_EQ(requests[2].body, R"({"status":"processing"})");
    // The segment was stored as not final but goes out as final, and the speaker list is drawn
    // from the segments: one segment by "mic" gives one speaker.
    EXPECT_EQ(Json::parse(requests[3].body),
              Json::parse(R"({"duration_seconds":2,"speaker_remap":{},"speakers":[{"speaker_key":"mic"}],
                  "segments":[{"seq":0,"start_ms":0,"end_ms":900,"text":"hello","speaker_key":"mic",
                  "is_final":true}]})"));
    EXPECT_EQ(Json::parse(requests[4].body), Json::object());
    EXPECT_EQ(requests[6].body, R"({"file_key":"K"})");

    // The audio goes to the signed address alone: its type, no bearer.
    const auto& put = requests[5];
    EXPECT_EQ(put.query, "sig=1");
    EXPECT_EQ(put.header("Content-Type"), "audio/wav");
    EXPECT_EQ(put.header("Authorization"), std::nullopt);
    // The format checks need ffprobe and are left out without it; the checks around them still
    // run.
    if (vd::test::ffprobeInstalled()) {
        const fs::path body = library.folder() / "uploaded.wav";
        library.file("uploaded.wav", put.body);
        const auto probe = vd::test::probeMedia(body);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->formatName, "wav");
        ASSERT_EQ(probe->streams.size(), 1u);
        EXPECT_EQ(probe->streams[0].codecName, "pcm_s16le");
        EXPECT_EQ(probe->streams[0].sampleRate, 16000);
        EXPECT_EQ(probe->streams[0].channels, 1);
        EXPECT_NEAR(probe->duration, 2.0, 0.05);
    }

    const Json stored = storedJson();
    EXPECT_EQ(stored["state"], "inVellumox");
    EXPECT_EQ(stored["projectId"], "P");
    EXPECT_EQ(stored["agendaId"], "A");
    EXPECT_EQ(stored["noteId"], "N");
    EXPECT_EQ(stored["recordingId"], "R");
    EXPECT_EQ(stored["webOrigin"], keychain.load().webBaseURL());
    EXPECT_FALSE(stored.contains("filing"));  // nothing left to resume
    // The caller gets the same record that is on disk, ids and state included.
    EXPECT_EQ(result, library.stored());
}

TEST_F(PusherServiceTest, AFailedFinalizeKeepsTheIdsAndTheNextPushReusesThem) {
    // 91 s of audio of which 90.5 s are kept.
    auto meeting = library.record("m1", 91.0, 16000);
    // 90.75 - 0.25 leaves 90.5 s, which the payload gives as 91. Cutting off the fraction, or
    // rounding halves to even, would send 90.
    meeting.trim = RecordingTrim{0.25, 90.75};
    library.save(meeting);
    failOnce([](const RecordedRequest& r) { return r.path.ends_with("/finalize"); });
    EXPECT_THROW(pusher().push(meeting), meetings::APIError);
    // The state stays local because the save is incomplete, yet the ids are already on disk.
    // Without them the next push would create a second agenda and recording.
    Json stored = storedJson();
    EXPECT_EQ(stored["state"], "localOnly");
    EXPECT_EQ(stored["projectId"], "P");
    EXPECT_EQ(stored["agendaId"], "A");
    EXPECT_EQ(stored["recordingId"], "R");

    // The first attempt made four requests, up to the refused finalize, so the second one starts
    // at index 4 and its finalize is at before + 1.
    const auto before = server.requests().size();
    pusher().push(meeting);
    const auto requests = server.requests();
    std::vector<std::string> second;
    for (auto i = before; i < requests.size(); ++i) second.push_back(requests[i].method + " " + requests[i].path);
    EXPECT_EQ(second, (std::vector<std::string>{"PATCH " + kRecording, "POST " + kRecording + "/finalize",
                                                "POST " + kRecording + "/audio-upload", "PUT /upload/put",
                                                "PATCH " + kRecording}));
    EXPECT_EQ(Json::parse(requests[before + 1].body)["duration_seconds"], 91);
    EXPECT_EQ(storedJson()["state"], "inVellumox");
}

TEST_F(PusherServiceTest, ATaskTheServiceRefusesIsReportedAndTheOthersStaySent) {
    auto meeting = library.record();
    library.markers({{"t1", MeetingMarker::Kind::task, "One", true, false, {}, {}},
                     {"t2", MeetingMarker::Kind::task, "Two", true, false, {}, {}}});
    // The && chain raises the counter for follow-up POSTs alone, so the second task is refused
    // however many other requests come between.
    int followUps = 0;
    failOnce([&](const RecordedRequest& r) {
        return r.method == "POST" && r.path.ends_with("/follow-ups") && ++followUps == 2;
    });
    try {
        pusher().push(meeting);
        ADD_FAILURE() << "no error";
    } catch (const FollowUpsFailed& error) {
        EXPECT_EQ(std::string(error.what()),
                  "A follow-up couldn't be created — the notes and transcript are saved. “Two”: HTTP 500: " + kFailure);
    }
    const Json markers = Json::parse(vd::paths::readFile(library.folder() / "m1.markers.json"));
    EXPECT_EQ(markers[0]["sent"], true);
    EXPECT_EQ(markers[1]["sent"], false);
    // Filing is complete before the tasks are sent, so a refused task throws but leaves the
    // meeting filed. The count of 2 includes the task that was refused.
    EXPECT_EQ(storedJson()["state"], "inVellumox");
    EXPECT_EQ(storedJson()["actionsCount"], 2);

    // Run again: only the refused task goes, with its marker as reference.
    pusher().push(meeting);
    std::vector<std::string> refs;
    for (const auto& r : server.requests())
        if (r.method == "POST" && r.path.ends_with("/follow-ups")) refs.push_back(Json::parse(r.body)["client_ref"]);
    // The refused attempt is in the server's list too: t1 and t2 from the first push, then t2
    // alone. Sending the marker's id again lets the service recognise a repeat.
    EXPECT_EQ(refs, (std::vector<std::string>{"t1", "t2", "t2"}));
}

// A delete that failed part way can leave the far end alone: it is the
// audio sent, rather than a save that fails for want of the microphone's.
TEST_F(PusherServiceTest, TheFarEndIsSentWhenItIsAllThatIsLeft) {
    if (!vd::test::ffprobeInstalled()) GTEST_SKIP() << "ffprobe is not installed";
    // The microphone file lasts 2 s and the far end 3 s, so the length of the upload tells which
    // one was sent.
    auto meeting = library.record("m1", 2.0, 48000);
    meeting.systemFile = "system_m1.wav";
    vd::test::PusherLibrary::writeTone(library.folder() / *meeting.systemFile, 3.0, 48000);
    library.save(meeting);
    // The record still names the microphone file after it is removed, so the pusher has to look at
    // what exists on disk.
    fs::remove(library.folder() / meeting.micFile);
    pusher().push(meeting);

    const auto requests = server.requests();
    const auto put = std::find_if(requests.begin(), requests.end(),
                                  [](const RecordedRequest& r) { return r.method == "PUT" && r.path == "/upload/put"; });
    ASSERT_NE(put, requests.end()) << "no audio was sent";
    library.file("uploaded.wav", put->body);
    const auto probe = vd::test::probeMedia(library.folder() / "uploaded.wav");
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->duration, 3.0, 0.05) << "not the far end's 3 s";
    EXPECT_EQ(storedJson()["state"], "inVellumox");
}

// While the push uploads the audio the user renames the meeting, names a
// speaker and trims it through the library, and adds a decision in the
// review: the push ends with all of it on disk and the name sent as it
// stands then.
TEST_F(PusherServiceTest, WhatTheUserChangesDuringTheUploadStaysAndTheFreshNameIsSent) {
    // Three threads take part: the push in the background, the service holding back its upload
    // reply, and the test's thread making the edits. The reply is released after the edits are
    // stored, so they fall in the middle of the push.
    auto meeting = library.record();
    library.segments({{0, 0, 900, "hello", "mic", false}});
    library.markers({{"t1", MeetingMarker::Kind::task, "Ship", true, false, {}, {}}});
    MeetingLibraryActor::Services services;
    services.directory = [folder = library.folder()] { return folder; };
    MeetingLibraryActor actor(services);

    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> uploading{false};
    bool edited = false;
    duringUpload = [&] {
        uploading = true;
        std::unique_lock hold(lock);
        // The predicate covers an edit that finishes before the wait begins. The 30 s limit lets
        // the test fail instead of hanging if the edit never reports back.
        changed.wait_for(hold, std::chrono::seconds(30), [&] { return edited; });
    };

    QObject context;
    std::optional<Outcome<StoredMeeting>> result;
    // The pusher is a temporary that is gone after this statement, so the background work has to
    // keep what it needs by itself.
    pusher().pushInBackground(&context, meeting, std::nullopt, [&](Outcome<StoredMeeting> o) { result = o; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploading.load(); }, 30000));
    // The page's edits: the record through the library's queue, the
    // markers as the review writes them.
    auto markers = library.markers();
    markers.push_back({"d9", MeetingMarker::Kind::decision, "Hire Sam", true, false, {}, {}});
    library.markers(markers);
    bool renamed = false;
    actor.update(
        "m1",
        [](StoredMeeting& m) {
            m.title = "Q3 planning";
            m.speakerNames = StoredMeeting::Names{{"mic", "Ana"}};
            m.trim = RecordingTrim{0.0, 1.5};
        },
        [&](Outcome<bool> o) {
            renamed = o.ok() && o.value && *o.value;
            // The flag is set whether or not the update succeeded, so the upload always goes on,
            // and a failed rename is reported by the assertion below.
            std::lock_guard hold(lock);
            edited = true;
            changed.notify_all();
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(result->ok()) << result->message();

    const Json stored = storedJson();
    // The push was started with a copy holding the old title. Writing that copy back would lose
    // the edits, so the pusher has to add its own fields to the record as it is on disk by then.
    EXPECT_EQ(stored["title"], "Q3 planning");
    EXPECT_EQ(stored["speakerNames"], Json::parse(R"({"mic":"Ana"})"));
    EXPECT_TRUE(stored.contains("trim"));
    EXPECT_EQ(stored["state"], "inVellumox");
    EXPECT_EQ(stored["recordingId"], "R");
    EXPECT_EQ(stored["speakerNamesPushed"], Json::parse(R"({"mic":"Ana"})"));
    EXPECT_EQ(result->value->title, "Q3 planning");
    EXPECT_EQ(*result->value, library.stored());

    const Json file = Json::parse(vd::paths::readFile(library.folder() / "m1.markers.json"));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[0]["id"], "t1");
    EXPECT_EQ(file[0]["sent"], true);
    EXPECT_EQ(file[1]["id"], "d9");
    EXPECT_EQ(file[1]["text"], "Hire Sam");

    const auto tags = requestsTo(kRecording + "/speakers/mic");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_NE(tags[0].body.find("\"Ana\""), std::string::npos) << tags[0].body;
}

// While the first task is filed the review edits the next one, approves a
// third and adds a decision: each task goes as it stands when it is sent,
// and marking one sent keeps the review's edits in the file.
TEST_F(PusherServiceTest, MarkersTheReviewChangesWhileTasksAreFiledStayAndGoAsTheyAreThen) {
    auto meeting = library.record();
    // State and ids are set by hand so that the push skips registration and audio and goes on to
    // the tasks. The web origin must match, or the push would be refused as another server's.
    meeting.state = StoredMeeting::State::inVellumox;
    meeting.projectId = "P";
    meeting.agendaId = "A";
    meeting.recordingId = "R";
    meeting.webOrigin = keychain.load().webBaseURL();
    library.save(meeting);
    library.markers({{"t1", MeetingMarker::Kind::task, "Ship", true, false, {}, {}},
                     {"t2", MeetingMarker::Kind::task, "Test", true, false, {}, {}},
                     {"t3", MeetingMarker::Kind::task, "Later", false, false, {}, {}}});
    // Runs once, while t1 is being answered. A pusher that read the markers a single time at the
    // start would send "Test", skip t3 and overwrite d9 when marking t1 sent.
    duringFollowUp = [&] {
        auto markers = library.markers();
        markers[1].text = "Test it";
        markers[2].approved = true;
        markers.push_back({"d9", MeetingMarker::Kind::decision, "Hire Sam", true, false, {}, {}});
        library.markers(markers);
    };
    pusher().push(meeting);

    std::vector<std::string> titles;
    for (const auto& r : server.requests())
        if (r.method == "POST" && r.path.ends_with("/follow-ups")) titles.push_back(Json::parse(r.body)["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Ship", "Test it", "Later"}));
    const Json file = Json::parse(vd::paths::readFile(library.folder() / "m1.markers.json"));
    ASSERT_EQ(file.size(), 4u);
    EXPECT_EQ(file[1]["text"], "Test it");
    EXPECT_EQ(file[3]["id"], "d9");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(file[i]["sent"], true) << i;
    EXPECT_NE(file[3]["sent"], true);
}

TEST_F(PusherServiceTest, AFailureAtAnyStepIsMendedByPushingAgain) {
    // Each row names a step, the request to refuse and the state left on disk. The state turns to
    // filed once the PATCH with the file key is accepted, so failures up to that one leave the
    // meeting local and later ones do not.
    const struct {
        const char* step;
        std::function<bool(const RecordedRequest&)> when;
        const char* stateAfter;
    } cases[] = {
        {"quick start", [](auto& r) { return r.path.ends_with("/quick-start"); }, "localOnly"},
        {"recording", [](auto& r) { return r.path.ends_with("/recordings"); }, "localOnly"},
        {"processing mark", [](auto& r) { return r.method == "PATCH" && r.body.find("processing") != r.body.npos; },
         "localOnly"},
        {"finalize", [](auto& r) { return r.path.ends_with("/finalize"); }, "localOnly"},
        {"upload address", [](auto& r) { return r.path.ends_with("/audio-upload"); }, "localOnly"},
        {"upload", [](auto& r) { return r.path == "/upload/put"; }, "localOnly"},
        {"file key", [](auto& r) { return r.method == "PATCH" && r.body.find("file_key") != r.body.npos; },
         "localOnly"},
        {"agenda read", [](auto& r) { return r.method == "GET" && r.path.ends_with("/agendas/A"); }, "inVellumox"},
        {"agenda write", [](auto& r) { return r.path.ends_with("/content"); }, "inVellumox"},
        {"speaker name", [](auto& r) { return r.path.find("/speakers/") != r.path.npos; }, "inVellumox"},
        {"task", [](auto& r) { return r.method == "POST" && r.path.ends_with("/follow-ups"); }, "inVellumox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // The row's index becomes the id, m-0 for the first row and m-10 for the last, so the
        // cases share a library without sharing a record.
        const std::string id = std::string("m-") + std::to_string(&c - cases);
        auto meeting = library.record(id);
        // A name, notes and an approved task are given to every meeting; without them the last
        // four rows would have no request to refuse.
        meeting.speakerNames = StoredMeeting::Names{{"mic", "Ana"}};
        library.save(meeting);
        library.file(id + ".notes.md", "Decisions\n");
        library.markers({{"t1", MeetingMarker::Kind::task, "One", true, false, {}, {}}}, id);
        resetAgenda();
        const auto before = answered().size();
        failOnce(c.when);
        EXPECT_ANY_THROW(pusher().push(meeting));
        EXPECT_EQ(storedJson(id)["state"], c.stateAfter);

        // The same copy as before goes in, still without ids, so the ids of the first attempt must
        // come from disk.
        const StoredMeeting result = pusher().push(meeting);
        EXPECT_EQ(result.state, StoredMeeting::State::inVellumox);
        EXPECT_EQ(result.speakerNamesPushed, meeting.speakerNames);
        EXPECT_TRUE(library.markers(id)[0].sent);
        // Each thing the service holds was made once.
        std::map<std::string, int> made;
        const auto all = answered();
        // Counts accepted requests over both pushes of this case. A refused quick start followed
        // by an accepted one gives 1; creating again after a later failure would give 2.
        for (auto i = before; i < all.size(); ++i)
            if (all[i].status < 300) ++made[all[i].method + " " + all[i].path];
        EXPECT_EQ(made["POST /api/v1/meetings/quick-start"], 1);
        EXPECT_EQ(made["POST /api/v1/projects/P/agendas/A/recordings"], 1);
        EXPECT_EQ(made["POST /api/v1/projects/P/agendas/A/follow-ups"], 1);
        EXPECT_EQ(made["PUT " + kRecording + "/speakers/mic"], 1);
        // The notes stand once in the agenda, after what was there.
        const std::string block = *result.notesPushedHTML;
        const std::string doc = agenda();
        EXPECT_TRUE(doc.starts_with("<p>Agenda</p>"));
        // Equal first and last positions mean at most one copy, but they are also equal when
        // nothing is found, which the next line rules out.
        EXPECT_EQ(doc.find(block), doc.rfind(block));
        EXPECT_NE(doc.find(block), std::string::npos);
    }
}

}  // namespace
}  // namespace vd::app
