#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/shell/RecentMeetings.hpp"
#include "app/core/VellumoxVocab.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
using Clock = std::chrono::system_clock;

TEST(VellumoxVocabTest, RoundTripAndDamagedFiles) {
    vd::test::TempHome home;
    EXPECT_TRUE(VellumoxVocab::load().empty());
    VellumoxVocab::clear();  // nothing to clear: no error

    VellumoxVocab::save({"Apollo", "AP"});
    EXPECT_EQ(VellumoxVocab::load(), (std::vector<std::string>{"Apollo", "AP"}));
    const auto saved = nlohmann::json::parse(vd::test::readFile(VellumoxVocab::fileURL()));
    EXPECT_GT(saved["syncedAt"].get<double>(), 7e8);  // seconds since 2001
    EXPECT_EQ(vd::test::readFile(VellumoxVocab::fileURL()).find('\n'), std::string::npos);

    VellumoxVocab::save({});
    EXPECT_EQ(nlohmann::json::parse(vd::test::readFile(VellumoxVocab::fileURL()))["terms"], nlohmann::json::array());

    const std::pair<const char*, std::size_t> files[] = {
        {R"({"terms":["a","b"],"syncedAt":1.5})", 2},  // any age is used
        {R"({"terms":["a"]})", 0},
        {R"({"terms":["a"],"syncedAt":"yesterday"})", 0},
        {R"({"terms":[1],"syncedAt":1})", 0},
        {"garbage", 0},
    };
    for (const auto& [text, count] : files) {
        vd::test::writeFile(VellumoxVocab::fileURL(), text);
        EXPECT_EQ(VellumoxVocab::load().size(), count) << text;
    }
    VellumoxVocab::clear();
    EXPECT_FALSE(std::filesystem::exists(VellumoxVocab::fileURL()));
}

TEST(RecentMeetingsTest, FilingKeepsTwentyNewestWithoutDuplicates) {
    vd::test::TempHome home;
    EXPECT_TRUE(RecentMeetingsStore::load().empty());
    const auto t0 = Clock::time_point(std::chrono::seconds(1784314800));  // 2026-07-17T19:00:00Z
    for (int i = 0; i < 21; ++i) {
        RecentMeetingsStore::file({"a" + std::to_string(i), std::nullopt, "p", "Meeting — " + std::to_string(i),
                                   t0 + std::chrono::minutes(i)});
    }
    auto list = RecentMeetingsStore::load();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().id, "a20");
    EXPECT_EQ(list.back().id, "a1");

    RecentMeetingsStore::file({"a5", std::string("n5"), "p", "again", t0});
    list = RecentMeetingsStore::load();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().id, "a5");
    EXPECT_EQ(list.front().noteId, "n5");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const RecentMeeting& m) { return m.id == "a5"; }), 1);

    const std::string text = vd::test::readFile(RecentMeetingsStore::fileURL());
    EXPECT_NE(text.find(R"("recordedAt" : "2026-07-17T19:00:00Z")"), std::string::npos) << text;
    const auto json = nlohmann::json::parse(text);
    EXPECT_FALSE(json[1].contains("noteId"));

    vd::test::writeFile(RecentMeetingsStore::fileURL(), "[{\"id\":1}]");
    EXPECT_TRUE(RecentMeetingsStore::load().empty());
}

TEST(RecentMeetingsTest, DatesAndRelativeTimes) {
    const auto t = parseIso8601("2026-07-17T21:00:00+02:00");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(iso8601(*t), "2026-07-17T19:00:00Z");
    EXPECT_FALSE(parseIso8601("2026-07-17 19:00:00").has_value());
    EXPECT_FALSE(parseIso8601("2026-02-30T19:00:00Z").has_value());

    const auto now = *t;
    using namespace std::chrono_literals;
    EXPECT_EQ(RecentMeeting::relative(now - 2h, now), "2 hr. ago");
    EXPECT_EQ(RecentMeeting::relative(now - 5min - 10s, now), "5 min. ago");
    EXPECT_EQ(RecentMeeting::relative(now - 24h, now), "1 day ago");
    EXPECT_EQ(RecentMeeting::relative(now - 72h, now), "3 days ago");
    EXPECT_EQ(RecentMeeting::relative(now + 90s, now), "in 1 min.");
}
