/*
 * Checks the assistant tab's rules as plain functions, without building a widget: the badge count,
 * when insights listen, the rail label and the text an answer leaves in the notes. The badge cases
 * pass whole markers and cards, so the choice of which ones count is made inside assistantCount.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/AssistantTab/AssistantTabRules.hpp"

namespace vd::app::workspace::insights {
namespace {

using Phase = panel::LiveInsights::Phase;

MeetingMarker pending(MeetingMarker::Kind kind, bool approved = false) {
    MeetingMarker m;
    m.kind = kind;
    m.approved = approved;
    return m;
}

panel::LiveInsights::Card question(Phase phase) {
    panel::LiveInsights::Card c;
    c.phase = phase;
    return c;
}

TEST(AssistantTabRules, TheBadgeCountsWhatWaitsForTheUser) {
    // Three of these five count: the quote is not a suggestion and the last task is already
    // approved.
    const std::vector<MeetingMarker> threePending = {
        pending(MeetingMarker::Kind::task), pending(MeetingMarker::Kind::decision), pending(MeetingMarker::Kind::task),
        pending(MeetingMarker::Kind::quote), pending(MeetingMarker::Kind::task, true)};
    const std::vector<panel::LiveInsights::Card> twoAnswered = {question(Phase::answered), question(Phase::loading),
                                                                question(Phase::answered)};
    struct Case {
        BadgeInputs in;
        std::optional<int> count;
    };
    // With nothing to count the result is nullopt, not 0. In review the sum is 3 markers + 2 = 5.
    // The last case gives 3, since the 2 is left out before review, while markers count even with
    // the tab open.
    const Case cases[] = {
        {{}, std::nullopt},
        // During the meeting: answers count while another tab is open.
        {{{}, false, 4, twoAnswered, false}, 2},
        {{{}, false, 4, twoAnswered, true}, std::nullopt},
        // In review: pending suggestions count, answers do not.
        {{threePending, true, 2, twoAnswered, false}, 5},
        {{threePending, false, 2, {}, true}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(assistantCount(c.in), c.count);
}

TEST(AssistantTabRules, InsightsListenOnlyWhileTheRecordingRuns) {
    using Kind = RecordingState::Kind;
    // A paused recording still listens; one that is warming up does not.
    EXPECT_TRUE(insightsRecording(true, Kind::recording));
    EXPECT_TRUE(insightsRecording(true, Kind::paused));
    EXPECT_FALSE(insightsRecording(true, Kind::warming));
    EXPECT_FALSE(insightsRecording(false, Kind::recording));
    EXPECT_EQ(railLabel(true), "Review");
    EXPECT_EQ(railLabel(false), "Assistant");
}

TEST(AssistantTabRules, AnAnswerGoesToTheNotesAsAQuoteWithoutSpeaker) {
    // Line breaks inside the question are kept as they are.
    EXPECT_EQ(insightNoteText("Who?\nWhen?", "Ana"), "Q: Who?\nWhen?\nA: Ana");
    const panel::TranscriptBlock quote = insightQuote("Q: a\nA: b");
    EXPECT_EQ(quote.text, "Q: a\nA: b");
    EXPECT_TRUE(quote.speakerKey.empty() && quote.speaker.empty() && quote.spans.empty());
    EXPECT_EQ(quote.atMs, 0);
}

}  // namespace
}  // namespace vd::app::workspace::insights
