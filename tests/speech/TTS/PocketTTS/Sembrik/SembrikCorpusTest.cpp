// The normaliser over thousands of mixed sentences and over hostile text:
// it never throws, never loses a sentence's closing mark, leaves none of the
// characters it reads out, and stays linear on long inputs.

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/Text.hpp"
#include "speech/PocketTts.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikCharTables.hpp"
#include "tests/speech/TTS/PocketTTS/Sembrik/SembrikCorpus.hpp"

namespace {

using namespace vd::speech;

// Characters the character pass always turns into something else: quotes
// and dashes of every kind, ratings, degrees, folded letters, sub- and
// superscripts, Greek letters, named symbols, hearts, "±", "=", "…",
// brackets, ";", "*", emoji, joiners, controls and every white space but
// the plain space.
std::string removedScalarIn(std::u32string_view text) {
    for (const char32_t c : text) {
        const bool removed = c == 0x201C || c == 0x201D || c == 0x00AB || c == 0x2018 || c == 0x2019 || c == 0x2010 ||
                             c == 0x2013 || c == 0x2014 || c == 0x2605 || c == 0x2606 || c == 0x00B0 || c == 0x2665 ||
                             c == 0x2764 || c == 0x00B1 || c == U'=' || c == 0x2026 || c == U'(' || c == U')' ||
                             c == U';' || c == U'*' || c == U'[' || c == U'{' || SembrikCharTables::fold(c) ||
                             SembrikCharTables::subscriptBase(c) || SembrikCharTables::superscriptBase(c) ||
                             SembrikCharTables::greek(c) || SembrikCharTables::symbol(c) ||
                             SembrikCharTables::isSpaceLike(c) || (SembrikCharTables::isSeparator(c) && c != U' ');
        if (removed) return vd::text::encodeUtf8(c);
    }
    return "";
}

void expectCleanSpacing(std::string_view out, std::string_view input) {
    EXPECT_FALSE(out.starts_with(' ')) << input;
    EXPECT_FALSE(out.ends_with(' ')) << input;
    EXPECT_EQ(out.find("  "), std::string_view::npos) << input;
}

std::size_t countOf(std::string_view text, char c) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

TEST(SembrikCorpus, EverySentenceKeepsItsMarkAndLosesTheReadCharacters) {
    const auto sentences = test::corpusSentences(3000);
    std::size_t changed = 0;
    for (const auto& sentence : sentences) {
        const std::string out = SembrikTextNormalizer::normalize(sentence.text);
        ASSERT_FALSE(out.empty()) << sentence.text;
        EXPECT_EQ(out.back(), sentence.mark) << sentence.text << " -> " << out;
        EXPECT_EQ(removedScalarIn(vd::text::codePoints(out)), "") << sentence.text << " -> " << out;
        EXPECT_TRUE(vd::text::isValidUtf8(out));
        expectCleanSpacing(out, sentence.text);
        changed += out != sentence.text ? 1 : 0;
    }
    EXPECT_GT(changed, sentences.size() * 9 / 10) << "the corpus exercises the readers";
}

TEST(SembrikCorpus, ALongTextKeepsEveryExclamationAndQuestionMark) {
    const std::string text = test::corpusText(64 * 1024);
    const std::string out = SembrikTextNormalizer::normalize(text);
    EXPECT_EQ(countOf(out, '!'), countOf(text, '!'));
    EXPECT_EQ(countOf(out, '?'), countOf(text, '?'));
    EXPECT_EQ(removedScalarIn(vd::text::codePoints(out)), "");
    expectCleanSpacing(out, "the long text");
}

TEST(SembrikCorpus, HostileTextNeverThrows) {
    const std::string_view cases[] = {
        "\xff\xfe abc \xc3",
        "\xed\xa0\x80 surrogate and overlong \xc0\xaf",
        "\u0301\u0301a\u0301",
        "🇫🇷🇩🇪 👍🏽👨‍👩‍👧‍👦",
        std::string_view("\x00\x01\x7f\u0085\u009f", 7),
        "$-$-$-$",
        "-$",
        "---",
        "@@@.+++",
        "a@b.c@d.e",
        "http://https://x.com",
        "ending in - ending in -- ending in -A",
        "★☆½★½☆",
        "°°°ºº n°°",
        "²³¹⁰",
        "n.",
    };
    for (const auto text : cases) {
        std::string out;
        EXPECT_NO_THROW(out = SembrikTextNormalizer::normalize(text)) << text;
        EXPECT_TRUE(vd::text::isValidUtf8(out)) << text;
        expectCleanSpacing(out, text);
        EXPECT_NO_THROW((void)SembrikTextNormalizer::prepareTextPrompt(out));
    }
    EXPECT_EQ(SembrikTextNormalizer::normalize("\xff"
                                               "abc"),
              "\xEF\xBF\xBD"
              "abc")
        << "malformed bytes read as U+FFFD";
}

// Each of these is a megabyte that one reader or another walks: a single
// word, digits, a dotted host, plus signs, dashes, a list of years (the
// digit-run reader would restart at every year) and stars. A quadratic
// reader would not finish.
TEST(SembrikCorpus, MegabyteInputsStayLinear) {
    const std::size_t size = 1 << 20;
    const auto repeated = [&](std::string_view unit) {
        std::string text;
        text.reserve(size + unit.size());
        while (text.size() < size) text += unit;
        return text;
    };
    // The output stays within a small multiple of the input.
    struct Case {
        std::string text;
        std::size_t maxGrowth;
    };
    const std::vector<Case> cases{
        {repeated("abcdefgh"), 1}, {repeated("aaaa"), 1}, {repeated("1234567890"), 1}, {repeated("ab."), 2},
        {repeated("a+b@"), 4},     {repeated("1-"), 2},   {repeated("1999 2000 "), 1}, {repeated("020 "), 6},
        {repeated("★☆"), 1},       {repeated("x² "), 4},  {repeated("😀"), 1},          {repeated("$1,"), 3},
    };
    for (const auto& c : cases) {
        const std::string out = SembrikTextNormalizer::normalize(c.text);
        EXPECT_LE(out.size(), c.text.size() * c.maxGrowth) << c.text.substr(0, 12);
    }
}

TEST(SembrikCorpus, ThreadsNormaliseAtOnce) {
    const auto sentences = test::corpusSentences(400, 3);
    std::vector<std::string> expected;
    for (const auto& s : sentences) expected.push_back(SembrikTextNormalizer::normalize(s.text));
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&sentences, &result] {
            for (const auto& s : sentences) result.push_back(SembrikTextNormalizer::normalize(s.text));
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
