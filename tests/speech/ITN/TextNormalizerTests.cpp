// The speech package's text normalizer: masking of the ambiguous
// punctuation names, answers released and restored, result rebuilding,
// and the front the application uses.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/nl/WordTagger.hpp"
#include "speech/ITN/TextNormalizer.hpp"
#include "speech/TextNormalization.hpp"
#include "textnorm/textnorm.h"

namespace {

using vd::nl::WordClass;
using vd::speech::ASRResult;
using vd::speech::TextNormalizer;

// Tags every space-separated word with the class its lower-case form has
// in CLASSES (none otherwise), and counts its calls.
class FixedTagger : public vd::nl::WordTagger {
public:
    explicit FixedTagger(std::map<std::string, WordClass> classes) : classes_(std::move(classes)) {}

    // Splits at spaces and reports each word by its byte range in the text, end excluded. "the
    // period" gives 0 to 3 and 4 to 10. Runs of spaces give no empty words, and punctuation stays
    // attached to its word.
    std::vector<vd::nl::TaggedWord> tag(std::string_view text) const override {
        ++calls;
        std::vector<vd::nl::TaggedWord> out;
        for (std::size_t at = 0; at < text.size();) {
            // For the last word find() returns npos, which min() turns into the end of the text;
            // stepping to end + 1 then finishes the loop.
            const auto end = std::min(text.find(' ', at), text.size());
            if (end > at) {
                std::string word(text.substr(at, end - at));
                // The cast to unsigned char is needed because std::tolower is undefined for
                // negative values, which the bytes of UTF-8 text can be where char is signed.
                for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                const auto found = classes_.find(word);
                out.push_back(
                    {at, end, vd::nl::NameType::none, found == classes_.end() ? WordClass::none : found->second});
            }
            at = end + 1;
        }
        return out;
    }
    // Mutable because tag() is const and still has to count.
    mutable int calls = 0;

private:
    std::map<std::string, WordClass> classes_;
};

// Clears the rules on both sides of each test: they live in the library and not in the normalizer
// object, so a rule left behind would change the next test's results.
class Normalizer : public ::testing::Test {
protected:
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }
    // Has to be declared before the normalizer, which is built from it; members are initialised in
    // the order of declaration.
    std::shared_ptr<FixedTagger> tagger = std::make_shared<FixedTagger>(std::map<std::string, WordClass>{
        {"period", WordClass::noun}, {"dot", WordClass::noun}, {"dash", WordClass::verb}, {"plus", WordClass::none}});
    TextNormalizer normalizer{tagger};
};

TEST_F(Normalizer, AmbiguousNamesStayWordsWhereTheyAreWords) {
    EXPECT_EQ(normalizer.normalizeSentence("the period of time"), "the period of time");
    // The word comes back with its own capital, not in the lower-case form used to look up its
    // class.
    EXPECT_EQ(normalizer.normalizeSentence("the Period of time"), "the Period of time");
    EXPECT_EQ(normalizer.normalizeSentence("period after period"), "period after period");
    // Without masking the library writes the mark.
    char* raw = nemo_normalize_sentence("the period of time");
    EXPECT_STREQ(raw, "the . of time");
    // The library allocated the string, so it goes back through the library's own function.
    nemo_free_string(raw);
    // A word the tagger gives no open class is left to the library.
    EXPECT_EQ(normalizer.normalizeSentence("one plus two"), "1 + 2");
    // One word alone is never masked.
    EXPECT_EQ(normalizer.normalizeSentence("period"), ".");
    // Numbers around a masked word are still written.
    EXPECT_EQ(normalizer.normalizeSentence("a twenty dollar dash of salt"), "$20 dash of salt");
    // The tagger's classes hold "dot" but not "dots"; the plural stays a word all the same, and
    // the number before it is written.
    EXPECT_EQ(normalizer.normalizeSentence("twenty five dots"), "25 dots");
}

TEST_F(Normalizer, TextsWithoutAmbiguousWordsReachTheLibraryAsGiven) {
    const int before = tagger->calls;
    EXPECT_EQ(normalizer.normalizeSentence("twenty  five"), "25");
    EXPECT_EQ(tagger->calls, before);  // no tagging either
    // With 1 as the second argument the five words give five separate numbers.
    EXPECT_EQ(normalizer.normalizeSentence("one two three four five", 1), "1 2 3 4 5");
}

TEST_F(Normalizer, PlaceholdersNeverCollideWithTheTextsOwnCharacters) {
    // The text already holds U+E000 and U+E001: the placeholders skip them
    // and both come back as they were.
    EXPECT_EQ(normalizer.normalizeSentence("\uE000 the period \uE001 of time"), "\uE000 the period \uE001 of time");
    // Two words need placeholders here and the text holds U+E001 between them, so simply taking
    // two in a row from U+E000 would clash with it.
    EXPECT_EQ(normalizer.normalizeSentence("dot \uE001 dot"), "dot \uE001 dot");
}

TEST_F(Normalizer, TextsHoldingNulComeBackUnchanged) {
    // The length is given because the constructor would otherwise stop at the NUL: 11 characters
    // before it, the NUL itself and 8 after it make 20.
    const std::string withNul("twenty five\0 dollars", 20);
    EXPECT_EQ(normalizer.normalize(withNul), withNul);
    EXPECT_EQ(normalizer.normalizeSentence(withNul), withNul);
    EXPECT_EQ(normalizer.tnNormalize(withNul), withNul);
    EXPECT_EQ(normalizer.tnNormalizeSentence(withNul), withNul);
    // Such a rule is dropped without an error; the count that stays at 0 is the only sign.
    normalizer.addRule(withNul, "X");
    EXPECT_EQ(normalizer.ruleCount(), 0u);
    EXPECT_FALSE(normalizer.removeRule(withNul));
}

TEST_F(Normalizer, ResultsAreRebuiltOnlyWhenTheTextChanges) {
    ASRResult result;
    result.text = "it costs twenty five dollars";
    result.confidence = 0.75f;
    result.duration = 2.5;
    result.processingTime = 0.25;
    result.tokenTimings = std::vector<vd::speech::TokenTiming>(3);
    // Set so that its absence from the rebuilt result means something: a changed text drops the
    // metrics, while timings, confidence and detected terms carry over.
    result.performanceMetrics = vd::speech::ASRPerformanceMetrics{};
    result.ctcDetectedTerms = std::vector<std::string>{"dollars"};
    const ASRResult changed = normalizer.normalize(result);
    EXPECT_EQ(changed.text, "it costs $25");
    EXPECT_EQ(changed.confidence, 0.75f);
    EXPECT_EQ(changed.duration, 2.5);
    EXPECT_EQ(changed.processingTime, 0.25);
    ASSERT_TRUE(changed.tokenTimings);
    EXPECT_EQ(changed.tokenTimings->size(), 3u);
    EXPECT_FALSE(changed.performanceMetrics);
    EXPECT_EQ(changed.ctcDetectedTerms, result.ctcDetectedTerms);

    // Nothing in this text can be written differently, so the result keeps its metrics, which the
    // rebuilt one above lost.
    result.text = "nothing to write";
    const ASRResult same = normalizer.normalize(result);
    EXPECT_EQ(same.text, result.text);
    EXPECT_TRUE(same.performanceMetrics);
}

TEST_F(Normalizer, OtherMembers) {
    EXPECT_EQ(normalizer.normalize("five dollars and fifty cents"), "$5.50");
    EXPECT_EQ(normalizer.tnNormalize("$1.50"), "one dollar fifty cents");
    EXPECT_EQ(normalizer.tnNormalizeSentence("pay $5 now"), "pay five dollars now");
    EXPECT_EQ(normalizer.ruleCount(), 0u);
    normalizer.addRule("new york", "NYC");
    EXPECT_EQ(normalizer.ruleCount(), 1u);
    EXPECT_EQ(normalizer.normalizeSentence("flying to new york"), "flying to NYC");
    // Rules are matched without regard to case, so this removes "new york", and the second removal
    // finds nothing left.
    EXPECT_TRUE(normalizer.removeRule("NEW YORK"));
    EXPECT_FALSE(normalizer.removeRule("new york"));
    // Gives clearRules() something to clear; without it the count would be 0 already.
    normalizer.addRule("a", "b");
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0u);
    EXPECT_EQ(normalizer.version(), "0.3.0");
    EXPECT_TRUE(normalizer.isTnAvailable());
    EXPECT_TRUE(TextNormalizer::isNativeAvailable);
}

TEST(SharedNormalizer, WordNetKeepsPeriodAWord) {
    // The shared normalizer takes its word classes from the installed WordNet, so the test is
    // skipped where the noun index is missing.
    if (!std::filesystem::exists(vd::nl::kSystemWordNet / "index.noun"))
        GTEST_SKIP() << "wordnet-base is not installed";
    EXPECT_EQ(TextNormalizer::shared().normalizeSentence("the period of time"), "the period of time");
    EXPECT_EQ(TextNormalizer::shared().version(), "0.3.0");
    // WordNet sees no context: "dot" is a noun wherever it stands.
    EXPECT_EQ(TextNormalizer::shared().normalizeSentence("user dot name at example dot com"),
              "user dot name at example dot com");
    // The front the application includes.
    using vd::speech::TextNormalization;
    EXPECT_EQ(TextNormalization::normalizeSentence("the period of time"), "the period of time");
    EXPECT_EQ(TextNormalization::normalizeSentence("it costs twenty dollars"), "it costs $20");
    EXPECT_EQ(TextNormalization::normalize("twenty first"), "21st");
    EXPECT_EQ(TextNormalization::speak("$1.50"), "one dollar fifty cents");
    EXPECT_EQ(TextNormalization::speakSentence("at 3:05 pm"), "at three oh five PM");
    // This test has no fixture to clear the rules. The count of 1 relies on earlier tests having
    // left none, and the rule is removed again below so that it does not outlive the test.
    TextNormalization::addRule("big apple", "NYC");
    EXPECT_EQ(TextNormalization::ruleCount(), 1u);
    EXPECT_EQ(TextNormalization::normalize("Big Apple"), "NYC");
    EXPECT_TRUE(TextNormalization::removeRule("big apple"));
    EXPECT_EQ(TextNormalization::version(), "0.3.0");
}

}  // namespace
