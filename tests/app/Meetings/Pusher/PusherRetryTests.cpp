// Filing a meeting again after a reply was lost or a late step failed,
// against a loopback service that really makes what it is asked for (and
// keeps the client references it was given): nothing is made twice, and a
// retry sends only what the service has not acknowledged.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "platform/net/NetError.hpp"
#include "tests/app/Meetings/Pusher/PusherTestSupport.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

namespace vd::app {
namespace {

using Json = nlohmann::json;
using vd::test::RecordedRequest;
using vd::test::ScriptedResponse;
using namespace std::chrono_literals;

// What the service holds, and which of its answers come too late.
class MakingService {
public:
    // Every handler captures this and takes mutex_ itself, because the tests read the same
    // counters through the accessors below. Each one makes its change before it calls reply(), so
    // a step told to fail or answer late has still happened on the service.
    explicit MakingService(vd::test::HttpTestServer& server) : server_(server) {
        server.on("POST", "/api/v1/meetings/quick-start", [this](const RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            // The id comes from the number of agendas held, and none is ever erased, so the first
            // is A1, the second A2, and none is given twice.
            const std::string agenda = "A" + std::to_string(agendas_.size() + 1);
            agendas_[agenda] = Json::parse(r.body).value("client_ref", "");
            // Indexing the map is enough to create an empty list of recordings for the new agenda.
            recordingsOf_[agenda];
            return reply("quick-start", Json{{"project_id", "P"},
                                             {"agenda_id", agenda},
                                             {"title", "Weekly sync"},
                                             {"is_personal", "false"},
                                             {"note_id", "N" + agenda}});
        });
        server.on("GET", "/api/v1/meetings", [this](const RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            Json found = Json::array();
            for (const auto& [agenda, ref] : agendas_) {
                // The whole query string is compared, so the reference has to be its only
                // parameter. Agendas made without a reference are skipped, or a search with an
                // empty value would match them.
                if (!ref.empty() && r.query == "client_ref=" + ref)
                    found.push_back({{"project_id", "P"}, {"agenda_id", agenda}, {"note_id", "N" + agenda}});
            }
            return reply("meetings", Json{{"meetings", found}});
        });
        server.onRegex("POST", "/api/v1/projects/P/agendas/[^/]+/recordings", [this](const RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            const std::string recording = "R" + std::to_string(++recordingCount_);
            recordingsOf_[agendaOf(r.path)].push_back({recording, Json::parse(r.body).value("client_ref", "")});
            return reply("recordings", Json{{"recording", {{"id", recording}}}});
        });
        server.onRegex("GET", "/api/v1/projects/P/agendas/[^/]+/recordings", [this](const RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            Json list = Json::array();
            for (const auto& [id, ref] : recordingsOf_[agendaOf(r.path)]) {
                Json item = {{"id", id}};
                // The reference is stored either way. With keepsReferences off it is only left out
                // of this listing, so the client gets recording ids with nothing to match them by.
                if (!ref.empty() && keepsReferences) item["client_ref"] = ref;
                list.push_back(item);
            }
            return reply("list", Json{{"recordings", list}});
        });
        server.onRegex("PATCH", "/api/v1/projects/P/agendas/[^/]+/recordings/[^/]+", [this](const RecordedRequest& r) {
            std::lock_guard lock(mutex_);
            const Json body = Json::parse(r.body);
            // Two steps share this route and are told apart by the body: one with file_key counts
            // as "attach", any other as "processing".
            return reply(body.contains("file_key") ? "attach" : "processing", Json::object());
        });
        server.onRegex("POST", "/api/v1/projects/P/agendas/[^/]+/recordings/[^/]+/finalize",
                       [this](const RecordedRequest&) {
                           std::lock_guard lock(mutex_);
                           return reply("finalize", Json::object());
                       });
        server.onRegex("POST", "/api/v1/projects/P/agendas/[^/]+/recordings/[^/]+/audio-upload",
                       [this](const RecordedRequest&) {
                           std::lock_guard lock(mutex_);
                           // The number goes up for each address handed out, whichever meeting it
                           // is for, so a second request gets K2 and never K1 again.
                           const std::string key = "K" + std::to_string(++uploadAddresses_);
                           // The address points back at this same server, so the upload arrives at
                           // the PUT handler below and is counted there.
                           return reply("audio-upload", Json{{"upload_url", server_.baseUrl() + "/upload/" + key},
                                                             {"file_key", key},
                                                             {"content_type", "audio/wav"}});
                       });
        server.onRegex("PUT", "/upload/.*", [this](const RecordedRequest&) {
            std::lock_guard lock(mutex_);
            return reply("upload", Json::object());
        });
    }

    // The next answer of STEP comes after the client stopped waiting (the
    // service has acted by then), or is a 500.
    void late(const std::string& step) {
        // STEP must be spelled as the handlers pass it to reply(). The flag works once and then
        // clears itself, so the retry gets an ordinary answer.
        std::lock_guard lock(mutex_);
        late_[step] = true;
    }
    void failing(const std::string& step) {
        std::lock_guard lock(mutex_);
        failing_[step] = true;
    }
    // The next answer of STEP is a 422: the service will not take it.
    void refusing(const std::string& step) {
        std::lock_guard lock(mutex_);
        refusing_[step] = true;
    }
    int agendas() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(agendas_.size());
    }
    int recordings() {
        std::lock_guard lock(mutex_);
        return recordingCount_;
    }
    // How often each step was answered.
    std::map<std::string, int> answered() {
        // A copy is returned, so a test can keep one from before a push and compare it with one
        // from after.
        std::lock_guard lock(mutex_);
        return answered_;
    }

    bool keepsReferences = true;

private:
    static std::string agendaOf(const std::string& path) {
        // 9 is the length of "/agendas/". In "/api/v1/projects/P/agendas/A1/recordings" the match
        // is at 18, so the id starts at 27 and ends before the slash at 29, giving "A1". The
        // routes that call this guarantee the match.
        const auto from = path.find("/agendas/") + 9;
        return path.substr(from, path.find('/', from) - from);
    }
    ScriptedResponse reply(const std::string& step, const Json& body) {
        // The caller must already hold mutex_, since it is not taken here. Counting comes first,
        // so failed, refused and late answers are in the totals as well.
        ++answered_[step];
        if (failing_[step] || refusing_[step]) {
            const int status = failing_[step] ? 500 : 422;
            // Both flags are cleared together. If both were set, the 500 wins and the 422 is not
            // kept for later. A late flag is untouched here and waits for the next successful
            // answer.
            failing_[step] = refusing_[step] = false;
            return ScriptedResponse::text(status, R"({"error":"boom"})", {{"Content-Type", "application/json"}});
        }
        auto response = ScriptedResponse::text(200, body.dump(), {{"Content-Type", "application/json"}});
        if (late_[step]) {
            late_[step] = false;
            // Three seconds is well past the one second of idling the fixture allows the client.
            // The delay travels with the response instead of being slept here, which would keep
            // mutex_ locked and hold up the other handlers and accessors.
            response.delayBeforeHeaders = 3s;
        }
        return response;
    }

    vd::test::HttpTestServer& server_;
    std::mutex mutex_;
    std::map<std::string, std::string> agendas_;  // agenda → client reference
    // Agenda → its recordings in the order they were made, each as an id and a client reference.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> recordingsOf_;
    // Counts over all agendas, so a recording id is unique across the whole service.
    int recordingCount_ = 0;
    int uploadAddresses_ = 0;
    std::map<std::string, bool> late_, failing_, refusing_;
    std::map<std::string, int> answered_;
};

class PusherRetryTest : public vd::test::MeetingsTest {
protected:
    // Must stay shorter than the delay of a late answer, or the client would wait it out and no
    // push would fail.
    PusherRetryTest() { requestIdleSeconds = 1.0; }

    MeetingPusher pusher() {
        // Sharing with an empty owner gives a pointer that never deletes the fixture's client. A
        // new pusher is built on each call, so nothing kept inside one carries over to the retry.
        std::shared_ptr<meetings::MeetingsBackend> client(std::shared_ptr<void>(), &api());
        return MeetingPusher(library.services(client, keychain.load().webBaseURL()));
    }
    // Parses the file itself, so the tests see which keys are really on disk.
    Json storedJson() const { return Json::parse(vd::paths::readFile(library.folder() / "m1.meeting.json")); }

    MakingService service{server};
    vd::test::PusherLibrary library;
};

TEST_F(PusherRetryTest, AnAgendaOrRecordingMadeWhileTheClientGaveUpIsFoundNotMadeAgain) {
    for (const bool keepsReferences : {true, false}) {
        for (const char* step : {"quick-start", "recordings"}) {
            SCOPED_TRACE(std::string(step) + (keepsReferences ? "" : ", references not kept"));
            service.keepsReferences = keepsReferences;
            // One service lives through all four rounds, so the counts are compared with those at
            // the start of the round.
            const int agendasBefore = service.agendas(), recordingsBefore = service.recordings();
            // Drops the record the previous round filed. In the first round there is none, and
            // remove() then just returns false.
            std::filesystem::remove(library.folder() / "m1.meeting.json");
            auto meeting = library.record("m1");
            service.late(step);
            // The client stops waiting; the service made it all the same.
            EXPECT_THROW(pusher().push(meeting), vd::net::NetError);
            EXPECT_EQ(storedJson()["state"], "localOnly");
            // The intent is in the record before the request goes out.
            EXPECT_TRUE(
                storedJson()["filing"].contains(std::string(step) == "quick-start" ? "agendaRef" : "recordingRef"));

            const StoredMeeting filed = pusher().push(meeting);
            EXPECT_EQ(filed.state, StoredMeeting::State::inVellumox);
            // One more agenda over both pushes together: the one made during the push that failed.
            EXPECT_EQ(service.agendas(), agendasBefore + 1);
            EXPECT_EQ(service.recordings(), recordingsBefore + 1);
            // Ids follow the counts, so the newest agenda has the current count as its number.
            // After the second round that is A2 with R2.
            EXPECT_EQ(filed.agendaId, "A" + std::to_string(service.agendas()));
            EXPECT_EQ(filed.recordingId, "R" + std::to_string(service.recordings()));
            EXPECT_EQ(filed.filing, std::nullopt);
        }
    }
}

TEST_F(PusherRetryTest, ARetryResumesAfterWhatTheServiceAcknowledged) {
    // The transcript is a file of its own, so it outlasts the removals of the record below and
    // serves all three parts of this test.
    library.segments({{0, 0, 900, "hello", "mic", true}});
    auto meeting = library.record("m1");
    // The audio went up; attaching it failed.
    service.failing("attach");
    EXPECT_THROW(pusher().push(meeting), meetings::APIError);
    const Json progress = storedJson()["filing"];
    EXPECT_EQ(progress["finalized"], true);
    // The service is new for this test, so the first address it hands out carries K1.
    EXPECT_EQ(progress["uploadedFileKey"], "K1");

    const auto before = service.answered();
    const StoredMeeting filed = pusher().push(meeting);
    EXPECT_EQ(filed.state, StoredMeeting::State::inVellumox);
    auto after = service.answered();
    // Only the attachment went again: no second transcript, no second upload.
    for (const char* step : {"processing", "finalize", "audio-upload", "upload", "quick-start", "recordings"})
        EXPECT_EQ(after[step], before.at(step)) << step;
    // The failed attempt is already in the earlier count. In the loop above, at() throws for a
    // step never answered, so it also proves that the first push went through each of them.
    EXPECT_EQ(after["attach"], before.at("attach") + 1);

    // A key the service refuses is forgotten: the next push uploads again.
    std::filesystem::remove(library.folder() / "m1.meeting.json");
    meeting = library.record("m1");
    // A 422 drops the stored key, while the 500 above left it in place for the retry.
    service.refusing("attach");
    EXPECT_THROW(pusher().push(meeting), meetings::APIError);
    EXPECT_FALSE(storedJson()["filing"].contains("uploadedFileKey"));
    // Read after the failed push, so the difference below comes from the retry alone.
    const auto uploads = service.answered()["upload"];
    pusher().push(meeting);
    EXPECT_EQ(service.answered()["upload"], uploads + 1);

    // A failed finalize is sent again, but the recording is not made again.
    std::filesystem::remove(library.folder() / "m1.meeting.json");
    meeting = library.record("m1");
    service.failing("finalize");
    EXPECT_THROW(pusher().push(meeting), meetings::APIError);
    // The default lets the check pass whether the flag is absent or stored as false.
    EXPECT_EQ(storedJson()["filing"].value("finalized", false), false);
    // The failed push had already made its recording, so the retry must leave this count as it is.
    const int recordings = service.recordings();
    pusher().push(meeting);
    EXPECT_EQ(service.recordings(), recordings);
}

}  // namespace
}  // namespace vd::app
