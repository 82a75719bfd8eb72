// Clean-up engines, the style profile that guides the language model, and
// the transcript polish.
#include <gtest/gtest.h>

#include <mutex>

#include "app/dictation/text/CleanupEngine.hpp"
#include "app/dictation/stores/HistoryStore.hpp"
#include "app/dictation/text/StyleProfile.hpp"
#include "app/dictation/text/TranscriptPolish.hpp"
#include "app/core/Settings.hpp"
#include "platform/llm/LanguageModel.hpp"
#include "tests/app/dictation/Support.hpp"

namespace vd::app {
namespace {

// The unnamed namespace keeps this type local to this file, so another test source can define its
// own Case without a clash.
struct Case {
    const char* input;
    const char* expected;
};

class RuleCleanerCases : public ::testing::TestWithParam<Case> {};

// A fresh cleaner is built for each pair, so no state carries over from one case to the next.
TEST_P(RuleCleanerCases, Clean) { EXPECT_EQ(RuleBasedCleaner().clean(GetParam().input), GetParam().expected); }

// Fillers go only as whole words: "um" and "uh" vanish, while "umbrella", "hmmm" and "uh-huh"
// stay. Punctuation left behind by a dropped filler goes with it, so "Umm." becomes empty. A full
// stop directly before a letter gains a space and a capital, as in "ready.ok" and even "e.g.", but
// one between digits, as in 3.5, is left alone.
INSTANTIATE_TEST_SUITE_P(Texts, RuleCleanerCases,
                         ::testing::Values(Case{"   \n ", ""},
                                           Case{"um so uh we should, like, go", "So we should, like, go"},
                                           Case{"hello , world !", "Hello, world!"},
                                           Case{"i think i'm ready.ok", "I think I'm ready. Ok"},
                                           Case{"version 3.5 is out", "Version 3.5 is out"}, Case{"Umm.", ""},
                                           Case{"first line\nsecond line", "First line second line"},
                                           Case{"an umbrella, hmmm, uh-huh. Uh... 'quoted' start",
                                                "An umbrella, hmmm, uh-huh. 'quoted' start"},
                                           Case{"e.g. this?!  \"yes\"", "E. G. This?! \"yes\""}));

// A language model that answers from a script and records what it was asked.
class ScriptedModel : public vd::llm::LanguageModel {
public:
    bool available = true;
    std::string answer;
    bool fail = false;
    // The recording fields are mutable because respond() is const in the interface, yet the tests
    // must read back what it was given.
    mutable std::string instructions;
    mutable int maxTokens = 0;
    mutable int calls = 0;

    vd::llm::Availability availability() const override { return {available, available ? "" : "off"}; }
    std::string respond(const std::string& i, const std::string&, const vd::llm::GenerationOptions& o) const override {
        // Counting and recording come before the throw, so a request that fails still shows up as
        // a call.
        ++calls;
        instructions = i;
        maxTokens = o.maximumResponseTokens;
        if (fail) throw vd::llm::LanguageModelError(vd::llm::LanguageModelError::Code::generationFailed, "boom");
        return answer;
    }
};

TEST(LanguageModelCleaner, TakesAnEditAndRefusesAReply) {
    // Files left in the settings directory by an earlier run must not influence this one.
    std::filesystem::remove_all(Settings::directory());
    auto model = std::make_shared<ScriptedModel>();
    AppleIntelligenceCleaner cleaner(std::make_shared<RuleBasedCleaner>(), model);
    vd::test::LogCapture log;

    // The blanks around the answer must be trimmed, while its capitals and question mark are kept.
    model->answer = "  What time is it in Tokyo?\n";
    EXPECT_EQ(cleaner.clean("what time is it in tokyo"), "What time is it in Tokyo?");
    // The token limit grows with the input: 24 characters give 24 / 2 + 80 = 92.
    EXPECT_EQ(model->maxTokens, 24 / 2 + 80);
    EXPECT_EQ(model->instructions, AppleIntelligenceCleaner::instructions()) << "no history, no guidance";
    // The check above compares the instructions with their own source, so it cannot notice an edit
    // to the wording. Pinning the length does: a change in size fails here until the number is
    // updated too.
    EXPECT_EQ(AppleIntelligenceCleaner::instructions().size(), 603u);

    // This reply shares only "time" with the input, so it is dropped and the rules clean the
    // original text. They add the capital but no question mark, and "tokyo" keeps its small
    // letter, which shows whose result came back.
    model->answer = "Sorry, I can't check the time.";
    EXPECT_EQ(cleaner.clean("what time is it in tokyo"), "What time is it in tokyo");
    EXPECT_TRUE(log.contains("cleanup rejected \u2014 model answered instead of cleaning; using rules."));

    // An exception from the model must not reach the caller; its message goes to the log and the
    // rules supply the text.
    model->fail = true;
    EXPECT_EQ(cleaner.clean("uh hi there"), "Hi there");
    EXPECT_TRUE(log.contains("on-device cleanup failed (boom); using rules."));

    model->fail = false;
    model->available = false;
    // The counter already holds the earlier requests, so the check is that it does not move, not
    // that it is zero.
    const int before = model->calls;
    EXPECT_EQ(cleaner.clean("um ok"), "Ok");
    EXPECT_EQ(cleaner.clean(" \n"), "");
    EXPECT_EQ(model->calls, before) << "an unavailable model was asked";
}

TEST(LanguageModelCleaner, TheWritersStyleGuidesTheModel) {
    // Five entries are enough for guidance, whereas four give none (see RoundsCountsAndFlags).
    // Each has seven words, casual wording and a closing full stop, which yields the phrases
    // expected below.
    std::vector<DictationEntry> history;
    for (int i = 0; i < 5; ++i) {
        history.push_back({std::to_string(i), "yeah we're gonna ship it today ok.", std::chrono::system_clock::now(),
                           std::nullopt, DictationMode::dictate});
    }
    auto style = std::make_shared<StyleGuidance>();
    style->set(StyleProfile::from(history).promptGuidance());
    auto model = std::make_shared<ScriptedModel>();
    model->answer = "Ship it.";
    // The returned text is ignored; what matters is the instructions the model recorded during the
    // call.
    AppleIntelligenceCleaner(std::make_shared<RuleBasedCleaner>(), model, style).clean("ship it");
    EXPECT_EQ(model->instructions, AppleIntelligenceCleaner::instructions() +
                                       "\n\nMatch the writer's usual style: casual, conversational tone; roughly "
                                       "7-word sentences; end sentences with punctuation; no emoji.");
}

TEST(LanguageModelCleaner, LooksLikeCleanup) {
    // The input's own word repeated, padded to LENGTH characters: only the
    // length can make it fail.
    auto repeated = [](std::size_t length) {
        // Whole 11-character chunks are added while they fit, then spaces fill the rest: for 70,
        // six chunks make 66 and four spaces follow.
        std::string out;
        while (out.size() + 11 <= length) out += "aaaaaaaaaa ";
        return out + std::string(length - out.size(), ' ');
    };
    const std::string ten(10, 'a');
    // The allowed growth depends on the input's length: 10 characters may become 70 but not 71,
    // and 200 may become 300 but not 301.
    EXPECT_TRUE(AppleIntelligenceCleaner::looksLikeCleanup(ten, repeated(70)));
    EXPECT_FALSE(AppleIntelligenceCleaner::looksLikeCleanup(ten, repeated(71)));
    const std::string twoHundred = repeated(200);
    EXPECT_TRUE(AppleIntelligenceCleaner::looksLikeCleanup(twoHundred, repeated(300)));
    EXPECT_FALSE(AppleIntelligenceCleaner::looksLikeCleanup(twoHundred, repeated(301)));
    // Four of the six words here also occur in the input, case aside, and the answer passes.
    EXPECT_TRUE(AppleIntelligenceCleaner::looksLikeCleanup("what time is it in tokyo", "It is 3 PM in Tokyo."));
    // An answer without a single word leaves nothing to compare with the input and is accepted.
    EXPECT_TRUE(AppleIntelligenceCleaner::looksLikeCleanup("anything", "\u2026"));
    // Without a language model on this system the settings always pick the rules.
    EXPECT_NE(dynamic_cast<const RuleBasedCleaner*>(makeCleanupEngine(true).get()), nullptr);
}

// The id is the same for every entry, so tests using this helper vary only the text and the mode.
DictationEntry dictation(const std::string& text, DictationMode mode = DictationMode::dictate) {
    return {"id", text, std::chrono::system_clock::now(), std::nullopt, mode};
}

TEST(StyleProfile, MeasuresOnlyDictations) {
    EXPECT_EQ(StyleProfile::from({dictation("a b c.", DictationMode::todo)}).promptGuidance(), "");
    EXPECT_EQ(StyleProfile::from({}).summary(),
              "Still learning \u2014 dictate a few more times and your style shows up here.");

    // Five dictations would be enough for a profile, so the zero count comes from the mode alone.
    std::vector<DictationEntry> commands(5, dictation("yeah.", DictationMode::command));
    EXPECT_EQ(StyleProfile::from(commands).dictationCount, 0);
}

TEST(StyleProfile, RoundsCountsAndFlags) {
    auto make = [](std::vector<std::string> texts) {
        std::vector<DictationEntry> out;
        for (auto& t : texts) out.push_back(dictation(t));
        return StyleProfile::from(out);
    };
    // Builds n one-letter words with the ending attached to the last: words(3, ".") gives "w w
    // w.".
    auto words = [](int n, const std::string& end = "") {
        std::string t;
        for (int i = 0; i < n; ++i) t += (i ? " w" : "w");
        return t + end;
    };
    // 11.4 rounds down, 11.5 rounds up.
    EXPECT_EQ(make({words(10), words(11), words(12), words(12), words(12)}).averageWords, 11);
    EXPECT_EQ(make({words(11), words(12)}).averageWords, 12);
    // More than half punctuated; exactly half is not.
    EXPECT_TRUE(make({words(2, "."), words(2, "!"), words(2, "?"), words(2), words(2)}).punctuated);
    EXPECT_FALSE(make({words(2, "."), words(2, "."), words(2), words(2)}).punctuated);
    // More than a quarter casual; "I'M" counts, the typographic apostrophe does not.
    EXPECT_TRUE(make({"I'M DONE", "yeah", "a", "b", "c"}).casual);
    EXPECT_FALSE(make({"I\u2019m done", "a", "b", "c"}).casual);
    // One casual text in four is exactly a quarter, which is not enough; two in five above is 40%.
    EXPECT_FALSE(make({"yeah", "a", "b", "c"}).casual);
    EXPECT_TRUE(make({"nice \xF0\x9F\x98\x80"}).usesEmoji);
    // Digits carry Unicode's Emoji property, so testing for that property alone would wrongly flag
    // this text.
    EXPECT_FALSE(make({"\xC2\xA9 2024"}).usesEmoji);

    const auto p = make({words(9), words(9), words(9), words(9), words(9)});
    EXPECT_EQ(p.summary(), "Based on 5 dictations: measured tone \u00B7 ~9-word sentences \u00B7 light punctuation");
    EXPECT_EQ(p.promptGuidance(),
              "Match the writer's usual style: measured, professional tone; roughly 9-word "
              "sentences; keep punctuation light; no emoji.");
    // Four dictations are one too few, so the guidance stays empty however uniform they are.
    EXPECT_EQ(make({words(3), words(3), words(3), words(3)}).promptGuidance(), "");
}

// The polish's known-word test: ordinary English, not the terms' misspellings.
bool known(const std::string& w) {
    // The lookup is case-sensitive, hence both spellings of "kubernets". A word missing from this
    // set counts as known.
    static const std::set<std::string> unknown{"kubernets", "figmaa", "zorvan", "gubernetes", "Kubernets"};
    return !unknown.count(w);
}

struct PolishCase {
    const char* input;
    std::vector<std::string> terms;
    const char* expected;
};

class PolishCases : public ::testing::TestWithParam<PolishCase> {};

TEST_P(PolishCases, Snap) {
    EXPECT_EQ(TranscriptPolish::snappingToVocabulary(GetParam().input, GetParam().terms, known), GetParam().expected);
}

const std::vector<std::string> kTerms{"Kubernetes", "Figma", "OKR", "Machine Learning Ops"};

// "zorvan" is one letter from both "Zorvat" and "Zorvak", and such a tie leaves it alone; terms
// differing only in case are no tie, and the first spelling wins. "gubernetes" is also one letter
// from a term, but the differing letter is the first, and it stays. Blank terms are ignored, and
// spacing and surrounding punctuation survive.
INSTANTIATE_TEST_SUITE_P(
    Texts, PolishCases,
    ::testing::Values(PolishCase{"deploy to kubernets today", kTerms, "deploy to Kubernetes today"},
                      PolishCase{"the figmaa file", kTerms, "the Figma file"}, PolishCase{"figma.", kTerms, "Figma."},
                      PolishCase{"okr review", kTerms, "okr review"},
                      PolishCase{"machine learning ops rocks", kTerms, "Machine Learning Ops rocks"},
                      PolishCase{"(kubernets)", kTerms, "(Kubernetes)"},
                      PolishCase{"kubernets's", kTerms, "kubernets's"},
                      PolishCase{"figure it out", kTerms, "figure it out"},  // known words never snap
                      PolishCase{"zorvan", {"Zorvat", "Zorvak"}, "zorvan"},
                      PolishCase{"zorvan", {"Zorvat", "zorvat"}, "Zorvat"},
                      PolishCase{"gubernetes", kTerms, "gubernetes"},
                      PolishCase{"two  spaces  kubernets", kTerms, "two  spaces  Kubernetes"},
                      PolishCase{"no terms", {" ", "\t"}, "no terms"}));

TEST(TranscriptPolish, FinishesLongEnoughSentences) {
    // The second argument is the least number of words that earns a full stop: three words get
    // one, two do not, and an existing question mark is kept.
    EXPECT_EQ(TranscriptPolish::finishingSentence("send the report", 3), "send the report.");
    EXPECT_EQ(TranscriptPolish::finishingSentence("send it", 3), "send it");
    EXPECT_EQ(TranscriptPolish::finishingSentence("send the report?", 3), "send the report?");
    EXPECT_EQ(TranscriptPolish::finishingSentence("we need 3", 3), "we need 3.");
    EXPECT_EQ(TranscriptPolish::finishingSentence("", 3), "");
    EXPECT_EQ(TranscriptPolish::distance("kubernets", "kubernetes", 3), 1);
    // The true distance is 5. Only a result above the limit of 2 is required, so the exact value
    // past the limit is not part of the contract.
    EXPECT_GT(TranscriptPolish::distance("abc", "abcdefgh", 2), 2);
}

}  // namespace
}  // namespace vd::app
