// The multilingual Nemotron recogniser's custom-vocabulary bias on its own:
// term surfaces and their piece forms, boosts, the candidates of a fresh
// start and of a continuation, the match tail, and the biased choice; and
// at every step of a random run over a random vocabulary, the candidates
// and choices of a plain-python3 reference written from the same rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "platform/dsp/VectorOps.hpp"
#include "platform/text/Text.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "tests/support/PythonReference.hpp"

namespace vd::speech {
namespace {

using Bias = NemotronVocabularyBias;
using Pieces = std::vector<std::pair<std::int64_t, std::string>>;

const std::string mark = "\xE2\x96\x81";  // U+2581

CustomVocabularyTerm term(std::string text, std::optional<float> weight = std::nullopt,
                          std::optional<std::vector<std::string>> aliases = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), weight, std::move(aliases));
}

std::map<std::int64_t, float> asMap(const std::vector<Bias::Candidate>& candidates) {
    std::map<std::int64_t, float> out;
    for (const auto& c : candidates) {
        EXPECT_TRUE(out.emplace(c.tokenId, c.boost).second) << "token " << c.tokenId << " listed twice";
    }
    return out;
}

TEST(NemotronVocabularyBias, SurfacesNeedThreeCharactersOrTwoCjkAndBecomePieceForms) {
    struct Case {
        std::string surface;
        bool usable;
        std::string form;  // UTF-8
    };
    const Case cases[] = {
        {"AI", false, ""},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", true, "\xE6\x9D\xB1\xE4\xBA\xAC"},  // 東京: two CJK, no mark
        {" a b c", true, mark + "a" + mark + "b" + mark + "c"},
        {"New  York", true, mark + "new" + mark + "york"},
        // 東京 タワー: the first character is CJK, so no mark anywhere.
        {"\xE6\x9D\xB1\xE4\xBA\xAC \xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC", true,
         "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC"},
        {"iOS 17", true, mark + "ios" + mark + "17"},
        {"", false, ""},
        {" \t\n ", false, ""},
        {"a b", false, ""},
        // Characters, not scalars: "e" + combining acute is one, and
        // composed once lower-cased.
        {"e\xCC\x81"
         "a",
         false, ""},
        {"E\xCC\x81t\xC3\xA9", true, mark + "\xC3\xA9t\xC3\xA9"},
        {"CAFE\xCC\x81", true, mark + "caf\xC3\xA9"},
        // Invalid UTF-8 is repaired first (each bad byte one U+FFFD).
        {"Ku\xFF"
         "be",
         true,
         mark + "ku\xEF\xBF\xBD"
                "be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.surface);
        const auto surfaces = Bias::usableSurfaces(term(c.surface), Bias::defaultBoost);
        EXPECT_EQ(!surfaces.empty(), c.usable);
        if (c.usable) {
            EXPECT_EQ(vd::text::encodeUtf8(Bias::pieceForm(c.surface)), c.form);
        }
    }
    // Aliases are surfaces of their own, after the text.
    EXPECT_EQ(Bias::usableSurfaces(term("AI", std::nullopt, std::vector<std::string>{"K8", "k8s", "Kube"}), 4.5f),
              (std::vector<std::string>{"k8s", "Kube"}));
}

TEST(NemotronVocabularyBias, AWeightUpToSixIsTheBoostAndAnyOtherTakesTheDefault) {
    struct Case {
        std::optional<float> weight;
        float boost;  // 0: the term is dropped
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{std::nullopt, 4.5f}, {6.0f, 6.0f}, {2.5f, 2.5f}, {9.0f, 4.5f}, {0.0f, 0.0f},
                          {-1.0f, 0.0f},        {nan, 4.5f},  {inf, 4.5f},  {-inf, 4.5f}};
    const Pieces pieces = {{0, mark + "kub"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight ? std::to_string(*c.weight) : "absent");
        EXPECT_EQ(Bias::usableSurfaces(term("Kubernetes", c.weight), 4.5f).empty(), c.boost == 0.0f);
        auto bias = Bias::make({term("Kubernetes", c.weight)}, pieces, 4.5f);
        ASSERT_EQ(bias.has_value(), c.boost != 0.0f);
        if (bias) {
            EXPECT_EQ(bias->candidates(), (std::vector<Bias::Candidate>{{0, c.boost}}));
        }
    }
}

TEST(NemotronVocabularyBias, TermsStartWithAMarkAndTwoLettersAndContinueFromTheTail) {
    const Pieces pieces = {{0, mark},           {1, mark + "k"}, {2, mark + "ku"}, {3, mark + "kub"},
                           {4, mark + "Kub"},   {5, "e"},        {6, "rnetes"},    {7, "<en>"},
                           {8, mark + "kuber"}, {9, "ernetes"},  {10, "x"},        {11, mark + "kubo"}};
    auto bias = Bias::make({term("Kubernetes"), term("Kubota", 5.0f)}, pieces, 4.5f);
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->entryCount(), 2u);
    EXPECT_EQ(bias->tailCap(), 11u);  // ▁kubernetes
    // A fresh start: never the mark alone or the mark with one letter; the
    // two cases of "▁kub" alike; "▁ku" at the larger boost of the two terms,
    // not their sum.
    EXPECT_EQ(asMap(bias->candidates()),
              (std::map<std::int64_t, float>{{2, 5.0f}, {3, 5.0f}, {4, 5.0f}, {8, 4.5f}, {11, 5.0f}}));
    // After "▁kub": the pieces that go on with "ernetes" or "ota" join.
    bias->observe(3);
    EXPECT_EQ(bias->tail(), U"\u2581kub");
    auto after = asMap(bias->candidates());
    EXPECT_EQ(after.at(5), 4.5f);  // "e"
    EXPECT_EQ(after.at(9), 4.5f);  // "ernetes"
    EXPECT_FALSE(after.contains(6)) << "rnetes does not follow ▁kub";
    EXPECT_FALSE(after.contains(10));
    // A tag or an id without a piece leaves the tail as it was.
    bias->observe(7);
    bias->observe(99);
    EXPECT_EQ(bias->tail(), U"\u2581kub");
    EXPECT_EQ(asMap(bias->candidates()), after);
    // "e" then continues with "rnetes"; the whole term spelled proposes no
    // more of it.
    bias->observe(5);
    EXPECT_TRUE(asMap(bias->candidates()).contains(6));
    bias->observe(6);
    EXPECT_EQ(asMap(bias->candidates()),
              (std::map<std::int64_t, float>{{2, 5.0f}, {3, 5.0f}, {4, 5.0f}, {8, 4.5f}, {11, 5.0f}}));
    bias->resetMatchState();
    EXPECT_TRUE(bias->tail().empty());
}

TEST(NemotronVocabularyBias, TheTailKeepsTheLatestScalarsUpToTheLongestTerm) {
    // "▁abcdefghi" is 10 scalars long.
    const Pieces pieces = {{0, "wxyz"}, {1, "abcde"}, {2, mark + "ab"}, {3, "<de>"}};
    auto bias = Bias::make({term("abcdefghi")}, pieces, 4.5f);
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->tailCap(), 10u);
    // 5 + 4 + 5 = 14 scalars, a tag among them.
    for (const auto id : {1, 0, 3, 1}) bias->observe(id);
    EXPECT_EQ(bias->tail(), std::u32string(U"ewxyzabcde"));
}

TEST(NemotronVocabularyBias, ACandidateWinsOnlyByABiasedScoreAboveTheBest) {
    const Pieces pieces = {{0, mark + "kub"}, {1, mark + "kube"}, {2, "zz"}};
    // Blank (id 3) wins plainly at 5.0; the candidate scores 1.0.
    std::vector<float> scores = {1.0f, -2.0f, 0.0f, 5.0f};
    const auto at = [&](std::int64_t i) { return scores[static_cast<std::size_t>(i)]; };
    auto equal = Bias::make({term("Kubernetes", 4.0f)}, pieces, 4.5f);
    ASSERT_TRUE(equal);
    EXPECT_EQ(equal->choose(3, 4, at), 3) << "equal biased scores keep the plain winner";
    auto more = Bias::make({term("Kubernetes")}, pieces, 4.5f);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->choose(3, 4, at), 0);
    // Candidates beyond the scores are skipped.
    EXPECT_EQ(more->choose(2, 1, at), 0) << "only id 0 is scored";
    EXPECT_EQ(more->choose(0, 0, at), 0);
    scores = {1.0f, 1.0f, 0.0f, 5.4f};
    EXPECT_EQ(more->choose(3, 4, at), 0) << "the earlier of two equal candidates";
}

TEST(NemotronVocabularyBias, ThousandsOfTermsAndVeryLongSurfacesAreTaken) {
    // 5,000 terms, one of them 20,000 characters long: the tail is bounded
    // by the longest, and the lists are still made.
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 5000; ++i) terms.push_back(term("term" + std::to_string(i)));
    std::string longest;
    for (int i = 0; i < 2000; ++i) longest += "abcdefghi ";
    terms.push_back(term(longest));
    const Pieces pieces = {{0, mark + "te"}, {1, "rm"}, {2, mark + "ab"}, {3, "cdefghi"}, {4, "7"}};
    auto bias = Bias::make(terms, pieces, 4.5f);
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->entryCount(), 5001u);
    EXPECT_EQ(bias->tailCap(), 20000u);
    for (int i = 0; i < 5000; ++i) bias->observe(i % 2 == 0 ? 2 : 3);
    EXPECT_EQ(bias->tail().size(), 20000u);
    EXPECT_EQ(asMap(bias->candidates()), (std::map<std::int64_t, float>{{0, 4.5f}, {2, 4.5f}}))
        << "after ...abcdefghi the next word of the long term starts again";
    bias->observe(0);
    EXPECT_TRUE(asMap(bias->candidates()).contains(1));
}

// ---- against the python3 reference ------------------------------------------------

std::string randomLetters(std::mt19937& random, std::size_t from, std::size_t to) {
    std::uniform_int_distribution<std::size_t> length(from, to);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string word(length(random), 'a');
    for (auto& c : word) c = static_cast<char>(letter(random));
    return word;
}

std::string randomCjk(std::mt19937& random, std::size_t count) {
    // Ideographs, kana and Hangul.
    const std::pair<char32_t, char32_t> ranges[] = {{0x4E00, 0x4E80}, {0x30A1, 0x30F6}, {0xAC00, 0xAC60}};
    std::uniform_int_distribution<int> which(0, 2);
    std::u32string text;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [low, high] = ranges[which(random)];
        text.push_back(std::uniform_int_distribution<char32_t>(low, high)(random));
    }
    return vd::text::encodeUtf8(text);
}

std::string capitalised(std::string word) {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

TEST(NemotronVocabularyBias, EveryStepMatchesThePython3Reference) {
    if (vd::test::referencePython().empty()) GTEST_SKIP() << "python3 is needed";
    std::mt19937 random(63);
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    // Words of the terms, and a vocabulary that can spell them.
    std::vector<std::string> latin, cjk;
    for (int i = 0; i < 70; ++i) latin.push_back(randomLetters(random, 3, 8));
    for (int i = 0; i < 25; ++i) cjk.push_back(randomCjk(random, 2 + i % 2));
    std::vector<std::string> pieces;
    const auto add = [&](const std::string& piece) { pieces.push_back(piece); };
    for (const auto& word : latin) {
        for (std::size_t n = 1; n <= std::min<std::size_t>(4, word.size()); ++n) {
            add(mark + word.substr(0, n));
            if (chance(0.3)) add(mark + capitalised(word.substr(0, n)));
        }
        for (std::size_t at = 1; at < word.size(); ++at) {
            add(word.substr(at, 1 + random() % 3));
        }
    }
    for (const auto& word : cjk) {
        const auto scalars = vd::text::codePoints(word);
        for (std::size_t at = 0; at < scalars.size(); ++at) {
            add(vd::text::encodeUtf8(scalars.substr(at, 1)));
            if (at + 1 < scalars.size() && chance(0.5)) add(vd::text::encodeUtf8(scalars.substr(at, 2)));
        }
    }
    add(mark);
    for (int i = 0; i < 40; ++i) add("<" + randomLetters(random, 2, 3) + ">");
    while (pieces.size() < 1990) add((chance(0.4) ? mark : std::string()) + randomLetters(random, 1, 5));
    pieces.resize(1990);
    std::shuffle(pieces.begin(), pieces.end(), random);
    // Ids 1990 … 1999 have no piece; 2000 is the blank.
    constexpr std::int64_t vocabulary = 2001;
    Pieces table;
    for (std::size_t i = 0; i < pieces.size(); ++i) table.emplace_back(static_cast<std::int64_t>(i), pieces[i]);

    std::vector<CustomVocabularyTerm> terms;
    nlohmann::json termsJson = nlohmann::json::array();
    for (int i = 0; i < 50; ++i) {
        const auto word = [&] {
            if (chance(0.25)) return cjk[random() % cjk.size()];
            const auto& w = latin[random() % latin.size()];
            return chance(0.3) ? capitalised(w) : w;
        };
        std::string text = word();
        if (chance(0.4)) text += (chance(0.5) ? " " : "  ") + word();
        if (i % 9 == 4) text = latin[random() % latin.size()].substr(0, 2);  // too short
        std::optional<std::vector<std::string>> aliases;
        if (chance(0.4)) aliases = std::vector<std::string>{word(), randomLetters(random, 2, 2)};
        std::optional<float> weight;
        const int kind = static_cast<int>(random() % 6);
        if (kind == 1) weight = 0.5f + static_cast<float>(random() % 12) * 0.5f;  // 0.5 … 6.0
        if (kind == 2) weight = 9.0f;
        if (kind == 3 && i % 2 == 0) weight = -1.0f;
        if (kind == 4) weight = std::uniform_real_distribution<float>(0.1f, 5.9f)(random);
        terms.push_back(term(text, weight, aliases));
        nlohmann::json t = {{"text", text}};
        if (weight) t["weight"] = static_cast<double>(*weight);
        if (aliases) t["aliases"] = *aliases;
        termsJson.push_back(t);
    }
    auto bias = Bias::make(terms, table, 4.5f);
    ASSERT_TRUE(bias);

    // Our run: scores of every step, the candidates and the choice, and the
    // token then emitted (mostly the choice, so terms get spelled on).
    std::normal_distribution<float> score(0.0f, 1.5f);
    std::vector<std::vector<Bias::Candidate>> ours;
    std::vector<std::int64_t> choices;
    nlohmann::json steps = nlohmann::json::array();
    std::size_t continuing = 0;
    for (int step = 0; step < 400; ++step) {
        std::vector<float> logits(vocabulary);
        for (auto& v : logits) v = score(random);
        const auto plain = static_cast<std::int64_t>(vd::dsp::maxIndex(logits.data(), logits.size()));
        ours.push_back(bias->candidates());
        continuing += ours.back().size() > bias->freshStartCandidates().size() ? 1 : 0;
        choices.push_back(bias->choose(plain, vocabulary, [&](std::int64_t i) { return logits[i]; }));
        std::int64_t emit = choices.back();
        if (chance(0.25)) emit = static_cast<std::int64_t>(random() % vocabulary);
        const bool reset = chance(0.03);
        if (reset) bias->resetMatchState();
        nlohmann::json values = nlohmann::json::array();
        for (const float v : logits) values.push_back(static_cast<double>(v));
        steps.push_back({{"logits", values}, {"reset", reset}, {"emit", emit}});
        bias->observe(emit);
    }
    // The run means something: continuations were proposed.
    EXPECT_GT(continuing, 50u);

    nlohmann::json piecesJson = nlohmann::json::array();
    for (const auto& [id, piece] : table) piecesJson.push_back({id, piece});
    const auto answer = vd::test::runPythonReference(
        vd::test::sourceRoot() / "tests/speech/ASR/Streaming/reference/nemotron_vocabulary_bias.py",
        {{"pieces", piecesJson}, {"terms", termsJson}, {"default_boost", 4.5}, {"steps", steps}});
    EXPECT_EQ(answer.at("entries").get<std::size_t>(), bias->entryCount());
    EXPECT_EQ(answer.at("tail_cap").get<std::size_t>(), bias->tailCap());
    ASSERT_EQ(answer.at("steps").size(), ours.size());
    for (std::size_t s = 0; s < ours.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        std::map<std::int64_t, double> expected;
        for (const auto& c : answer["steps"][s]["candidates"]) expected[c[0].get<std::int64_t>()] = c[1].get<double>();
        std::map<std::int64_t, double> got;
        for (const auto& c : ours[s]) got[c.tokenId] = c.boost;
        EXPECT_EQ(got, expected);
        EXPECT_EQ(choices[s], answer["steps"][s]["choice"].get<std::int64_t>());
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace vd::speech
