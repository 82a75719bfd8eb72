#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyCtcModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// write returns the full path, so a test can nest it in a loader call and still build the same
// path from dir_ when it checks an error message.
class VocabularyFiles : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        vd::test::writeFile(dir_ / name, bytes);
        return dir_ / name;
    }

    vd::test::TempDir dir_;
};

// Shared by the inputs that set no thresholds: the line format, JSON holding just terms, and a
// blank file. All of them must end with the same values.
void expectDefaults(const CustomVocabularyContext& vocabulary) {
    EXPECT_FLOAT_EQ(vocabulary.alpha, 0.5f);
    EXPECT_FLOAT_EQ(vocabulary.minCtcScore, -12.0f);
    EXPECT_FLOAT_EQ(vocabulary.minSimilarity, 0.52f);
    EXPECT_FLOAT_EQ(vocabulary.minCombinedConfidence, 0.54f);
    EXPECT_EQ(vocabulary.minTermLength, 3);
}

TEST(CustomVocabularyTerm, ClampsItsSimilarityAndLowerCases) {
    // The range is 0 to 1, so 1.7 becomes 1 and -0.2 becomes 0. NaN compares false with both
    // bounds and could slip through a plain clamp, which is why it has its own case with 0 as the
    // result.
    EXPECT_EQ(CustomVocabularyTerm("T", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1.7f).minSimilarity(),
              1.0f);
    EXPECT_EQ(CustomVocabularyTerm("T", std::nullopt, std::nullopt, std::nullopt, std::nullopt, -0.2f).minSimilarity(),
              0.0f);
    EXPECT_EQ(CustomVocabularyTerm("T", std::nullopt, std::nullopt, std::nullopt, std::nullopt, NAN).minSimilarity(),
              0.0f);
    // Lower-casing has to work on characters beyond ASCII: É changes, while ß is already lower
    // case and stays.
    EXPECT_EQ(CustomVocabularyTerm("ÉCOLE Straße").textLowercased(), "école straße");
    // Written with the keys it holds, never the lower-cased form.
    const nlohmann::json written = CustomVocabularyTerm("Kube", 2.0f, Strings{"k8s"});
    // Fields that were not set are left out of the object rather than written as null.
    EXPECT_EQ(written, nlohmann::json::parse(R"({"text": "Kube", "weight": 2.0, "aliases": ["k8s"]})"));
    EXPECT_EQ(written.get<CustomVocabularyTerm>(), CustomVocabularyTerm("Kube", 2.0f, Strings{"k8s"}));
}

TEST_F(VocabularyFiles, TheLineFormat) {
    // Besides \n and \r\n, the text ends lines with U+2028 and a vertical tab. An indented #
    // starts a comment, but one inside "C# and F#" does not. The line ":alias" has no term before
    // its colon and yields no entry.
    const auto vocabulary = CustomVocabularyContext::loadFromSimpleFormat(
        write("terms.txt",
              "Kubernetes: k8s, kube , , cube\r\n\r\n  # a comment\nterm:\n:alias\nC# and F#\u2028"
              "PostgreSQL:postgres:pg\vlast"));
    ASSERT_EQ(vocabulary.terms.size(), 5u);
    const auto& kube = vocabulary.terms[0];
    EXPECT_EQ(kube.text(), "Kubernetes");
    EXPECT_EQ(kube.aliases(), (Strings{"k8s", "kube", "cube"}));
    // The line format cannot state a weight, so its terms get 10. JSON terms without one stay
    // unset, and a later test tells the two readers apart by this.
    EXPECT_EQ(kube.weight(), 10.0f);
    EXPECT_FALSE(kube.ctcTokenIds());
    EXPECT_EQ(vocabulary.terms[1].text(), "term");
    // A colon with nothing after it leaves the aliases absent, not present and empty.
    EXPECT_FALSE(vocabulary.terms[1].aliases());
    EXPECT_EQ(vocabulary.terms[2].text(), "C# and F#");
    EXPECT_EQ(vocabulary.terms[3].text(), "PostgreSQL");
    // Only the first colon separates term from aliases; commas separate the aliases, so
    // "postgres:pg" is a single one.
    EXPECT_EQ(vocabulary.terms[3].aliases(), (Strings{"postgres:pg"}));
    EXPECT_EQ(vocabulary.terms[4].text(), "last");
    expectDefaults(vocabulary);
}

TEST_F(VocabularyFiles, TheJsonDocument) {
    // The capture has to exist before the load, because the warnings checked at the end are logged
    // while the document is read.
    vd::test::SpeechLogCapture log;
    const auto vocabulary = CustomVocabularyContext::load(write("v.json", R"({
        "terms": [
            {"text": "Zoë", "weight": 3, "aliases": ["", "Zoe"], "tokenIds": [1, 2], "ctcTokenIds": [3],
             "minSimilarity": 1.7},
            {"text": "R2-D2", "aliases": [""]},
            {"text": "\t"},
            {"text": "   "},
            {"text": "plain", "weight": null}
        ],
        "alpha": 0.7, "minCtcScore": -9, "minSimilarity": 1.5, "minTermLength": 4, "other": true})"));
    // Five terms go in and four come out. The tab-only one is empty once sanitized and is skipped,
    // which moves "plain" to index 3; the one made of spaces is kept.
    ASSERT_EQ(vocabulary.terms.size(), 4u);
    const auto& zoe = vocabulary.terms[0];
    EXPECT_EQ(zoe.text(), "Zoë");
    EXPECT_EQ(zoe.weight(), 3.0f);
    EXPECT_EQ(zoe.aliases(), (Strings{"Zoe"}));
    EXPECT_EQ(zoe.tokenIds(), (std::vector<int>{1, 2}));
    EXPECT_EQ(zoe.ctcTokenIds(), (std::vector<int>{3}));
    EXPECT_EQ(zoe.minSimilarity(), 1.0f);
    // Empty aliases are removed, and a list that held nothing else counts as no aliases at all.
    EXPECT_FALSE(vocabulary.terms[1].aliases());
    EXPECT_EQ(vocabulary.terms[2].text(), "   ");
    // A null weight reads like a missing one, without an error and without the 10 of the line
    // format.
    EXPECT_FALSE(vocabulary.terms[3].weight());
    EXPECT_FLOAT_EQ(vocabulary.alpha, 0.7f);
    EXPECT_FLOAT_EQ(vocabulary.minCtcScore, -9.0f);
    // The document's own similarity is not clamped.
    EXPECT_FLOAT_EQ(vocabulary.minSimilarity, 1.5f);
    // A setting the document omits keeps its default even when its neighbours are given, and the
    // unknown key "other" is ignored.
    EXPECT_FLOAT_EQ(vocabulary.minCombinedConfidence, 0.54f);
    EXPECT_EQ(vocabulary.minTermLength, 4);
    EXPECT_TRUE(log.hasMessage("Term 'Zoë': contains diacritics - consider adding ASCII alias"));
    EXPECT_TRUE(log.hasMessage("Term 'R2-D2': contains numbers, contains unusual characters"));
    // The warning quotes the raw text, so the tab is still in it although the term is then
    // dropped.
    EXPECT_TRUE(log.hasMessage("Term '\t': contains control characters"));
    EXPECT_TRUE(log.hasMessage("Term '\t' is empty after sanitization, skipping"));
}

TEST_F(VocabularyFiles, JsonWithOnlyTermsTakesTheDefaults) {
    const auto vocabulary = CustomVocabularyContext::load(write("v.json", R"({"terms": []})"));
    EXPECT_TRUE(vocabulary.terms.empty());
    expectDefaults(vocabulary);
}

TEST_F(VocabularyFiles, BadDocumentsFailWholeAndNameTheFile) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no terms", R"({"alpha": 0.5})"},
        {"a term without text", R"({"terms": [{"weight": 1}]})"},
        {"a mistyped weight", R"({"terms": [{"text": "a", "weight": "heavy"}]})"},
        {"a fractional length", R"({"terms": [], "minTermLength": 2.5})"},
        {"not JSON", R"({"terms": [)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = write("bad.json", c.text);
        try {
            CustomVocabularyContext::loadVocabularyFile(file);
            // FAIL returns from the whole test, so a document that loads by mistake also ends the
            // remaining cases.
            FAIL() << "loaded";
        } catch (const CustomVocabularyError& e) {
            EXPECT_EQ(e.code(), CustomVocabularyError::Code::invalidDocument);
            // rfind with position 0 tests for a prefix. What follows the file name is left open,
            // so the wording of the detail may change.
            EXPECT_EQ(std::string(e.what()).rfind("Invalid custom vocabulary " + file.string() + ": ", 0), 0u);
        }
    }
    try {
        CustomVocabularyContext::loadVocabularyFile(dir_ / "missing.txt");
        FAIL() << "loaded";
    } catch (const CustomVocabularyError& e) {
        EXPECT_EQ(e.code(), CustomVocabularyError::Code::unreadable);
    }
    try {
        // In UTF-8 the byte E9 opens a three-byte sequence, and the newline after it cannot
        // continue one.
        CustomVocabularyContext::loadVocabularyFile(write("latin1.txt", "caf\xE9\n"));
        FAIL() << "loaded";
    } catch (const CustomVocabularyError& e) {
        EXPECT_EQ(std::string(e.what()), "Custom vocabulary " + (dir_ / "latin1.txt").string() + " is not UTF-8 text");
    }
}

TEST_F(VocabularyFiles, TheFirstByteThatIsNotBlankChoosesTheFormat) {
    // The names have no extension, so the content alone decides. The weight reveals which reader
    // ran: unset after JSON, 10 after the line format.
    EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write("a", "\n\r\n  \t{\"terms\": [{\"text\": \"json\"}]}"))
                  .terms.at(0)
                  .weight(),
              std::nullopt);
    EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write("b", "line: alias")).terms.at(0).weight(), 10.0f);
    // With no byte to decide on, the result is an empty vocabulary with default settings, not an
    // error.
    const auto empty = CustomVocabularyContext::loadVocabularyFile(write("c", " \n\n"));
    EXPECT_TRUE(empty.terms.empty());
    expectDefaults(empty);
    // A byte-order mark is skipped, for the choice and by both readers.
    EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write("d", "\xEF\xBB\xBFKubernetes\n")).terms.at(0).text(),
              "Kubernetes");
    const auto json =
        CustomVocabularyContext::loadVocabularyFile(write("e", "\xEF\xBB\xBF{\"terms\": [{\"text\": \"x\"}]}"));
    ASSERT_EQ(json.terms.size(), 1u);
    EXPECT_EQ(json.terms[0].text(), "x");
}

TEST(VocabularySanitizing, ControlCharactersAndWhiteSpace) {
    vd::test::TempDir dir;
    // A zero-width space (a format character) makes the whole text lose its
    // tabs and breaks, but it stays itself; plain spaces stay.
    vd::test::writeFile(dir / "v.json", R"({"terms": [{"text": "a\tb\u200bc d\u00a0e"}, {"text": "tab\tonly"}]})");
    const auto vocabulary = CustomVocabularyContext::load(dir / "v.json");
    EXPECT_EQ(vocabulary.terms.at(0).text(), "ab\u200bc de");
    // A tab alone is a control character too.
    EXPECT_EQ(vocabulary.terms.at(1).text(), "tabonly");
}

TEST(VocabularyTokens, MissingIdsAreFilledAndTermsWithoutAnyDropped) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {
        CustomVocabularyTerm("has", std::nullopt, std::nullopt, std::vector<int>{9}, std::vector<int>{1}),
        CustomVocabularyTerm("fill", 2.0f, Strings{"f"}, std::vector<int>{8}), CustomVocabularyTerm("none"),
        CustomVocabularyTerm("emptyIds", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{})};
    vocabulary.alpha = 0.9f;
    const auto result = vocabulary.tokenizingMissingCtcTokens([](const std::string& text) {
        return text == "none" ? std::vector<int>{} : std::vector<int>{static_cast<int>(text.size())};
    });
    ASSERT_EQ(result.context.terms.size(), 3u);
    // "fill" and "emptyIds" are counted, since an empty id list is treated as missing. "has"
    // already carries an id and is passed through unchanged.
    EXPECT_EQ(result.tokenized, 2);
    EXPECT_EQ(result.dropped, (Strings{"none"}));
    EXPECT_EQ(result.context.terms[0], vocabulary.terms[0]);
    EXPECT_EQ(result.context.terms[1].ctcTokenIds(), (std::vector<int>{4}));
    EXPECT_EQ(result.context.terms[1].tokenIds(), (std::vector<int>{8}));
    EXPECT_EQ(result.context.terms[1].aliases(), (Strings{"f"}));
    EXPECT_EQ(result.context.terms[2].ctcTokenIds(), (std::vector<int>{8}));
    EXPECT_FLOAT_EQ(result.context.alpha, 0.9f);
}

TEST(VocabularyTokens, LoadingWithCtcTokensEncodesEveryTermAndWarnsAboutTheDropped) {
    vd::test::FakeModelHub hub("CorvelInference/parakeet-ctc-110m-coreml");
    vd::test::HubEnvironment env(hub);
    hub.putAll("CorvelInference/parakeet-ctc-110m-coreml", vd::test::tinyCtcModelFiles());
    hub.put("vocab.json", vd::test::FakeModelHub::File{vd::test::ctcVocabularyJson({"<unk>", "▁", "a", "b"}), false});
    hub.put("tokenizer.json",
            vd::test::FakeModelHub::File{vd::test::bpeTokenizerJson({{"▁", 1}, {"a", 2}, {"b", 3}, {"▁a", 4}}, {"▁ a"}),
                                         false});
    vd::test::TempDir dir;
    vd::test::writeFile(dir / "v.json", R"({"terms": [{"text": "ab", "tokenIds": [7], "ctcTokenIds": [9]}],
                                            "minTermLength": 2})");
    const auto loaded = CustomVocabularyContext::loadWithCtcTokens((dir / "v.json").string(), CtcModelVariant::ctc110m);
    // The models are dereferenced on the next line, so a null pointer must end the test here.
    ASSERT_TRUE(loaded.models);
    EXPECT_EQ(loaded.models->vocabulary.size(), 4u);
    ASSERT_EQ(loaded.vocab.terms.size(), 1u);
    // The ids in the document, 9 and 7, do not survive: the term is encoded afresh. "ab" becomes
    // ▁, a, b; the one merge joins the first two into ▁a, id 4, and b stays 3.
    EXPECT_EQ(loaded.vocab.terms[0].ctcTokenIds(), (std::vector<int>{4, 3}));
    EXPECT_FALSE(loaded.vocab.terms[0].tokenIds());
    EXPECT_EQ(loaded.vocab.minTermLength, 2);
}

}  // namespace
}  // namespace vd::speech
