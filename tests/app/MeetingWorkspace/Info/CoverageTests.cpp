/*
 * Checks how agenda headings become topics and how a transcript marks them as upcoming, current or
 * covered. The tracker tests call the text helpers directly, then feed timed windows to observe()
 * and read coverage(). The model tests reach the same rules through notes and transcript blocks.
 * The order of calls within a test matters, because a topic's state depends on the windows seen
 * before. The model also has a background pass, so some tests let the event loop run and check
 * again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "app/MeetingWorkspace/Info/AgendaCoverage.hpp"
#include "app/MeetingWorkspace/Info/AgendaCoverageModel.hpp"

namespace vd::app::workspace::info {
namespace {

using panel::TranscriptBlock;

// Text before the first heading is dropped, and an h4 counts as body text of the topic above it. A
// heading closed by another level's tag gives no topic, and a heading with no visible text takes
// the text after it along, so "lost" appears nowhere. Equal titles stay separate topics.
TEST(AgendaCoverageTracker, TopicsComeFromLevelOneToThreeHeadings) {
    struct Case {
        const char* html;
        std::vector<AgendaTopic> topics;
    };
    const std::vector<Case> cases{
        {"<h2>Budget &amp; hiring</h2><p>Q3 numbers</p><h3>Roadmap</h3>text",
         {{"Budget & hiring", "Q3 numbers"}, {"Roadmap", "text"}}},
        {"intro<H1 class=x>Intro</H1><h4>Detail</h4><p>more</p>", {{"Intro", "Detail more"}}},
        {"<h2>A</h3><p>x</p>", {}},
        {"<h2> <b> </b> </h2>lost<h1>Kept</h1>body", {{"Kept", "body"}}},
        {"<h1>Same</h1>a<h1>Same</h1>b", {{"Same", "a"}, {"Same", "b"}}},
        {"<h2>\n  Multi\nline </h2> &amp;lt; &nbsp; x", {{"Multi line", "< x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(AgendaCoverageTracker::topics(c.html), c.topics) << c.html;
}

// It's, the, 2024 and Q3 drop out of the first sentence, and the rest is stemmed. A hyphen splits
// a word, accented letters stay, and the 20-digit number is kept as a term but cut to six
// characters.
TEST(AgendaCoverageTracker, TermsDropShortStopAndNumericWordsAndStem) {
    EXPECT_EQ(AgendaCoverageTracker::terms("It's the 2024 Q3 planning, running meetings!"),
              (std::vector<std::string>{"plan", "run", "meet"}));
    EXPECT_EQ(AgendaCoverageTracker::terms("well-known Café résumés 99999999999999999999"),
              (std::vector<std::string>{"well", "known", "café", "résumé", "999999"}));
    const std::vector<std::pair<const char*, const char*>> stems{
        {"planning", "plan"},     {"running", "run"},         {"meetings", "meet"},
        {"deployments", "deplo"}, {"notifications", "notif"}, {"summary", "summar"},
        {"class", "clas"},        {"budgeting", "budget"},    {"bus", "bus"},
        {"stopped", "stop"},      {"hiring", "hir"},
    };
    for (const auto& [word, stem] : stems) EXPECT_EQ(AgendaCoverageTracker::stem(word), stem) << word;
}

// The second argument is the index of the newest entry, and the lower edge is included. For entry
// 3 at 55000 ms the window starts at 10000, so b is just inside; later entries are left out, as "a
// b" for index 1 shows.
TEST(AgendaCoverageTracker, WindowTakesTheLast45Seconds) {
    const std::vector<TranscriptEntry> entries{{"a", 0}, {"b", 10000}, {"c", 50000}, {"d", 55000}};
    EXPECT_EQ(AgendaCoverageTracker::window(entries, 3), "b c d");
    EXPECT_EQ(AgendaCoverageTracker::window(entries, 1), "a b");
    EXPECT_EQ(AgendaCoverageTracker::window(entries, 0), "a");
}

// Empty lists, lists of different length and a vector of zeros give 0, so a caller gets neither a
// division by zero nor a read past the end.
TEST(AgendaCoverageTracker, CosineGuardsEmptyAndMismatchedLists) {
    EXPECT_DOUBLE_EQ(AgendaCoverageTracker::cosine({1, 0}, {1, 0}), 1);
    EXPECT_DOUBLE_EQ(AgendaCoverageTracker::cosine({1, 0}, {0, 1}), 0);
    EXPECT_DOUBLE_EQ(AgendaCoverageTracker::cosine({}, {}), 0);
    EXPECT_DOUBLE_EQ(AgendaCoverageTracker::cosine({1}, {1, 2}), 0);
    EXPECT_DOUBLE_EQ(AgendaCoverageTracker::cosine({0, 0}, {1, 2}), 0);
}

std::vector<AgendaTopic> budgetAndRoadmap() {
    return {{"Budget review", "spending forecast"}, {"Roadmap launch", "release schedule"}};
}

TEST(AgendaCoverageTracker, TwoWinsInARowMakeATopicCurrentAndTheOldOneCovered) {
    AgendaCoverageTracker tracker(budgetAndRoadmap(), nullptr);
    const std::string a = "budget review spending forecast";
    const std::string b = "roadmap launch release schedule";
    tracker.observe(a, 100);
    EXPECT_EQ(tracker.coverage()[0].state, TopicState::upcoming);
    tracker.observe(a, 200);
    // The time is that of the first win in the streak, 100, not of the second one that made the
    // topic current.
    EXPECT_EQ(tracker.coverage()[0], (TopicCoverage{TopicState::now, 100}));
    tracker.observe(b, 300);
    tracker.observe(b, 400);
    EXPECT_EQ(tracker.coverage()[0].state, TopicState::covered);
    EXPECT_EQ(tracker.coverage()[1], (TopicCoverage{TopicState::now, 300}));
    tracker.observe(a, 500);
    tracker.observe(a, 600);
    // A topic that comes back becomes current again but keeps the time it was first reached, 100
    // and not 500.
    EXPECT_EQ(tracker.coverage()[0], (TopicCoverage{TopicState::now, 100}));
    EXPECT_EQ(tracker.coverage()[1].state, TopicState::covered);
}

// The wins at 1 and 3 are separated by a window that matches nothing, and the tie at 4 breaks the
// streak again. The first two wins in a row are at 5 and 6, so the topic starts at 5.
TEST(AgendaCoverageTracker, ALosingWindowOrATieBreaksTheStreak) {
    AgendaCoverageTracker tracker(budgetAndRoadmap(), nullptr);
    tracker.observe("budget review", 1);
    tracker.observe("weather chat", 2);
    tracker.observe("budget review", 3);
    EXPECT_EQ(tracker.coverage()[0].state, TopicState::upcoming);
    tracker.observe("budget review roadmap launch", 4);  // equal scores: no win
    tracker.observe("budget review", 5);
    EXPECT_EQ(tracker.coverage()[0].state, TopicState::upcoming);
    tracker.observe("budget review", 6);
    EXPECT_EQ(tracker.coverage()[0], (TopicCoverage{TopicState::now, 5}));
}

TEST(AgendaCoverageTracker, ScoresAreLexicalWithoutAModelAndBlendedWithOne) {
    // Gives every text the same vector, so the cosine is 1 wherever there is one, and gives none
    // to the text that starts with Roadmap. That isolates the weights: the first topic gets 0.7 x
    // lexical + 0.3 x 1, the second only its lexical part, which is 0.
    struct Fixed : SentenceEmbedder {
        std::optional<std::vector<double>> vector(const std::string& text) const override {
            if (text.rfind("Roadmap", 0) == 0) return std::nullopt;
            return std::vector<double>{1, 0};
        }
    };
    const AgendaCoverageTracker lexical(budgetAndRoadmap(), nullptr);
    const auto plain = lexical.score("budget forecast");
    EXPECT_GT(plain[0], 0.34);
    EXPECT_EQ(plain[1], 0);
    const AgendaCoverageTracker blended(budgetAndRoadmap(), std::make_shared<Fixed>());
    const auto mixed = blended.score("budget forecast");
    EXPECT_NEAR(mixed[0], 0.7 * plain[0] + 0.3, 1e-9);
    EXPECT_NEAR(mixed[1], 0, 1e-9);  // no vector for the topic: 0.7 x lexical
    // Both words of the title are dropped as terms, so the topic has nothing to match and scores 0
    // even against its own text.
    const AgendaCoverageTracker noTerms({{"it's", "2024"}}, nullptr);
    EXPECT_EQ(noTerms.score("it's 2024"), std::vector<double>{0});
    const AgendaCoverageTracker none({}, nullptr);
    EXPECT_TRUE(none.score("anything").empty());
}

// With a single topic there is no second score to lead by, and two wins are enough.
TEST(AgendaCoverageTracker, OneTopicNeedsNoLead) {
    AgendaCoverageTracker tracker({{"Hiring plan", ""}}, nullptr);
    tracker.observe("hiring", 10);
    tracker.observe("hiring", 20);
    EXPECT_EQ(tracker.coverage()[0], (TopicCoverage{TopicState::now, 10}));
}

TranscriptBlock block(const std::string& text, double atMs) {
    TranscriptBlock b;
    b.text = text;
    b.atMs = atMs;
    return b;
}

const char* const kNotes = "<h2>Budget review</h2><p>forecast</p><h2>Roadmap launch</h2><p>schedule</p>";

// Gives the background pass a fixed time to finish and deliver its result; the return value is the
// same in all cases.
bool settled(AgendaCoverageModel&) {
    // The background pass's result comes back through the event loop.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    return true;
}

TEST(AgendaCoverageModel, FollowsTheTranscriptAndShowsProgress) {
    AgendaCoverageModel model;
    std::vector<TranscriptBlock> blocks{block("budget review", 0), block("budget review", 1000), block("chat", 60000)};
    model.notesChanged(kNotes, blocks);
    ASSERT_EQ(model.topics().size(), 2u);
    // The first two windows hold only budget words. The third starts at 15000 ms and holds only
    // "chat", which wins nothing but leaves the current topic in place. The current topic counts
    // towards 1/2.
    EXPECT_EQ(model.coverage()[0], (TopicCoverage{TopicState::now, 0}));
    EXPECT_EQ(model.progressLabel(), "1/2");
    settled(model);
    // Checked again after the background pass, whose result must not lose what the first pass
    // found.
    EXPECT_EQ(model.coverage()[0], (TopicCoverage{TopicState::now, 0}));
    // The same count again does nothing even though the last block grew.
    blocks.back().text = "roadmap launch";
    model.blocksChanged(blocks);
    EXPECT_EQ(model.coverage()[1].state, TopicState::upcoming);
    // One more block observes the grown one again: two roadmap wins.
    blocks.push_back(block("roadmap launch", 61000));
    model.blocksChanged(blocks);
    EXPECT_EQ(model.coverage()[0].state, TopicState::covered);
    // The blocks at 60000 and 61000 both give windows with roadmap words alone, so the streak
    // starts at 60000.
    EXPECT_EQ(model.coverage()[1], (TopicCoverage{TopicState::now, 60000}));
    model.finish();
    EXPECT_EQ(model.coverage()[1].state, TopicState::covered);
    EXPECT_EQ(model.progressLabel(), "2/2");
}

// A meeting that reached none of its topics still tells those who show the
// tags that it ended: the editor then drops their "Next".
TEST(AgendaCoverageModel, TheEndOfAMeetingThatReachedNoTopicIsAnnounced) {
    AgendaCoverageModel model;
    model.notesChanged(kNotes, {block("chat about the weather", 0)});
    settled(model);
    ASSERT_EQ(model.coverage().size(), 2u);
    EXPECT_EQ(model.coverage()[0].state, TopicState::upcoming);
    QSignalSpy changed(&model, &ViewModel::changed);
    // No topic changes state here, so the signal cannot depend on a change in coverage.
    model.finish();
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(model.progressLabel(), "0/2");
}

TEST(AgendaCoverageModel, RebuildsOnlyWhenTitlesChangeOrTheTranscriptShrinks) {
    AgendaCoverageModel model;
    std::vector<TranscriptBlock> blocks{block("budget review", 0), block("budget review", 1000)};
    model.notesChanged(kNotes, blocks);
    EXPECT_EQ(model.coverage()[0].state, TopicState::now);
    // New paragraphs, same titles: no rebuild (the empty transcript would
    // have cleared the coverage).
    model.notesChanged("<h2>Budget review</h2><p>other</p><h2>Roadmap launch</h2>", {});
    EXPECT_EQ(model.coverage()[0].state, TopicState::now);
    // One block after two means the transcript shrank, so tracking starts over. A single window
    // cannot make a topic current, and the earlier state of the first topic is gone.
    model.blocksChanged({block("roadmap launch", 0)});
    EXPECT_EQ(model.coverage()[0].state, TopicState::upcoming);
    model.notesChanged("<h2>Budget</h2><h2>Hiring</h2>", blocks);
    EXPECT_EQ(model.topics()[1].title, "Hiring");
    model.notesChanged("<p>no headings</p>", blocks);
    EXPECT_TRUE(model.topics().empty());
    EXPECT_TRUE(model.coverage().empty());
    // Without topics there is no label at all, not "0/0".
    EXPECT_EQ(model.progressLabel(), std::nullopt);
    model.blocksChanged({block("budget", 0), block("budget", 1), block("budget", 2)});
    EXPECT_TRUE(model.coverage().empty());
    // A background pass started for the earlier headings may still report back, and it must not
    // bring their coverage back.
    settled(model);
    EXPECT_TRUE(model.coverage().empty());
}

}  // namespace
}  // namespace vd::app::workspace::info
