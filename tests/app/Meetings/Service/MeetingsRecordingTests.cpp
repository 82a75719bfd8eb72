/*
 * Checks the recording side of the meetings client against a loopback HTTP server, from starting a
 * meeting to finalizing it, uploading its audio and tagging speakers. A test scripts replies with
 * answer() or server.on(), calls the client through api(), then compares what the server recorded,
 * read with requestsTo() or onlyBodyTo(). Scripts and recorded requests belong to the fixture, so
 * they build up within a test and start afresh in the next. The last test needs no server and
 * follows temporary upload files on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/Meetings/Service/MeetingsAPI.hpp"
#include "app/Meetings/Service/MeetingsUploadFile.hpp"
#include "app/Meetings/MeetingInterfaces.hpp"
#include "platform/net/NetError.hpp"
#include "tests/app/Meetings/Service/MeetingsTestSupport.hpp"

// Inside the namespace rather than a using-directive: unity batches share
// this file's scope with tests that use the neighbouring vd::app names.
namespace vd::app::meetings {
using vd::test::expectAPIError;
using vd::test::ScriptedResponse;
using Json = nlohmann::json;

namespace {

class MeetingsRecordingTest : public vd::test::MeetingsTest {
protected:
    // The ids here must match the p1, a1 and r1 passed to the client, or the scripted replies
    // would not be found.
    const std::string recording = "/api/v1/projects/p1/agendas/a1/recordings/r1";
};

TEST_F(MeetingsRecordingTest, QuickStartSendsATitleOnlyWhenGiven) {
    answer("POST", "/api/v1/meetings/quick-start", 200,
           R"({"project_id":"p1","agenda_id":"a1","title":"Meeting","is_personal":"true","note_id":null})");
    const auto started = api().quickStart(std::nullopt);
    EXPECT_EQ(started.project_id, "p1");
    EXPECT_EQ(started.agenda_id, "a1");
    EXPECT_EQ(started.note_id, std::nullopt);
    EXPECT_TRUE(started.isPersonal());
    // An empty title is not the same as no title: it is sent as "", while nullopt leaves the key
    // out.
    api().quickStart(std::string());
    api().quickStart(std::string("Weekly sync"));

    const auto sent = requestsTo("/api/v1/meetings/quick-start");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // Compared as raw text, so a call without a title must still send an empty JSON object and not
    // an empty body.
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(Json::parse(sent[1].body), Json::parse(R"({"title":""})"));
    EXPECT_EQ(Json::parse(sent[2].body), Json::parse(R"({"title":"Weekly sync"})"));
}

TEST_F(MeetingsRecordingTest, OnlyTheTextTrueMarksAPersonalMeeting) {
    // The service sends this flag as text, and the match is exact: "True" and "yes" count as false
    // without an error. A bare JSON true has the wrong type, so the whole reply fails.
    const struct {
        std::string isPersonal;        // JSON text of the member
        std::optional<bool> personal;  // none: the reply fails
    } cases[] = {{R"("true")", true}, {R"("false")", false}, {R"("True")", false}, {R"("yes")", false}, {"true", {}}};
    for (const auto& c : cases) {
        // Scripts the same path again on each pass, so the loop depends on the newest answer
        // replacing the earlier one.
        answer("POST", "/api/v1/meetings/quick-start", 200,
               R"({"project_id":"p1","agenda_id":"a1","title":"T","is_personal":)" + c.isPersonal + "}");
        if (c.personal) {
            EXPECT_EQ(api().quickStart(std::nullopt).isPersonal(), *c.personal) << c.isPersonal;
        } else {
            EXPECT_EQ(expectAPIError([&] { api().quickStart(std::nullopt); }).message,
                      "Unexpected response shape for /api/v1/meetings/quick-start");
        }
    }
}

TEST_F(MeetingsRecordingTest, AnAgendaAndItsRecordingAreCreatedInTheProject) {
    answer("POST", "/api/v1/projects/p1/agendas", 200, R"({"agenda":{"id":"a1","title":"x"},"note_id":"n1"})");
    answer("POST", "/api/v1/projects/p1/agendas/a1/recordings", 200, R"({"recording":{"id":"r1","status":"live"}})");
    const auto agenda = api().createAgenda("p1", "Standup", std::nullopt);
    EXPECT_EQ(agenda.agenda.id, "a1");
    EXPECT_EQ(agenda.note_id, "n1");
    // With a folder id the body gains folder_id; without one the key is absent, not null.
    api().createAgenda("p1", "Standup", std::string("f1"));
    EXPECT_EQ(api().createRecording("p1", "a1").recording.id, "r1");

    const auto agendas = requestsTo("/api/v1/projects/p1/agendas");
    ASSERT_EQ(agendas.size(), 2u);
    // The client adds visibility and in_recording itself, as no argument carries them. Comparing
    // parsed JSON keeps key order out of the check.
    EXPECT_EQ(Json::parse(agendas[0].body),
              Json::parse(R"({"title":"Standup","visibility":"project","in_recording":true})"));
    EXPECT_EQ(Json::parse(agendas[1].body),
              Json::parse(R"({"title":"Standup","visibility":"project","in_recording":true,"folder_id":"f1"})"));
    // Has to run before createRecording is called again below, because onlyBodyTo fails once the
    // path has two requests.
    EXPECT_EQ(onlyBodyTo("/api/v1/projects/p1/agendas/a1/recordings"), Json::object());

    answer("POST", "/api/v1/projects/p1/agendas/a1/recordings", 200, R"({"id":"r1"})");
    EXPECT_EQ(expectAPIError([&] { api().createRecording("p1", "a1"); }).message,
              "Unexpected response shape for /api/v1/projects/p1/agendas/a1/recordings");
    answer("POST", "/api/v1/projects/p1/agendas", 200, R"({"agenda":{"id":7}})");
    expectAPIError([&] { api().createAgenda("p1", "Standup", std::nullopt); });
}

TEST_F(MeetingsRecordingTest, SegmentsAndRecordingUpdatesGoAsTheyAreGiven) {
    answer("POST", recording + "/segments", 200, "{}");
    answer("PATCH", recording, 200, "{}");
    vd::app::LiveSegment live;
    live.seq = 3;
    live.startMs = 1000;
    live.endMs = 2500;
    live.text = "Hello";
    live.speakerKey = "mic";
    live.isFinal = true;
    // One segment is converted from a LiveSegment and the other is filled in member by member, so
    // the body below pins both the conversion and the member order.
    api().pushSegments("p1", "a1", "r1", {SegmentPayload::from(live), {4, 2500, 4000, "Hi", "S1", false}});
    EXPECT_EQ(onlyBodyTo(recording + "/segments"), Json::parse(R"({"segments":[
        {"seq":3,"start_ms":1000,"end_ms":2500,"text":"Hello","speaker_key":"mic","is_final":true},
        {"seq":4,"start_ms":2500,"end_ms":4000,"text":"Hi","speaker_key":"S1","is_final":false}]})"));

    // Status and file key are independent: each call sends just the one it was given, and the
    // nullopt one is left out of the patch.
    api().updateRecording("p1", "a1", "r1", std::string("processing"), std::nullopt);
    api().updateRecording("p1", "a1", "r1", std::nullopt, std::string("k/1.wav"));
    const auto updates = requestsTo(recording);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].method, "PATCH");
    EXPECT_EQ(Json::parse(updates[0].body), Json::parse(R"({"status":"processing"})"));
    EXPECT_EQ(Json::parse(updates[1].body), Json::parse(R"({"file_key":"k/1.wav"})"));
}

TEST_F(MeetingsRecordingTest, TheFinalizeBodyCarriesWholeSecondsSpeakersAndTheRemap) {
    answer("POST", recording + "/finalize", 200, "{}");
    FinalizePayload payload;
    payload.duration_seconds = FinalizePayload::wholeSeconds(61.5);
    payload.segments = {{1, 0, 900, "Hi", "mic", true}};
    // A speaker without an embedding is sent with its key alone, while an embedding travels as a
    // plain array of numbers.
    payload.speakers = {{"mic", std::nullopt}, {"S1", std::vector<float>{0.5f, -1.25f, 0.1f}}};
    api().finalize("p1", "a1", "r1", payload);

    const Json body = onlyBodyTo(recording + "/finalize");
    EXPECT_EQ(body["duration_seconds"], 62);
    EXPECT_EQ(body["segments"].size(), 1u);
    EXPECT_EQ(body["speakers"][0], Json::parse(R"({"speaker_key":"mic"})"));
    ASSERT_EQ(body["speakers"][1]["embedding"].size(), 3u);
    // 0.1f has no exact binary form, unlike 0.5 and -1.25, so this value shows that a float
    // survives being written as text and read back. Reading it as float matters, since the double
    // 0.1 is a different number.
    EXPECT_EQ(body["speakers"][1]["embedding"][2].get<float>(), 0.1f);
    // The remap was never set, yet it must be sent as an empty object instead of being dropped.
    EXPECT_EQ(body["speaker_remap"], Json::object());

    payload.speakers = {};
    payload.segments = {};
    payload.speaker_remap = {{"S3", "S1"}};
    // A second recording id keeps this request apart from the first finalize, so that onlyBodyTo
    // again finds a single one. The payload is reused, which is why the duration is still 62.
    answer("POST", "/api/v1/projects/p1/agendas/a1/recordings/r2/finalize", 200, "{}");
    api().finalize("p1", "a1", "r2", payload);
    EXPECT_EQ(onlyBodyTo("/api/v1/projects/p1/agendas/a1/recordings/r2/finalize"),
              Json::parse(R"({"duration_seconds":62,"segments":[],"speakers":[],"speaker_remap":{"S3":"S1"}})"));
}

TEST_F(MeetingsRecordingTest, NumbersThatCannotBeSentFailBeforeSending) {
    // Rounding goes to the nearest second with halves away from zero: 61.49 gives 61, 12.5 gives
    // 13 (rounding halves to even would give 12) and -0.5 gives -1. NaN, infinity and 1e300 have
    // no 64-bit integer value, so they must throw before any conversion.
    const struct {
        double seconds;
        std::optional<std::int64_t> whole;
    } durations[] = {{61.5, 62},
                     {61.49, 61},
                     {12.5, 13},
                     {-0.5, -1},
                     {0.0, 0},
                     {std::nan(""), {}},
                     {std::numeric_limits<double>::infinity(), {}},
                     {1e300, {}}};
    for (const auto& d : durations) {
        if (d.whole) {
            EXPECT_EQ(FinalizePayload::wholeSeconds(d.seconds), *d.whole) << d.seconds;
        } else {
            EXPECT_EQ(expectAPIError([&] { FinalizePayload::wholeSeconds(d.seconds); }).reason,
                      APIError::Reason::invalidBody);
        }
    }

    FinalizePayload payload;
    // JSON has no NaN or infinity, and nlohmann::json writes them as null, so the client has to
    // reject such a value before the body is turned into text.
    payload.speakers = {{"S1", std::vector<float>{0.5f, std::numeric_limits<float>::quiet_NaN()}}};
    EXPECT_EQ(expectAPIError([&] { api().finalize("p1", "a1", "r1", payload); }).reason, APIError::Reason::invalidBody);
    // The same rule holds for JSON handed in ready-made by the caller, not just for typed
    // payloads.
    EXPECT_EQ(expectAPIError([&] {
                  api().addAgendaAttendee("p1", "a1", Json{{"weight", std::numeric_limits<double>::infinity()}});
              }).reason,
              APIError::Reason::invalidBody);
    // Nothing was scripted in this test, and a count of zero shows that the errors came from the
    // client and not from a server reply.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(MeetingsRecordingTest, TheUploadAddressNeedsAllThreeKeys) {
    // The extra key x is ignored; the three named keys are required.
    answer("POST", recording + "/audio-upload", 200,
           R"({"upload_url":"https://s3.example/put?sig=1","file_key":"k1","content_type":"audio/wav","x":1})");
    const auto upload = api().audioUploadURL("p1", "a1", "r1");
    EXPECT_EQ(upload.upload_url, "https://s3.example/put?sig=1");
    EXPECT_EQ(upload.file_key, "k1");
    EXPECT_EQ(upload.content_type, "audio/wav");
    EXPECT_EQ(onlyBodyTo(recording + "/audio-upload"), Json::object());

    answer("POST", recording + "/audio-upload", 200, R"({"upload_url":"https://s3.example/put","file_key":"k1"})");
    EXPECT_EQ(expectAPIError([&] { api().audioUploadURL("p1", "a1", "r1"); }).message,
              "Unexpected response shape for " + recording + "/audio-upload");
}

TEST_F(MeetingsRecordingTest, TheAudioIsPutToThePresignedAddressWithoutTheBearer) {
    vd::test::TempDir dir;
    // The size is 262147 bytes, three past 256 KiB, so the body comparison below would notice a
    // short tail lost after a full block.
    const std::string audio(256 * 1024 + 3, 'w');
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the upload reads it.
    std::ofstream(dir / "mix.wav", std::ios::binary) << audio;
    server.on("PUT", "/upload/ok", ScriptedResponse::text(204, ""));
    server.on("PUT", "/upload/denied", ScriptedResponse::text(403, "<Error>AccessDenied</Error>"));

    api().uploadAudio({server.baseUrl() + "/upload/ok?X-Sig=abc", "k1", "audio/wav"}, dir / "mix.wav");
    const auto put = requestsTo("/upload/ok");
    ASSERT_EQ(put.size(), 1u);
    // The signature sits in the query, so the query must arrive unchanged.
    EXPECT_EQ(put[0].query, "X-Sig=abc");
    EXPECT_EQ(put[0].header("Content-Type"), "audio/wav");
    // The fixture has stored an access token, so the missing header means that the upload leaves
    // the token out, not that there was none to send.
    EXPECT_EQ(put[0].header("Authorization"), std::nullopt);
    EXPECT_NE(put[0].header("Accept"), "application/json");
    // A failing EXPECT_TRUE prints the expression and not both 256 KiB strings, as EXPECT_EQ
    // would.
    EXPECT_TRUE(put[0].body == audio);

    const auto denied = expectAPIError([&] {
        api().uploadAudio({server.baseUrl() + "/upload/denied", "k1", "audio/wav"}, dir / "mix.wav");
    });
    // The HTTP status is kept, but the message is a fixed text without the XML from the reply.
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(denied.message, "Audio upload failed");

    // A file that cannot be read is reported as NetError, not APIError, so callers of uploadAudio
    // have two error types to handle.
    EXPECT_THROW(api().uploadAudio({server.baseUrl() + "/upload/ok", "k1", "audio/wav"}, dir / "missing.wav"),
                 vd::net::NetError);
    // Taken after the missing-file attempt, so whatever that attempt sent is already counted.
    const std::size_t sent = server.requestCount();
    // These cover text that is no URL, plain http to a host other than loopback, a scheme other
    // than http even on loopback, and an empty address. Plain http to the loopback server worked
    // above. Status 0 goes with an error raised without an HTTP reply.
    for (const std::string url : {"not a url", "http://uploads.example.invalid/put", "ftp://127.0.0.1/put", ""}) {
        const auto refused = expectAPIError([&] { api().uploadAudio({url, "k1", "audio/wav"}, dir / "mix.wav"); });
        EXPECT_EQ(refused.status, 0) << url;
        EXPECT_EQ(refused.message, "Bad presigned URL") << url;
    }
    EXPECT_EQ(server.requestCount(), sent);
}

// The upload says what its bytes are: the service's type when it names
// their form (under any of its names), else the form they are in; bytes of
// no known form go under the service's type.
TEST_F(MeetingsRecordingTest, TheUploadIsLabelledWithTheFormOfItsBytes) {
    vd::test::TempDir dir;
    // The length is given because the text holds zero bytes: without it the string would stop
    // after five characters, at the first one. The 16 bytes are RIFF, a four-byte size, WAVE and
    // the "fmt " tag.
    const std::string wav = std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16) + std::string(64, '\0');
    // The literal is split because f is a hex digit, so "\x20ftyp" in one piece would read the f
    // as part of the escape. The length 12 is needed as the first byte is zero, which would
    // otherwise give an empty string.
    const std::string m4a = std::string(
                                "\x00\x00\x00\x20"
                                "ftypM4A ",
                                12) +
                            std::string(64, '\0');
    std::ofstream(dir / "a.wav", std::ios::binary) << wav;
    std::ofstream(dir / "a.m4a", std::ios::binary) << m4a;
    std::ofstream(dir / "odd.bin", std::ios::binary) << std::string(64, 'x');
    // For a.wav, "audio/mp4" contradicts the bytes and becomes "audio/wav", but "Audio/WAV; x=1"
    // names the right form once case and parameter are set aside, so it is sent exactly as
    // offered.
    const struct {
        const char* file;
        const char* offered;
        const char* sent;
    } cases[] = {
        {"a.wav", "audio/mp4", "audio/wav"},           {"a.wav", "audio/x-wav", "audio/x-wav"},
        {"a.wav", "Audio/WAV; x=1", "Audio/WAV; x=1"}, {"a.m4a", "audio/mp4", "audio/mp4"},
        {"a.m4a", "audio/wav", "audio/mp4"},           {"odd.bin", "audio/mp4", "audio/mp4"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A path of its own for each case, so that exactly one request is found there.
        const std::string path = "/upload/put" + std::to_string(n++);
        server.on("PUT", path, ScriptedResponse::text(204, ""));
        api().uploadAudio({server.baseUrl() + path, "k1", c.offered}, dir / c.file);
        const auto put = requestsTo(path);
        ASSERT_EQ(put.size(), 1u);
        EXPECT_EQ(put[0].header("Content-Type"), std::string(c.sent)) << c.file << " offered " << c.offered;
    }
    // The put0 case is the WAV file offered as audio/mp4: its label changed, its bytes did not.
    EXPECT_TRUE(requestsTo("/upload/put0").front().body == wav);
}

TEST_F(MeetingsRecordingTest, SpeakerTagsEscapeTheKeyAndNameOneLink) {
    // A pattern lets one script answer for every speaker key, whatever its escaped form.
    server.onRegex("PUT", recording + "/speakers/.*",
                   [](const vd::test::RecordedRequest&) { return ScriptedResponse::text(200, "{}"); });
    // Given both a user id and a contact id, the client sends just the user id; the contact id is
    // used when there is no user id.
    api().tagSpeaker("p1", "a1", "r1", "Speaker 2", "Ada", std::string("u1"), std::string("c1"));
    api().tagSpeaker("p1", "a1", "r1", "S1", "Bo", std::nullopt, std::string("c2"));
    api().tagSpeaker("p1", "a1", "r1", "Guest (x@y:1)", "Cy", std::nullopt, std::nullopt);
    const auto tags = server.requests();
    ASSERT_EQ(tags.size(), 3u);
    // The path is compared in its escaped form: a space becomes %20, while parentheses, @ and :
    // stay as they are, as the third tag shows.
    EXPECT_EQ(tags[0].path, recording + "/speakers/Speaker%202");
    EXPECT_EQ(Json::parse(tags[0].body), Json::parse(R"({"display_name":"Ada","user_id":"u1"})"));
    EXPECT_EQ(tags[1].path, recording + "/speakers/S1");
    EXPECT_EQ(Json::parse(tags[1].body), Json::parse(R"({"display_name":"Bo","contact_id":"c2"})"));
    EXPECT_EQ(tags[2].path, recording + "/speakers/Guest%20(x@y:1)");
    EXPECT_EQ(Json::parse(tags[2].body), Json::parse(R"({"display_name":"Cy"})"));

    // A key with a slash, or one that is "..", is refused instead of escaped, so it cannot change
    // which path the request goes to.
    for (const char* key : {"a/b", "..", "x/../y"})
        EXPECT_EQ(
            expectAPIError([&] { api().tagSpeaker("p1", "a1", "r1", key, "X", std::nullopt, std::nullopt); }).reason,
            APIError::Reason::badURL)
            << key;
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST(MeetingsUploadFile, IsNewPrivateAndGoneAfterwards) {
    vd::test::TempDir tmp;
    // Set before the first create(), since the parent directory check below relies on the files
    // being made under TMPDIR.
    vd::test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    std::filesystem::path first, moved;
    {
        auto file = UploadTempFile::create();
        auto other = UploadTempFile::create();
        first = file.path();
        EXPECT_EQ(first.parent_path(), tmp.path());
        // rfind with position 0 can match at the very start only, so this is a prefix test.
        EXPECT_EQ(first.filename().string().rfind("vellumox-upload-", 0), 0u);
        EXPECT_EQ(first.extension(), ".wav");
        EXPECT_NE(first, other.path());
        struct stat info {};
        ASSERT_EQ(::stat(first.c_str(), &info), 0);
        // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600);
        EXPECT_EQ(info.st_size, 0);

        // Moving hands the file over without deleting it. The path is copied out so that its
        // removal can be checked after the block has destroyed the owners.
        UploadTempFile taken = std::move(other);
        moved = taken.path();
        EXPECT_TRUE(std::filesystem::exists(moved));
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(moved));
}

}  // namespace

}  // namespace vd::app::meetings
