/*
 * Runs the Meetings backend against a scripted HTTP server and checks which requests it sends, in
 * which order and with which bodies. One test carries a finished recording from the status change
 * to the stored file key, and another sends the shell's raw JSON calls through its bridge. A third
 * test needs no server and pins down how the in-memory fake records calls and fails on demand. In
 * the server tests an answer has to be registered before the call that needs it, and the recorded
 * requests are read back afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/Meetings/Service/FakeMeetingsBackend.hpp"
#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/MeetingsUploadFile.hpp"
#include "app/Meetings/Service/ShellMeetingsBridge.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

// Inside the namespace rather than a using-directive: unity batches share
// this file's scope with tests that use the neighbouring vd::app names.
namespace vd::app::meetings {
using vd::app::Settings;
using vd::test::ScriptedResponse;
using Json = nlohmann::json;

namespace {

class MeetingsBackendTest : public vd::test::MeetingsTest {};

TEST_F(MeetingsBackendTest, AFinishedRecordingReachesTheServiceThroughTheBackend) {
    const std::string recording = "/api/v1/projects/p1/agendas/a1/recordings/r1";
    answer("PATCH", recording, 200, "{}");
    answer("POST", recording + "/finalize", 200, "{}");
    // The upload address leads back to the scripted server, so the PUT lands in the same request
    // list as the API calls and its place in the order can be checked.
    answer("POST", recording + "/audio-upload", 200,
           Json{{"upload_url", server.baseUrl() + "/bucket/r1.wav?sig=s"},
                {"file_key", "keys/r1.wav"},
                {"content_type", "audio/wav"}}
               .dump());
    server.on("PUT", "/bucket/r1.wav", ScriptedResponse::text(200, ""));

    // Bound to the interface type, so the steps below can use only what MeetingsBackend declares.
    MeetingsBackend& backend = api();
    std::filesystem::path decoded;
    {
        // The stored audio decoded for the upload, gone afterwards.
        auto wav = UploadTempFile::create();
        // Copied out because wav ends with this block, while the check after the block still needs
        // the path.
        decoded = wav.path();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the upload reads it.
        std::ofstream(wav.path(), std::ios::binary) << "RIFF....WAVE";
        backend.updateRecording("p1", "a1", "r1", std::string("processing"), std::nullopt);
        FinalizePayload payload;
        payload.duration_seconds = FinalizePayload::wholeSeconds(12.5);
        backend.finalize("p1", "a1", "r1", payload);
        const auto upload = backend.audioUploadURL("p1", "a1", "r1");
        backend.uploadAudio(upload, wav.path());
        // Only the file key is given. The absent status has to be left out of the body rather than
        // sent as null, which the comparison with the last request's body proves.
        backend.updateRecording("p1", "a1", "r1", std::nullopt, upload.file_key);
    }
    EXPECT_FALSE(std::filesystem::exists(decoded));

    std::vector<std::string> order;
    for (const auto& r : server.requests()) order.push_back(r.method + " " + r.path);
    EXPECT_EQ(order, (std::vector<std::string>{"PATCH " + recording, "POST " + recording + "/finalize",
                                               "POST " + recording + "/audio-upload", "PUT /bucket/r1.wav",
                                               "PATCH " + recording}));
    EXPECT_EQ(Json::parse(server.requests().back().body), Json::parse(R"({"file_key":"keys/r1.wav"})"));
    EXPECT_EQ(requestsTo("/bucket/r1.wav").at(0).body, "RIFF....WAVE");
}

TEST(MeetingsFakeBackend, RecordsCallsAndFailsWhenTold) {
    FakeMeetingsBackend fake;
    fake.quickStartReply.is_personal = "true";
    // The planned failure is used up by one call: the first createRecording throws and the second
    // succeeds. Both are recorded, so the total is five: quickStart, createRecording twice,
    // pushSegments and tagSpeaker.
    fake.failNext("createRecording", std::make_exception_ptr(APIError(APIError::Reason::reply, 500, "down")));

    EXPECT_TRUE(fake.quickStart(std::nullopt).isPersonal());
    EXPECT_THROW(fake.createRecording("project-1", "agenda-1"), APIError);
    EXPECT_EQ(fake.createRecording("project-1", "agenda-1").recording.id, "recording-1");
    fake.pushSegments("p", "a", "r", {{1, 0, 10, "Hi", "mic", false}});
    fake.tagSpeaker("p", "a", "r", "S1", "Ada", std::nullopt, std::string("c1"));

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].operation, "quickStart");
    // The list is const, and the const operator[] of nlohmann::json cannot add a missing key, so
    // the fake has to store an argument that was not given as an explicit null.
    EXPECT_EQ(calls[0].arguments["title"], nullptr);
    EXPECT_EQ(fake.callsTo("createRecording").size(), 2u);
    EXPECT_EQ(calls[3].arguments["segments"][0]["text"], "Hi");
    EXPECT_EQ(calls[4].arguments["contactId"], "c1");
    EXPECT_EQ(calls[4].arguments["userId"], nullptr);
}

TEST_F(MeetingsBackendTest, TheShellsCallsGoThroughTheSameClient) {
    answer("GET", "/api/v1/me/recording-consent", 200, R"({"acknowledged_at":"2024-05-01"})");
    answer("POST", "/api/v1/me/recording-consent", 200, "{}");
    answer("GET", "/api/v1/users/me", 500, R"({"error":{"code":"DOWN","message":"Maintenance until noon"}})");
    const auto shell = ShellMeetingsBridge::make(makeRefresher());

    EXPECT_EQ(shell->perform("GET", "/api/v1/me/recording-consent", std::nullopt)["acknowledged_at"], "2024-05-01");
    shell->perform("POST", "/api/v1/me/recording-consent", Json::object());
    // Index 0 is the GET to the same address, index 1 the POST. An empty object still travels as a
    // body of two braces.
    EXPECT_EQ(requestsTo("/api/v1/me/recording-consent").at(1).body, "{}");
    EXPECT_EQ(requestsTo("/api/v1/me/recording-consent").at(1).header("Authorization"), "Bearer A1");
    try {
        shell->perform("GET", "/api/v1/users/me", std::nullopt);
        // Without this line the test would pass when perform returns normally, because the checks
        // sit in the catch block.
        ADD_FAILURE() << "no error";
    } catch (const vd::app::ServiceRequestError& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(error.code(), "DOWN");
        EXPECT_STREQ(error.what(), "Maintenance until noon");
    }
}

}  // namespace

}  // namespace vd::app::meetings
