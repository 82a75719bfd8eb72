/*
 * Pins down the after-stage rules that feed a finished meeting's timeline, lookups and title.
 * Times in milliseconds pass through a clock made of audio length, transcript span and optional
 * trim, and come out as fractions from 0 to 1. Pins and topics rest on those fractions; lookup
 * probes and title suggestions are filtered from plain values. Each test calls the rules directly,
 * so no page, player or store is set up.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/PageParts/AfterStageRules.hpp"
#include "platform/nl/WordTagger.hpp"

namespace vd::app::workspace::after_stage {
namespace {

MeetingMarker marker(std::string id, MeetingMarker::Kind kind, std::optional<std::int64_t> atMs) {
    MeetingMarker m;
    m.id = std::move(id);
    m.kind = kind;
    m.text = "text " + m.id;
    m.atMs = atMs;
    return m;
}

TEST(AfterStageRules, TranscriptTimesLandOnTheKeptRecording) {
    struct Case {
        double duration, spanMs;
        std::optional<RecordingTrim> trim;
        double ms, fraction;
    };
    const Case cases[] = {
        // A transcript clock over 5 % longer than the audio is scaled onto it.
        {3000, 3'700'000, std::nullopt, 1'850'000, 0.5},
        // Matching clocks: seconds through the trim.
        {100, 100'000, RecordingTrim{20, 80}, 10'000, 0.0},
        {100, 100'000, RecordingTrim{20, 80}, 50'000, 0.5},
        {100, 100'000, RecordingTrim{20, 80}, 90'000, 1.0},
        // Within 5 %: not scaled.
        {100, 104'000, std::nullopt, 50'000, 0.5},
    };
    for (const Case& c : cases) {
        // In the first case 3,700 s of transcript over 3,000 s of audio is 23 % too long, so 1,850
        // s becomes 1,500 s, half way. With the 20–80 trim, 50 s gives (50 − 20) / 60 = 0.5, while
        // 10 s and 90 s fall outside and are held at 0 and 1.
        const TimelineClock clock{c.duration, c.spanMs, c.trim};
        EXPECT_NEAR(clock.fraction(c.ms), c.fraction, 1e-9) << c.ms;
    }
}

TEST(AfterStageRules, PinsAreTimedTasksAndDecisionsOnly) {
    const std::vector<MeetingMarker> markers = {
        marker("a", MeetingMarker::Kind::task, 25'000), marker("b", MeetingMarker::Kind::quote, 30'000),
        marker("c", MeetingMarker::Kind::decision, 75'000), marker("d", MeetingMarker::Kind::task, std::nullopt)};
    // The quote and the task without a time drop out. What stays is placed by time over length: 25
    // s of 100 s is 0.25.
    const std::vector<timeline::Pin> pins = timelinePins(markers, {100, 100'000, std::nullopt});
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0], (timeline::Pin{"a", timeline::Pin::Kind::action, 0.25, "text a"}));
    EXPECT_EQ(pins[1], (timeline::Pin{"c", timeline::Pin::Kind::decision, 0.75, "text c"}));
    // Without a known length there is nothing to place.
    EXPECT_TRUE(timelinePins(markers, {0, 100'000, std::nullopt}).empty());
    EXPECT_TRUE(timelineTopics({{"Intro", 0}}, {0, 100'000, std::nullopt}).empty());
}

TEST(AfterStageRules, TopicsBandFromWhereTheyWereReached) {
    // Given out of order on purpose: topics come back sorted by time, and the one never reached is
    // left out. A band ends where the next begins (50 s of 100 s), and the last runs to 1.
    const std::vector<timeline::Topic> topics =
        timelineTopics({{"Budget", 50'000}, {"Never", std::nullopt}, {"Intro", 0}}, {100, 100'000, std::nullopt});
    ASSERT_EQ(topics.size(), 2u);
    EXPECT_EQ(topics[0].title, "Intro");
    EXPECT_DOUBLE_EQ(topics[0].end, 0.5);
    EXPECT_EQ(topics[1].title, "Budget");
    EXPECT_DOUBLE_EQ(topics[1].end, 1.0);
}

TEST(AfterStageRules, ProbesSkipDoneAndUpdatesAndNeedAProjectForBoardWork) {
    using MeetingActionItems::Item;
    using MeetingActionItems::Kind;
    const auto item = [](Kind kind, std::string id, bool done = false) {
        Item i;
        i.kind = kind;
        i.source = {MeetingActionItems::Source::Kind::marker, std::move(id)};
        i.title = "Do " + i.source.id;
        i.done = done;
        return i;
    };
    const std::vector<Item> items = {item(Kind::todo, "1"), item(Kind::ticket, "2"), item(Kind::boardItem, "3"),
                                     item(Kind::update, "4"), item(Kind::todo, "5", true)};
    // Without a project only the open to-do is looked up; with one, the ticket and the board item
    // join it.
    const auto without = lookupProbes(items, false);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0], (VellumoxLookupController::Probe{"m:1", "Do 1", true}));
    const auto with = lookupProbes(items, true);
    ASSERT_EQ(with.size(), 3u);
    EXPECT_EQ(with[1].id, "m:2");
    EXPECT_FALSE(with[1].isTodo);
}

TEST(AfterStageRules, TheTitleKeyFollowsReachedTopicsSummaryAndBlocks) {
    EXPECT_EQ(titleSuggestionKey({}, "", 0), "##0");
    // Reached titles keep the order they were given, not the order of their times: A at 5 comes
    // before C at 1.
    EXPECT_EQ(titleSuggestionKey({{"A", 5}, {"B", std::nullopt}, {"C", 1}}, "sum", 12), "A|C#sum#12");
}

// Words come untagged: only the gate in front of the suggester is tested.
class UntaggedWords : public nl::WordTagger {
public:
    std::vector<nl::TaggedWord> tag(std::string_view) const override { return {}; }
};

TEST(AfterStageRules, OnlyADefaultTitleIsReplaced) {
    const UntaggedWords tagger;
    TitleInputs in;
    in.topics = {{"Budget review", 1000}};
    in.title = "Meeting — Dec 15";
    EXPECT_TRUE(suggestTitle(in, tagger).has_value());
    // A title that is not a default one is kept, although the same topic gave a suggestion a
    // moment ago.
    in.title = "Quarterly plan";
    EXPECT_FALSE(suggestTitle(in, tagger).has_value());
    in.title = "";
    in.dismissed = true;
    EXPECT_FALSE(suggestTitle(in, tagger).has_value());
}

}  // namespace
}  // namespace vd::app::workspace::after_stage
