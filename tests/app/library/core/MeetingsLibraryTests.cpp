// The meetings library's rules: filters, paging, labels in a fixed locale and
// time zone, speakers, talk-prints, delete texts, the hero's counts and the
// transcript search over a seeded recordings folder.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "app/library/core/MeetingsLibrary.hpp"
#include "tests/app/library/LibraryFixture.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::library {
namespace {

using namespace vd::test::library;
using State = StoredMeeting::State;
// Day boundaries in the label tests fall at midnight UTC because of this value, whatever the
// machine's own settings are. The Asia/Tokyo check builds its own Zone to show that the boundary
// moves with it.
const Zone kZone{"en_US", "UTC"};

TEST(LibraryFilterTest, RawValuesLabelsAndWhatEachAdmits) {
    auto local = meeting("a", "A", at("2026-03-04T10:00:00Z"));
    auto filed = meeting("b", "B", at("2026-03-04T10:00:00Z"), State::inVellumox);
    // hasActions needs a count above zero: filed passes with 2, while zero, with an explicit 0, is
    // refused just like local.
    filed.actionsCount = 2;
    auto zero = local;
    zero.actionsCount = 0;
    struct Case {
        Filter filter;
        const char* raw;
        bool local, filed, zero;
    } cases[] = {{Filter::all, "all", true, true, true},
                 {Filter::localOnly, "localOnly", true, false, true},
                 {Filter::inVellumox, "inVellumox", false, true, false},
                 {Filter::hasActions, "hasActions", false, true, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(filterFromRawValue(c.raw), c.filter);
        EXPECT_EQ(admits(c.filter, local), c.local) << c.raw;
        EXPECT_EQ(admits(c.filter, filed), c.filed) << c.raw;
        EXPECT_EQ(admits(c.filter, zero), c.zero) << c.raw;
    }
    // Raw values are matched with their exact case, so an unknown spelling gives nullopt and not a
    // default filter.
    EXPECT_EQ(filterFromRawValue("All"), std::nullopt);
    // The count joins the pill for localOnly once it is above zero. The all filter shows its bare
    // name even when it is handed a 3.
    EXPECT_EQ(pillText(Filter::localOnly, 0), "Local only");
    EXPECT_EQ(pillText(Filter::localOnly, 3), "Local only · 3");
    EXPECT_EQ(pillText(Filter::all, 3), "All");
}

// Pages count from 0 and hold ten rows; start and end form a half-open range, while the label
// counts from 1. Page 7 of 23 rows is pulled back to page 2: start 20, end min(30, 23) = 23, label
// "21–23 of 23", with an arrow back and none forward. Page -3 is raised to 0.
TEST(LibraryPagingTest, SlicesLabelsAndArrows) {
    struct Case {
        int page, total;
        int start, end;
        const char* label;
        bool prev, next;
    } cases[] = {
        {0, 0, 0, 0, "0 of 0", false, false},        {7, 23, 20, 23, "21–23 of 23", true, false},
        {0, 10, 0, 10, "1–10 of 10", false, false},  {0, 11, 0, 10, "1–10 of 11", false, true},
        {1, 11, 10, 11, "11–11 of 11", true, false}, {-3, 23, 0, 10, "1–10 of 23", false, true},
    };
    for (const auto& c : cases) {
        const auto info = pageInfo(c.page, c.total);
        EXPECT_EQ(info, (PageInfo{c.start, c.end, c.label, c.prev, c.next})) << c.page << "/" << c.total;
    }
    // 23 rows fill pages 0 to 2, so 7 becomes 2. With no rows there is no last page to fall back
    // to, and the result must still be 0, not -1.
    EXPECT_EQ(clampPage(7, 23), 2);
    EXPECT_EQ(clampPage(-1, 0), 0);
}

// "This week" means the six calendar days before today, not the week of the calendar. With now on
// Tuesday March 10, midnight on March 4 still belongs to it, and one second earlier falls to the
// month title. A date in another year carries the year in both texts.
TEST(LibraryLabelTest, SectionsAndDayLabelsFollowTheCalendar) {
    const auto now = at("2026-03-10T12:00:00Z");  // a Tuesday
    struct Case {
        const char* date;
        const char* section;
        const char* day;
    } cases[] = {
        {"2026-03-10T01:00:00Z", "Today", "Today"},
        {"2026-03-09T23:59:00Z", "Yesterday", "Yesterday"},
        {"2026-03-04T00:00:00Z", "This week", "Mar 4"},
        {"2026-03-03T23:59:59Z", "March", "Mar 3"},
        {"2025-12-24T10:00:00Z", "December 2025", "Dec 24, 2025"},
        {"2026-03-12T10:00:00Z", "March", "Mar 12"},  // later than now, another day
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sectionTitle(at(c.date), now, kZone), c.section) << c.date;
        EXPECT_EQ(dayLabel(at(c.date), now, kZone), c.day) << c.date;
    }
    // The same instant is another day further east.
    EXPECT_EQ(sectionTitle(at("2026-03-09T23:30:00Z"), now, Zone{"en_US", "Asia/Tokyo"}), "Today");
}

// Seconds are rounded to whole minutes before hours are split off, so 3570 s is 59.5 minutes,
// rounds to 60 and reads "1 hr" instead of "60 min". The result is at least one minute. Huge
// values stop at 10^12 minutes, which is 16666666666 hours and 40 minutes; NaN and minus infinity
// take the lower end.
TEST(LibraryLabelTest, DurationsAndClockTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0, "1 min"},
                 {89, "1 min"},
                 {90, "2 min"},
                 {3570, "1 hr"},
                 {3900, "1 hr 5 min"},
                 {7200, "2 hr"},
                 {nan, "1 min"},
                 {-inf, "1 min"},
                 {inf, "16666666666 hr 40 min"},
                 {1e300, "16666666666 hr 40 min"}};
    for (const auto& c : cases) EXPECT_EQ(durationLabel(c.seconds), c.text) << c.seconds;
    // Clock texts cut off the fraction where durationLabel rounds: 999 ms is still 0:00 and
    // 3599999 ms is still 59:59. The hour field appears from 3600000 ms on, and a negative time
    // shows as zero.
    for (auto [ms, text] : std::vector<std::pair<std::int64_t, const char*>>{
             {-5000, "0:00"}, {999, "0:00"}, {3599999, "59:59"}, {3600000, "1:00:00"}, {45296000, "12:34:56"}}) {
        EXPECT_EQ(timestamp(ms), text) << ms;
    }
}

TEST(LibraryLabelTest, SubtitleUsesTheKeptLengthAndTheQuote) {
    auto m = meeting("a", "A", at("2026-03-09T15:41:00Z"));
    m.durationSeconds = 99999;
    // The trim keeps 3900 s, which reads as 1 hr 5 min. The raw length of 99999 s must not show
    // through once a trim is set.
    m.trim = RecordingTrim{10, 10 + 3900};
    m.quote = "";
    const auto now = at("2026-03-10T12:00:00Z");
    // The expected text borrows the time from timeLabel, and the check below asks only that it
    // holds 3:41. The test thus does not depend on how the locale data spaces or writes the AM/PM
    // mark.
    const std::string time = timeLabel(m.startedAt, kZone);
    EXPECT_NE(time.find("3:41"), std::string::npos);
    EXPECT_EQ(subtitle(m, now, kZone), "Yesterday, " + time + " · 1 hr 5 min");
    m.quote = "ship it";
    EXPECT_EQ(subtitle(m, now, kZone), "Yesterday, " + time + " · 1 hr 5 min · “ship it”");
    // A trim that is no number never reaches an integer.
    m.trim = RecordingTrim{0, std::numeric_limits<double>::quiet_NaN()};
    // With a NaN end the difference of end and start is NaN as well. Converting that to an integer
    // type is undefined behaviour in C++, so the kept length has to become 0 first.
    EXPECT_EQ(keptSeconds(m), 0);
}

TEST(LibrarySectionTest, RunsOfTitlesAndTheirLines) {
    const auto now = at("2026-03-10T12:00:00Z");
    auto a = meeting("a", "A", at("2026-03-10T09:00:00Z"));
    auto b = meeting("b", "B", at("2026-03-09T09:00:00Z"));
    auto c = meeting("c", "C", at("2026-03-10T08:00:00Z"));
    a.durationSeconds = 14;
    c.durationSeconds = 16;  // 30 s in all: one minute
    // sections keeps the order it is given and opens a new section whenever the title changes, so
    // it joins neighbours only. One section per title needs input sorted by date.
    const auto list = sections({a, b, c}, now, kZone);
    ASSERT_EQ(list.size(), 3u);  // out of date order: "Today" twice
    EXPECT_EQ(list[0].title, "Today");
    EXPECT_EQ(list[2].title, "Today");
    // The 14 s of this meeting round to zero minutes and the line leaves the length out, unlike
    // durationLabel, which would say "1 min".
    EXPECT_EQ(sectionLine({a}), "1 meeting");
    // Lengths are summed in seconds and the sum is rounded once. 14 + 15 = 29 s gives no minutes
    // and 14 + 16 = 30 s gives one, though neither meeting reaches half a minute by itself.
    c.durationSeconds = 15;
    EXPECT_EQ(sectionLine({a, c}), "2 meetings");  // 29 s
    c.durationSeconds = 16;
    EXPECT_EQ(sectionLine({a, c}), "2 meetings · 1 min");
    // The section line counts the kept length too: a trim of 90 s is 1.5 minutes and rounds up to
    // 2.
    b.trim = RecordingTrim{0, 90};
    EXPECT_EQ(sectionLine({b}), "1 meeting · 2 min");
}

// The line says how the meeting was recorded, not who spoke in it.
TEST(LibraryRowTest, WithoutAQuoteTheLineSaysWhetherTheCallWasRecorded) {
    struct Case {
        std::optional<bool> systemAudio;
        std::vector<std::string> speakers;
        const char* line;
    };
    const Case cases[] = {
        {true, {"mic"}, "Meeting audio"},  // the call was recorded and stayed silent
        {true, {}, "Meeting audio"},
        {false, {"mic", "s1"}, "Microphone only"},  // two voices in one room
        // Records from before this was kept: told by their speakers.
        {std::nullopt, {"mic"}, "Microphone only"},
        {std::nullopt, {"mic", "s1"}, "Meeting audio"},
    };
    // A set systemAudio decides the line by itself, whatever the speakers are. Only nullopt falls
    // back to the speaker keys, where a voice besides "mic" stands for meeting audio.
    for (const auto& c : cases) {
        auto m = meeting("a", "A", at("2026-03-10T09:00:00Z"));
        m.systemAudio = c.systemAudio;
        m.speakerKeys = c.speakers;
        EXPECT_EQ(quoteLine(m), c.line) << c.speakers.size() << " speakers";
        // A screen recording outranks both clues, so the line is the same in all the cases, even
        // where systemAudio is false.
        m.screenFile = "screen.mov";
        EXPECT_EQ(quoteLine(m), "Screen and meeting audio");
    }
}

TEST(LibraryRowTest, QuoteLinesPillsAndNames) {
    auto m = meeting("a", "A", at("2026-03-10T09:00:00Z"));
    EXPECT_EQ(quoteLine(m), "Microphone only");
    m.speakerKeys = {"mic", "s1"};
    EXPECT_EQ(quoteLine(m), "Meeting audio");
    // A list of clips that is present but empty is no video; hasVideo must look inside the
    // optional and not just at whether it is set.
    m.screenClips = std::vector<ScreenCaptureClip>{};
    EXPECT_FALSE(hasVideo(m));
    m.screenFile = "screen.mov";
    EXPECT_EQ(quoteLine(m), "Screen and meeting audio");
    // screenFile is still set here, so this shows that the first clip goes before it as the source
    // of the poster.
    m.screenClips = std::vector<ScreenCaptureClip>{{"c1", "clip1.mov", "Screen", 0, 1, {}}};
    EXPECT_EQ(posterSource(m), "clip1.mov");
    // A quote of blanks still counts as a quote and is shown as it stands, ahead of the screen
    // line. Blank speaker names are treated differently: people ignores them.
    m.quote = "  ";
    EXPECT_EQ(quoteLine(m), "“  ”");
    EXPECT_EQ(statePill(m), "On this computer");
    for (auto [count, text] :
         std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>>{{std::nullopt, std::nullopt},
                                                                                         {0, std::nullopt},
                                                                                         {-1, std::nullopt},
                                                                                         {1, "1 follow-up"},
                                                                                         {2, "2 follow-ups"}}) {
        // No count, zero and a negative count all give no pill. The singular is used for 1 alone.
        m.actionsCount = count;
        EXPECT_EQ(followUpPill(m), text);
    }
    EXPECT_EQ(namesLine({"You", "Ana", "Bo"}), "You, Ana, Bo");
    EXPECT_EQ(namesLine({"You", "Ana", "Bo", "Cy", "Di"}), "You, Ana, Bo +2");
    // A row shows the first few of 200,000 and counts them all.
    StoredMeeting crowd;
    // people stops at kShownPeople, so the names passed on are few. The second argument of
    // namesLine supplies the real total: 200000 keys less the 3 names written out leave +199997.
    for (int i = 1; i <= 200000; ++i) crowd.speakerKeys.push_back("s" + std::to_string(i));
    const auto shown = people(crowd, {}, std::nullopt);
    ASSERT_EQ(shown.size(), kShownPeople);
    std::vector<std::string> names;
    for (const auto& person : shown) names.push_back(person.name);
    EXPECT_EQ(namesLine(names, peopleCount(crowd, shown.size())), "Speaker 1, Speaker 2, Speaker 3 +199997");
    // Passing 5 as the number shown returns 5 without counting the 200,000 keys, whereas
    // kShownPeople, the cap, led to the full count above.
    EXPECT_EQ(peopleCount(crowd, 5), 5u);
}

TEST(LibrarySpeakerTest, OrderOrdinalsAndPeople) {
    // "mic" comes first, then the numbered speakers by value, so s2 stands before s10 although it
    // sorts after it as text. Other keys follow.
    EXPECT_EQ(orderedSpeakers({"s2", "room", "mic", "s10", "Guest"}, {}),
              (std::vector<std::string>{"mic", "s2", "s10", "Guest", "room"}));
    // With ordinal 1, room sorts as if it were speaker 1 and moves ahead of s2. Guest has no
    // ordinal and stays behind the numbered ones.
    EXPECT_EQ(orderedSpeakers({"s2", "room", "mic", "s10", "Guest"}, {{"room", 1}}),
              (std::vector<std::string>{"mic", "room", "s2", "s10", "Guest"}));
    // Digits inside other keys are compared as numbers too. The function only orders: a repeated
    // key stays repeated, and people is what removes it.
    EXPECT_EQ(orderedSpeakers({"room_10", "room_9", "mic", "mic"}, {}),
              (std::vector<std::string>{"mic", "mic", "room_9", "room_10"}));

    // Counts the transcripts read. Meeting a has only "mic" and s-numbered keys, which carry their
    // own numbers, so it must cost no read and get no entry in the index.
    int reads = 0;
    const SegmentLoader loader = [&](const std::string& id) {
        ++reads;
        return id == "b" ? std::vector<LiveSegment>{segment(0, 0, 1, "hi", "room_1"), segment(1, 1, 2, "yo", "s1")}
                         : std::vector<LiveSegment>{};
    };
    const auto index = ordinalIndex({meeting("a", "A", {}, State::localOnly, {"mic", "s1", "s2"}),
                                     meeting("b", "B", {}, State::localOnly, {"mic", "Guest"})},
                                    loader);
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(index.contains("a"));
    // s1 keeps its own number 1. room_1, found in the segments, takes the next free number, 2, and
    // Guest, known only from the meeting's keys, takes 3. "mic" gets no ordinal.
    EXPECT_EQ(index.at("b"), (Ordinals{{"room_1", 2}, {"s1", 1}, {"Guest", 3}}));

    auto m = meeting("c", "C", {}, State::localOnly, {"mic", "s12", "guest", "x", "guest"});
    // A name of blanks counts as no name, so the initials of x come from its key.
    m.speakerNames = StoredMeeting::Names{{"x", "   "}};
    const auto signedOut = people(m, {{"guest", 3}}, std::nullopt);
    ASSERT_EQ(signedOut.size(), 4u);  // the repeated key is one person
    EXPECT_EQ(signedOut[0].initials, "You");
    EXPECT_EQ(signedOut[0].name, "You");
    // The ordinal 3 places guest before s12 and also gives it the initials S3.
    EXPECT_EQ(signedOut[1].key, "guest");
    EXPECT_EQ(signedOut[1].initials, "S3");
    EXPECT_EQ(signedOut[2].initials, "S12");
    EXPECT_EQ(signedOut[3].initials, "X");
    for (const auto& p : signedOut) EXPECT_EQ(p.hex.size(), 7u);
    // The third argument names the person behind "mic". An empty string is treated like nullopt
    // and falls back to "You", so a row does not show a blank name.
    EXPECT_EQ(people(m, {}, "alpha beta")[0].initials, "AB");
    EXPECT_EQ(people(m, {}, "alpha beta")[0].name, "alpha beta");
    EXPECT_EQ(people(m, {}, std::string())[0].initials, "You");
    // Without an ordinal guest moves behind s12 to index 2, and its initials are the first two
    // letters of the key.
    EXPECT_EQ(people(m, {}, std::nullopt)[2].initials, "GU");
}

TEST(TalkPrintTest, LanesSpansAndShares) {
    EXPECT_EQ(talkPrint({}, 4), TalkPrint{});
    // A segment without length and one without text are both dropped before anything is measured.
    // Nothing is left, so the result is the empty print and there is no division by an extent of
    // zero.
    EXPECT_EQ(talkPrint({segment(0, 5, 5, "x"), segment(1, 0, 9, "")}, 4), TalkPrint{});
    // Positions are fractions of the extent from the first start to the last end, not of the time
    // since zero: 100 to 200 fills the whole lane from 0 to 1.
    EXPECT_EQ(talkPrint({segment(0, 100, 200, "x")}, 4), (TalkPrint{{{"mic", {{0, 1}}, 1}}}));
    // A gap under a hundredth of the extent is bridged; one just over is not.
    EXPECT_EQ(talkPrint({segment(0, 0, 500, "a"), segment(1, 509, 1000, "b")}, 4).lanes[0].spans.size(), 1u);
    // The later segment is given first to show that spans are ordered by time: the second one
    // starts at 510 of 1000, hence 0.51.
    const auto split = talkPrint({segment(0, 510, 1000, "b"), segment(1, 0, 500, "a")}, 4);
    ASSERT_EQ(split.lanes[0].spans.size(), 2u);
    EXPECT_DOUBLE_EQ(split.lanes[0].spans[1].lower, 0.51);
    // Overlaps merge and both lengths count; equal totals go by key.
    const auto five =
        talkPrint({segment(0, 0, 400, "a", "s3"), segment(1, 100, 400, "a", "s3"), segment(2, 400, 600, "a", "s2"),
                   segment(3, 600, 800, "a", "s1"), segment(4, 800, 900, "a", "s5"), segment(5, 900, 1000, "a", "s4")},
                  4);
    // s3 talks for 400 + 300 = 700, s1 and s2 for 200 and s4 and s5 for 100 apiece. The limit of
    // four lanes drops s5, which loses the tie with s4 by its key.
    ASSERT_EQ(five.lanes.size(), 4u);
    EXPECT_EQ(five.lanes[0].key, "s3");
    EXPECT_EQ(five.lanes[0].spans.size(), 1u);
    EXPECT_EQ(five.lanes[1].key, "s1");
    EXPECT_EQ(five.lanes[2].key, "s2");
    EXPECT_EQ(five.lanes[3].key, "s4");
    // Shares are taken of all the talk, including the lane that was dropped. Of 1300 in total the
    // four lanes hold 1200, about 0.92; measured against the shown lanes alone they would add up
    // to 1.
    double shares = 0;
    for (const auto& lane : five.lanes) shares += lane.share;
    EXPECT_LT(shares, 1);
}

// The title counts both kinds together, while the message depends on the local ones, whose
// deletion is final. Singular and plural are chosen separately for each part, so 1 local and 2
// filed gives "Delete 3 meetings?" with "1 is local-only".
TEST(DeleteCopyTest, TitlesAndMessages) {
    struct Case {
        int local, filed;
        const char* title;
        const char* message;
    } cases[] = {
        {1, 0, "Delete meeting?", "This is the only copy — it can't be recovered."},
        {1, 2, "Delete 3 meetings?",
         "1 is local-only — the only copy, and it can't be recovered. The rest stay in Vellumox."},
        {2, 0, "Delete 2 meetings?", "These are the only copies — they can't be recovered."},
        {0, 1, "Delete meeting?", "Removes it from this computer only. The Vellumox copy stays."},
        {0, 2, "Delete 2 meetings?", "Removes them from this computer only. The Vellumox copies stay."},
        {3, 2, "Delete 5 meetings?",
         "3 are local-only — those are the only copies and can't be recovered. The rest stay in Vellumox."},
    };
    for (const auto& c : cases) EXPECT_EQ(deleteCopy(c.local, c.filed), (DeleteCopy{c.title, c.message}));
    std::vector<StoredMeeting> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(meeting(std::to_string(i), "M", {}, i < 3 ? State::localOnly : State::inVellumox));
    // The overload for a list only counts the states and must agree with the one for numbers:
    // indices 0 to 2 are local, 3 and 4 are filed.
    EXPECT_EQ(deleteCopy(five), deleteCopy(3, 2));
    EXPECT_EQ(deleteButtonText(1), "Delete");
    EXPECT_EQ(deleteButtonText(5), "Delete 5");
}

TEST(HeroStatsTest, FullAndCompactCounts) {
    EXPECT_EQ(heroStats({}, true), "Recordings stay on this computer until you save them to Vellumox");
    const std::vector<StoredMeeting> three{meeting("a", "A", {}), meeting("b", "B", {}),
                                           meeting("c", "C", {}, State::inVellumox)};
    // The compact form leaves out the size on disk and the closing "yet".
    EXPECT_EQ(heroStats(three, true), "3 recordings · 2 not in Vellumox");
    const auto full = heroStats(three, false);
    // Only both ends of the text are checked, so the test does not depend on the sizes the fixture
    // gives its meetings.
    EXPECT_TRUE(full.starts_with("3 recordings · ")) << full;
    EXPECT_TRUE(full.ends_with(" on this computer · 2 not in Vellumox yet")) << full;
    // With nothing left to save, the part about Vellumox is dropped instead of saying 0.
    EXPECT_EQ(heroStats({meeting("c", "C", {}, State::inVellumox)}, true), "1 recording");
}

// The size is written in the decimal units the live header and the file
// manager use: the bytes a recording left on disk read the same everywhere.
TEST(HeroStatsTest, TheSizeIsInTheUnitsTheRestOfTheProgramUses) {
    // A step is 1000, not 1024: 86148 bytes are 86 KB, without a decimal, and 1500000 are 1.5 MB,
    // with one. Below 1000 the exact bytes are given, and zero is written out as well.
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {{86'148, "1 recording · 86 KB on this computer · 1 not in Vellumox yet"},
                 {1'500'000, "1 recording · 1.5 MB on this computer · 1 not in Vellumox yet"},
                 {999, "1 recording · 999 bytes on this computer · 1 not in Vellumox yet"},
                 {0, "1 recording · 0 bytes on this computer · 1 not in Vellumox yet"}};
    for (const auto& c : cases) {
        auto m = meeting("a", "A", {});
        m.sizeBytes = c.bytes;
        EXPECT_EQ(heroStats({m}, false), c.text) << c.bytes;
    }
}

// ---- Search over a recordings folder ----------------------------------------

class LibrarySearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<LiveSegment> talk;
        // Twelve of the fourteen segments hold the word, more than the eight hits a group lists,
        // so the total and the list of hits can be told apart.
        for (int i = 0; i < 14; ++i) {
            talk.push_back(
                segment(i, i * 1000, i * 1000 + 900, i < 12 ? "the BUDGET item " + std::to_string(i) : "other"));
        }
        save(meeting("m1", "Weekly sync", at("2026-03-10T09:00:00Z")), talk);
        // "budget" stands in this title and not in the transcript, which makes m2 the case of a
        // match by title alone.
        save(meeting("m2", "Budget review", at("2026-03-09T09:00:00Z"), State::inVellumox),
             {segment(0, 0, 900, "nothing here"), segment(1, 1000, 1900, "résumé attached")});
        auto corrupt = meeting("m3", "Planning", at("2026-03-08T09:00:00Z"));
        save(corrupt, {});
        // The record is saved properly first, so m3 is listed. Its transcript is then replaced by
        // JSON that breaks off inside a string holding the searched word, and a search must not
        // find it there.
        std::ofstream(dir.path() / "m3.segments.json") << "[{\"seq\": 0, \"text\": \"budget";
        // Reading the records back gives them newest first. Tests rely on this order when they use
        // meetings[0] as m1, meetings[1] as m2 and meetings[2] as m3.
        meetings = MeetingStore::list(dir.path()).meetings;
    }
    void save(const StoredMeeting& m, const std::vector<LiveSegment>& segments) {
        MeetingStore::save(dir.path(), m, segments);
    }

    // SetUp fills the folder again for each test, since gtest builds a new fixture object every
    // time. A test may therefore rewrite or delete transcripts without touching another.
    vd::test::TempDir dir;
    std::vector<StoredMeeting> meetings;
};

TEST_F(LibrarySearchTest, GroupsHitsTotalsAndTitleMatches) {
    TranscriptShelf shelf(dir.path());
    // The blanks around the query are trimmed before matching; otherwise "  budget  " would not be
    // found in "the BUDGET item".
    const auto groups = searchResults(meetings, Filter::all, "  budget  ", shelf.source());
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].meeting.id, "m1");
    EXPECT_EQ(groups[0].total, 12);
    // The list stops at eight hits while total goes on counting to 12. The difference of 4 is what
    // moreLine reports.
    ASSERT_EQ(groups[0].hits.size(), 8u);
    EXPECT_EQ(groups[0].hits[7], (SearchHit{"m1", 7, 7000, "mic", "the BUDGET item 7"}));
    EXPECT_EQ(groups[0].hits[7].id(), "m1#7");
    EXPECT_EQ(moreLine(groups[0]), "+4 more in this meeting");
    EXPECT_EQ(groups[1].meeting.id, "m2");
    // A group found by its title alone has no transcript hits, so it adds to the number of
    // meetings in the summary but not to the 12 matches.
    EXPECT_EQ(groups[1].total, 0);
    EXPECT_EQ(moreLine(groups[1]), std::nullopt);
    EXPECT_EQ(searchSummary(groups), "12 transcript matches in 2 meetings");

    // The same through a plain loader; the filter limits what is searched.
    EXPECT_EQ(searchResults(meetings, Filter::inVellumox, "budget", shelf.loader()).size(), 1u);
    EXPECT_TRUE(searchResults(meetings, Filter::hasActions, "budget", shelf.source()).empty());
    EXPECT_TRUE(searchResults(meetings, Filter::all, " \t ", shelf.source()).empty());
    EXPECT_TRUE(searchResults(meetings, Filter::all, "zzz", shelf.source()).empty());
    EXPECT_EQ(emptyMatchesTitle("zzz"), "No matches for “zzz”");
    EXPECT_EQ(emptyMatchesTitle(""), "Nothing matches this filter");
    // Accents count in the search.
    EXPECT_TRUE(searchResults(meetings, Filter::all, "resume", shelf.source()).empty());
    EXPECT_EQ(searchResults(meetings, Filter::all, "RÉSUMÉ", shelf.source()).size(), 1u);
    EXPECT_EQ(searchSummary({groups[0]}), "12 transcript matches in 1 meeting");
}

TEST_F(LibrarySearchTest, TheShelfReadsAgainOnlyWhatChanged) {
    TranscriptShelf shelf(dir.path());
    const auto first = shelf.transcript("m2");
    EXPECT_EQ(shelf.transcript("m2"), first);   // unchanged file: the same copy
    EXPECT_TRUE(shelf.segments("m3").empty());  // corrupt
    // An id with a path in it and an unknown id both give an empty list, the same answer as a
    // corrupt file, and no exception.
    EXPECT_TRUE(shelf.segments("../m1").empty());
    EXPECT_TRUE(shelf.segments("nope").empty());

    // Without a pause the two writes could carry the same modification time on a file system with
    // coarse time stamps.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MeetingStore::save(dir.path(), meetings[1], {segment(0, 0, 900, "a new budget line")});
    EXPECT_NE(shelf.transcript("m2"), first);
    EXPECT_EQ(searchResults(meetings, Filter::all, "new budget", shelf.source()).size(), 1u);
    std::filesystem::remove(dir.path() / "m2.segments.json");
    // Once the file is gone, the copy kept in memory must not be served in its place.
    EXPECT_TRUE(shelf.segments("m2").empty());
}

TEST_F(LibrarySearchTest, RememberedQueriesFindWhatAFreshSearchFinds) {
    save(meeting("m4", "Straße plans", at("2026-03-07T09:00:00Z")),
         {segment(0, 0, 1, "Die Straße budget"), segment(1, 1, 2, "STRASSE"),
          segment(2, 2, 3, std::string("a\0b budget", 10)), segment(3, 3, 4, "résumé budget"),
          segment(4, 4, 5, "Budgeted \u212Aelvin"), segment(5, 5, 6, "kelvin")});
    // Listed again so that m4 is searched too. It is the oldest, so it comes last and the indices
    // of the other three stay as they were.
    meetings = MeetingStore::list(dir.path()).meetings;
    // The sizes are asserted first because the loop indexes both lists. A failed ASSERT leaves
    // only this lambda, so the remaining queries still run.
    const auto expectSame = [](const std::vector<SearchGroup>& got, const std::vector<SearchGroup>& want,
                               const std::string& query) {
        ASSERT_EQ(got.size(), want.size()) << query;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].meeting, want[i].meeting) << query;
            EXPECT_EQ(got[i].total, want[i].total) << query;
            EXPECT_EQ(got[i].hits, want[i].hits) << query;
        }
    };
    TranscriptShelf shelf(dir.path());
    // One memo lives through all the queries below, and their order is part of the test: each
    // answer may build on what an earlier query left behind.
    SearchMemo memo;
    // Typing on, taking back, and queries that hold an earlier one only in
    // their folded form or only in the middle.
    for (const char* query : {"b",       "bu",     "budg",   "budget", "budge",   " BUDGET ", "budgeted", "item 1",
                              "item 11", "s",      "stra",   "straße", "STRASSE", "e s",      "résumé",   "rés",
                              "k",       "kelvin", "\u212A", "x",      "budgetx", "\u00e9"}) {
        // A fresh search serves as the expected result, so no counts are written by hand. A longer
        // query may narrow remembered hits, but "budge" after "budget" has to widen them again,
        // and "straße" extends "stra" only after folding to "strasse".
        expectSame(memo.results(meetings, Filter::all, query, shelf.source()),
                   searchResults(meetings, Filter::all, query, shelf.source()), query);
    }
    // A filter that let fewer meetings through before.
    expectSame(memo.results(meetings, Filter::inVellumox, "bud", shelf.source()),
               searchResults(meetings, Filter::inVellumox, "bud", shelf.source()), "bud, filed");
    // The query before looked at filed meetings only. Narrowing its result from "bud" to "budg"
    // would lose m1, which that filter had shut out.
    expectSame(memo.results(meetings, Filter::all, "budg", shelf.source()),
               searchResults(meetings, Filter::all, "budg", shelf.source()), "budg after a filter");

    // A transcript rewritten since is searched whole: its budget moved to
    // segments that did not match before.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The word moves from segments 0 to 11 of m1 to segments 12 and 13. Looking only at the
    // segments remembered as matches would give 0 in place of the 2 expected below.
    std::vector<LiveSegment> rewritten;
    for (int i = 0; i < 14; ++i) rewritten.push_back(segment(i, i, i + 1, i < 12 ? "nothing" : "a budget now"));
    save(meetings[0], rewritten);
    const auto moved = memo.results(meetings, Filter::all, "budget", shelf.source());
    expectSame(moved, searchResults(meetings, Filter::all, "budget", shelf.source()), "budget, rewritten");
    ASSERT_FALSE(moved.empty());
    EXPECT_EQ(moved[0].total, 2);
    // A renamed meeting is found by its new title.
    meetings[2].title = "Quarterly talk";
    // The title was changed in memory and no file was written, so the memo cannot rely on
    // transcript changes alone to notice it.
    const auto renamed = memo.results(meetings, Filter::all, "quarterly", shelf.source());
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].meeting.id, meetings[2].id);
}

TEST(SearchableTranscriptTest, MatchesStayInsideOneSegmentAndCountOnce) {
    // Segment 1 holds "ab" twice and is listed once, because matching gives segment indices and
    // not occurrences. The empty segment 2 takes up an index but matches nothing.
    const auto t = SearchableTranscript::of(
        {segment(0, 0, 1, "ab"), segment(1, 1, 2, "cab ab"), segment(2, 2, 3, ""), segment(3, 3, 4, "AB")});
    EXPECT_EQ(t->matching(vd::unicode::foldedCase("ab")), (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_TRUE(t->matching(vd::unicode::foldedCase("bc")).empty());  // "ab" + "cab" does not join
    EXPECT_EQ(t->matching(vd::unicode::foldedCase("b")), (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_TRUE(SearchableTranscript::of({})->matching(u"x").empty());
    // U+3100 U+3200 hold the bytes of "1" astride their units: no match
    // there, the real one after.
    const auto astride =
        SearchableTranscript::of({segment(0, 0, 1, "\u3100\u3200"), segment(1, 1, 2, "\u3100\u32001")});
    // In little-endian UTF-16 the two characters are the bytes 00 31 00 32, and "1" is 31 00,
    // which appears at the odd offset 1. A byte search must skip such an offset and go on, or it
    // would report segment 0 or miss the real match in segment 1.
    EXPECT_EQ(astride->matching(u"1"), (std::vector<std::size_t>{1}));
}

TEST(SearchableTranscriptTest, FoldsWhatIsNotPlainAsciiAndGivesEverySegmentBack) {
    const std::vector<LiveSegment> segments{segment(0, 0, 1, "Die Straße", "s1"), segment(1, 1, 2, "STRASSE", "mic"),
                                            segment(2, 2, 3, "\u212Aelvin", "s1"), segment(3, 3, 4, "kelvin", "s2"),
                                            segment(4, 4, 5, std::string("a\0b", 3), "s1")};
    const auto t = SearchableTranscript::of(segments);
    ASSERT_EQ(t->size(), segments.size());
    // Matching works on folded text, yet the segments come back exactly as given, including ß, the
    // Kelvin sign and the NUL inside the last text.
    EXPECT_EQ(t->segments(), segments);
    EXPECT_EQ(t->speakerKey(3), "s2");
    // Full case folding: ß is ss and the Kelvin sign is k, in either place.
    EXPECT_EQ(t->matching(vd::unicode::foldedCase("strasse")), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(t->matching(vd::unicode::foldedCase("STRAßE")), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(t->matching(vd::unicode::foldedCase("KELVIN")), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(t->matching(vd::unicode::foldedCase("die straße")), (std::vector<std::size_t>{0}));
    // The query folds to "ssx". Finding "ss" is not enough; the whole folded query has to be
    // there.
    EXPECT_TRUE(t->matching(vd::unicode::foldedCase("ßx")).empty());
    // A text as long as the whole transcript is kept once, not four times.
    std::vector<LiveSegment> many;
    // Each text is 100 ASCII bytes and the limit allows 64 more per segment. A second copy in
    // UTF-16 would take another 200 bytes per segment and break it.
    for (int i = 0; i < 1000; ++i) many.push_back(segment(i, i, i + 1, std::string(100, 'a' + i % 26), "mic"));
    EXPECT_LT(SearchableTranscript::of(many)->bytes(), 1000u * (100 + 64));
}

TEST_F(LibrarySearchTest, TheShelfKeepsNoMoreThanItsBudgetAndForgetsDeletedMeetings) {
    // The budget is one and a half times the transcript of m1, so m1 fits but little else does
    // beside it. Both meetings must still be found, since the budget limits what is kept and not
    // what is searched.
    const auto one = SearchableTranscript::of(MeetingStore::loadSegments(dir.path(), "m1"))->bytes();
    TranscriptShelf shelf(dir.path(), one + one / 2);
    EXPECT_EQ(searchResults(meetings, Filter::all, "budget", shelf.source()).size(), 2u);
    EXPECT_LE(shelf.keptBytes(), one + one / 2);
    EXPECT_GT(shelf.keptBytes(), 0u);
    // What it could not keep is read again, and found the same.
    const auto again = searchResults(meetings, Filter::all, "résumé", shelf.source());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].meeting.id, "m2");
    // keepOnly drops every transcript whose id is not in the list. What may remain is the short
    // one of m2, which fits in half the size of m1; the empty list below clears the shelf.
    shelf.keepOnly({"m2"});
    EXPECT_LE(shelf.keptBytes(), one / 2);
    shelf.keepOnly({});
    EXPECT_EQ(shelf.keptBytes(), 0u);
}

TEST_F(LibrarySearchTest, AHitInAnEndlessSegmentShowsItsStart) {
    const std::string huge = "budget " + std::string(20 << 20, 'x');
    save(meetings[0], {segment(0, 0, 1, huge)});
    TranscriptShelf shelf(dir.path());
    const auto groups = searchResults(meetings, Filter::all, "budget", shelf.source());
    ASSERT_FALSE(groups.empty());
    ASSERT_EQ(groups[0].hits.size(), 1u);
    const std::string& shown = groups[0].hits[0].text;
    // The text of a hit is cut to 16 KiB, and the 3 extra bytes are the ellipsis in UTF-8. Without
    // the cut one hit would carry a copy of all 20 MiB.
    EXPECT_LE(shown.size(), 16u * 1024 + 3);
    EXPECT_TRUE(shown.starts_with("budget x"));
    EXPECT_TRUE(shown.ends_with("\u2026"));
}

TEST(LibraryRowTest, RecordsOfAbsurdSizeAreShownShortened) {
    auto m = meeting("m", std::string(20 << 20, 't'), Clock::now());
    m.quote = "\u201C" + std::string(1000, 'q');
    for (int i = 0; i < 200000; ++i) m.speakerKeys.push_back("guest " + std::to_string(i));
    const std::string title = shownTitle(m);
    EXPECT_EQ(title, std::string(200, 't') + "\u2026");
    // The quote is cut to 300 characters, and its own opening mark is one of them, which leaves
    // 299 of q. The ellipsis and the outer quotation marks are added after the cut, so the closing
    // mark is not lost.
    EXPECT_EQ(quoteLine(m), "\u201C\u201C" + std::string(299, 'q') + "\u2026\u201D");
    // The cap on people holds with 200,000 keys, and "mic" still comes first.
    const auto shown = people(m, {}, std::nullopt);
    EXPECT_EQ(shown.size(), kShownPeople);
    EXPECT_EQ(shown[0].key, "mic");
    // The limit counts characters: "héllo" is five although é takes two bytes in UTF-8. A text of
    // exactly the limit gets no ellipsis.
    EXPECT_EQ(shortenedText("héllo wörld", 5), "héllo\u2026");
    EXPECT_EQ(shortenedText("héllo", 5), "héllo");
    EXPECT_EQ(shortenedText("", 0), "");
}

TEST(SnippetTest, WindowsEllipsesAndHighlights) {
    // The match has 150 characters before it and 145 after, both more than the radius of 70. The
    // window is cut on both sides, so it gets an ellipsis at each end.
    std::string before(150, 'a'), after(145, 'b');
    const std::string text = before + "Budget" + after;
    const auto snippet = snippetWindow(text, " budget ", 70);
    EXPECT_EQ(snippet, "…" + std::string(70, 'a') + "Budget" + std::string(70, 'b') + "…");
    // Without a match the snippet is the start of the trimmed text, here six characters for a
    // radius of 3, and no ellipsis is added.
    EXPECT_EQ(snippetWindow("  no match here  ", "zzz", 3), "no mat");
    EXPECT_EQ(snippetWindow("a résumé b", "resume", 70), "a résumé b");
    // The window's edges are trimmed before the ellipsis.
    EXPECT_EQ(snippetWindow("xxxx  yy budget", "budget", 4), "…yy budget");
    // Characters, not bytes or code units.
    EXPECT_EQ(snippetWindow("👍🏽👍🏽👍🏽 budget", "budget", 2), "…👍🏽 budget");

    const auto marks = highlights("budget, BUDGET and Búdget", "  Budget ");
    // Ranges count characters and leave out the end: the third word starts at 19 and ends at 25,
    // where bytes would end at 26 because of the ú. Highlights ignore accents, so Búdget is
    // marked, while searchResults tells "resume" from "résumé".
    EXPECT_EQ(marks, (std::vector<vd::unicode::CharacterRange>{{0, 6}, {8, 14}, {19, 25}}));
    // A query of blanks trims to nothing and must mark nothing, not an empty range at every
    // position.
    EXPECT_TRUE(highlights("budget", "   ").empty());
}

}  // namespace
}  // namespace vd::app::library
