/*
 * Checks the CTC tokenizer with ids worked out by hand, its load errors by their text, and its
 * merging against a Python reference on random input. Each tokenizer comes from a tokenizer.json
 * written to a temporary location, so parsing is tested along with encoding. Two entry points are
 * compared throughout: encode puts the "▁" marker before the first word, encodeWithoutBoundary
 * does not.
 */
#include <gtest/gtest.h>

#include <random>

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "tests/speech/ASR/CustomVocabulary/WordSpotting/WordSpottingTestSupport.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyCtcModels.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;

// The merge results "te" and "▁c" have no id here, yet words that pass through them still encode,
// because only the pieces left after merging need one.
const std::map<std::string, int> kVocab = {
    {"<unk>", 0},
    {"▁", 1},
    {"k", 2},
    {"u", 3},
    {"b", 4},
    {"e", 5},
    {"r", 6},
    {"n", 7},
    {"t", 8},
    {"s", 9},
    {"▁k", 10},
    {"ub", 11},
    {"er", 12},
    {"▁kub", 13},
    {"▁kuber", 14},
    {"ne", 15},
    {"tes", 16},
    {"netes", 17},
    {"▁kubernetes", 18},
    {"a", 19},
    {"aa", 20},
    {"fi", 21},
    {"c", 22},
    {"o", 23},
    {"▁co", 24},
};
// Order is rank, earliest first. "▁kubernetes" becomes ▁k ub er n e t e s, then ▁kuber ne te s,
// then ▁kuber netes, and the rule "▁kuber netes" leaves one piece, id 18.
const std::vector<std::string> kMerges = {"▁ k",  "u b",    "e r",          "▁k ub", "▁kub er", "n e", "t e",
                                          "te s", "ne tes", "▁kuber netes", "a a",   "f i",     "▁ c", "▁c o"};

// Overwrites tokenizer.json, so one folder can serve several tokenizers in turn.
std::shared_ptr<const CtcTokenizer> tokenizerIn(const fs::path& folder, const std::string& json) {
    vd::test::writeFile(folder / "tokenizer.json", json);
    return CtcTokenizer::load(folder);
}

using test::errorOf;

TEST(BpeTokenizer, MergesByRankAndMarksWordStarts) {
    vd::test::TempDir dir;
    const auto tokenizer = tokenizerIn(dir.path(), vd::test::bpeTokenizerJson(kVocab, kMerges));
    EXPECT_EQ(tokenizer->encode("Kubernetes"), (std::vector<int>{18}));
    // With no marker in front, the rules that start with "▁" cannot apply: "k" stays alone and the
    // result is k, ub, er, netes.
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("kubernetes"), (std::vector<int>{2, 11, 12, 17}));
    // A second word gets its own marker; an empty text only the marker.
    EXPECT_EQ(tokenizer->encode("co co"), (std::vector<int>{24, 24}));
    EXPECT_EQ(tokenizer->encode(""), (std::vector<int>{1}));
    // The variant with the marker comes first, the one without it second, even when the latter is
    // empty.
    EXPECT_EQ(tokenizer->encodeVariants(""), (std::vector<std::vector<int>>{{1}, {}}));
    // Unknown symbols fall back on "<unk>".
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("kz"), (std::vector<int>{2, 0}));
    // a a a with the rule a + a: the first two merge, the third stays.
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("aaa"), (std::vector<int>{20, 19}));
}

TEST(BpeTokenizer, CompatibilityFormsFoldAfterLowerCasing) {
    vd::test::TempDir dir;
    const auto tokenizer = tokenizerIn(dir.path(), vd::test::bpeTokenizerJson(kVocab, kMerges));
    // Full-width letters and the ligature fi become their plain forms.
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("ＫＵＢ"), tokenizer->encodeWithoutBoundary("kub"));
    // These bytes are U+FB01. It unfolds to "f" and "i", which the rule "f i" joins again into id
    // 21.
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("\xEF\xAC\x81"), (std::vector<int>{21}));
    // Lower-casing comes first: U+1D2C (modifier capital A) only turns into
    // "A" under NFKC, so it stays upper-case and unknown.
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("\xE1\xB4\xAC"), (std::vector<int>{0}));
}

TEST(BpeTokenizer, AddedTokensComeFirstAndZeroIsTheLastResort) {
    vd::test::TempDir dir;
    // "a" has id 3 in the vocabulary and 7 among the added tokens, and 7 wins. An unknown "q" gets
    // whatever id "<unk>" has, here 9.
    auto tokenizer = tokenizerIn(dir.path(), vd::test::bpeTokenizerJson({{"a", 3}, {"<unk>", 9}}, {}, {{"a", 7}}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("a"), (std::vector<int>{7}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("q"), (std::vector<int>{9}));
    // With no "<unk>" entry the fallback is 0, even though no piece of this vocabulary has that
    // id.
    tokenizer = tokenizerIn(dir.path(), vd::test::bpeTokenizerJson({{"a", 3}}, {}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("q"), (std::vector<int>{0}));
}

TEST(BpeTokenizer, MergeLinesWithoutASecondPieceAreDropped) {
    vd::test::TempDir dir;
    // "ab" has no space and "a " nothing after it; "  c d" keeps its rule
    // and "x  y" gives the right piece " y".
    const auto tokenizer = tokenizerIn(
        dir.path(), vd::test::bpeTokenizerJson({{"a", 1}, {"b", 2}, {"ab", 3}, {"c", 4}, {"d", 5}, {"cd", 6}},
                                               {"ab", "a ", "  c d", "x  y"}));
    EXPECT_EQ(tokenizer->bpeTokenizer().mergeCount(), 2u);
    // "ab" has id 3, but its merge line was dropped, so the letters stay apart: a piece in the
    // vocabulary does not merge without a rule.
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("ab"), (std::vector<int>{1, 2}));
    EXPECT_EQ(tokenizer->encodeWithoutBoundary("cd"), (std::vector<int>{6}));
}

TEST(CtcTokenizer, LoadErrorsNameTheFolderOrTheField) {
    vd::test::TempDir dir;
    // A missing file is reported without the "Failed to initialize tokenizer" prefix that errors
    // in its content carry.
    EXPECT_EQ(errorOf([&] { CtcTokenizer::load(dir.path()); }), "tokenizer.json not found at " + dir.path().string());
    struct Case {
        const char* name;
        std::string json;
        std::string message;
    };
    // A field of the wrong type is reported as missing: ids given as text fail model.vocab, and
    // merges given as pairs instead of "a b" strings fail model.merges. The "no type" case also
    // lacks merges, so its message shows that the type is looked at first.
    const std::vector<Case> cases = {
        {"unigram", R"({"model": {"type": "Unigram", "vocab": {}, "merges": []}})",
         "Failed to initialize tokenizer: Unsupported tokenizer type: Unigram. Only 'BPE' is supported."},
        {"root", "[1, 2]", "Failed to initialize tokenizer: Invalid JSON: Root is not a dictionary"},
        {"no model", R"({"version": "1"})", "Failed to initialize tokenizer: Missing required field: model"},
        {"no type", R"({"model": {"vocab": {}}})",
         "Failed to initialize tokenizer: Missing required field: model.type"},
        {"text ids", R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})",
         "Failed to initialize tokenizer: Missing required field: model.vocab"},
        {"pair merges", R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})",
         "Failed to initialize tokenizer: Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vd::test::writeFile(dir / "tokenizer.json", c.json);
        EXPECT_EQ(errorOf([&] { CtcTokenizer::load(dir.path()); }), c.message);
    }
    // JSON cut off in the middle. Only the prefix and the file's path are compared, leaving the
    // parser's own words free.
    vd::test::writeFile(dir / "tokenizer.json", "{\"model\": ");
    const std::string notJson = errorOf([&] { CtcTokenizer::load(dir.path()); });
    EXPECT_EQ(notJson.rfind("Failed to initialize tokenizer: Invalid JSON: ", 0), 0u);
    EXPECT_NE(notJson.find((dir / "tokenizer.json").string()), std::string::npos);
}

TEST(CtcTokenizer, TheDefaultFolderIsThe110mModels) {
    vd::test::TempHome home;
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    // The failed load must not be remembered, as the same call succeeds below once the file is
    // there.
    EXPECT_EQ(errorOf([] { CtcTokenizer::load(); }), "tokenizer.json not found at " + folder.string());
    vd::test::writeFile(folder / "tokenizer.json", vd::test::bpeTokenizerJson(kVocab, kMerges));
    EXPECT_EQ(CtcTokenizer::load()->encode("kubernetes"), (std::vector<int>{18}));
}

TEST(BpeTokenizer, MatchesTheReferenceOnRandomTexts) {
    // A rule table learnt nowhere: random pairs of random symbols, so that
    // long texts meet many competing, overlapping and repeated rules.
    std::mt19937 random(7);
    // Several symbols change when folded: "e" with a combining accent becomes "é", and the
    // ligature and the full-width letter become plain ones. A literal "▁" tests text that already
    // holds the marker.
    const std::vector<std::string> alphabet = {"a", "b", "c", "é", "e\xCC\x81", "▁", "ß", "ﬁ", "Ａ", "x"};
    std::map<std::string, int> vocab = {{"<unk>", 0}};
    std::vector<std::string> pieces = {"a", "b", "c", "é", "▁", "ss", "fi", "x"};
    // The id is the size before insertion, so with "<unk>" at 0 these pieces get 1 to 8.
    for (const auto& p : pieces) vocab.emplace(p, static_cast<int>(vocab.size()));
    std::vector<std::string> merges;
    for (int i = 0; i < 300; ++i) {
        const std::string left = pieces[random() % pieces.size()];
        const std::string right = pieces[random() % pieces.size()];
        merges.push_back(left + " " + right);
        // New pieces feed later rules, which makes rules build on each other. Growth stops after
        // 192 rounds, when 8 pieces have become 200; the other 108 rules can produce pieces
        // without an id.
        if (pieces.size() < 200) {
            pieces.push_back(left + right);
            // A piece made twice keeps its first id, since emplace does not replace.
            vocab.emplace(left + right, static_cast<int>(vocab.size()));
        }
    }
    std::vector<std::string> texts = {"", " ", "aa aa", "Ａaß ﬁx"};
    for (int i = 0; i < 60; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int c = 0; c < length; ++c) text += random() % 5 == 0 ? " " : alphabet[random() % alphabet.size()];
        texts.push_back(text);
    }
    vd::test::TempDir dir;
    const auto tokenizer = tokenizerIn(dir.path(), vd::test::bpeTokenizerJson(vocab, merges));
    nlohmann::json input;
    // The order matters: results[0] is the run with the marker, compared with encode, and
    // results[1] the run without it, compared with encodeWithoutBoundary.
    for (const bool prepend : {true, false}) {
        input["cases"].push_back({{"op", "bpe"},
                                  {"vocab", vocab},
                                  {"merges", merges},
                                  {"added", nlohmann::json::object()},
                                  {"texts", texts},
                                  {"prepend", prepend}});
    }
    const auto output = vd::test::runPythonReference(VD_REFERENCE_DIR "/wordspotting.py", input);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(tokenizer->encode(texts[i]), output["results"][0][i].get<std::vector<int>>());
        EXPECT_EQ(tokenizer->encodeWithoutBoundary(texts[i]), output["results"][1][i].get<std::vector<int>>());
    }
}

}  // namespace
}  // namespace vd::speech
