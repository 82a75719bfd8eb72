/*
 * Tests the rescorer's rules that need no audio or model: weights, record conversion, joining
 * tokens into words, normalised term forms, candidate search and word spans. Most are static calls
 * on small hand-made inputs; the rest go through rescorerOf, whose rescorer has empty models and a
 * null tokenizer, so tests here must stay with methods that use neither. Token ranges throughout
 * are half-open indices into the token list that was passed in.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

namespace vd::speech {
namespace {

using R = VocabularyRescorer;
using Range = R::Range;
using Strings = std::vector<std::string>;

// A rescorer for the text-only rules: no models, no tokenizer.
R rescorerOf(std::vector<CustomVocabularyTerm> terms, R::Config config = R::Config::defaults()) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    return R(CtcKeywordSpotter(CtcModels{}, 1024), vocabulary, config, nullptr);
}

TEST(RescorerConfig, AdaptiveWeight) {
    R::Config config;
    const float base = 2.0f;
    // From 3 tokens up the factor follows 1 + 0.3 * log2(n / 3): 6 tokens give 1.3, 12 give 1.6
    // and 24 give 1.9. Below 3 it stays at 1.
    const std::vector<std::pair<int, float>> growth = {{0, 1.0f}, {3, 1.0f},  {4, 1.1245112f},
                                                       {6, 1.3f}, {12, 1.6f}, {24, 1.9f}};
    for (const auto& [n, factor] : growth) EXPECT_NEAR(config.adaptiveCbw(base, n), base * factor, 1e-5f) << n;
    config.shortTermCbwTaperPivot = 4;
    // Below the pivot the factor is (n / 4) squared, so 3 tokens give 0.5625, and 0 counts as 1.
    // At the pivot itself the growth curve takes over again, hence the jump to 1.1245.
    const std::vector<std::pair<int, float>> taper = {
        {0, 0.0625f}, {1, 0.0625f}, {2, 0.25f}, {3, 0.5625f}, {4, 1.1245112f}};
    for (const auto& [n, factor] : taper) EXPECT_NEAR(config.adaptiveCbw(base, n), base * factor, 1e-5f) << n;
    // With the switch off neither curve applies, and 24 tokens keep the plain base weight.
    config.useAdaptiveThresholds = false;
    EXPECT_EQ(config.adaptiveCbw(base, 24), base);
}

TEST(RescorerRecords, RawValuesAndResultJson) {
    EXPECT_EQ(R::rawValue(R::CandidateOrigin::spotterRescue), "spotterRescue");
    EXPECT_EQ(R::candidateOrigin("termCentricMultiWord"), R::CandidateOrigin::termCentricMultiWord);
    // An unknown name gives an empty optional instead of an error.
    EXPECT_EQ(R::candidateOrigin("other"), std::nullopt);
    EXPECT_EQ(R::legacyApplicationOutcome("supersededByOverlap"), R::LegacyApplicationOutcome::supersededByOverlap);
    // The two empty optionals must leave their keys out of the JSON altogether; a null value would
    // fail this comparison.
    const nlohmann::json written = R::RescoringResult{"a", 1.5f, std::nullopt, std::nullopt, false, "why"};
    EXPECT_EQ(written, nlohmann::json::parse(R"({"originalWord": "a", "originalScore": 1.5, "shouldReplace": false,
                                                 "reason": "why"})"));
}

TEST(RescorerWordTimings, TokensIntoWords) {
    // Each token lasts 0.08 s from its start, which the end times below build on.
    const auto at = [](const char* token, double start, float confidence = 0.9f) {
        return TokenTiming{token, 0, start, start + 0.08, confidence};
    };
    auto words = R::buildWordTimings({at("▁New", 0), at("<blank>", 0.1), at("▁York", 0.2)});
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[1].word, "York");
    // The blank adds nothing to a word but still takes up index 1, so "York" is token 2.
    EXPECT_EQ(words[1].tokenRange, (Range{2, 3}));

    // "er" has no word marker and joins "New" across the blank. The word's tokens are then 0 and
    // 2, which no single range can describe, so the range is empty. The confidence is the lowest
    // of the parts, and the end is 0.2 + 0.08.
    words = R::buildWordTimings({at("▁New", 0, 0.9f), at("<blank>", 0.1), at("er", 0.2, 0.5f)});
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word, "Newer");
    EXPECT_EQ(words[0].tokenRange, std::nullopt);
    EXPECT_EQ(words[0].minConfidence, 0.5f);
    EXPECT_DOUBLE_EQ(words[0].endTime, 0.28);

    // Covers the odd tokens in one list: a first token without a marker still opens a word, a
    // plain leading space marks a word as "▁" does, and empty or padding tokens add nothing.
    words =
        R::buildWordTimings({at("er", 0), at("▁", 0.1), at("x", 0.2), at("", 0.3), at(" y", 0.4), at("<pad>", 0.5)});
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, "er");
    // A lone marker ends the word before it and makes none of its own.
    EXPECT_EQ(words[1].word, "x");
    // The lone marker at index 1 is not counted into the range of "x".
    EXPECT_EQ(words[1].tokenRange, (Range{2, 3}));
    EXPECT_EQ(words[2].word, "y");
    EXPECT_TRUE(R::buildWordTimings({}).empty());
}

TEST(RescorerTermForms, AliasesAndSharedLowerCasedTexts) {
    // The alias "acme" equals the term's own form once lower-cased and is dropped. "ACME Corp."
    // loses its full stop, counts as 2 words and keeps its original spelling beside the normalised
    // one.
    auto forms = R::normalizedForms("Acme", {"acme", "ACME Corp."});
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0], (R::NormalizedForm{"acme", 1, std::nullopt}));
    EXPECT_EQ(forms[1], (R::NormalizedForm{"acme corp", 2, std::string("ACME Corp.")}));

    CustomVocabularyContext vocabulary;
    // The first two terms differ only in case, and the alias "F.O.O." also normalises to "foo".
    // The prepared forms are looked up by text and aliases together, so both terms keep an entry,
    // while the normalised set holds "foo" once.
    vocabulary.terms = {CustomVocabularyTerm("Foo", std::nullopt, Strings{"F.O.O."}), CustomVocabularyTerm("foo"),
                        CustomVocabularyTerm("Bar", std::nullopt, Strings{"Baz"})};
    const auto prepared = R::prepareNormalizedForms(vocabulary);
    EXPECT_EQ(prepared.at({"Foo", {"F.O.O."}}), (std::vector<R::NormalizedForm>{{"foo", 1, std::nullopt}}));
    EXPECT_EQ(prepared.at({"foo", {}}), (std::vector<R::NormalizedForm>{{"foo", 1, std::nullopt}}));
    const auto rescorer = rescorerOf(vocabulary.terms);
    EXPECT_EQ(rescorer.vocabularyNormalizedSet(), (std::set<std::string>{"foo", "bar", "baz"}));
    // A term outside the vocabulary gathers the aliases of its namesakes.
    EXPECT_EQ(rescorer.buildNormalizedForms(CustomVocabularyTerm("BAR")).size(), 2u);
}

TEST(RescorerCandidateMatching, ScanExamples) {
    struct Case {
        const char* name;
        std::vector<CustomVocabularyTerm> terms;
        std::string word;
        Strings following;
        float threshold;
        std::vector<std::pair<std::string, int>> expected;  // term, span length
    };
    // The expected lists are in the order the search returns. In the first case "kuber" alone
    // covers half of the ten letters and misses 0.6, so only the glued pair matches. In the "own
    // threshold" case one letter of six differs, about 0.83, which passes the call's 0.5 but not
    // the term's own 0.9.
    const std::vector<Case> cases = {
        {"glued pair", {CustomVocabularyTerm("Kubernetes")}, "kuber", {"netes"}, 0.6f, {{"Kubernetes", 2}}},
        {"glued three first",
         {CustomVocabularyTerm("PostgreSQL")},
         "post",
         {"gres", "sql"},
         0.7f,
         {{"PostgreSQL", 3}, {"PostgreSQL", 2}}},
        {"phrases", {CustomVocabularyTerm("Red Hill Road")}, "red", {"hills", "road"}, 0.8f, {{"Red Hill Road", 3}}},
        {"longer span first",
         {CustomVocabularyTerm("Zen"), CustomVocabularyTerm("Zenpad")},
         "zen",
         {"pad"},
         0.7f,
         {{"Zenpad", 2}, {"Zen", 1}}},
        // "abcde" glued from three words has 5 characters: not tried.
        {"short glue", {CustomVocabularyTerm("abcde")}, "a", {"b", "cde"}, 0.1f, {{"abcde", 2}, {"abcde", 1}}},
        {"own threshold",
         {CustomVocabularyTerm("kitten", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.9f)},
         "sitten",
         {},
         0.5f,
         {}},
        {"empty word", {CustomVocabularyTerm("Zen")}, "", {}, 0.1f, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto matches =
            rescorerOf(c.terms).findCandidateTermsForWord(c.word, c.following, c.threshold, std::nullopt);
        // Comparing the vectors unsorted also checks the ranking, such as the longer span coming
        // first.
        std::vector<std::pair<std::string, int>> found;
        for (const auto& m : matches) found.emplace_back(m.term.text(), m.spanLength);
        EXPECT_EQ(found, c.expected);
    }
    const auto postgres =
        rescorerOf({CustomVocabularyTerm("PostgreSQL")}).findCandidateTermsForWord("post", {"gres", "sql"}, 0.7f, {});
    ASSERT_EQ(postgres.size(), 2u);
    // The value equals (1 - distance / longer) * sqrt(shorter / longer). "postgressql" has 11
    // letters, one too many for the 10 of the term: 10/11 * sqrt(10/11) = 0.8668.
    EXPECT_NEAR(postgres[0].similarity, 0.8668f, 1e-4f);
    // "postgres" lacks 2 of 10 letters: 0.8 * sqrt(0.8) = 0.7155, just above the threshold of 0.7.
    EXPECT_NEAR(postgres[1].similarity, 0.7155f, 1e-4f);
    // The tree finds them too (and scores every query it answers, the
    // phrase "post gres sql" among them).
    const auto tree = rescorerOf({CustomVocabularyTerm("PostgreSQL")}).usingBKTree();
    const auto indexed = tree.findCandidateTermsForWord("post", {"gres", "sql"}, 0.7f, {});
    ASSERT_FALSE(indexed.empty());
    EXPECT_NEAR(indexed.front().similarity, 0.8668f, 1e-4f);
    EXPECT_EQ(indexed.back().spanLength, 2);
}

TEST(RescorerRules, LengthRatioAndReasons) {
    const auto rescorer = rescorerOf({});
    // Three letters against eight raise the threshold to 0.8, but never lower a stricter one, as
    // the 0.85 shows. Five against twelve, or three against four, leave it alone, and an empty
    // text does so as well.
    EXPECT_EQ(rescorer.checkLengthRatioRules("abc", "abcdefgh", 0, 0.6f), 0.8f);
    EXPECT_EQ(rescorer.checkLengthRatioRules("abc", "abcdefgh", 0, 0.85f), 0.85f);
    EXPECT_EQ(rescorer.checkLengthRatioRules("abcde", "abcdefghijkl", 0, 0.6f), 0.6f);
    EXPECT_EQ(rescorer.checkLengthRatioRules("abc", "abcd", 0, 0.6f), 0.6f);
    EXPECT_EQ(rescorer.checkLengthRatioRules("abc", "", 0, 0.6f), 0.6f);

    EXPECT_EQ(R::nonNumericComparisonReason("No tokenizer available", false, false), "No tokenizer available");
    // A reason that quotes scores is swapped for a fixed sentence without numbers, and the flags
    // decide whether it says passed or unavailable. A reason without scores comes back unchanged.
    EXPECT_EQ(R::nonNumericComparisonReason("CTC-vs-CTC: 'a'=1.00 > 'b'=-inf", true, true),
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(R::nonNumericComparisonReason("CTC-vs-CTC: 'a'=1.00 <= 'b'=2.00", false, false),
              "CTC comparison unavailable: required finite score evidence was missing");
    // These totals pin the word lists, so adding or removing a stopword means changing the count
    // here.
    EXPECT_EQ(R::stopwords().size(), 122u);
    EXPECT_EQ(R::multiWordStopwords().size(), 83u);
}

TEST(RescorerRules, WordSpansOfDetections) {
    const auto word = [](double start, double end, std::optional<Range> tokens = std::nullopt) {
        return R::WordTiming{"w", start, end, tokens, std::nullopt};
    };
    // The last word has no token range, and token 3 belongs to no word; the range checks below
    // depend on both gaps.
    const std::vector<R::WordTiming> words = {word(0.0, 0.2, Range{0, 2}), word(0.3, 0.5, Range{2, 3}),
                                              word(0.6, 0.8, Range{4, 5}), word(2.0, 2.2)};
    EXPECT_EQ(R::wordIndices(words, 0.1, 0.65, 0.5), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(R::wordIndices(words, 1.0, 1.1, 0.5), (std::vector<int>{2}));  // nearest midpoint 0.7, 0.35 away
    // The middle, 1.35, lies 0.65 from the midpoint of word 2 and 0.75 from that of word 3, both
    // beyond the limit of 0.5.
    EXPECT_TRUE(R::wordIndices(words, 1.3, 1.4, 0.5).empty());
    // An interval of no length matches nothing, even with a word's midpoint only 0.1 away.
    EXPECT_TRUE(R::wordIndices(words, 0.5, 0.5, 0.5).empty());
    EXPECT_EQ(R::nearestWord(words, 0.4)->index, 1);
    // The ranges {0, 2} and {2, 3} touch, so they merge into one.
    EXPECT_EQ(R::tokenRange({0, 1}, words), (Range{0, 3}));
    EXPECT_EQ(R::tokenRange({1, 2}, words), std::nullopt);  // tokens 3 missing between them
    EXPECT_EQ(R::tokenRange({0, 2}, words), std::nullopt);
    EXPECT_EQ(R::tokenRange({3}, words), std::nullopt);
    // An index past the four words gives an empty result instead of reading out of bounds.
    EXPECT_EQ(R::tokenRange({9}, words), std::nullopt);
}

}  // namespace
}  // namespace vd::speech
