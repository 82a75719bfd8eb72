// The library's file rules: the record format, updates, video removal,
// media look-ups, search, the orphan sweep, retention and compaction.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "platform/text/LocaleText.hpp"
#include "platform/media/WavFile.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/Meetings/Library/LibraryTestSupport.hpp"
#include "tests/support/Fifo.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/ReaddirFault.hpp"
#include "tests/support/SmallDisk.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vd::test::readText;
using vd::test::writeText;
using Clock = std::chrono::system_clock;

json minimal(const std::string& id) {
    return {{"id", id},
            {"title", "T " + id},
            {"startedAt", "2026-03-01T09:30:00Z"},
            {"durationSeconds", 12.5},
            {"speakerKeys", {"mic"}},
            {"sizeBytes", 10},
            {"state", "localOnly"},
            {"micFile", "mic_" + id + ".wav"}};
}

void wav(const fs::path& file, double seconds, int rate = 48000) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate), 0.1f);
    media::writeWavFile(file, samples.data(), samples.size(), 1, rate, media::WavEncoding::pcm16);
}

void age(const fs::path& file, std::chrono::seconds by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

TEST(MeetingRecordTest, EightRequiredKeysAndNothingElseWrittenWhenAbsent) {
    const auto read = minimal("m").get<StoredMeeting>();
    EXPECT_FALSE(read.quote || read.systemFile || read.mixFile || read.screenClips || read.trim || read.targetAgenda);
    EXPECT_EQ(json(read), minimal("m"));

    // Each required key missing, a null state, an unknown state, a clip
    // without its source: unreadable. A null optional reads absent.
    for (const char* key :
         {"id", "title", "startedAt", "durationSeconds", "speakerKeys", "sizeBytes", "state", "micFile"}) {
        auto broken = minimal("m");
        broken.erase(key);
        EXPECT_THROW(broken.get<StoredMeeting>(), std::exception) << key;
    }
    for (const json& state : {json(nullptr), json("archived")}) {
        auto broken = minimal("m");
        broken["state"] = state;
        EXPECT_THROW(broken.get<StoredMeeting>(), std::exception) << state;
    }
    auto nullSystem = minimal("m");
    nullSystem["systemFile"] = nullptr;
    EXPECT_FALSE(nullSystem.get<StoredMeeting>().systemFile);

    // Every field of the format survives a round trip.
    auto full = minimal("m");
    full.update(json::parse(R"({"quote":"q","actionsCount":3,"state":"inVellumox","systemFile":"system_m.wav","systemAudio":true,
        "mixFile":"mix_m.wav","screenFile":"screen_1.mov","notesFile":"m.notes.html","projectId":"p",
        "screenClips":[{"id":"c","file":"screen_2.mov","sourceName":"Desk","startSeconds":1,"endSeconds":2}],
        "agendaId":"a","recordingId":"r","noteId":"n","webOrigin":"https://w.example","notesPushedAt":"2026-03-02T00:00:00Z",
        "notesPushedHTML":"<p/>","speakerNames":{"s1":"Ann"},"speakerNamesPushed":{"s1":"Ann"},
        "speakerPeople":{"s1":{"userId":"u1"}},"speakerPeoplePushed":{"s1":{"contactId":"c1"}},"targetProjectId":"tp",
        "targetFolderId":"tf","trim":{"start":1.5,"end":9},
        "targetAgenda":{"projectId":"p","agendaId":"a","noteId":"n","title":"Weekly"}})"));
    const auto meeting = full.get<StoredMeeting>();
    EXPECT_EQ(json(meeting), full);
    // The record's own origin only when it is the configured service's.
    EXPECT_EQ(meeting.vellumoxURL("https://fallback.example"), "https://fallback.example/note/agenda/n");
    EXPECT_EQ(meeting.vellumoxURL("https://W.example"), "https://w.example/note/agenda/n");
    EXPECT_EQ(meeting.vellumoxURL("http://w.example"), "http://w.example/note/agenda/n");
    auto noOrigin = meeting;
    noOrigin.webOrigin.reset();
    EXPECT_EQ(noOrigin.vellumoxURL("https://fallback.example"), "https://fallback.example/note/agenda/n");
    noOrigin.noteId.reset();
    EXPECT_FALSE(noOrigin.vellumoxURL("https://fallback.example"));

    // A number JSON cannot carry is not written, and replaces nothing.
    test::TempDir dir;
    MeetingStore::save(dir.path(), meeting, {});
    const std::string before = readText(dir / "m.meeting.json");
    auto infinite = meeting;
    infinite.durationSeconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW(MeetingStore::writeWholeRecord(dir.path(), infinite), std::exception);
    EXPECT_EQ(readText(dir / "m.meeting.json"), before);
}

// The files of a meeting, byte for byte as earlier versions wrote them and
// read them back: other versions of the program share the folder.
TEST(MeetingRecordTest, EveryFileOfAMeetingIsWrittenAsTheFolderHasAlwaysHeldIt) {
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.title = "Weekly — sync";
    meeting.startedAt = Clock::time_point(std::chrono::seconds(1772357400));
    meeting.durationSeconds = 754.25;
    meeting.quote = "We ship on Friday";
    meeting.speakerKeys = {"mic", "s1"};
    meeting.actionsCount = 2;
    meeting.sizeBytes = 4096;
    meeting.state = StoredMeeting::State::inVellumox;
    meeting.micFile = "mic_m.wav";
    meeting.systemFile = "system_m.wav";
    meeting.systemAudio = true;
    meeting.mixFile = "mix_m.m4a";
    meeting.screenClips = {{"c1", "screen_c1.mov", "Desk", 1.5, 30, true}};
    meeting.notesFile = "m.notes.html";
    meeting.projectId = "p";
    meeting.agendaId = "a";
    meeting.noteId = "n";
    meeting.notesPushedAt = Clock::time_point(std::chrono::seconds(1772361000));
    meeting.speakerNames = StoredMeeting::Names{{"s1", "Ann"}};
    meeting.speakerPeople = StoredMeeting::People{{"s1", {"u1", std::nullopt}}};
    meeting.trim = RecordingTrim{2, 700.5};
    meeting.targetAgenda = meetings::AgendaDestination{"p", "a", "n", "Weekly"};
    meeting.filing = FilingProgress{"ref-a", "ref-r", true, std::nullopt};
    meeting.otherMembers = R"({"laterVersion":{"kept":[1,2]}})";
    const std::vector<LiveSegment> segments{{1, 0, 1500, "Hello \"all\"", "mic", true},
                                            {2, 1500, 4000, "Hi", "s1", false}};
    MeetingMarker marker{"t1", MeetingMarker::Kind::decision, "Ship", true, false, 1200, std::nullopt};
    marker.fields = MarkerTaskFields{};
    marker.fields->boardId = "b1";
    marker.fields->tagIds = std::vector<std::string>{"x"};
    RecordingMemo memo{"Stand-up", Clock::time_point(std::chrono::seconds(1772357400)), "tp", std::nullopt,
                       std::nullopt, std::map<std::string, std::string>{{"s1", "Bo"}}, std::nullopt};

    test::TempDir dir;
    MeetingStore::save(dir.path(), meeting, segments);
    MeetingStore::saveMarkers(dir.path(), "m", {marker});
    MeetingStore::saveNotesSyncMemo(dir.path(), "m", {"agenda_A1", "<p>x</p>"});
    MeetingStore::savePendingNotes(dir.path(), "m", {"p", "a"});
    MeetingStore::saveRecordingMemo(dir.path(), "r", memo);
    MeetingStore::saveLiveTranscript(dir.path(), "r", {segments[1]});

    const std::pair<const char*, const char*> files[] = {
        {"m.meeting.json",
         R"({"actionsCount":2,"agendaId":"a","durationSeconds":754.25,"filing":{"agendaRef":"ref-a",)"
         R"("finalized":true,"recordingRef":"ref-r"},"id":"m","laterVersion":{"kept":[1,2]},"micFile":"mic_m.wav",)"
         R"("mixFile":"mix_m.m4a",)"
         R"("noteId":"n","notesFile":"m.notes.html","notesPushedAt":"2026-03-01T10:30:00Z","projectId":"p",)"
         R"("quote":"We ship on Friday","screenClips":[{"compacted":true,"endSeconds":30.0,"file":"screen_c1.mov",)"
         R"("id":"c1","sourceName":"Desk","startSeconds":1.5}],"sizeBytes":4096,"speakerKeys":["mic","s1"],)"
         R"("speakerNames":{"s1":"Ann"},"speakerPeople":{"s1":{"userId":"u1"}},"startedAt":"2026-03-01T09:30:00Z",)"
         R"("state":"inVellumox","systemAudio":true,"systemFile":"system_m.wav","targetAgenda":{"agendaId":"a",)"
         R"("noteId":"n","projectId":"p","title":"Weekly"},"title":"Weekly — sync","trim":{"end":700.5,"start":2.0}})"},
        {"m.segments.json",
         R"([{"endMs":1500,"isFinal":true,"seq":1,"speakerKey":"mic","startMs":0,"text":"Hello \"all\""},)"
         R"({"endMs":4000,"isFinal":false,"seq":2,"speakerKey":"s1","startMs":1500,"text":"Hi"}])"},
        {"m.markers.json",
         R"([{"approved":true,"atMs":1200,"fields":{"boardId":"b1","tagIds":["x"]},"id":"t1","kind":"decision",)"
         R"("sent":false,"text":"Ship"}])"},
        {"m.notes.sync.json", R"({"baseHTML":"<p>x</p>","room":"agenda_A1"})"},
        {"m.notes.pending.json", R"({"agendaId":"a","projectId":"p"})"},
        {"r.recording.json",
         R"({"speakerNames":{"s1":"Bo"},"startedAt":"2026-03-01T09:30:00Z","targetProjectId":"tp",)"
         R"("title":"Stand-up"})"},
        {"r.segments.json",
         R"([{"endMs":4000,"isFinal":false,"seq":2,"speakerKey":"s1","startMs":1500,"text":"Hi"}])"},
    };
    for (const auto& [name, bytes] : files) EXPECT_EQ(readText(dir / name), bytes) << name;

    EXPECT_EQ(MeetingStore::load(dir.path(), "m"), meeting);
    EXPECT_EQ(MeetingStore::loadSegments(dir.path(), "m"), segments);
    EXPECT_EQ(MeetingStore::markers(dir.path(), "m"), std::vector<MeetingMarker>{marker});
    EXPECT_EQ(MeetingStore::recordingMemo(dir.path(), "r"), memo);
}

// A new meeting's title writes its time in the one clock of the page, the
// locale's short time ("3:12 AM" under its title, so "…, 3:12 AM" in it),
// in whatever locale the program runs, the C locale's included, whose own
// short time has seconds ("03:12:48").
TEST(MeetingStoreTest, TheDefaultTitleWritesTheTimeAsThePageDoes) {
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 30;
    local.tm_hour = 3;
    local.tm_min = 12;
    local.tm_sec = 48;
    local.tm_isdst = -1;
    const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local));
    const std::string title = defaultMeetingTitle(at);
    EXPECT_TRUE(title.starts_with("Meeting \u2014 ")) << title;
    const std::string clock = vd::unicode::formatShortTime(at);
    EXPECT_TRUE(title.ends_with(", " + clock)) << title << " against " << clock;
    EXPECT_EQ(title.find(":48"), std::string::npos) << title;
    EXPECT_NE(title.find("2026"), std::string::npos) << title;
}

TEST(MeetingStoreTest, UpdateKeepsTheMediaFieldsOnDisk) {
    test::TempDir dir;
    auto disk = minimal("m").get<StoredMeeting>();
    disk.mixFile = "mix_m.m4a";
    disk.sizeBytes = 99;
    MeetingStore::writeWholeRecord(dir.path(), disk);
    auto stale = minimal("m").get<StoredMeeting>();
    stale.mixFile = "mix_m.wav";
    stale.title = "Renamed";
    MeetingStore::update(dir.path(), stale);
    const auto written = MeetingStore::load(dir.path(), "m");
    EXPECT_EQ(written.mixFile, "mix_m.m4a");
    EXPECT_EQ(written.sizeBytes, 99);
    EXPECT_EQ(written.title, "Renamed");

    // Without a record on disk the given one is written.
    MeetingStore::update(dir.path(), minimal("new").get<StoredMeeting>());
    EXPECT_EQ(MeetingStore::load(dir.path(), "new"), minimal("new").get<StoredMeeting>());
}

TEST(MeetingStoreTest, MarkersNotesAndTheSyncMemo) {
    test::TempDir dir;
    MarkerTaskFields fields;
    fields.boardId = "b1";
    fields.tagIds = std::vector<std::string>{"t1", "t2"};
    const std::vector<MeetingMarker> markers{
        {"k1", MeetingMarker::Kind::task, "file it", true, false, 1200, fields},
        {"k2", MeetingMarker::Kind::quote, "said", false, true, std::nullopt, std::nullopt}};
    MeetingStore::saveMarkers(dir.path(), "m", markers);
    EXPECT_EQ(MeetingStore::markers(dir.path(), "m"), markers);
    const auto stored = json::parse(readText(dir / "m.markers.json"));
    EXPECT_EQ(stored[0].at("kind"), "task");
    EXPECT_EQ(stored[0].at("fields"), json::parse(R"({"boardId":"b1","tagIds":["t1","t2"]})"));
    EXPECT_FALSE(stored[1].contains("atMs"));

    auto other = stored;
    other[1]["kind"] = "idea";  // one unknown kind: no markers at all
    writeText(dir / "m.markers.json", other.dump());
    EXPECT_TRUE(MeetingStore::markers(dir.path(), "m").empty());

    EXPECT_FALSE(MeetingStore::notesHTML(dir.path(), "m"));
    EXPECT_EQ(MeetingStore::notes(dir.path(), "m"), "");
    MeetingStore::saveNotesHTML(dir.path(), "m", "<p>hi</p>");
    EXPECT_EQ(MeetingStore::notesHTML(dir.path(), "m"), "<p>hi</p>");
    EXPECT_FALSE(MeetingStore::notesState(dir.path(), "m"));
    MeetingStore::saveNotesState(dir.path(), "m", "c3RhdGU=");
    EXPECT_EQ(MeetingStore::notesState(dir.path(), "m"), "c3RhdGU=");
    MeetingStore::saveNotesSyncMemo(dir.path(), "m", {std::string("agenda_A1"), std::nullopt});
    EXPECT_EQ(json::parse(readText(dir / "m.notes.sync.json")), json::parse(R"({"room":"agenda_A1"})"));
}

// What a hostile folder may put where a meeting's file belongs: a FIFO
// (opening it would wait for a writer for ever), a link to an endless
// device, a file past the reader's limit.
enum class Oddity { fifo, endless, oversized };

void makeOdd(const fs::path& file, Oddity oddity, std::uintmax_t limit) {
    fs::remove(file);
    switch (oddity) {
        case Oddity::fifo: ASSERT_TRUE(test::makeFifo(file)); break;
        case Oddity::endless: fs::create_symlink("/dev/zero", file); break;
        case Oddity::oversized:
            writeText(file, "[");
            fs::resize_file(file, limit + 1);  // sparse: no disk is used
            break;
    }
}

TEST(MeetingStoreTest, MarkersThatDoNotReadAreKeptAsideWhenNewOnesAreSaved) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    MeetingStore::save(folder, minimal("m").get<StoredMeeting>(), {});
    const std::vector<MeetingMarker> one{{"a", MeetingMarker::Kind::task, "Send the deck", true, false, 12000, {}}};
    // Damaged, and of a kind this version does not know: both read as none.
    const std::string damaged[] = {R"([{"id":"t1","kind":"task","text":"Book the ro)",
                                   R"([{"id":"t2","kind":"idea","text":"Later","time":3}])"};
    writeText(folder / "m.markers.json", damaged[0]);
    MeetingStore::saveMarkers(folder, "m", one);
    writeText(folder / "m.markers.json", damaged[1]);
    MeetingStore::saveMarkers(folder, "m", one);
    EXPECT_EQ(readText(folder / "m.markers.json.bad"), damaged[0]);
    EXPECT_EQ(readText(folder / "m.markers.json.bad-2"), damaged[1]);
    EXPECT_EQ(MeetingStore::markers(folder, "m"), one);
    // A list that reads is replaced in place.
    MeetingStore::saveMarkers(folder, "m", {});
    EXPECT_FALSE(fs::exists(folder / "m.markers.json.bad-3"));

    // Deleting the meeting takes its kept copies too.
    MeetingStore::remove(folder, "m");
    EXPECT_TRUE(fs::is_empty(folder));
}

// The notes text, the web editor's state and the two memos read as nothing
// when they do not read, so the next save would write over what they held.
TEST(MeetingStoreTest, NotesAndMemosThatDoNotReadAreKeptAsideWhenTheNextSaveComes) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    struct Case {
        const char* suffix;
        std::string damaged;  // empty: a file past the reader's limit
        std::function<void()> save;
        std::string saved;
    };
    const std::vector<Case> cases{
        {".notes.md", "# Agenda\n- Budget \xff\xfe review\n",
         [&] { MeetingStore::saveNotes(folder, "m", "# New"); }, "# New"},
        {".notes.md", "", [&] { MeetingStore::saveNotes(folder, "m", "# New"); }, "# New"},
        {".notes.ystate", "AQL\xc3\x28state", [&] { MeetingStore::saveNotesState(folder, "m", "c3RhdGU="); },
         "c3RhdGU="},
        {".notes.sync.json", R"({"room":"agenda_A1","baseHTML":"<p>Budget rev)",
         [&] { MeetingStore::saveNotesSyncMemo(folder, "m", {std::string("agenda_B2"), std::nullopt}); },
         R"({"room":"agenda_B2"})"},
        {".notes.sync.json", R"({"room":7})",
         [&] { MeetingStore::saveNotesSyncMemo(folder, "m", {std::string("agenda_B2"), std::nullopt}); },
         R"({"room":"agenda_B2"})"},
        {".notes.pending.json", R"({"projectId":"p1")",
         [&] { MeetingStore::savePendingNotes(folder, "m", {"p2", "a2"}); }, R"({"agendaId":"a2","projectId":"p2"})"},
        {".recording.json", R"({"title":"Board review","startedAt":"2026-07-17T19:00:00Z","targetProj)",
         [&] {
             RecordingMemo memo;
             memo.title = "Retro";
             memo.startedAt = *parseIso8601("2026-07-18T09:00:00Z");
             MeetingStore::saveRecordingMemo(folder, "m", memo);
         },
         R"({"startedAt":"2026-07-18T09:00:00Z","title":"Retro"})"},
    };
    for (const auto& c : cases) {
        MeetingStore::save(folder, minimal("m").get<StoredMeeting>(), {});
        const fs::path file = folder / ("m" + std::string(c.suffix));
        const auto damage = [&] {
            if (!c.damaged.empty()) {
                writeText(file, c.damaged);
                return;
            }
            writeText(file, "# Long notes");
            fs::resize_file(file, MeetingStore::kMaxNotesBytes + 1);  // sparse: no disk is used
        };
        damage();
        test::LogCapture log;
        c.save();
        EXPECT_EQ(readText(file), c.saved) << c.suffix;
        const fs::path kept = folder / ("m" + std::string(c.suffix) + ".bad");
        if (c.damaged.empty()) {
            EXPECT_EQ(fs::file_size(kept), MeetingStore::kMaxNotesBytes + 1) << c.suffix;
        } else {
            EXPECT_EQ(readText(kept), c.damaged) << c.suffix;
        }
        EXPECT_TRUE(log.contains("m" + std::string(c.suffix) + ".bad")) << c.suffix;
        // A second damaged file never replaces the first copy; a file that
        // reads is replaced with no copy.
        damage();
        c.save();
        c.save();
        EXPECT_TRUE(fs::exists(folder / ("m" + std::string(c.suffix) + ".bad-2"))) << c.suffix;
        EXPECT_FALSE(fs::exists(folder / ("m" + std::string(c.suffix) + ".bad-3"))) << c.suffix;
        EXPECT_EQ(readText(file), c.saved) << c.suffix;

        // Deleting the meeting takes its kept copies, and nothing of a
        // meeting whose id merely begins with such a name.
        const std::string neighbour = "m" + std::string(c.suffix) + ".bad-x";
        MeetingStore::save(folder, minimal(neighbour).get<StoredMeeting>(), {});
        MeetingStore::remove(folder, "m");
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{neighbour + ".meeting.json", neighbour + ".segments.json"}))
            << c.suffix;
        MeetingStore::remove(folder, neighbour);
    }
}

TEST(MeetingStoreTest, OddFilesReadAsUnreadableWithoutWaitingAndStayInPlace) {
    test::TempDir dir;
    const auto good = minimal("m").get<StoredMeeting>();
    // Each file of the meeting, how a reader reports it unreadable, and the
    // reader's limit.
    struct Reader {
        const char* suffix;
        std::uintmax_t limit;
        std::function<bool()> unreadable;
    };
    const fs::path folder = dir.path();
    const std::vector<Reader> readers{
        {".meeting.json", MeetingStore::kMaxRecordBytes,
         [&] { return MeetingStore::list(folder).unreadable == 1 && !MeetingStore::tryLoad(folder, "m"); }},
        {".segments.json", MeetingStore::kMaxTranscriptBytes,
         [&] {
             try {
                 MeetingStore::loadSegments(folder, "m");
                 return false;
             } catch (const std::exception&) {
                 return !MeetingStore::matches(folder, good, "anything");
             }
         }},
        {".markers.json", MeetingStore::kMaxRecordBytes,
         [&] { return MeetingStore::markers(folder, "m").empty(); }},
        {".notes.sync.json", MeetingStore::kMaxRecordBytes,
         [&] { return !MeetingStore::notesSyncMemo(folder, "m"); }},
        {".notes.md", MeetingStore::kMaxNotesBytes, [&] { return MeetingStore::notes(folder, "m").empty(); }},
        {".notes.ystate", MeetingStore::kMaxNotesBytes, [&] { return !MeetingStore::notesState(folder, "m"); }},
        {".notes.html", MeetingStore::kMaxNotesBytes,
         [&] {
             try {
                 MeetingStore::notesHTML(folder, "m");
                 return false;
             } catch (const std::exception&) {
                 return true;  // there, but not readable: the page says so
             }
         }},
    };
    for (const auto& reader : readers) {
        for (const Oddity oddity : {Oddity::fifo, Oddity::endless, Oddity::oversized}) {
            MeetingStore::save(folder, good, {LiveSegment{0, 0, 900, "hello", "mic", true}});
            const fs::path file = folder / ("m" + std::string(reader.suffix));
            makeOdd(file, oddity, reader.limit);
            const fs::path pipe = oddity == Oddity::fifo ? file : folder / "unused";
            bool unreadable = false;
            const auto outcome =
                test::errorWithin(pipe, std::chrono::seconds(10), [&] { unreadable = reader.unreadable(); });
            ASSERT_TRUE(outcome) << reader.suffix << " " << int(oddity) << " blocked";
            EXPECT_TRUE(unreadable) << reader.suffix << " " << int(oddity) << ": " << *outcome;
            // A meeting whose record does not read is never removed (nor its
            // audio), and the removal says so; one whose record reads is, odd
            // files and all.
            const bool record = std::string(reader.suffix) == ".meeting.json";
            if (record) {
                EXPECT_THROW(MeetingStore::remove(folder, "m"), std::exception) << int(oddity);
            } else {
                MeetingStore::remove(folder, "m");
            }
            EXPECT_EQ(fs::exists(fs::symlink_status(file)), record) << reader.suffix;
            EXPECT_EQ(fs::exists(folder / "m.segments.json"), record) << reader.suffix;
            fs::remove(file);
            for (const auto& name : MeetingStore::meetingFileNames("m")) fs::remove(folder / name);
        }
    }
}

TEST(MeetingStoreTest, WritesAKilledProcessLeftHalfDoneAreSweptOthersStay) {
    test::TempDir dir;
    // A process that has ended, one that runs (ours), and one that runs too
    // but is another program's writer.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());
    for (const std::string& name :
         std::vector<std::string>{".m.notes.html.tmp-" + dead + "-7-0", ".recording-reserve.tmp-" + dead + "-X",
                                  ".m.markers.json.tmp-" + alive + "-7-1", ".m.meeting.json.tmp-1-7-2",
                                  ".old.tmp-1-7-3", "m.notes.html", ".hidden"}) {
        writeText(dir / name, "x");
    }
    age(dir / ".old.tmp-1-7-3", std::chrono::hours(25));
    EXPECT_EQ(MeetingStore::sweepTemporaries(dir.path()), 3);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{".m.markers.json.tmp-" + alive + "-7-1", ".m.meeting.json.tmp-1-7-2",
                                           "m.notes.html", ".hidden"}));
}

// A recording's reserve outlives a program killed a moment before the
// next launch: its process has ended but is not yet reaped, or its number
// now belongs to a process that began after the reserve was made. Both are
// swept; the reserve of a process that runs and made it stays.
TEST(MeetingStoreTest, AReserveOfAProgramThatEndedIsSweptEvenWhileItsNumberLives) {
    test::TempDir dir;
    const auto child = [](bool ends) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (ends) ::_exit(0);
            ::pause();
            ::_exit(0);
        }
        return pid;
    };
    const auto stateOf = [](pid_t pid) {
        const std::string stat = paths::readRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096);
        return stat[stat.rfind(')') + 2];
    };
    // Ended, not reaped: the number still answers.
    const pid_t zombie = child(true);
    for (int i = 0; i < 500 && stateOf(zombie) != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(stateOf(zombie), 'Z');
    // Runs, and began after its reserve was last written (a number taken again).
    const pid_t newer = child(false);
    // Runs, and made its reserve: a recording under way.
    const pid_t recording = child(false);
    const std::string zombieFile = ".recording-reserve.tmp-" + std::to_string(zombie) + "-A";
    const std::string newerFile = ".recording-reserve.tmp-" + std::to_string(newer) + "-B";
    const std::string liveFile = ".recording-reserve.tmp-" + std::to_string(recording) + "-C";
    for (const auto& name : {zombieFile, newerFile, liveFile}) writeText(dir / name, "x");
    age(dir / newerFile, std::chrono::hours(1));

    EXPECT_EQ(MeetingStore::sweepTemporaries(dir.path()), 2);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{liveFile}));
    for (const pid_t pid : {zombie, newer, recording}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Notes written by a process killed at any moment of a save are whole:
// the version before or the one being written, never an empty or a cut
// file, never a version without the other notes files.
TEST(MeetingStoreTest, NotesOfAProcessKilledWhileSavingAreWholeOrNotThere) {
    test::TempDir dir;
    // A version is its number, then a megabyte of one letter.
    const auto version = [](int n) {
        return "v" + std::to_string(n) + ":" + std::string(1 << 20, static_cast<char>('a' + n % 26));
    };
    for (int round = 0; round < 5; ++round) {
        const pid_t writer = ::fork();
        if (writer == 0) {
            for (int n = 0;; ++n) {
                MeetingStore::saveNotesHTML(dir.path(), "m", version(n));
                MeetingStore::saveNotesState(dir.path(), "m", version(n));
            }
        }
        ASSERT_GT(writer, 0);
        // Killed somewhere in its third to tenth save, a different place in
        // each round.
        const int before = 2 + round * 2;
        // Each save syncs two megabytes, which a disk busy with other
        // programs can take seconds over.
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            // That version or a later one: on a fast disk a version can
            // stand for less time than one look takes.
            const auto html = vd::paths::readFileIfReadable(dir / "m.notes.html");
            seen = html && html->starts_with("v") && std::atoi(html->c_str() + 1) >= before;
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        ASSERT_TRUE(seen) << "round " << round;
        for (const char* name : {"m.notes.html", "m.notes.ystate"}) {
            const auto bytes = vd::paths::readFileIfReadable(dir / name);
            ASSERT_TRUE(bytes) << name;
            const int n = std::atoi(bytes->c_str() + 1);
            EXPECT_EQ(*bytes, version(n)) << name << " in round " << round << " holds " << bytes->size() << " bytes";
        }
        fs::remove(dir / "m.notes.html");
        fs::remove(dir / "m.notes.ystate");
    }
}

TEST(MeetingStoreTest, OnAFullDiskEverySaveFailsAsFullAndKeepsWhatWasStored) {
    vd::test::SmallDisk disk(4 << 20);
    if (!disk.available()) GTEST_SKIP() << disk.whyUnavailable();
    const fs::path folder = disk.path();
    auto meeting = minimal("m").get<StoredMeeting>();
    MeetingStore::save(folder, meeting, {LiveSegment{0, 0, 900, "hello", "mic", true}});
    MeetingStore::saveNotes(folder, "m", "# Agenda");
    MeetingStore::saveNotesHTML(folder, "m", "<h1>Agenda</h1>");
    MeetingStore::saveNotesState(folder, "m", "state");
    const std::vector<std::string> names = MeetingStore::meetingFileNames("m");
    std::map<std::string, std::optional<std::string>> before;
    for (const auto& name : names) before[name] = vd::paths::readFileIfReadable(folder / name);

    disk.fill(0);
    const std::string large(64 * 1024, 'x');
    meeting.title = large;
    const std::vector<LiveSegment> longer{LiveSegment{0, 0, 900, large, "mic", true}};
    const std::pair<const char*, std::function<void()>> saves[] = {
        {"record and transcript", [&] { MeetingStore::save(folder, meeting, longer); }},
        {"record", [&] { MeetingStore::writeWholeRecord(folder, meeting); }},
        {"notes", [&] { MeetingStore::saveNotes(folder, "m", large); }},
        {"notes page", [&] { MeetingStore::saveNotesHTML(folder, "m", large); }},
        {"notes state", [&] { MeetingStore::saveNotesState(folder, "m", large); }},
        {"live transcript", [&] { MeetingStore::saveLiveTranscript(folder, "m", longer); }},
    };
    for (const auto& [what, save] : saves) {
        bool full = false;
        try {
            save();
        } catch (const std::exception& e) {
            full = MeetingStore::isDiskFull(e);
        }
        EXPECT_TRUE(full) << what;
    }
    disk.release();
    for (const auto& name : names) EXPECT_EQ(vd::paths::readFileIfReadable(folder / name), before[name]) << name;
    // Nothing half written is left beside them.
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST(MeetingStoreTest, FailedWritesAreToldInWordsNamingTheFolder) {
    test::TempHome home;
    const fs::path folder = home.path() / ".local/share/VellumoxDadez/recordings";
    const auto words = [&](int error) {
        const fs::filesystem_error e("cannot write file", folder / ".m.notes.html.tmp-1-2-3",
                                     std::error_code(error, std::generic_category()));
        return MeetingStore::writeFailureInWords(e, folder);
    };
    const std::string where = "the recordings folder (~/.local/share/VellumoxDadez/recordings)";
    EXPECT_EQ(words(ENOSPC), "The disk that holds " + where + " is full.");
    EXPECT_EQ(words(EDQUOT), "Your disk quota for " + where + " is used up.");
    EXPECT_EQ(words(EROFS), "The disk that holds " + where + " is read-only.");
    EXPECT_EQ(words(EACCES), "This program isn't allowed to write to " + where + ".");
    EXPECT_EQ(words(ENOENT), "The recordings folder (~/.local/share/VellumoxDadez/recordings) is no longer there.");
    EXPECT_EQ(words(EMFILE), "Too many open files (" + where + ").");
    for (int error : {ENOSPC, EDQUOT, EACCES, EMFILE}) {
        EXPECT_EQ(words(error).find("filesystem error"), std::string::npos);
        EXPECT_EQ(words(error).find(".tmp-"), std::string::npos);
    }
    EXPECT_TRUE(
        MeetingStore::isDiskFull(fs::filesystem_error("x", std::make_error_code(std::errc::no_space_on_device))));
    EXPECT_FALSE(MeetingStore::isDiskFull(std::runtime_error("no space")));
}

TEST(MeetingRecordTest, DatesTheClockCannotHoldMakeTheRecordUnreadable) {
    // The clock counts nanoseconds: 1677-09-21 to 2262-04-11.
    for (const char* date : {"1677-09-21T00:00:00Z", "1000-01-01T00:00:00Z", "2262-04-12T00:00:00Z",
                             "9999-12-31T23:59:59Z", "-999-01-01T00:00:00Z", "2262-04-11T23:00:00-05:00"}) {
        auto record = minimal("m");
        record["startedAt"] = date;
        EXPECT_THROW(record.get<StoredMeeting>(), std::exception) << date;
        record = minimal("m");
        record["notesPushedAt"] = date;
        EXPECT_THROW(record.get<StoredMeeting>(), std::exception) << date;
    }
    for (const char* date : {"1678-01-01T00:00:00Z", "2262-04-11T00:00:00Z", "1970-01-01T00:00:00Z"}) {
        auto record = minimal("m");
        record["startedAt"] = date;
        const auto read = record.get<StoredMeeting>();
        EXPECT_EQ(iso8601(read.startedAt), date);
    }
}

TEST(MeetingStoreTest, RemovingVideoRewritesTheRecordFirstAndCountsWhatItFreed) {
    test::TempDir dir;
    auto meeting = minimal("m").get<StoredMeeting>();
    writeText(dir / "mic_m.wav", std::string(100, 'a'));
    writeText(dir / "screen_1.mov", std::string(300, 'v'));
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"c", "screen_1.mov", "Desk", 0, 5, std::nullopt}};
    MeetingStore::writeWholeRecord(dir.path(), meeting);
    EXPECT_EQ(MeetingStore::removeVideo(dir.path(), "m"), 300);
    EXPECT_FALSE(fs::exists(dir / "screen_1.mov"));
    const auto after = MeetingStore::load(dir.path(), "m");
    EXPECT_FALSE(after.screenClips);
    EXPECT_EQ(after.sizeBytes, 100);
    EXPECT_EQ(MeetingStore::removeVideo(dir.path(), "m"), 0);
}

// A non-empty directory where a file of the meeting should be: nothing
// can remove it as a file, whoever runs the test.
void blockRemoval(const fs::path& file) {
    fs::create_directory(file);
    writeText(file / "inside", "x");
}

TEST(MeetingStoreTest, VideoThatCannotAllBeRemovedIsNamedAndStaysInTheRecord) {
    test::TempDir dir;
    auto meeting = minimal("m").get<StoredMeeting>();
    writeText(dir / "mic_m.wav", std::string(100, 'a'));
    writeText(dir / "screen.mov", std::string(300, 'v'));
    writeText(dir / "clip1.mov", std::string(200, 'v'));
    blockRemoval(dir / "clip2.mov");
    meeting.screenFile = "screen.mov";
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"c1", "clip1.mov", "Desk", 0, 5, std::nullopt},
                                                         {"c2", "clip2.mov", "Desk", 5, 9, std::nullopt}};
    MeetingStore::writeWholeRecord(dir.path(), meeting);

    try {
        MeetingStore::removeVideo(dir.path(), "m");
        ADD_FAILURE() << "a clip stayed and nothing said so";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "clip2.mov (Directory not empty) is still there");
    }
    EXPECT_FALSE(fs::exists(dir / "screen.mov"));
    EXPECT_FALSE(fs::exists(dir / "clip1.mov"));
    // The record says what is still there, and only that.
    auto after = MeetingStore::load(dir.path(), "m");
    EXPECT_FALSE(after.screenFile);
    ASSERT_TRUE(after.screenClips);
    ASSERT_EQ(after.screenClips->size(), 1u);
    EXPECT_EQ(after.screenClips->front().id, "c2");
    EXPECT_EQ(after.sizeBytes, 100);

    // Once it can go, removing again takes it.
    fs::remove_all(dir / "clip2.mov");
    writeText(dir / "clip2.mov", std::string(50, 'v'));
    EXPECT_EQ(MeetingStore::removeVideo(dir.path(), "m"), 50);
    after = MeetingStore::load(dir.path(), "m");
    EXPECT_FALSE(after.screenClips);
    EXPECT_FALSE(fs::exists(dir / "clip2.mov"));
}

TEST(MeetingStoreTest, AMeetingThatCannotBeRemovedWholeIsKeptAndSaysWhy) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    auto meeting = minimal("m").get<StoredMeeting>();
    meeting.micFile = "mic_m.wav";
    meeting.screenFile = "screen_m.mov";
    writeText(folder / "screen_m.mov", "v");
    blockRemoval(folder / "mic_m.wav");
    MeetingStore::save(folder, meeting, {LiveSegment{0, 0, 900, "hello", "mic", true}});
    writeText(folder / "m.notes.md", "notes");

    // A track that stays keeps the meeting listed, so deleting it again
    // takes what is left.
    try {
        MeetingStore::remove(folder, "m");
        ADD_FAILURE() << "a track stayed and nothing said so";
    } catch (const std::exception& error) {
        // The library puts this after its own "Couldn't delete the meeting …:".
        EXPECT_EQ(std::string(error.what()),
                  "mic_m.wav (Directory not empty) is still there; the meeting is kept so that it can be deleted again");
    }
    EXPECT_FALSE(fs::exists(folder / "screen_m.mov"));
    EXPECT_EQ(MeetingStore::load(folder, "m").micFile, "mic_m.wav");
    EXPECT_EQ(readText(folder / "m.notes.md"), "notes");
    EXPECT_EQ(MeetingStore::list(folder).meetings.size(), 1u);

    fs::remove_all(folder / "mic_m.wav");
    MeetingStore::remove(folder, "m");
    EXPECT_TRUE(fs::is_empty(folder));

    // A record that does not read is no word of its media: nothing goes.
    writeText(folder / "m.meeting.json", "{");
    writeText(folder / "m.notes.md", "notes");
    EXPECT_THROW(MeetingStore::remove(folder, "m"), std::exception);
    EXPECT_TRUE(fs::exists(folder / "m.meeting.json"));
    EXPECT_TRUE(fs::exists(folder / "m.notes.md"));

    // No record at all: what is left of the meeting goes.
    fs::remove(folder / "m.meeting.json");
    MeetingStore::remove(folder, "m");
    EXPECT_TRUE(fs::is_empty(folder));
}

// What stays of a meeting whose files did not all go: its record names only
// those, and its size is theirs on disk, not what went.
TEST(MeetingStoreTest, AMeetingKeptByAFailedDeleteCountsOnlyWhatStayed) {
    test::TempDir dir;
    const fs::path folder = dir.path();
    auto meeting = minimal("m").get<StoredMeeting>();
    meeting.micFile = "mic_m.wav";
    meeting.systemFile = "system_m.wav";
    meeting.screenFile = "screen_m.mov";
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"c1", "clip1.mov", "Desk", 0, 5, std::nullopt},
                                                         {"c2", "clip2.mov", "Desk", 5, 9, std::nullopt}};
    writeText(folder / "mic_m.wav", std::string(4000, 'a'));
    writeText(folder / "screen_m.mov", std::string(3000, 'v'));
    writeText(folder / "clip1.mov", std::string(2000, 'v'));
    blockRemoval(folder / "system_m.wav");
    blockRemoval(folder / "clip2.mov");
    meeting.sizeBytes = MeetingStore::recordedBytes(folder, meeting);
    MeetingStore::save(folder, meeting, {LiveSegment{0, 0, 900, "hello", "mic", true}});
    ASSERT_EQ(MeetingStore::load(folder, "m").sizeBytes, 9000);

    EXPECT_THROW(MeetingStore::remove(folder, "m"), std::runtime_error);

    const auto after = MeetingStore::load(folder, "m");
    EXPECT_EQ(after.systemFile, "system_m.wav");
    EXPECT_FALSE(after.screenFile);
    ASSERT_TRUE(after.screenClips);
    ASSERT_EQ(after.screenClips->size(), 1u);
    EXPECT_EQ(after.screenClips->front().file, "clip2.mov");
    // Read back from the disk: the bytes of the files it still names.
    std::int64_t onDisk = 0;
    for (const auto& name : {"mic_m.wav", "system_m.wav", "screen_m.mov", "clip1.mov", "clip2.mov"}) {
        if (fs::is_regular_file(folder / name)) onDisk += static_cast<std::int64_t>(fs::file_size(folder / name));
    }
    EXPECT_EQ(after.sizeBytes, onDisk);
    EXPECT_EQ(MeetingStore::stats(MeetingStore::list(folder).meetings).totalBytes, onDisk);
    EXPECT_TRUE(fs::exists(folder / "m.segments.json"));

    // Deleting again, once they can go, takes the rest.
    fs::remove_all(folder / "system_m.wav");
    fs::remove_all(folder / "clip2.mov");
    MeetingStore::remove(folder, "m");
    EXPECT_TRUE(fs::is_empty(folder));
}

// The settings page's "Screen video uses ..." adds up every meeting's
// video: none before the folder exists, and no amount at all from a folder
// that cannot be read whole, whose total would leave out what it did not
// read.
TEST(MeetingStoreTest, TheVideoTotalIsOfTheWholeFolderOrNone) {
    test::TempDir home;
    const fs::path dir = home / "recordings";
    EXPECT_EQ(MeetingStore::totalVideoBytes(dir), 0);  // a new user's: no folder yet
    fs::create_directories(dir);
    for (const char* id : {"a", "b"}) {
        auto meeting = minimal(id).get<StoredMeeting>();
        const std::string clip = std::string("screen_") + id + ".mov";
        writeText(dir / clip, std::string(id[0] == 'a' ? 300 : 200, 'v'));
        meeting.screenClips = std::vector<ScreenCaptureClip>{{"c", clip, "Desk", 0, 5, std::nullopt}};
        MeetingStore::writeWholeRecord(dir, meeting);
    }
    EXPECT_EQ(MeetingStore::totalVideoBytes(dir), 500);
    {
        vd::test::ReaddirFault disk(dir, std::string("b.meeting.json"));
        EXPECT_THROW(MeetingStore::totalVideoBytes(dir), fs::filesystem_error);
        EXPECT_GE(disk.failures(), 1);
    }
    writeText(home / "file", "not a folder");
    EXPECT_THROW(MeetingStore::totalVideoBytes(home / "file"), fs::filesystem_error);
    EXPECT_EQ(MeetingStore::totalVideoBytes(dir), 500);
}

TEST(MeetingStoreTest, PlayableAudioFallsBackToTheOtherEncodingOfTheTrack) {
    test::TempDir dir;
    auto meeting = minimal("m").get<StoredMeeting>();
    EXPECT_EQ(MeetingStore::audioURL(dir.path(), meeting), dir / "mic_m.wav");
    writeText(dir / "mic_m.m4a", "aac");
    EXPECT_EQ(MeetingStore::audioURL(dir.path(), meeting), dir / "mic_m.m4a");
    writeText(dir / "mic_m.wav", "pcm");
    EXPECT_EQ(MeetingStore::audioURL(dir.path(), meeting), dir / "mic_m.wav");

    wav(dir / "16k.wav", 0.1, 16000);
    wav(dir / "48k.WAV", 0.1, 48000);
    writeText(dir / "broken.wav", "nope");
    EXPECT_FALSE(MeetingStore::needsUploadDecode(dir / "16k.wav"));
    EXPECT_TRUE(MeetingStore::needsUploadDecode(dir / "48k.WAV"));
    EXPECT_FALSE(MeetingStore::needsUploadDecode(dir / "broken.wav"));
    EXPECT_TRUE(MeetingStore::needsUploadDecode(dir / "x.m4a"));
    EXPECT_FALSE(MeetingStore::needsUploadDecode(dir / "x.mov"));
}

TEST(MeetingStoreTest, UploadAudioOfATrimmedMeetingIsMadePrivatelyAndLeftNowhereOnFailure) {
    test::TempDir library;
    test::TempDir tmp;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    auto meeting = minimal("m").get<StoredMeeting>();
    wav(library / "mic_m.wav", 2.0, 16000);

    // Untrimmed 16 kHz audio is uploaded from the library itself.
    auto plain = MeetingStore::uploadReadyAudio(library.path(), meeting, [](auto&, auto&) { FAIL(); });
    EXPECT_EQ(plain.url, library / "mic_m.wav");
    EXPECT_FALSE(plain.temporary);

    meeting.trim = RecordingTrim{0.5, 1.5};
    const auto trimmed = MeetingStore::uploadReadyAudio(library.path(), meeting, [](auto&, auto&) { FAIL(); });
    EXPECT_TRUE(trimmed.temporary);
    EXPECT_TRUE(trimmed.url.filename().string().starts_with("vellumox-trim-"));
    EXPECT_EQ(fs::status(trimmed.url.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(trimmed.url).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NEAR(*MeetingStore::trackSeconds(trimmed.url), 1.0, 0.001);
    fs::remove_all(trimmed.url.parent_path());

    // A failed export or decoding leaves nothing behind.
    meeting.trim = RecordingTrim{0.5, 30};
    EXPECT_THROW(MeetingStore::uploadReadyAudio(library.path(), meeting, [](auto&, auto&) {}),
                 RecordingTrim::TrimError);
    fs::rename(library / "mic_m.wav", library / "mic_m.m4a");
    meeting.micFile = "mic_m.m4a";
    meeting.trim.reset();
    EXPECT_THROW(MeetingStore::uploadReadyAudio(library.path(), meeting,
                                                  [](const fs::path&, const fs::path& out) {
                                                      writeText(out, "partial");
                                                      throw std::runtime_error("decoder failed");
                                                  }),
                 std::runtime_error);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(MeetingStoreTest, SearchLooksAtTitleQuoteThenEachSegment) {
    test::TempDir dir;
    auto meeting = minimal("m").get<StoredMeeting>();
    meeting.title = "Budget review";
    meeting.quote = "We ship in March";
    const auto has = [&](const std::string& query) { return MeetingStore::matches(dir.path(), meeting, query); };
    EXPECT_TRUE(has("   "));
    EXPECT_TRUE(has("  BUDGET\t"));
    EXPECT_TRUE(has("ship in"));
    EXPECT_FALSE(has("roadmap"));  // no transcript yet
    writeText(dir / "m.segments.json",
              encodeSegments({{0, 0, 1, "the roadmap is", "mic", true}, {1, 1, 2, "ready for café", "s1", true}}));
    EXPECT_TRUE(has("Roadmap"));
    EXPECT_FALSE(has("is ready"));  // never across two segments
    EXPECT_FALSE(has("cafe"));      // accents count
    EXPECT_TRUE(has("CAFÉ"));
    EXPECT_FALSE(has("\nroadmap"));  // a line break is searched for
    // Letters written as escapes are found too.
    writeText(dir / "m.segments.json",
              R"([{"seq":0,"startMs":0,"endMs":1,"text":"the \u0052oadmap","speakerKey":"mic","isFinal":true}])");
    EXPECT_TRUE(has("roadmap"));
    writeText(dir / "m.segments.json", "{broken");
    EXPECT_FALSE(has("roadmap"));
    EXPECT_TRUE(has("budget"));
}

class SweepTest : public ::testing::Test {
protected:
    void record(const std::string& id, const std::vector<std::string>& audio) {
        auto meeting = minimal(id).get<StoredMeeting>();
        meeting.micFile = audio.at(0);
        if (audio.size() > 1) meeting.systemFile = audio[1];
        MeetingStore::writeWholeRecord(dir.path(), meeting);
    }
    test::TempDir dir;
    const std::chrono::seconds twoDays{172800};
};

TEST_F(SweepTest, OnlyCompactionLeftoversOlderThanTwoDaysAreReclaimed) {
    record("a", {"mic_a.m4a", "system_a.wav"});
    writeText(dir / "mic_a.m4a", "aac");
    writeText(dir / "system_a.wav", "pcm");
    writeText(dir / "mic_a.wav", "left behind by compaction");  // twin of a named, present track
    writeText(dir / "system_a.m4a", "unrecorded output");       // twin too
    record("b", {"mic_b.wav"});                                 // names a WAV that is gone …
    writeText(dir / "mic_b.m4a", "the only audio of b");        // … so its compressed form is kept
    writeText(dir / "stray.m4a", "no record names it");
    writeText(dir / "screen_x.mov", "video");
    for (const char* name : {"mic_a.wav", "system_a.m4a", "mic_b.m4a", "stray.m4a", "screen_x.mov"}) {
        age(dir / name, twoDays + std::chrono::seconds(5));
    }
    age(dir / "system_a.m4a", twoDays - std::chrono::seconds(60));  // not old enough yet

    const auto reclaimed = MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now());
    EXPECT_EQ(reclaimed.files, 1);
    EXPECT_EQ(reclaimed.bytes, static_cast<std::int64_t>(std::string("left behind by compaction").size()));
    EXPECT_FALSE(fs::exists(dir / "mic_a.wav"));
    for (const char* kept : {"system_a.m4a", "mic_b.m4a", "stray.m4a", "screen_x.mov", "mic_a.m4a", "system_a.wav"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
}

TEST_F(SweepTest, ARecordingThatNeverGotARecordBecomesALocalMeeting) {
    wav(dir / "mic_U1.wav", 2.0);
    wav(dir / "system_U1.wav", 3.0);
    age(dir / "mic_U1.wav", std::chrono::seconds(20));
    age(dir / "system_U1.wav", std::chrono::seconds(120));
    // The tracks of a recording under way are left alone.
    wav(dir / "mic_U2.wav", 1.0);
    wav(dir / "system_U2.wav", 1.0);
    age(dir / "mic_U2.wav", std::chrono::seconds(120));
    age(dir / "system_U2.wav", std::chrono::seconds(120));
    // So are tracks written moments ago.
    wav(dir / "mic_U3.wav", 1.0);
    // A microphone-only recording: its system track is empty.
    wav(dir / "mic_U4.wav", 1.0);
    wav(dir / "system_U4.wav", 0.0);
    age(dir / "mic_U4.wav", std::chrono::seconds(120));
    age(dir / "system_U4.wav", std::chrono::seconds(120));

    const auto reclaimed =
        MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now(), {"mic_U2.wav", "system_U2.wav"});
    EXPECT_EQ(reclaimed.adopted, (std::vector<std::string>{"U1", "U4"}));
    EXPECT_EQ(MeetingStore::load(dir.path(), "U4").systemAudio, false);
    EXPECT_EQ(reclaimed.files, 0);
    const auto meeting = MeetingStore::load(dir.path(), "U1");
    EXPECT_EQ(meeting.state, StoredMeeting::State::localOnly);
    EXPECT_EQ(meeting.micFile, "mic_U1.wav");
    EXPECT_EQ(meeting.systemFile, "system_U1.wav");
    EXPECT_EQ(meeting.systemAudio, true);
    EXPECT_NEAR(meeting.durationSeconds, 3.0, 0.001);
    EXPECT_TRUE(meeting.title.starts_with("Meeting — "));
    EXPECT_EQ(meeting.sizeBytes,
              MeetingStore::fileSize(dir / "mic_U1.wav") + MeetingStore::fileSize(dir / "system_U1.wav"));
    EXPECT_TRUE(MeetingStore::loadSegments(dir.path(), "U1").empty());
    EXPECT_EQ(MeetingStore::list(dir.path()).meetings.size(), 2u);
}

// Tracks cut off by a program that has since ended (a crash just before
// this launch) are filed at once; fresh tracks of the running program still
// wait for their quiet.
TEST_F(SweepTest, TracksWrittenBeforeTheProgramStartedNeedNoQuietWait) {
    wav(dir / "mic_C.wav", 2.0);
    wav(dir / "system_C.wav", 2.0);
    age(dir / "mic_C.wav", std::chrono::seconds(3));
    age(dir / "system_C.wav", std::chrono::seconds(3));
    const auto started = Clock::now() - std::chrono::seconds(1);
    wav(dir / "mic_N.wav", 1.0);

    const auto reclaimed = MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now(), {}, started);
    EXPECT_EQ(reclaimed.adopted, std::vector<std::string>{"C"});
    EXPECT_EQ(MeetingStore::load(dir.path(), "C").systemFile, "system_C.wav");
    EXPECT_FALSE(MeetingStore::tryLoad(dir.path(), "N"));
    // Without the start the crash's tracks wait like any other.
    fs::remove(dir / "C.meeting.json");
    EXPECT_TRUE(MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now()).adopted.empty());
}

// A recording the program was killed in: filed under the id its tracks
// carry, with what it had been given while it ran and the notes written
// under that id.
TEST_F(SweepTest, AKilledRecordingIsFiledWithItsMemoAndTheNotesWrittenUnderItsId) {
    wav(dir / "mic_K.wav", 2.0);
    wav(dir / "system_K.wav", 2.5);
    RecordingMemo memo;
    memo.title = "Board review";
    // Written in whole seconds.
    memo.startedAt = std::chrono::floor<std::chrono::seconds>(Clock::now() - std::chrono::minutes(7));
    memo.targetProjectId = "p1";
    memo.targetFolderId = "f1";
    memo.speakerNames = StoredMeeting::Names{{"s1", "Bruno"}};
    MeetingStore::saveRecordingMemo(dir.path(), "K", memo);
    EXPECT_EQ(MeetingStore::recordingMemo(dir.path(), "K"), memo);
    MeetingStore::saveNotesHTML(dir.path(), "K", "<p>budget first</p>");
    const auto started = Clock::now() + std::chrono::seconds(1);

    const auto reclaimed = MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now(), {}, started);
    ASSERT_EQ(reclaimed.adopted, std::vector<std::string>{"K"});
    const auto meeting = MeetingStore::load(dir.path(), "K");
    EXPECT_EQ(meeting.title, "Board review");
    EXPECT_EQ(meeting.startedAt, memo.startedAt);
    EXPECT_EQ(meeting.targetProjectId, "p1");
    EXPECT_EQ(meeting.targetFolderId, "f1");
    EXPECT_EQ(meeting.speakerNames, memo.speakerNames);
    EXPECT_EQ(meeting.notesFile, "K.notes.html");
    EXPECT_NEAR(meeting.durationSeconds, 2.5, 0.001);
    EXPECT_FALSE(fs::exists(dir / "K.recording.json"));
    EXPECT_EQ(MeetingStore::notesHTML(dir.path(), "K"), "<p>budget first</p>");
}

// The live transcript a killed recording kept is its transcript once it is
// filed, and gives the record its quote and speakers; one that does not
// read is left byte for byte as it was, and the meeting is filed all the
// same.
TEST_F(SweepTest, AKilledRecordingIsFiledWithTheLiveTranscriptItKept) {
    const std::vector<LiveSegment> kept{{0, 0, 900, "Budget first.", "mic", true},
                                        {1, 1000, 2500, "Then the hiring plan for spring.", "s1", true},
                                        {2, 2600, 3000, "Agreed.", "mic", true}};
    const std::string damaged = R"([{"seq":0,"startMs":0,"endMs":900,"te)";
    for (const bool readable : {true, false}) {
        const std::string id = readable ? "K" : "D";
        wav(dir / ("mic_" + id + ".wav"), 2.0);
        if (readable) MeetingStore::saveLiveTranscript(dir.path(), id, kept);
        else writeText(dir / (id + ".segments.json"), damaged);
    }
    const auto reclaimed =
        MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now(), {}, Clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(std::set<std::string>(reclaimed.adopted.begin(), reclaimed.adopted.end()),
              (std::set<std::string>{"D", "K"}));

    EXPECT_EQ(MeetingStore::loadSegments(dir.path(), "K"), kept);
    const auto meeting = MeetingStore::load(dir.path(), "K");
    EXPECT_EQ(meeting.quote, "Then the hiring plan for spring.");
    EXPECT_EQ(meeting.speakerKeys, (std::vector<std::string>{"mic", "s1"}));

    EXPECT_TRUE(MeetingStore::tryLoad(dir.path(), "D"));
    EXPECT_EQ(readText(dir / "D.segments.json"), damaged);
}

// A killed recording whose memo was damaged is filed all the same, with
// its audio and a title from its tracks' time; the memo, which may hold the
// only record of its title and destination, is kept aside byte for byte
// rather than removed, also once the meeting is filed, and goes only with
// the meeting.
TEST_F(SweepTest, AKilledRecordingWithADamagedMemoIsFiledAndTheMemoKeptAside) {
    const std::string damaged = R"({"title":"Board review","startedAt":"2026-07-17T19:00:00Z","targetProj)";
    wav(dir / "mic_K.wav", 2.0);
    wav(dir / "system_K.wav", 2.0);
    writeText(dir / "K.recording.json", damaged);
    // A filed meeting whose damaged memo the program never got to remove.
    record("F", {"mic_F.wav"});
    wav(dir / "mic_F.wav", 1.0);
    writeText(dir / "F.recording.json", damaged);
    test::LogCapture log;

    const auto reclaimed =
        MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now(), {}, Clock::now() + std::chrono::seconds(1));
    ASSERT_EQ(reclaimed.adopted, std::vector<std::string>{"K"});
    const auto meeting = MeetingStore::load(dir.path(), "K");
    EXPECT_EQ(meeting.micFile, "mic_K.wav");
    EXPECT_EQ(meeting.systemFile, "system_K.wav");
    EXPECT_EQ(MeetingStore::audioURL(dir.path(), meeting), dir / "mic_K.wav");
    EXPECT_TRUE(meeting.title.starts_with("Meeting")) << meeting.title;
    for (const std::string id : {"K", "F"}) {
        EXPECT_FALSE(fs::exists(dir / (id + ".recording.json"))) << id;
        EXPECT_EQ(readText(dir / (id + ".recording.json.bad")), damaged) << id;
        EXPECT_TRUE(log.contains("kept the unreadable recording memo of " + id + " as " + id + ".recording.json.bad"))
            << id;
    }
    // The next launch leaves the copies and the audio alone.
    MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now(), {}, Clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(readText(dir / "K.recording.json.bad"), damaged);
    EXPECT_TRUE(fs::exists(dir / "mic_K.wav"));

    MeetingStore::remove(dir.path(), "K");
    EXPECT_FALSE(fs::exists(dir / "K.recording.json.bad"));
    EXPECT_FALSE(fs::exists(dir / "mic_K.wav"));
}

TEST_F(SweepTest, SpentAndAbandonedRecordingMemosGoOthersStay) {
    RecordingMemo memo;
    memo.title = "t";
    memo.startedAt = Clock::now();
    struct Case {
        std::string id;
        bool record;  // the meeting was filed
        bool tracks;  // its tracks are still on disk
        bool old;     // the memo was last written more than two days ago
        bool kept;
    };
    const std::vector<Case> cases{
        {"filed", true, true, false, false},   // the program ended between record and removal
        {"gone", false, false, true, false},   // nothing left to file it with
        {"young", false, false, false, true},  // its tracks may be on their way
        {"running", false, true, true, true},  // a recording of this program, its tracks in use
    };
    std::set<std::string> inUse;
    for (const auto& c : cases) {
        MeetingStore::saveRecordingMemo(dir.path(), c.id, memo);
        if (c.record) record(c.id, {"mic_" + c.id + ".wav"});
        if (c.tracks) wav(dir / ("mic_" + c.id + ".wav"), 0.5);
        if (c.tracks && !c.record) inUse.insert("mic_" + c.id + ".wav");
        if (c.old) age(dir / (c.id + ".recording.json"), twoDays + std::chrono::seconds(60));
    }
    // A live transcript kept beside a memo goes with it, unless its meeting
    // was filed (it is then the meeting's).
    for (const auto& c : cases) MeetingStore::saveLiveTranscript(dir.path(), c.id, {});
    MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now(), inUse);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir / (c.id + ".recording.json")), c.kept) << c.id;
        EXPECT_EQ(fs::exists(dir / (c.id + ".segments.json")), c.kept || c.record) << c.id;
    }
    // Deleting a meeting takes its memo too.
    MeetingStore::saveRecordingMemo(dir.path(), "filed", memo);
    MeetingStore::remove(dir.path(), "filed");
    EXPECT_FALSE(fs::exists(dir / "filed.recording.json"));
}

TEST(MeetingStoreTest, TrackNamesGiveTheirRecordingsId) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"mic_AB-12.wav", "AB-12"},  {"system_AB-12.wav", "AB-12"},   {"mix_AB-12.m4a", "AB-12"},
        {"mic_.wav", std::nullopt},  {"screen_AB.mov", std::nullopt}, {"mic_..wav", std::nullopt},
        {"notes.wav", std::nullopt},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(MeetingStore::recordingOfTrack(name), id) << name;
}

TEST_F(SweepTest, AnUnreadableRecordStandsTheSweepDown) {
    record("a", {"mic_a.m4a"});
    writeText(dir / "mic_a.m4a", "aac");
    writeText(dir / "mic_a.wav", "twin");
    age(dir / "mic_a.wav", twoDays * 2);
    auto broken = minimal("b");
    broken.erase("micFile");
    writeText(dir / "b.meeting.json", broken.dump());
    wav(dir / "mic_U.wav", 1.0);
    age(dir / "mic_U.wav", twoDays * 2);

    test::LogCapture log;
    const auto reclaimed = MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now());
    EXPECT_EQ(reclaimed.files, 0);
    EXPECT_TRUE(reclaimed.adopted.empty());
    EXPECT_TRUE(fs::exists(dir / "mic_a.wav"));
    EXPECT_FALSE(fs::exists(dir / "U.meeting.json"));
    EXPECT_TRUE(log.hasMessage(
        "library: 1 unreadable meeting entr(ies) — skipping the orphan sweep rather than risk deleting their audio"));
}

// A folder whose reading fails partway: the sweep removes and files
// nothing, whichever of its reads of the folder the failure cuts short.
// Read whole, it removes the compaction leftover; read short of the record,
// the meeting's tracks look like a recording that never got one, and
// filing them would make a second meeting of the same audio.
TEST_F(SweepTest, AFolderThatFailsPartwayStandsTheSweepDown) {
    auto weekly = minimal("weekly").get<StoredMeeting>();
    weekly.micFile = "mic_1111.m4a";
    MeetingStore::writeWholeRecord(dir.path(), weekly);
    writeText(dir / "mic_1111.m4a", "aac");
    wav(dir / "mic_1111.wav", 0.5);  // compaction's leftover
    for (const char* name : {"mic_1111.m4a", "mic_1111.wav"}) age(dir / name, twoDays * 2);
    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path())) out.insert(entry.path().filename().string());
        return out;
    };
    const auto before = names();
    const struct {
        const char* where;
        int wholeReads;
    } cases[] = {{"as the sweep first reads the folder", 0}, {"as it reads the records", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        MeetingStore::Reclaimed reclaimed;
        {
            vd::test::ReaddirFault disk(dir.path(), std::string("weekly.meeting.json"), c.wholeReads);
            reclaimed = MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now());
            EXPECT_GE(disk.failures(), 1);
        }
        EXPECT_EQ(reclaimed.files, 0);
        EXPECT_TRUE(reclaimed.adopted.empty());
        EXPECT_EQ(names(), before);
        EXPECT_EQ(MeetingStore::load(dir.path(), "weekly"), weekly);
    }
    const auto reclaimed = MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now());
    EXPECT_EQ(reclaimed.files, 1);
    EXPECT_TRUE(reclaimed.adopted.empty());
    EXPECT_FALSE(fs::exists(dir / "mic_1111.wav"));
    EXPECT_TRUE(fs::exists(dir / "mic_1111.m4a"));
}

TEST(RetentionTest, VideoOfMeetingsPastTheRetentionIsRemovedAndClipsStillCompacted) {
    test::TempDir dir;
    const auto now = Clock::now();
    auto make = [&](const std::string& id, int daysAgo, bool compacted) {
        auto meeting = minimal(id).get<StoredMeeting>();
        meeting.startedAt = std::chrono::floor<std::chrono::seconds>(now - std::chrono::hours(24 * daysAgo));
        writeText(dir / meeting.micFile, std::string(10, 'a'));
        writeText(dir / ("screen_" + id + ".mov"), std::string(1000, 'v'));
        meeting.screenClips = std::vector<ScreenCaptureClip>{
            {"c", "screen_" + id + ".mov", "Desk", 0, 5, compacted ? std::optional(true) : std::nullopt}};
        MeetingStore::writeWholeRecord(dir.path(), meeting);
        return meeting;
    };
    const auto old = make("old", 31, true);
    const auto recent = make("recent", 29, false);
    EXPECT_EQ(MeetingStore::videoPastRetention(30, now, {old, recent}).size(), 1u);
    EXPECT_TRUE(MeetingStore::videoPastRetention(0, now, {old, recent}).empty());

    MeetingStore::Codecs codecs;
    std::vector<std::string> compactedClips;
    codecs.compactVideo = [&](const fs::path& clip) -> std::optional<fs::path> {
        compactedClips.push_back(clip.filename().string());
        const fs::path folder = clip.parent_path() / ".copy";
        fs::create_directory(folder);
        writeText(folder / clip.filename(), std::string(400, 'c'));
        return folder / clip.filename();
    };
    test::LogCapture log;
    MeetingStore::maintainVideo(dir.path(), 30, codecs);
    EXPECT_FALSE(fs::exists(dir / "screen_old.mov"));
    EXPECT_EQ(MeetingStore::load(dir.path(), "old").sizeBytes, 10);
    EXPECT_TRUE(log.contains("library: removed video older than 30 days from old, freed "));
    EXPECT_EQ(compactedClips, std::vector<std::string>{"screen_recent.mov"});
    const auto kept = MeetingStore::load(dir.path(), "recent");
    EXPECT_EQ(kept.screenClips->at(0).compacted, true);
    EXPECT_EQ(kept.sizeBytes, 410);
    EXPECT_EQ(MeetingStore::fileSize(dir / "screen_recent.mov"), 400);
    EXPECT_FALSE(fs::exists(dir / ".copy"));
    EXPECT_TRUE(log.contains("library: compacted video for recent, freed "));
}

TEST(CompactionTest, AudioIsSwappedOnlyOnceTheRecordNamesTheSmallerFiles) {
    test::TempDir dir;
    auto meeting = minimal("m").get<StoredMeeting>();
    meeting.systemFile = "system_m.WAV";
    meeting.mixFile = "mix_m.wav";
    writeText(dir / "mic_m.wav", std::string(65536, 'a'));
    writeText(dir / "system_m.WAV", std::string(70000, 'a'));
    writeText(dir / "mix_m.wav", std::string(65535, 'a'));  // too small to bother
    meeting.title = "listed";
    MeetingStore::writeWholeRecord(dir.path(), meeting);

    MeetingStore::Codecs codecs;
    std::vector<std::pair<std::string, bool>> calls;
    codecs.compressAudio = [&](const fs::path& source, bool mix) {
        calls.emplace_back(source.filename().string(), mix);
        const fs::path out = source.parent_path() / (source.stem().string() + ".m4a");
        writeText(out, std::string(1000, 'c'));
        return out;
    };
    EXPECT_EQ(MeetingStore::compactAudio(dir.path(), "m", codecs), 65536 + 70000 - 2000);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"mic_m.wav", false}, {"system_m.WAV", false}}));
    const auto after = MeetingStore::load(dir.path(), "m");
    EXPECT_EQ(after.micFile, "mic_m.m4a");
    EXPECT_EQ(after.systemFile, "system_m.m4a");
    EXPECT_EQ(after.mixFile, "mix_m.wav");
    EXPECT_EQ(after.sizeBytes, 1000 + 1000 + 65535);
    EXPECT_FALSE(fs::exists(dir / "mic_m.wav"));
    EXPECT_EQ(MeetingStore::compactAudio(dir.path(), "m", codecs), 0);  // nothing left to do

    // A meeting deleted while its tracks were compressed stays deleted.
    auto other = minimal("gone").get<StoredMeeting>();
    writeText(dir / "mic_gone.wav", std::string(70000, 'a'));
    MeetingStore::writeWholeRecord(dir.path(), other);
    codecs.compressAudio = [&](const fs::path& source, bool) {
        fs::remove(dir / "gone.meeting.json");
        const fs::path out = source.parent_path() / (source.stem().string() + ".m4a");
        writeText(out, "small");
        return out;
    };
    EXPECT_EQ(MeetingStore::compactAudio(dir.path(), "gone", codecs), 0);
    EXPECT_FALSE(fs::exists(dir / "gone.meeting.json"));
    EXPECT_FALSE(fs::exists(dir / "mic_gone.m4a"));
    EXPECT_TRUE(fs::exists(dir / "mic_gone.wav"));
}

// A reader that found a meeting's WAV tracks keeps them through a
// compaction that replaces them: they go once it lets go. A reader that
// comes after, with the record it held before, is given the compressed
// twins; a file written anew under a replaced track's name stays.
TEST(CompactionTest, AReplacedTrackStaysUntilTheLastReaderHoldingItLetsGo) {
    test::TempDir dir;
    auto meeting = minimal("m").get<StoredMeeting>();
    meeting.systemFile = "system_m.wav";
    const std::string mic(70000, 'a'), system(80000, 's');
    writeText(dir / "mic_m.wav", mic);
    writeText(dir / "system_m.wav", system);
    MeetingStore::writeWholeRecord(dir.path(), meeting);
    MeetingStore::Codecs codecs;
    codecs.compressAudio = [&](const fs::path& source, bool) {
        const fs::path out = source.parent_path() / (source.stem().string() + ".m4a");
        writeText(out, "compressed " + source.filename().string());
        return out;
    };
    const auto gone = [&](const std::string& name) {
        return QTest::qWaitFor([&] { return !fs::exists(dir / name); }, 10000);
    };

    auto first = MeetingStore::holdAudio(dir.path(), meeting);
    auto second = MeetingStore::holdAudio(dir.path(), meeting);
    EXPECT_EQ(first->audio(), dir / "mic_m.wav");
    EXPECT_GT(MeetingStore::compactAudio(dir.path(), "m", codecs), 0);
    EXPECT_EQ(MeetingStore::load(dir.path(), "m").micFile, "mic_m.m4a");
    EXPECT_TRUE(readText(first->audio()) == mic) << "the held microphone track is not what was recorded";
    EXPECT_TRUE(readText(dir / "system_m.wav") == system) << "the held far-end track is not what was recorded";

    const auto later = MeetingStore::holdAudio(dir.path(), meeting);
    EXPECT_EQ(later->meeting().micFile, "mic_m.m4a");
    EXPECT_EQ(later->meeting().systemFile, "system_m.m4a");
    EXPECT_EQ(readText(later->audio()), "compressed mic_m.wav");

    first.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(readText(dir / "mic_m.wav") == mic) << "went while a reader still held it";
    second.reset();
    EXPECT_TRUE(gone("mic_m.wav"));
    EXPECT_TRUE(gone("system_m.wav"));
    EXPECT_EQ(readText(dir / "mic_m.m4a"), "compressed mic_m.wav");

    // Held, replaced, then written anew under its name (a new file, not the
    // one that was to go): the new one stays when the hold goes.
    writeText(dir / "mic_n.wav", std::string(70000, 'x'));
    auto other = minimal("n").get<StoredMeeting>();
    other.micFile = "mic_n.wav";
    auto held = MeetingStore::holdAudio(dir.path(), other);
    MeetingStore::removeWhenUnheld(dir / "mic_n.wav");
    writeText(dir / "mic_n.new", "the new track");
    fs::rename(dir / "mic_n.new", dir / "mic_n.wav");
    held.reset();
    QTest::qWait(50);  // time for a wrong removal to happen
    EXPECT_EQ(readText(dir / "mic_n.wav"), "the new track");
}

// What a delete that failed part way left: the hold reads what is there,
// and the audio's location names it.
// The mix gone, the tracks play side by side; the mix and the microphone
// track gone, the far end is the one track; nothing left, the microphone
// track stays named (and reading it says the recording cannot be read).
TEST(CompactionTest, AHoldTakesTheTracksThatAreLeft) {
    struct Case {
        std::vector<std::string> onDisk;
        std::string audio, mic;
        std::optional<std::string> system, mix;
    };
    for (const Case& c : std::vector<Case>{
             {{"mic_m.wav", "system_m.wav", "mix_m.m4a"}, "mix_m.m4a", "mic_m.wav", "system_m.wav", "mix_m.m4a"},
             {{"mic_m.wav", "system_m.wav"}, "mic_m.wav", "mic_m.wav", "system_m.wav", std::nullopt},
             {{"system_m.wav", "mix_m.m4a"}, "mix_m.m4a", "mic_m.wav", "system_m.wav", "mix_m.m4a"},
             {{"system_m.wav"}, "system_m.wav", "system_m.wav", std::nullopt, std::nullopt},
             {{"system_m.m4a"}, "system_m.m4a", "system_m.m4a", std::nullopt, std::nullopt},
             {{}, "mic_m.wav", "mic_m.wav", "system_m.wav", std::nullopt},
         }) {
        test::TempDir dir;
        SCOPED_TRACE(testing::PrintToString(c.onDisk));
        auto meeting = minimal("m").get<StoredMeeting>();
        meeting.systemFile = "system_m.wav";
        meeting.mixFile = "mix_m.m4a";
        for (const auto& name : c.onDisk) writeText(dir / name, "track " + name);
        const auto hold = MeetingStore::holdAudio(dir.path(), meeting);
        EXPECT_EQ(hold->audio(), dir / c.audio);
        EXPECT_EQ(hold->meeting().micFile, c.mic);
        EXPECT_EQ(hold->meeting().systemFile, c.system);
        EXPECT_EQ(hold->meeting().mixFile, c.mix);
        if (!c.onDisk.empty()) {
            EXPECT_EQ(readText(hold->audio()), "track " + c.audio);
        }
        // The file shown in the file manager and sent is the one played.
        EXPECT_EQ(MeetingStore::audioURL(dir.path(), meeting), dir / c.audio);
    }
}

TEST(CompactionTest, OneVideoPassPerMeetingAtATime) {
    test::TempDir dir;
    auto meeting = minimal("m").get<StoredMeeting>();
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"c", "screen.mov", "Desk", 0, 5, false}};
    writeText(dir / "screen.mov", std::string(1000, 'v'));
    MeetingStore::writeWholeRecord(dir.path(), meeting);
    std::atomic<bool> inside{false}, release{false};
    MeetingStore::Codecs codecs;
    codecs.compactVideo = [&](const fs::path&) -> std::optional<fs::path> {
        inside = true;
        while (!release) std::this_thread::yield();
        return std::nullopt;  // not worth it: marked all the same
    };
    std::int64_t first = -1;
    std::thread pass([&] { first = MeetingStore::compactVideo(dir.path(), "m", codecs); });
    while (!inside) std::this_thread::yield();
    EXPECT_EQ(MeetingStore::compactVideo(dir.path(), "m", codecs), 0);
    release = true;
    pass.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(MeetingStore::load(dir.path(), "m").screenClips->at(0).compacted, true);
    EXPECT_FALSE(MeetingStore::needsVideoCompaction(MeetingStore::load(dir.path(), "m")));
}

// What a trimmed meeting shows of its lines: each that overlaps the kept
// range, cut to it, still on the recording's clock; nothing else.
TEST(RecordingTrimTest, ClippedKeepsEveryLineThatOverlapsTheRangeCutToIt) {
    const RecordingTrim trim{5, 22.1};
    struct Case {
        std::int64_t startMs, endMs;
        std::optional<std::pair<std::int64_t, std::int64_t>> shown;
    };
    const Case cases[] = {
        {0, 18000, {{5000, 18000}}},       // began before the kept start
        {8000, 12000, {{8000, 12000}}},    // wholly inside
        {21000, 24000, {{21000, 22100}}},  // runs past the kept end
        {0, 30000, {{5000, 22100}}},       // spans the whole range
        {5000, 5000, {{5000, 5000}}},      // no length, on the kept start
        {1000, 4000, std::nullopt},        // wholly before
        {0, 5000, std::nullopt},           // ends where the range begins
        {22100, 25000, std::nullopt},      // begins where the range ends
        {23000, 25000, std::nullopt},      // wholly after
    };
    for (const Case& c : cases) {
        const LiveSegment segment{7, c.startMs, c.endMs, "words", "s2", true};
        const auto out = trim.clipped({segment});
        SCOPED_TRACE(std::to_string(c.startMs) + "–" + std::to_string(c.endMs));
        if (!c.shown) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], (LiveSegment{7, c.shown->first, c.shown->second, "words", "s2", true}));
    }
}

TEST(RecordingTrimTest, RangesSegmentsAndExport) {
    struct Case {
        double start, end, duration;
        bool ok;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{0, 60, 60, true}, Case{0, 60.01, 60, true}, Case{0, 60.02, 60, false},
                          Case{-0.5, 30, 60, false}, Case{30, 20, 60, false}, Case{0, 0.1, 60, true},
                          Case{10, 10.1, 60, false}, Case{0, inf, 60, false}, Case{0, 10, inf, false}}) {
        const RecordingTrim trim{c.start, c.end};
        if (c.ok) {
            EXPECT_NO_THROW(trim.validate(c.duration)) << c.start << "…" << c.end;
        } else {
            EXPECT_THROW(trim.validate(c.duration), RecordingTrim::TrimError) << c.start << "…" << c.end;
        }
    }
    const RecordingTrim second{1.0, 2.0};
    const std::vector<LiveSegment> segments{{5, 1000, 2000, "in", "mic", true},
                                            {6, 999, 1500, "early", "mic", true},
                                            {7, 1500, 2001, "late", "mic", true},
                                            {8, 1200, 1300, "in too", "s1", true}};
    const auto kept = second.segments(segments);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (LiveSegment{0, 0, 1000, "in", "mic", true}));
    EXPECT_EQ(kept[1], (LiveSegment{1, 200, 300, "in too", "s1", true}));
    const RecordingTrim tenToTwenty{10, 20};
    EXPECT_EQ(RecordingTrim::keptFraction(15, &tenToTwenty, 60), 0.5);
    EXPECT_EQ(RecordingTrim::keptFraction(25, &tenToTwenty, 60), 1.0);
    EXPECT_EQ(RecordingTrim::keptFraction(5, nullptr, 0), 0.0);

    // A stored range is read before anything checks it: bounds that are not
    // finite or too large for a millisecond count keep nothing and make no
    // progress, instead of reaching an integer conversion.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const RecordingTrim& odd : {RecordingTrim{nan, 2}, RecordingTrim{0, inf}, RecordingTrim{-inf, 2},
                                     RecordingTrim{0, 1e300}, RecordingTrim{-1e300, 2}}) {
        EXPECT_TRUE(odd.kept(segments).empty()) << odd.start << "…" << odd.end;
        EXPECT_TRUE(odd.segments(segments).empty()) << odd.start << "…" << odd.end;
        EXPECT_TRUE(odd.clipped(segments).empty()) << odd.start << "…" << odd.end;
        if (!std::isfinite(odd.start) || !std::isfinite(odd.end)) {
            EXPECT_EQ(RecordingTrim::keptFraction(1, &odd, 60), 0.0) << odd.start << "…" << odd.end;
        }
    }
    EXPECT_EQ(RecordingTrim::keptFraction(nan, &tenToTwenty, 60), 0.0);
    EXPECT_EQ(RecordingTrim::keptFraction(inf, nullptr, 60), 0.0);
    EXPECT_EQ(RecordingTrim::keptFraction(5, nullptr, inf), 0.0);
    EXPECT_EQ(json(RecordingTrim{12.5, 95}), json::parse(R"({"start":12.5,"end":95.0})"));

    test::TempDir dir;
    EXPECT_ANY_THROW(second.exportAudio(dir / "missing.wav", dir / "out.wav"));
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    wav(dir / "in.wav", 3.0, 44100);
    RecordingTrim{0.5, 3.005}.exportAudio(dir / "in.wav", dir / "out.wav");
    EXPECT_NEAR(*MeetingStore::trackSeconds(dir / "out.wav"), 2.5, 1.0 / 44100);
    EXPECT_THROW(RecordingTrim({0.5, 3.02}).exportAudio(dir / "in.wav", dir / "late.wav"), RecordingTrim::TrimError);
    EXPECT_FALSE(fs::exists(dir / "late.wav"));
}

}  // namespace
}  // namespace vd::app
