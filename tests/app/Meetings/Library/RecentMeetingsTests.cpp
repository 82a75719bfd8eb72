// The recent-meetings list of the status menu and its file.
#include <gtest/gtest.h>

#include <QTest>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/Meetings/Library/RecentMeetingsStore.hpp"
#include "tests/app/Meetings/Library/LibraryTestSupport.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

using vd::test::readText;

using Clock = std::chrono::system_clock;

TEST(RecentMeetingsTest, FilingKeepsTwentyNewestWithoutDuplicates) {
    test::TempHome home;
    EXPECT_TRUE(RecentMeetingsStore::load().empty());
    const auto t0 = Clock::time_point(std::chrono::seconds(1784314800));  // 2026-07-17T19:00:00Z
    // One more entry than the list holds, a minute apart: a0 is pushed out, leaving a20 down to
    // a1.
    for (int i = 0; i < 21; ++i) {
        RecentMeetingsStore::file({"a" + std::to_string(i), std::nullopt, "p", "Meeting — " + std::to_string(i),
                                   t0 + std::chrono::minutes(i)});
    }
    auto list = RecentMeetingsStore::load();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().id, "a20");
    EXPECT_EQ(list.back().id, "a1");

    // a5 is already listed and t0 is older than every time left in the list, yet it must come
    // first: order follows filing, not recordedAt. The new entry replaces the old one, so the
    // count stays at 20.
    RecentMeetingsStore::file({"a5", std::string("n5"), "p", "again", t0});
    list = RecentMeetingsStore::load();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().id, "a5");
    EXPECT_EQ(list.front().noteId, "n5");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const RecentMeeting& m) { return m.id == "a5"; }), 1);

    const std::string text = readText(RecentMeetingsStore::fileURL());
    // With a0 gone, only the refiled a5 carries t0. The search is on raw text, so a change in the
    // spaces around the colon fails it too.
    EXPECT_NE(text.find(R"("recordedAt" : "2026-07-17T19:00:00Z")"), std::string::npos) << text;
    const auto json = nlohmann::json::parse(text);
    // Entry 1 is a20, filed without a note: its key must be absent, as a null value would still
    // count as contained.
    EXPECT_FALSE(json[1].contains("noteId"));

    // Valid JSON of the wrong shape, a number as id, must give an empty list and not throw.
    std::ofstream(RecentMeetingsStore::fileURL()) << "[{\"id\":1}]";
    EXPECT_TRUE(RecentMeetingsStore::load().empty());
}

TEST(RecentMeetingsTest, TheStorePublishesWhatItFilesAndKeepsTheFile) {
    test::TempHome home;
    const auto t0 = Clock::time_point(std::chrono::seconds(1784314800));
    RecentMeetingsStore::save({{"a1", std::nullopt, "p", "Meeting — 1", t0}});

    std::vector<std::vector<std::string>> seen;
    auto store = std::make_unique<RecentMeetingsStore>();
    const auto subscription = store->observe([&](const std::vector<RecentMeeting>& list) {
        std::vector<std::string> ids;
        for (const auto& m : list) ids.push_back(m.id);
        seen.push_back(ids);
    });
    store->add({"a2", std::string("n2"), "p", "Meeting — 2", t0});
    // a1 is already in the file, so this add moves it to the front instead of listing it twice.
    store->add({"a1", std::nullopt, "p", "Meeting — 1", t0});
    // The file is read and written on the store's queue; the UI thread
    // hears of each list in order.
    const std::vector<std::vector<std::string>> expected = {{}, {"a1"}, {"a2", "a1"}, {"a1", "a2"}};
    // Four lists are due: the empty one, the file's a1, then one after each add. qWaitFor runs the
    // event loop meanwhile, so lists posted to this thread can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == expected.size(); }, 5000));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(RecentMeetingsStore::load(), store->list());

    // Work still queued when the store goes is done; nothing is published.
    store->add({"a3", std::nullopt, "p", "Meeting — 3", t0});
    store.reset();
    // Gives a list posted by mistake the chance to arrive and be counted.
    QTest::qWait(20);
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_EQ(RecentMeetingsStore::load().front().id, "a3");

    // A stored meeting filed in the service gives its entry; a local one none.
    StoredMeeting meeting;
    meeting.id = "M1";
    meeting.startedAt = t0;
    EXPECT_FALSE(RecentMeeting::of(meeting, "Meeting").has_value());
    // The entry takes its id from agendaId, while the meeting's own id goes into the last field.
    meeting.agendaId = "ag";
    meeting.projectId = "p";
    meeting.noteId = "n";
    // It keeps the meeting's id here too, to open its page.
    EXPECT_EQ(RecentMeeting::of(meeting, "Meeting"),
              (RecentMeeting{"ag", std::string("n"), "p", "Meeting", t0, std::string("M1")}));
}

TEST(RecentMeetingsTest, AListItCannotReadIsKeptAsideNotOverwritten) {
    test::TempHome home;
    const auto t0 = Clock::time_point(std::chrono::seconds(1784314800));
    const std::string damaged = R"([{"id":"a1","projectId":"p","title":"Standup","recordedAt":"2026-07-1)";
    // An ofstream creates no directories: without this the write would fail silently and the empty
    // load would prove nothing.
    std::filesystem::create_directories(RecentMeetingsStore::fileURL().parent_path());
    std::ofstream(RecentMeetingsStore::fileURL()) << damaged;
    EXPECT_TRUE(RecentMeetingsStore::load().empty());

    RecentMeetingsStore::file({"a2", std::nullopt, "p", "Review", t0});
    const auto aside = std::filesystem::path(RecentMeetingsStore::fileURL().string() + ".bad");
    // The damaged bytes survive unchanged beside the new list, which starts again with a2 alone.
    EXPECT_EQ(readText(aside), damaged);
    ASSERT_EQ(RecentMeetingsStore::load().size(), 1u);
    EXPECT_EQ(RecentMeetingsStore::load().front().id, "a2");
    // A readable list is replaced in place, nothing more set aside.
    RecentMeetingsStore::file({"a3", std::nullopt, "p", "Retro", t0});
    EXPECT_EQ(RecentMeetingsStore::load().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(aside.string() + "-2"));
}

TEST(RecentMeetingsTest, RelativeTimes) {
    const auto now = Clock::time_point(std::chrono::seconds(1784314800));
    using namespace std::chrono_literals;
    // Negative offsets lie in the past. 59 min 40 s rounds to 60 min and so reads as 1 hr.; 6 days
    // 14 h is about 6.6 days, rounds to 7 and reads as 1 wk. The tie at 90 s ahead goes down to 1
    // min.
    const std::pair<Clock::duration, const char*> cases[] = {
        {-2h, "2 hr. ago"},   {-5min - 10s, "5 min. ago"}, {-24h, "1 day ago"},
        {-72h, "3 days ago"}, {90s, "in 1 min."},          {0s, "now"},
        // To the nearest whole unit, a larger one once it rounds up to it.
        {-1min - 59s, "2 min. ago"}, {-59min - 40s, "1 hr. ago"}, {-6 * 24h - 14h, "1 wk. ago"},
    };
    for (const auto& [offset, text] : cases) EXPECT_EQ(RecentMeeting::relative(now + offset, now), text);
}

}  // namespace
}  // namespace vd::app
