/*
 * Checks the whole path from Mandarin text to phonemes, using a small dictionary and no polyphone
 * model. Text is repaired and normalised, then words are taken from the user's lexicon first, then
 * from the phrase dictionary, then character by character. Tone changes and er folding follow, and
 * the pieces are joined with mapped punctuation. The tests also cover the refusal of text that
 * yields nothing and the cost of very long phrases.
 */
#include <gtest/gtest.h>

#include <string>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"

using namespace vd::speech;
using Sources = std::map<long long, std::string>;

namespace {

// Phrases come first, single characters second. The first reading of a character is its default,
// so a lone 行 is read xíng although háng is listed too.
MandarinPinyinDict smallDict() {
    return MandarinPinyinDict({{"银行", {"yín", "háng"}}, {"哪儿", {"nǎ", "er"}}}, {{U'你', {"nǐ"}},
                                                                                    {U'好', {"hǎo", "hào"}},
                                                                                    {U'世', {"shì"}},
                                                                                    {U'界', {"jiè"}},
                                                                                    {U'不', {"bù"}},
                                                                                    {U'是', {"shì"}},
                                                                                    {U'我', {"wǒ"}},
                                                                                    {U'很', {"hěn"}},
                                                                                    {U'哪', {"nǎ"}},
                                                                                    {U'儿', {"ér"}},
                                                                                    {U'行', {"xíng", "háng"}},
                                                                                    {U'花', {"huā"}},
                                                                                    {U'银', {"yín"}}});
}

std::string inputError(const MandarinG2P& g2p, const std::string& text) {
    try {
        g2p.phonemize(text);
    } catch (const KokoroAneError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(MandarinG2P, PhonemisesWithoutSegmenterOrModel) {
    const MandarinG2P g2p(smallDict(), std::nullopt);
    const auto hello = g2p.phonemizeTracingPunctuation("你好，世界");
    EXPECT_EQ(hello.phonemes, "ㄋㄧ2ㄏㄠ3, ㄕ十4/ㄐㄝ4");
    // The key is a character index into the phoneme string, not the input: ㄋㄧ2ㄏㄠ3 fills 0 to 5, so
    // the comma is at 6. The value is the mark as the user typed it.
    EXPECT_EQ(hello.punctuationSources, (Sources{{6, "，"}}));

    // In 我很好 each third tone before another becomes tone 2, while the space in 你  好 stops that
    // change. 不 turns to tone 2 before a fourth tone. 银行 takes háng from the phrase entry, and 个,
    // which has no entry, passes through unchanged.
    const struct {
        const char* text;
        const char* phonemes;
    } cases[] = {
        {"abc", "abc"},
        {"你好abc", "ㄋㄧ2ㄏㄠ3abc"},
        {"，", ","},
        {"（你", "(ㄋㄧ3"},
        {"你  好", "ㄋㄧ3 ㄏㄠ3"},
        {"不是", "ㄅㄨ2ㄕ十4"},
        {"我很好", "我2ㄏㄣ2ㄏㄠ3"},
        {"银行", "阴2ㄏㄤ2"},
        {"哪儿", "ㄋㄚR3"},
        {"花儿", "ㄏ穵1ㄦ2"},
        {"儿", "ㄦ2"},
        {"é", "é"},
        {"你2个", "ㄋㄧ3二个"},
        {"《你》", "“ㄋㄧ3”"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(g2p.phonemize(c.text), c.phonemes);
    }
    EXPECT_EQ(g2p.phonemizeTracingPunctuation("，").punctuationSources, (Sources{{0, "，"}}));
    // ASCII marks are recorded as well, even when they are not mapped to another character.
    EXPECT_EQ(g2p.phonemizeTracingPunctuation("你.").punctuationSources, (Sources{{3, "."}}));
    // Invalid UTF-8 is repaired, never passed on.
    EXPECT_EQ(g2p.phonemize("你\xFF"), "ㄋㄧ3\xEF\xBF\xBD");
}

TEST(MandarinG2P, RefusesTextWithNothingToRead) {
    const MandarinG2P g2p(smallDict(), std::nullopt);
    EXPECT_EQ(inputError(g2p, "   "), "KokoroAne input processing failed: (empty input)");
    EXPECT_EQ(inputError(g2p, ""), "KokoroAne input processing failed: (empty input)");
    // This phrase matches but has no readings, so the text is not empty yet produces nothing; that
    // has its own message, quoting the input.
    const MandarinG2P emptyPhrase(MandarinPinyinDict({{"你好", {}}}, {}), std::nullopt);
    EXPECT_EQ(inputError(emptyPhrase, "你好"),
              "KokoroAne input processing failed: Mandarin G2P produced no phonemes for input '你好'");
}

TEST(MandarinG2P, UserLexiconComesFirst) {
    MandarinG2P g2p(smallDict(), MandarinCustomLexicon::parse("行 hang2\n银行 @言2ㄏㄤ2 yin2\n"));
    EXPECT_EQ(g2p.phonemize("行"), "ㄏㄤ2");
    // The "@" token is copied as it stands, even with two syllables inside, and yin2 after it is
    // encoded as usual.
    EXPECT_EQ(g2p.phonemize("银行"), "言2ㄏㄤ2阴2");
    // Replacing the lexicon takes effect on the next call: 行 falls back to its first dictionary
    // reading.
    g2p.setCustomLexicon(MandarinCustomLexicon::empty());
    EXPECT_EQ(g2p.phonemize("行"), "ㄒ应2");
}

TEST(MandarinG2P, LongPhraseKeysDoNotSlowTheSearch) {
    // One phrase of 21,845 characters (65,535 bytes) and a text of 300,000
    // characters that almost matches it everywhere.
    std::string huge;
    for (int i = 0; i < 21845; ++i) huge += "你";
    MandarinPinyinDict dict({{huge, {}}}, {{U'你', {"nǐ"}}, {U'好', {"hǎo"}}});
    const MandarinG2P g2p(std::move(dict), std::nullopt);
    std::string text;
    // At most two 你 agree with the phrase before 好 breaks it off, so the search has to give up
    // early at each position.
    for (int i = 0; i < 100000; ++i) text += "你你好";
    // One long run of third tones: every syllable but the last turns to tone 2.
    const auto phonemes = g2p.phonemize(text);
    EXPECT_TRUE(phonemes.starts_with("ㄋㄧ2"));
    EXPECT_TRUE(phonemes.ends_with("ㄏㄠ3"));
}

TEST(MandarinG2P, LooksForHanCharacters) {
    // One Han character anywhere is enough, including 〇 and those beyond the 16-bit range;
    // Bopomofo letters do not count.
    for (const char* yes : {"〇", "abc中", "\U00020000"}) EXPECT_TRUE(MandarinG2P::looksLikeHanzi(yes)) << yes;
    for (const char* no : {"abc", "ㄅ", ""}) EXPECT_FALSE(MandarinG2P::looksLikeHanzi(no)) << no;
}
