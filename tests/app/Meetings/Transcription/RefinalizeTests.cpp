// The re-finalize command over a meeting library in a private home.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Transcription/RefinalizeCommand.hpp"
#include "platform/media/WavFile.hpp"
#include "platform/paths/Paths.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/speech/Diarizer/Offline/TinyDiarizerModels.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Every file and folder under ROOT, by path relative to it, with a digest
// of its bytes.
std::map<std::string, std::size_t> tree(const fs::path& root) {
    std::map<std::string, std::size_t> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string bytes = entry.is_regular_file() ? readText(entry.path()) : "/";
        found[fs::relative(entry.path(), root).string()] = std::hash<std::string>{}(bytes);
    }
    return found;
}

class RefinalizeTest : public ::testing::Test {
protected:
    RefinalizeTest() { library = MeetingStore::directory(); }

    // The working folders of the runs: none outlives its meeting.
    std::vector<std::string> workFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp.path())) names.push_back(entry.path().filename());
        return names;
    }

    std::string run(const std::vector<std::string>& ids) {
        std::ostringstream out;
        EXPECT_EQ(RefinalizeMeetings::run(ids, test::kScriptedModel, out), 0);
        return out.str();
    }

    void track(const std::string& name, const std::vector<std::pair<double, float>>& parts) {
        const auto samples = speech::test::speakerAudio(parts, 48000);
        media::writeWavFile(library / name, samples.data(), samples.size(), 1, 48000, media::WavEncoding::pcm16);
    }

    // A meeting with a far-end voice, the user and a room voice (see the
    // final pass's tests), three voices in its old transcript and names.
    void storeMeeting(const std::string& id, const std::string& micExtension = ".wav") {
        track("system_" + id + ".wav", {{12.0, 0.3f}, {28.0, 0.0f}});
        track("mic_" + id + micExtension, {{12.0, 0.3f}, {2.0, 0.0f}, {12.0, 0.5f}, {2.0, 0.0f}, {8.0, 0.1f}});
        writeText(library / ("mix_" + id + ".wav"), "the recorded mix");
        writeText(library / (id + ".meeting.json"),
                  nlohmann::json{{"id", id},
                                 {"title", "Weekly sync"},
                                 {"quote", "old"},
                                 {"speakerKeys", {"mic", "s1", "s2"}},
                                 {"micFile", "mic_" + id + micExtension},
                                 {"systemFile", "system_" + id + ".wav"},
                                 {"mixFile", "mix_" + id + ".wav"},
                                 {"createdAt", "2026-03-01T09:30:00Z"},
                                 {"startedAt", "2026-03-01T09:30:00Z"},
                                 {"sizeBytes", 1000},
                                 {"state", "localOnly"},
                                 {"durationSeconds", 40.5},
                                 {"speakerNames", {{"mic", "Me"}, {"s2", "Bob"}, {"s1", "Ann"}}}}
                      .dump());
        writeText(library / (id + ".segments.json"), encodeSegments({{0, 0, 1000, "a", "mic", false},
                                                                     {1, 0, 1000, "b", "s1", false},
                                                                     {2, 0, 1000, "c", "s2", false},
                                                                     {3, 0, 1000, "d", "s1", false}}));
    }

    test::DiarizerHub hub{/*online=*/false, /*offline=*/true};
    test::ScriptedRecogniser recogniser{test::wordsByLevel({{10, "Someone else in the room speaks here"},
                                                            {30, "The far end talks about the budget"},
                                                            {50, "I am the person at the microphone, at length"}})};
    test::TempDir tmp;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    fs::path library;
};

TEST_F(RefinalizeTest, NothingToDoPrintsNothing) { EXPECT_EQ(run({}), ""); }

TEST_F(RefinalizeTest, ReplacesTheTranscriptAndKeepsABackup) {
    storeMeeting("m1");
    const std::string oldRecord = readText(library / "m1.meeting.json");
    const std::string oldSegments = readText(library / "m1.segments.json");

    EXPECT_EQ(run({"nosuch", "m1"}),
              "nosuch | SKIP — no such meeting\n"
              "m1 | Weekly sync | voices 3 → 3 [final_S1×1 mic×1 room_2×1] | re-tag: Ann, Bob\n");

    EXPECT_EQ(recogniser.loads.load(), 1);
    const StoredMeeting meeting = MeetingStore::load(library, "m1");
    EXPECT_EQ(meeting.speakerKeys, (std::vector<std::string>{"final_S1", "mic", "room_2"}));
    EXPECT_EQ(meeting.quote, "I am the person at the microphone, at length");
    EXPECT_EQ(meeting.speakerNames, (std::map<std::string, std::string>{{"mic", "Me"}}));
    // Everything else in the record stays as it was.
    const auto record = nlohmann::json::parse(readText(library / "m1.meeting.json"));
    EXPECT_EQ(record.at("createdAt"), "2026-03-01T09:30:00Z");
    EXPECT_EQ(record.at("durationSeconds"), 40.5);
    EXPECT_EQ(record.at("mixFile"), "mix_m1.wav");
    EXPECT_EQ(record.at("systemFile"), "system_m1.wav");

    const auto segments = MeetingStore::loadSegments(library, "m1");
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_TRUE(segments[0].isFinal);
    EXPECT_EQ(segments[2].speakerKey, "room_2");

    const fs::path backups = library / "refinalize-backup";
    EXPECT_EQ(readText(backups / "m1.meeting.json"), oldRecord);
    EXPECT_EQ(readText(backups / "m1.segments.json"), oldSegments);
    // The mix of the run stays in its working folder, which is gone; the
    // library's own files are untouched.
    EXPECT_EQ(readText(library / "mix_m1.wav"), "the recorded mix");
    EXPECT_TRUE(workFolders().empty());

    // A second run backs up what the first one wrote.
    const std::string firstRecord = readText(library / "m1.meeting.json");
    const std::string firstSegments = readText(library / "m1.segments.json");
    EXPECT_EQ(run({"m1"}), "m1 | Weekly sync | voices 3 → 3 [final_S1×1 mic×1 room_2×1]\n");
    EXPECT_EQ(readText(backups / "m1.meeting.json"), firstRecord);
    EXPECT_EQ(readText(backups / "m1.segments.json"), firstSegments);
}

TEST_F(RefinalizeTest, OtherTrackEncodingsAndAMissingOldTranscript) {
    // A float microphone track under another name is read from its copy;
    // no old transcript counts no voices (and leaves no stale backup).
    storeMeeting("m2");
    const auto samples =
        speech::test::speakerAudio({{12.0, 0.3f}, {2.0, 0.0f}, {12.0, 0.5f}, {2.0, 0.0f}, {8.0, 0.1f}}, 48000);
    media::writeWavFile(library / "mic_m2.f32.wav", samples.data(), samples.size(), 1, 48000,
                        media::WavEncoding::float32);
    auto record = nlohmann::json::parse(readText(library / "m2.meeting.json"));
    record["micFile"] = "mic_m2.f32.wav";
    record.erase("speakerNames");
    writeText(library / "m2.meeting.json", record.dump());
    fs::remove(library / "m2.segments.json");
    writeText(library / "refinalize-backup" / "m2.segments.json", "stale");

    EXPECT_EQ(run({"m2"}), "m2 | Weekly sync | voices 0 → 3 [final_S1×1 mic×1 room_2×1]\n");
    EXPECT_FALSE(fs::exists(library / "refinalize-backup" / "m2.segments.json"));
    EXPECT_FALSE(MeetingStore::load(library, "m2").speakerNames);
}

TEST_F(RefinalizeTest, SkipsWhatItCannotWorkOn) {
    // Microphone only: nothing changes.
    writeText(
        library / "solo.meeting.json",
        R"({"id":"solo","title":"Solo","speakerKeys":[],"micFile":"mic_solo.wav","startedAt":"2026-03-01T09:30:00Z",)"
        R"("durationSeconds":1,"sizeBytes":0,"state":"localOnly"})");
    writeText(library / "broken.meeting.json", R"({"id":"broken"})");
    const std::string before = readText(library / "solo.meeting.json");

    // Ids that would reach outside the library name no meeting, and nothing
    // outside is touched.
    fs::create_directories(tmp / "victim");
    writeText(tmp / "victim" / "keep", "x");

    EXPECT_EQ(run({"solo", "broken", "../victim", "a/b", ".."}),
              "solo | SKIP — no system track\n"
              "broken | SKIP — no such meeting\n"
              "../victim | SKIP — no such meeting\n"
              "a/b | SKIP — no such meeting\n"
              ".. | SKIP — no such meeting\n");
    EXPECT_EQ(readText(library / "solo.meeting.json"), before);
    EXPECT_EQ(readText(tmp / "victim" / "keep"), "x");
}

TEST_F(RefinalizeTest, AHandMadeRecordCannotReachOutsideTheLibrary) {
    // A record whose id and track climb out of the library: unreadable, and
    // nothing inside or outside the library changes.
    storeMeeting("m4");
    const fs::path outside = library.parent_path().parent_path();
    writeText(outside / "secret.wav", "private");
    auto hostile = nlohmann::json::parse(readText(library / "m4.meeting.json"));
    hostile["id"] = "../evil";
    hostile["micFile"] = "../../secret.wav";
    writeText(library / "x.meeting.json", hostile.dump());
    fs::create_directories(library / "refinalize-backup");
    const auto before = tree(outside);
    EXPECT_EQ(run({"x"}), "x | SKIP — no such meeting\n");
    EXPECT_EQ(tree(outside), before);  // the library included
    EXPECT_TRUE(workFolders().empty());

    // A record that names another meeting is rewritten where it was read
    // from: the other meeting's record stays as it was.
    auto borrowed = nlohmann::json::parse(readText(library / "m4.meeting.json"));
    borrowed["id"] = "m4";
    writeText(library / "y.meeting.json", borrowed.dump());
    const std::string m4Record = readText(library / "m4.meeting.json");
    EXPECT_TRUE(run({"y"}).starts_with("y | Weekly sync | voices 0 → 3"));
    EXPECT_EQ(readText(library / "m4.meeting.json"), m4Record);
    EXPECT_EQ(nlohmann::json::parse(readText(library / "y.meeting.json")).at("id"), "y");
    EXPECT_TRUE(fs::exists(library / "y.segments.json"));
}

// Links inside the library are not followed: a track linked to a file
// elsewhere is neither read nor copied, a linked record or transcript is
// not backed up from where it leads, and nothing changes.
TEST_F(RefinalizeTest, ALinkInTheLibraryIsNotFollowed) {
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(elsewhere);
    for (const std::string& linked :
         {std::string("mic_m5.wav"), std::string("m5.segments.json"), std::string("m5.meeting.json")}) {
        SCOPED_TRACE(linked);
        storeMeeting("m5");
        fs::rename(library / linked, elsewhere / linked);
        fs::create_symlink(elsewhere / linked, library / linked);
        const auto before = tree(elsewhere);
        const std::string line = run({"m5"});
        EXPECT_TRUE(line.starts_with("m5 | SKIP — ")) << line;
        EXPECT_NE(line.find("is a symbolic link"), std::string::npos) << line;
        EXPECT_EQ(tree(elsewhere), before);
        EXPECT_FALSE(fs::exists(library / "refinalize-backup" / "m5.meeting.json"));
        fs::remove(library / linked);
        fs::remove(elsewhere / linked);
    }
}

// The program keeps running while a pass takes its minutes: what it does
// to the meeting meanwhile is kept, and a meeting it deleted stays deleted.
TEST_F(RefinalizeTest, WhatTheProgramDidToTheMeetingDuringThePassIsKept) {
    storeMeeting("m6");
    storeMeeting("m7");
    const fs::path m6 = library / "m6.meeting.json";
    std::atomic<bool> renamed{false};
    const auto words = test::wordsByLevel({{10, "Someone else in the room speaks here"},
                                           {30, "The far end talks about the budget"},
                                           {50, "I am the person at the microphone, at length"}});
    test::ScriptedRecogniser during{[&](const std::vector<float>& samples) {
        if (!renamed.exchange(true)) {
            auto record = nlohmann::json::parse(readText(m6));
            record["title"] = "Budget review";
            record["speakerNames"]["mic"] = "Dana";
            writeText(m6, record.dump());
        }
        return words(samples);
    }};
    EXPECT_EQ(run({"m6"}), "m6 | Budget review | voices 3 → 3 [final_S1×1 mic×1 room_2×1] | re-tag: Ann, Bob\n");
    const StoredMeeting meeting = MeetingStore::load(library, "m6");
    EXPECT_EQ(meeting.title, "Budget review");
    EXPECT_EQ(meeting.speakerNames, (std::map<std::string, std::string>{{"mic", "Dana"}}));
    EXPECT_EQ(meeting.quote, "I am the person at the microphone, at length");

    // Deleted during its pass: nothing of it comes back.
    test::ScriptedRecogniser deleting{[&](const std::vector<float>&) {
        for (const char* name : {"m7.meeting.json", "m7.segments.json", "mic_m7.wav", "system_m7.wav", "mix_m7.wav"})
            fs::remove(library / name);
        return std::string();
    }};
    EXPECT_EQ(run({"m7"}), "m7 | SKIP — no such meeting\n");
    for (const char* name : {"m7.meeting.json", "m7.segments.json"}) EXPECT_FALSE(fs::exists(library / name)) << name;
    EXPECT_TRUE(workFolders().empty());
}

TEST_F(RefinalizeTest, FailuresLeaveTheMeetingAsItWas) {
    storeMeeting("m3");
    const std::string record = readText(library / "m3.meeting.json");
    const std::string segments = readText(library / "m3.segments.json");

    // A backup that cannot be written stops the meeting before its files change.
    fs::create_directories(library / "refinalize-backup" / "m3.meeting.json.partial" / "in-the-way");
    const std::string blocked = run({"m3"});
    EXPECT_TRUE(blocked.starts_with("m3 | FAILED: ")) << blocked;
    EXPECT_EQ(readText(library / "m3.meeting.json"), record);
    EXPECT_EQ(readText(library / "m3.segments.json"), segments);
    fs::remove_all(library / "refinalize-backup" / "m3.meeting.json.partial");

    // A missing track fails the copy; the working folder is cleaned up.
    fs::remove(library / "system_m3.wav");
    const std::string missing = run({"m3"});
    EXPECT_TRUE(missing.starts_with("m3 | FAILED: ")) << missing;
    EXPECT_EQ(readText(library / "m3.meeting.json"), record);
    EXPECT_TRUE(workFolders().empty());
}

}  // namespace
}  // namespace vd::app

namespace vd::app {
namespace {

TEST(MeetingLibraryTest, RecordsKeepWhatTheyDoNotKnow) {
    const auto stored = nlohmann::json::parse(
        R"({"id":"m","title":"T","speakerKeys":["mic"],"micFile":"mic_m.wav","createdAt":"2026-01-02T03:04:05Z",
            "startedAt":"2026-01-02T03:04:05Z","durationSeconds":1,"sizeBytes":0,"state":"localOnly",
            "screenClips":[{"id":"c","file":"clip.mov","sourceName":"S","startSeconds":0,"endSeconds":1}],"quote":null})");
    const auto meeting = stored.get<StoredMeeting>();
    EXPECT_FALSE(meeting.quote);
    EXPECT_FALSE(meeting.systemFile);
    const nlohmann::json again = meeting;
    EXPECT_EQ(again.at("createdAt"), "2026-01-02T03:04:05Z");
    EXPECT_EQ(again.at("screenClips"), stored.at("screenClips"));
    EXPECT_FALSE(again.contains("quote"));
    EXPECT_THROW(nlohmann::json::parse(R"({"id":"m","title":"T"})").get<StoredMeeting>(), std::exception);
}

TEST(MeetingLibraryTest, TheTranscriptIsWrittenBeforeTheRecord) {
    test::TempDir dir;
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.title = "T";
    meeting.micFile = "mic_m.wav";
    // A record that cannot be replaced: the transcript is already in place.
    fs::create_directories(dir / "m.meeting.json" / "in-the-way");
    EXPECT_THROW(MeetingStore::save(dir.path(), meeting, {{0, 0, 10, "hi", "mic", true}}), std::exception);
    EXPECT_EQ(MeetingStore::loadSegments(dir.path(), "m").size(), 1u);

    fs::remove_all(dir / "m.meeting.json");
    MeetingStore::save(dir.path(), meeting, {});
    EXPECT_EQ(MeetingStore::load(dir.path(), "m"), meeting);
    EXPECT_TRUE(MeetingStore::loadSegments(dir.path(), "m").empty());
    for (const char* id : {"", ".", "..", "a/b", "../x", "x..y"}) EXPECT_FALSE(MeetingStore::isPlainName(id)) << id;
    for (const char* id : {"m1", "7F2C-AB", "weekly.sync"}) EXPECT_TRUE(MeetingStore::isPlainName(id)) << id;
}

}  // namespace
}  // namespace vd::app
