// The stored-meeting rules and the library that owns the folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Library/LiveSegment.hpp"
#include "platform/paths/Paths.hpp"
#include "tests/app/Meetings/Library/LibraryTestSupport.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

using vd::test::readText;
using vd::test::writeText;

namespace fs = std::filesystem;
using nlohmann::json;

json record(const std::string& id, const std::string& startedAt = "2026-03-01T09:30:00Z") {
    return {{"id", id},
            {"title", "Meeting " + id},
            {"startedAt", startedAt},
            {"durationSeconds", 60},
            {"speakerKeys", {"mic"}},
            {"sizeBytes", 0},
            {"state", "localOnly"},
            {"micFile", "mic_" + id + ".wav"}};
}

TEST(MeetingStoreTest, NamesThatLeaveTheFolderMakeTheRecordUnreadable) {
    for (const char* name : {"", ".", "..", "a/b", "../x", "/abs", "x..y"}) {
        EXPECT_FALSE(MeetingStore::isPlainName(name)) << name;
    }
    EXPECT_FALSE(MeetingStore::isPlainName(std::string("a\0b", 3)));
    for (const char* name : {"m1", "7F2C-AB", "weekly.sync", "mic_1.wav"})
        EXPECT_TRUE(MeetingStore::isPlainName(name));

    test::TempDir dir;
    // Each member that names a file, set to a path that climbs out.
    const std::pair<const char*, json> hostile[] = {
        {"id", "../evil"},
        {"micFile", "../../secret.wav"},
        {"systemFile", "/etc/passwd"},
        {"mixFile", "a/b.wav"},
        {"screenFile", ".."},
        {"screenClips",
         json::array(
             {{{"id", "c"}, {"file", "../clip.mov"}, {"sourceName", "S"}, {"startSeconds", 0}, {"endSeconds", 1}}})},
    };
    for (const auto& [key, value] : hostile) {
        auto stored = record("x");
        stored[key] = value;
        writeText(dir / "x.meeting.json", stored.dump());
        EXPECT_THROW(MeetingStore::load(dir.path(), "x"), std::exception) << key;
        StoredMeeting meeting;
        EXPECT_THROW(meeting = json(stored).get<StoredMeeting>(), std::exception) << key;
    }
    EXPECT_THROW(MeetingStore::load(dir.path(), "../x"), std::invalid_argument);

    // A plain record keeps the id of its file, whatever it says inside, and
    // cannot be written under a name that leaves the folder.
    auto other = record("other");
    other["mixFile"] = "mix_other.wav";
    writeText(dir / "x.meeting.json", other.dump());
    StoredMeeting meeting = MeetingStore::load(dir.path(), "x");
    EXPECT_EQ(meeting.id, "x");
    EXPECT_EQ(meeting.mediaFiles(), (std::vector<std::string>{"mic_other.wav", "mix_other.wav"}));
    EXPECT_EQ(meeting.startedAt, parseIso8601("2026-03-01T09:30:00Z"));
    meeting.id = "../y";
    EXPECT_THROW(MeetingStore::save(dir.path(), meeting, {}), std::invalid_argument);
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "y.segments.json"));
}

TEST(MeetingStoreTest, DatesRoundTripInWholeSeconds) {
    const auto t = parseIso8601("2026-07-17T21:00:00+02:00");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(iso8601(*t), "2026-07-17T19:00:00Z");
    for (const char* bad : {"2026-07-17 19:00:00", "2026-02-30T19:00:00Z", "2026-07-17T19:00:00.5Z"}) {
        EXPECT_FALSE(parseIso8601(bad).has_value()) << bad;
    }
    auto stored = record("d", "2026-07-17T21:00:00+02:00");
    EXPECT_EQ(json(stored.get<StoredMeeting>()).at("startedAt"), "2026-07-17T19:00:00Z");
    stored["startedAt"] = "yesterday";
    EXPECT_THROW(stored.get<StoredMeeting>(), std::exception);
}

class LibraryTest : public ::testing::Test {
protected:
    LibraryTest() { fs::create_directories(folder); }

    std::unique_ptr<MeetingLibraryActor> makeLibrary() {
        MeetingLibraryActor::Services services;
        services.directory = [this] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++filesOnUiThread;
            return folder;
        };
        services.repairTracks = [this](const fs::path& dir) {
            maintainedOnUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            maintained = dir;
        };
        auto library = std::make_unique<MeetingLibraryActor>(std::move(services));
        subscription = library->observeMeetings([this](const std::vector<StoredMeeting>& list) {
            ids.clear();
            for (const auto& m : list) ids.push_back(m.id);
            ++publications;
        });
        return library;
    }

    // Waits for the next publication of the list.
    bool nextList() {
        const int seen = publications;
        return QTest::qWaitFor([&] { return publications > seen; }, 5000);
    }

    test::TempDir home;
    fs::path folder = home / "recordings";
    std::atomic<int> filesOnUiThread{0};
    bool maintainedOnUiThread = true;
    fs::path maintained;
    Subscription subscription;
    std::vector<std::string> ids;
    int publications = 0;
};

TEST_F(LibraryTest, ListsReadableMeetingsNewestFirstOffTheUiThread) {
    writeText(folder / "old.meeting.json", record("old", "2026-01-01T10:00:00Z").dump());
    writeText(folder / "new.meeting.json", record("new", "2026-05-01T10:00:00Z").dump());
    auto undated = record("undated");
    undated.erase("startedAt");
    writeText(folder / "undated.meeting.json", undated.dump());
    auto hostile = record("evil");
    hostile["micFile"] = "../../secret.wav";
    writeText(folder / "evil.meeting.json", hostile.dump());
    writeText(folder / "broken.meeting.json", "{");
    writeText(folder / "new.meeting.json.bak", record("bak").dump());

    auto library = makeLibrary();
    EXPECT_TRUE(ids.empty());  // the folder is read on the queue, not here
    ASSERT_TRUE(nextList());
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(library->unreadableEntryCount(), 3);
    EXPECT_EQ(filesOnUiThread, 0);
    // The unreadable ones are told by name and by when they were written,
    // the last written first.
    fs::last_write_time(folder / "undated.meeting.json",
                        fs::last_write_time(folder / "old.meeting.json") - std::chrono::hours(2));
    fs::last_write_time(folder / "broken.meeting.json",
                        fs::last_write_time(folder / "old.meeting.json") - std::chrono::hours(1));
    std::vector<UnreadableRecord> unreadable;
    const auto watch = library->observeUnreadable([&](const std::vector<UnreadableRecord>& r) { unreadable = r; });
    library->refresh();
    // Written first of the three, "undated" is listed last before the
    // refresh too: the list to check is the one with its new time.
    const auto undatedWritten = fs::last_write_time(folder / "undated.meeting.json");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return unreadable.size() == 3 && unreadable[2].id == "undated" && unreadable[2].written &&
                   fs::file_time_type::clock::from_sys(*unreadable[2].written) == undatedWritten;
        },
        5000));
    EXPECT_EQ(unreadable[1].id, "broken");
    EXPECT_EQ(unreadable[2].id, "undated");
    EXPECT_EQ(unreadable[2].file, folder / "undated.meeting.json");
    ASSERT_TRUE(unreadable[2].written);
    EXPECT_EQ(fs::file_time_type::clock::from_sys(*unreadable[2].written),
              fs::last_write_time(folder / "undated.meeting.json"));

    // A record another program wrote appears on refresh.
    writeText(folder / "newest.meeting.json", record("newest", "2026-06-01T10:00:00Z").dump());
    library->refresh();
    ASSERT_TRUE(nextList());
    EXPECT_EQ(ids.front(), "newest");
}

// The listed meetings go to every observer as one shared list, and a
// listing that found nothing new is compared on the queue and not handed
// to the UI thread again: a large library costs it no copy and no compare.
TEST_F(LibraryTest, ObserversShareTheListingAndAnUnchangedOneIsNotHandedOver) {
    writeText(folder / "a.meeting.json", record("a").dump());
    auto library = makeLibrary();
    ASSERT_TRUE(nextList());
    std::vector<MeetingList> lists;
    const auto first = library->observeMeetingList([&](const MeetingList& list) { lists.push_back(list); });
    const auto second = library->observeMeetingList([&](const MeetingList& list) { lists.push_back(list); });
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], lists[1]);
    ASSERT_EQ(lists[0]->size(), 1u);

    const int seen = publications;
    library->refresh();  // nothing changed
    writeText(folder / "b.meeting.json", record("b", "2026-04-01T09:30:00Z").dump());
    library->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lists.size() == 4u; }, 5000));
    EXPECT_EQ(publications, seen + 1);
    EXPECT_EQ(lists[2], lists[3]);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a"}));
    // The list handed over before stays as it was.
    EXPECT_EQ(lists[0]->size(), 1u);
}

TEST_F(LibraryTest, SavesOpensAndRemovesThroughItsQueue) {
    auto library = makeLibrary();
    auto stored = record("m1");
    stored["mixFile"] = "mix_m1.wav";
    stored["screenClips"] = json::array(
        {{{"id", "c"}, {"file", "clip_m1.mov"}, {"sourceName", "Screen"}, {"startSeconds", 0}, {"endSeconds", 5}}});
    MeetingDocument document(stored.get<StoredMeeting>(), {{0, 0, 900, "hello", "mic", true}});
    document.nameSpeaker("mic", "Me");
    std::optional<bool> saved;
    library->save(document, [&](Outcome<void> outcome) { saved = outcome.ok(); });
    ASSERT_TRUE(nextList());
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(*saved);
    EXPECT_EQ(ids, std::vector<std::string>{"m1"});
    EXPECT_EQ(json::parse(readText(folder / "m1.meeting.json")).at("speakerNames"), json({{"mic", "Me"}}));

    std::shared_ptr<MeetingDocument> opened;
    library->open("m1", [&](Outcome<std::shared_ptr<MeetingDocument>> outcome) { opened = *outcome.value; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened != nullptr; }, 5000));
    EXPECT_EQ(opened->record(), document.record());
    EXPECT_EQ(opened->segments(), document.segments());
    EXPECT_EQ(opened->speakerNames().at("mic"), "Me");

    // A record that cannot be read opens as an error, delivered here too.
    std::string error;
    library->open("../m1", [&](Outcome<std::shared_ptr<MeetingDocument>> outcome) { error = outcome.message(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.empty(); }, 5000));

    // Deleting takes the media the record names and the meeting's own
    // files, and nothing of another meeting.
    for (const char* name : {"mic_m1.wav", "mix_m1.wav", "clip_m1.mov", "m1.notes.html", "m1.markers.json",
                             "mic_m2.wav", "m10.meeting.json"}) {
        writeText(folder / name, "x");
    }
    bool removed = false;
    library->remove("nosuch", nullptr);
    library->remove("m1", [&] { removed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed && ids.empty(); }, 5000));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"m10.meeting.json", "mic_m2.wav"}));
}

TEST_F(LibraryTest, RemovingAMeetingWhoseRecordNamesFilesOutsideTouchesNothing) {
    writeText(home / "secret.wav", "private");
    auto hostile = record("x");
    hostile["mixFile"] = "../secret.wav";
    writeText(folder / "x.meeting.json", hostile.dump());
    auto library = makeLibrary();
    bool removed = false;
    library->remove("x", [&] { removed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed; }, 5000));
    EXPECT_EQ(readText(home / "secret.wav"), "private");
    EXPECT_TRUE(fs::exists(folder / "x.meeting.json"));
}

// A recordings folder that cannot be made (a file where its parent folder
// should be) is said with the folder and the reason, never as a library
// with no meetings, and nothing is touched; once it can be made, a refresh
// lists it and the failure goes.
TEST(LibraryListingTest, AFolderThatCannotBeMadeIsSaidAndARefreshAfterItIsMendedLists) {
    test::TempHome home;
    const fs::path parent = vd::paths::applicationSupportDirectory() / "VellumoxDadez";
    fs::create_directories(parent.parent_path());
    writeText(parent, "not a folder");

    MeetingLibraryActor library;  // the program's own folder
    std::optional<ListingFailure> failure;
    int failures = 0;
    const auto watchFailure = library.observeListingFailure([&](const std::optional<ListingFailure>& f) {
        failure = f;
        ++failures;
    });
    EXPECT_EQ(failures, 1);  // the current state at once
    std::vector<std::string> ids;
    const auto watchList = library.observeMeetings([&](const std::vector<StoredMeeting>& list) {
        ids.clear();
        for (const auto& m : list) ids.push_back(m.id);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, 5000));
    EXPECT_EQ(failure->folder, parent / "recordings");
    EXPECT_EQ(failure->reason, std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(library.unreadableEntryCount(), 0);
    // Still failing, it is not told again.
    library.refresh();
    QTest::qWait(100);
    EXPECT_EQ(failures, 2);
    EXPECT_EQ(readText(parent), "not a folder");

    fs::remove(parent);
    fs::create_directories(parent / "recordings");
    writeText(parent / "recordings" / "m1.meeting.json", record("m1").dump());
    library.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failure && ids == std::vector<std::string>{"m1"}; }, 5000));
    EXPECT_EQ(failures, 3);
}

// A folder listed once that can no longer be opened (a file in its place)
// is said so, and the rows listed before go: they are no longer known to
// be there. The listing alone would read it as a folder with no meetings.
TEST_F(LibraryTest, AFolderThatCanNoLongerBeListedIsSaidAndItsRowsGo) {
    writeText(folder / "a.meeting.json", record("a").dump());
    std::optional<ListingFailure> failure;
    auto library = makeLibrary();
    const auto watch = library->observeListingFailure([&](const std::optional<ListingFailure>& f) { failure = f; });
    ASSERT_TRUE(nextList());
    EXPECT_EQ(ids, std::vector<std::string>{"a"});
    EXPECT_FALSE(failure);

    const fs::path moved = home / "moved";
    fs::rename(folder, moved);
    writeText(folder, "in the way");
    library->refresh();
    ASSERT_TRUE(nextList());
    EXPECT_TRUE(ids.empty());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->folder, folder);
    EXPECT_EQ(failure->reason, std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_EQ(readText(folder), "in the way");
    EXPECT_EQ(json::parse(readText(moved / "a.meeting.json")), record("a"));
}

TEST_F(LibraryTest, MaintenanceRunsOnTheQueueAndNothingArrivesAfterTheLibraryIsGone) {
    auto library = makeLibrary();
    bool done = false;
    library->runMaintenance([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(maintained, folder);
    EXPECT_FALSE(maintainedOnUiThread);

    bool late = false;
    library->runMaintenance([&] { late = true; });
    library->save(MeetingDocument(record("z").get<StoredMeeting>()), [&](Outcome<void>) { late = true; });
    library.reset();  // waits for the queue; the deliveries are dropped
    EXPECT_TRUE(fs::exists(folder / "z.meeting.json"));
    QTest::qWait(50);
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace vd::app
