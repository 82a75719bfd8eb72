// Word suggestions with the installed US English dictionary, and the
// correction watcher's comparison.
#include <gtest/gtest.h>

#include "app/dictation/desktop/CorrectionWatcher.hpp"
#include "app/dictation/stores/Suggestions.hpp"
#include "platform/spell/SpellChecker.hpp"

namespace vd::app {
namespace {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// Which words count as unknown depends on the installed dictionary, so the skip in SetUp keeps
// these test bodies from running without it. The ledger tests further down hand in their words
// directly and need no fixture.
class SuggestionScan : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vd::spell::SpellChecker::shared().hasDictionary("en_US")) GTEST_SKIP() << "no en_US dictionary";
    }
};

TEST_F(SuggestionScan, FindsCapitalisedUnknownWordsInMidSentence) {
    // The first Zorblat opens a sentence; the second, after "met", is the one in mid-sentence.
    // Krennit follows a line feed, which starts a sentence too, so it is absent. Candidates come
    // in text order, once each and without their punctuation: "(Vantrix)" gives Vantrix.
    const auto scan =
        Suggestions::scan("Zorblat is here. We met Zorblat and Quixley, (Vantrix) today.\nKrennit ok", {});
    EXPECT_EQ(scan.candidates, (std::vector<std::string>{"Zorblat", "Quixley", "Vantrix"}));
    EXPECT_TRUE(scan.lowercaseWords.count("here"));
    EXPECT_TRUE(scan.lowercaseWords.count("today"));
    EXPECT_FALSE(scan.lowercaseWords.count("is")) << "two-letter words never count";
}

TEST_F(SuggestionScan, SkipsKnownOrdinaryAndOddlyShapedWords) {
    // Zorblat stands in mid-sentence here as well, but the second argument names it in lower case,
    // so that list is matched without regard to case.
    const auto scan = Suggestions::scan("we met Paris, Monday, K8s, Jean-Luc, O'Neil, Ab and Zorblat", {"zorblat"});
    EXPECT_TRUE(scan.candidates.empty());
    // A capital alone is not enough: both words are also ordinary ones when written small.
    EXPECT_FALSE(Suggestions::isWorthy("March"));
    EXPECT_FALSE(Suggestions::isWorthy("Window"));
    EXPECT_TRUE(Suggestions::isWorthy("Zorblat"));
}

TEST(SuggestionLedger, FiresAtTheSecondFreshSighting) {
    SuggestionLedger ledger;
    // Times are handed in, so hours pass here without waiting.
    const auto nine = Clock::time_point{} + 9h;
    EXPECT_TRUE(ledger.observe({"Zorblat"}, {}, nine).empty());
    EXPECT_EQ(ledger.records.at(0).hits, 1);
    // The match ignores case, and the word comes back as it was first spelled. This sighting is
    // one minute inside the six hours.
    EXPECT_EQ(ledger.observe({"zorblat"}, {}, nine + 5h + 59min), std::vector<std::string>{"Zorblat"});
    EXPECT_TRUE(ledger.observe({"Zorblat"}, {}, nine + 6h).empty()) << "a third sighting fires nothing";
    EXPECT_EQ(ledger.records.at(0).hits, 3);
    EXPECT_EQ(ledger.pending(nine + 6h), std::vector<std::string>{"Zorblat"});
    // This is six hours and one second after the last sighting, so the word is no longer offered
    // although its record has three hits.
    EXPECT_TRUE(ledger.pending(nine + 12h + 1s).empty());

    SuggestionLedger stale;
    stale.observe({"Quix"}, {}, nine);
    // A gap of 6 h 1 min is too long: the sighting counts as a first one, leaving one hit instead
    // of two.
    EXPECT_TRUE(stale.observe({"Quix"}, {}, nine + 6h + 1min).empty());
    EXPECT_EQ(stale.records.at(0).hits, 1) << "the stale record started over";

    SuggestionLedger contradicted;
    contradicted.observe({"Quix"}, {}, nine);
    // The second list holds words seen in lower case. Finding "quix" there drops the record, even
    // though this sighting would have been the second.
    EXPECT_TRUE(contradicted.observe({"Quix"}, {"quix"}, nine).empty());
    EXPECT_TRUE(contradicted.records.empty());
}

TEST(SuggestionLedger, TrimsRanksAndRemembersDismissals) {
    SuggestionLedger ledger;
    const auto t0 = Clock::time_point{} + 100h;
    // W0 to W59 have two hits and W60 has one. Observing nothing still trims 61 records to 60: W60
    // goes, and W0, made a second older than its equals, ranks last.
    for (int i = 0; i < 61; ++i) ledger.records.push_back({"W" + std::to_string(i), i < 60 ? 2 : 1, t0});
    ledger.records[0].lastSeen = t0 - 1s;
    ledger.observe({}, {}, t0);
    ASSERT_EQ(ledger.records.size(), 60u);
    EXPECT_EQ(ledger.records.back().word, "W0") << "fewest hits go first, then the oldest";

    SuggestionLedger seven;
    // Odd numbers get three hits and even ones two, each a second newer than the one before. More
    // hits rank first, then the newer: P5, P3, P1, P6, P4. The list stops at five, so P2 and P0
    // are left out.
    for (int i = 0; i < 7; ++i)
        seven.records.push_back({"P" + std::to_string(i), 2 + (i % 2), t0 + std::chrono::seconds(i)});
    EXPECT_EQ(seven.pending(t0 + 10s), (std::vector<std::string>{"P5", "P3", "P1", "P6", "P4"}));

    // Dismissing removes the record P6 despite the other case, and the repeat adds no second
    // entry.
    seven.dismiss("p6");
    seven.dismiss("P6");
    EXPECT_EQ(seven.dismissed, std::vector<std::string>{"p6"});
    EXPECT_EQ(seven.records.size(), 6u);
    // With p6 already there, 200 more make 201. The oldest dismissal, p6, falls out and D0 becomes
    // the first.
    for (int i = 0; i < 200; ++i) seven.dismiss("D" + std::to_string(i));
    EXPECT_EQ(seven.dismissed.size(), 200u);
    EXPECT_EQ(seven.dismissed.front(), "D0");
    seven.accept("P5");
    EXPECT_EQ(seven.records.size(), 5u);
}

// An empty expectation means that the edit teaches nothing.
struct CorrectionCase {
    const char* inserted;
    const char* current;
    std::optional<CorrectionWatcher::Correction> expected;
};

class CorrectionCases : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(CorrectionCases, Compare) {
    EXPECT_EQ(CorrectionWatcher::correction(GetParam().inserted, GetParam().current), GetParam().expected);
}

// The second case shows that the inserted text may sit inside a longer field. Among the rest are a
// change of case alone, words added around an untouched insertion, and a rewrite of four words out
// of eight; none of these yields a correction.
INSTANTIATE_TEST_SUITE_P(
    Fields, CorrectionCases,
    ::testing::Values(CorrectionCase{"deploy it with cube control tonight", "deploy it with kubectl tonight",
                                     CorrectionWatcher::Correction{"cube control", "kubectl"}},
                      CorrectionCase{"Notes: deploy it with cube control tonight.",
                                     "Draft\nNotes: deploy it with kubectl tonight. Bye",
                                     CorrectionWatcher::Correction{"cube control", "kubectl"}},
                      CorrectionCase{"meet at the cafe tomorrow", "meet at the Cafe tomorrow", std::nullopt},
                      CorrectionCase{"call me later", "please call me later today", std::nullopt},
                      CorrectionCase{"call me", "ring me", std::nullopt},
                      CorrectionCase{"say ok to them", "say OK to them", std::nullopt},
                      CorrectionCase{"we go there now please", "we go to now please", std::nullopt},
                      CorrectionCase{"one two three four five six seven eight",
                                     "one two alpha beta gamma delta seven eight", std::nullopt}));

TEST(CorrectionWatcher, Tokens) {
    EXPECT_EQ(CorrectionWatcher::tokens("Hello, world \u2014 ok?"), (std::vector<std::string>{"Hello", "world", "ok"}));
    // The empty list is a subsequence of every list.
    EXPECT_TRUE(CorrectionWatcher::isSubsequence({}, {"a"}));
    EXPECT_FALSE(CorrectionWatcher::isLearnable("ok", "OK"));
    EXPECT_FALSE(CorrectionWatcher::isLearnable("word", "as"));
    EXPECT_FALSE(CorrectionWatcher::isLearnable("five", "555"));
    EXPECT_TRUE(CorrectionWatcher::isLearnable("cube control", "kubectl"));
}

}  // namespace
}  // namespace vd::app
