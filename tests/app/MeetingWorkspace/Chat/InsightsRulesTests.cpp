/*
 * Checks the rules for insight cards, the assistant badge and the tab layout, mostly through
 * tables of input and expected result. Cards come from one helper with a fixed title and context,
 * so a case differs just in phase, summary, answer and source. The badge rule takes ready-made
 * counts here, and answeredCount is what turns a list of questions into one of them.
 */
#include <gtest/gtest.h>

#include "app/MeetingWorkspace/Chat/LiveInsightsRules.hpp"

namespace vd::app::workspace {
namespace {

// The context "from the notes" matters: it is the subtitle a term falls back to when it has no
// summary.
InsightCard insight(InsightPhase phase, std::string summary = {}, std::string answer = {}, std::string source = {}) {
    InsightCard card;
    card.id = "c";
    card.title = "Q3 budget?";
    card.context = "from the notes";
    card.phase = phase;
    card.summary = std::move(summary);
    card.answer = std::move(answer);
    card.source = std::move(source);
    return card;
}

TEST(InsightRules, NotesTextLinksAndTermRows) {
    InsightCard card = insight(InsightPhase::answered, "", "Line one\nline two");
    card.title = "What is\nit?";
    EXPECT_EQ(insightNoteText(card), "Q: What is\nit?\nA: Line one\nline two");

    for (int i = 0; i < 5; ++i) card.links.push_back({"t" + std::to_string(i), "https://x/" + std::to_string(i)});
    // Of t0 to t4 the first four are kept, so the last one shown is t3.
    ASSERT_EQ(shownLinks(card).size(), 4u);
    EXPECT_EQ(shownLinks(card).back().title, "t3");

    // An offer or a failure resolves on click. The answer is shown when it is not empty and
    // differs from the summary: "More" with no summary is, "Budget doc" under the same summary is
    // not.
    const struct {
        InsightCard card;
        TermSubtitle subtitle;
        bool resolves;
        bool showsAnswer;
    } terms[] = {
        {insight(InsightPhase::offer), {"Click to look it up", InsightTone::accent}, true, false},
        {insight(InsightPhase::loading), {"Looking it up\u2026", InsightTone::muted}, false, false},
        {insight(InsightPhase::answered, "Budget doc", "Budget doc"), {"Budget doc", InsightTone::muted}, false, false},
        {insight(InsightPhase::answered, "", "More"), {"from the notes", InsightTone::muted}, false, true},
        {insight(InsightPhase::answered, "S", ""), {"S", InsightTone::muted}, false, false},
        {insight(InsightPhase::empty), {"from the notes", InsightTone::muted}, false, false},
        {insight(InsightPhase::failed, "Try again"), {"Try again", InsightTone::warn}, true, false},
    };
    for (const auto& t : terms) {
        EXPECT_EQ(termSubtitle(t.card), t.subtitle) << t.subtitle.text;
        EXPECT_EQ(termRowResolves(t.card), t.resolves) << t.subtitle.text;
        EXPECT_EQ(showsTermAnswer(t.card), t.showsAnswer) << t.subtitle.text;
    }
    EXPECT_TRUE(fromWeb(insight(InsightPhase::answered, "", "", "web")));
    // The source is compared with its case, so "Web" does not count as the web.
    EXPECT_FALSE(fromWeb(insight(InsightPhase::answered, "", "", "Web")));
    EXPECT_FALSE(fromWeb(insight(InsightPhase::answered, "", "", "workspace")));
}

TEST(InsightRules, TheAssistantBadgeCountsWhatWaits) {
    // In review 3 + 2 = 5, without the 4 answers. The last case gives 1: the open tab silences the
    // 2 answers but not the pending item.
    const struct {
        AssistantBadgeInputs inputs;
        std::optional<int> count;
    } cases[] = {
        {{0, false, 0, 0, false}, std::nullopt},
        {{0, false, 3, 2, false}, 2},  // suggestions count only in review
        {{0, false, 0, 2, true}, std::nullopt},
        {{3, true, 2, 4, false}, 5},  // answered questions no longer count
        {{1, false, 0, 2, true}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(assistantCount(c.inputs), c.count);
    std::vector<InsightCard> questions = {insight(InsightPhase::answered), insight(InsightPhase::loading),
                                          insight(InsightPhase::answered)};
    EXPECT_EQ(answeredCount(questions), 2);
}

}  // namespace
}  // namespace vd::app::workspace

namespace vd::app::workspace {
namespace {

TEST(InsightRules, TheAssistantTabFollowsTheStage) {
    // The first state flag switches between the first two layout flags. The second sets the third,
    // but not once the first is on, and a count above zero sets the fourth.
    const struct {
        AssistantTabState state;
        AssistantTabLayout layout;
    } cases[] = {
        {{false, false, 0}, {true, false, false, false}},
        {{false, true, 2}, {true, false, true, true}},
        {{true, true, 0}, {false, true, false, false}},
        {{true, false, 1}, {false, true, false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(assistantTabLayout(c.state), c.layout);
    EXPECT_EQ(insightQuote("Q: a\nA: b"), (TranscriptBlock{"", "", "Q: a\nA: b", 0, {}}));
}

}  // namespace
}  // namespace vd::app::workspace
