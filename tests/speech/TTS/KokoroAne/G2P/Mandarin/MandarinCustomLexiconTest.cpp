/*
 * Checks the user's own word list for Mandarin: its text format, its error messages, its
 * longest-match search and its file loading. Parsing turns each line into a word and a list of
 * tokens, where a token is either a pinyin syllable with a tone digit or, after "@", literal
 * Bopomofo. Bad content raises KokoroAneError, and parseError turns that into text the tests can
 * compare. Word and match lengths are counted in characters, not bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Mandarin/MandarinTestHelpers.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
using Lexicon = MandarinCustomLexicon;
using Token = Lexicon::Token;

namespace {

// Returns the message of a refused text, or "no error" when it parses, so a table of cases can
// compare plain strings. Exceptions of other types pass through and fail the calling test.
std::string parseError(const std::string& text) {
    try {
        Lexicon::parse(text);
    } catch (const KokoroAneError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(MandarinCustomLexicon, ParsesWordsWithTheirTokens) {
    // One text covers the layout rules: a comment, a blank line, leading and trailing spaces, tab
    // or space as separator, and a CRLF ending.
    const auto lexicon = Lexicon::parse(
        "# names and places\n\n  重庆\tchong2 qing4  \n银行 yin2 HANG2\n张三 @ㄓ十1 zhang1 @ㄙ阴1\n长\tzhang3\r\n");
    EXPECT_EQ(lexicon.count(), 4u);
    // Two characters, although 重庆 takes six bytes in UTF-8.
    EXPECT_EQ(lexicon.maxKeyCharCount(), 2);
    EXPECT_EQ(lexicon.entries().at("重庆"), (std::vector<Token>{Token::ofSyllable(test::syllable("chong", 2)),
                                                                Token::ofSyllable(test::syllable("qing", 4))}));
    // HANG2 is stored as hang: pinyin is lower-cased.
    EXPECT_EQ(lexicon.entries().at("银行").back(), Token::ofSyllable(test::syllable("hang", 2)));
    // The "@" is dropped and the rest kept literally; both kinds of token may be mixed in one
    // word, in order.
    EXPECT_EQ(lexicon.entries().at("张三"),
              (std::vector<Token>{Token::ofBopomofo("ㄓ十1"), Token::ofSyllable(test::syllable("zhang", 1)),
                                  Token::ofBopomofo("ㄙ阴1")}));
    // The carriage return counts as white space, so it neither joins zhang3 nor forms a second
    // token.
    EXPECT_EQ(lexicon.entries().at("长").size(), 1u);

    const auto empty = Lexicon::parse("# nothing\n\n   \n#行 hang2\n");
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.maxKeyCharCount(), 0);
    EXPECT_EQ(empty, Lexicon::empty());
    EXPECT_FALSE(empty.longestMatch(test::hanCharacters("行"), 0));
}

TEST(MandarinCustomLexicon, RefusesBadLinesAndTokensWithTheirMessage) {
    const std::string prefix = "KokoroAne input processing failed: MandarinCustomLexicon: ";
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"行", "line 1 has no tokens: '行'"},
        {"# c\n\n  行  \n", "line 3 has no tokens: '行'"},
        {"行 xing2\n银行 yin2 hang2\n行 hang2", "duplicate word '行' on line 3"},
        {"字 zi0", "'字' has invalid pinyin token 'zi0' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi6", "'字' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi", "'字' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 4", "'字' has invalid pinyin token '4' (expected base+tone-digit, e.g. 'zi4')"},
        {"嗯 ng2", "'嗯' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
        {"中 @", "'中' has a bare '@' token"},
        {"中 @zhong1", "'中' bopomofo token contains char 'z' that is not in the v1.1-zh vocab"},
    };
    for (const auto& c : cases) EXPECT_EQ(parseError(c.text), prefix + c.message) << c.text;

    // Upper case is accepted, and ü may be typed as ü or as v.
    EXPECT_NO_THROW(Lexicon::parse("中 @ㄓㄨㄥ1\n字 ZI4\n女 lü3\n绿 lv4"));
    try {
        Lexicon::fromTokenTexts({{"", {"a1"}}});
        ADD_FAILURE();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.what(), prefix + "empty word");
    }
    try {
        Lexicon::fromTokenTexts({{"字", {"zi4", ""}}});
        ADD_FAILURE();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(error.what(), prefix + "'字' has an empty token");
    }
    // A word needs at least one token on this path too, just as a line without tokens is refused
    // by parse.
    EXPECT_THROW(Lexicon::fromTokenTexts({{"字", {}}}), KokoroAneError);

    // A hostile line is quoted as a short excerpt of repaired UTF-8, so the
    // message never carries the file into a log.
    const std::string huge = std::string(100000, 'a') + "\xff";
    const std::string message = parseError(huge);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind(prefix + "line 1 has no tokens: 'aaaa", 0), 0u);
    EXPECT_LT(message.size(), 400u);
}

TEST(MandarinCustomLexicon, MatchesTheLongestWordAndMerges) {
    const auto lexicon = Lexicon::parse("中 zhong1\n中国 zhong1 guo2\n国人 guo2 ren2\n");
    const auto text = test::hanCharacters("中国人");
    // Both 中 and 中国 fit at index 0, and the longer one wins. At index 1 the answer is 国人, at index
    // 2 人 alone is no entry, and index 3, the end of the text, gives no match instead of an error.
    const auto match = lexicon.longestMatch(text, 0);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->length, 2u);
    EXPECT_EQ(match->tokens->size(), 2u);
    EXPECT_EQ(lexicon.longestMatch(text, 1)->length, 2u);
    EXPECT_FALSE(lexicon.longestMatch(text, 2));
    EXPECT_FALSE(lexicon.longestMatch(text, 3));

    // The argument wins for a word both lists hold: 行 becomes hang2, 走 stays, and the count is 2,
    // not 3.
    const auto merged = Lexicon::parse("行 xing2\n走 zou3").merged(Lexicon::parse("行 hang2"));
    EXPECT_EQ(merged.entries().at("行"), std::vector<Token>{Token::ofSyllable(test::syllable("hang", 2))});
    EXPECT_EQ(merged.count(), 2u);
}

TEST(MandarinCustomLexicon, OneHugeWordDoesNotSlowEveryMatch) {
    // A 20,000-character word must not cost 20,000 characters at every
    // position where it does not match (this test would take minutes).
    std::string huge;
    for (int i = 0; i < 20000; ++i) huge += "啊";
    const auto lexicon = Lexicon::fromTokenTexts({{huge, {"a1"}}, {"中", {"zhong1"}}});
    EXPECT_EQ(lexicon.maxKeyCharCount(), 20000);
    std::vector<std::string> text;
    // 啊 stands at even and 中 at odd positions. Each 啊 starts like the huge word but differs at the
    // second character, so only the 50,000 中 match.
    for (int i = 0; i < 100000; ++i) text.push_back(i % 2 ? "中" : "啊");
    std::size_t matched = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lexicon.longestMatch(text, i)) ++matched;
    EXPECT_EQ(matched, 50000u);
}

TEST(MandarinCustomLexicon, LoadsFilesAndRefusesInvalidUtf8) {
    vd::test::TempHome home;
    const auto good = home.path() / "lexicon.txt";
    const auto bad = home.path() / "broken.txt";
    std::ofstream(good) << "重庆 chong2 qing4\n";
    std::ofstream(bad) << "重庆 chong2\xFF qing4\n";
    EXPECT_EQ(Lexicon::load(good).count(), 1u);
    try {
        Lexicon::load(bad);
        ADD_FAILURE();
    } catch (const KokoroAneError& error) {
        EXPECT_EQ(
            std::string(error.what()),
            "KokoroAne input processing failed: MandarinCustomLexicon: file is not valid UTF-8 at " + bad.string());
    }
    // An unreadable path raises the standard filesystem error, not KokoroAneError, so callers of
    // load meet two exception types.
    EXPECT_THROW(Lexicon::load(home.path() / "missing.txt"), std::filesystem::filesystem_error);
}
