/*
 * Pins each stage that turns Japanese text into phonemes, from the reading of numbers up to the
 * front end that loads its data from a folder. The first two tests call static functions and need
 * no dictionary. The others share a fixture that compiles a small lexicon into a temporary folder
 * and builds a tokenizer over it, so the expected phonemes depend on the rows listed there. The
 * last test adds a word list to that same folder before it builds the front end, because the
 * constructor reads both.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Japanese/MecabTestDictionaries.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
namespace fs = std::filesystem;

// Up to nine digits are read by place value, and the ten digits of 1234567890 one at a time.
// Commas and leading zeros are dropped first, so 007 reads as 7 and a lone comma as nothing. A
// thousand alone is せん, but after まん or before it it becomes いっせん, as in 11000 and 10000000.
TEST(JapaneseNumberReader, ReadsNumbersInKana) {
    const struct {
        const char* digits;
        const char* kana;
    } cases[] = {
        {"0", "ゼロ"},
        {"007", "なな"},
        {"10", "じゅう"},
        {"11", "じゅういち"},
        {"20", "にじゅう"},
        {"25", "にじゅうご"},
        {"100", "ひゃく"},
        {"300", "さんびゃく"},
        {"305", "さんびゃくご"},
        {"310", "さんびゃくじゅう"},
        {"680", "ろっぴゃくはちじゅう"},
        {"1000", "せん"},
        {"3000", "さんぜん"},
        {"8000", "はっせん"},
        {"1001", "せんいち"},
        {"1,234", "せんにひゃくさんじゅうよん"},
        {"10000", "いちまん"},
        {"11000", "いちまんいっせん"},
        {"10000000", "いっせんまん"},
        {"100000000", "いちおく"},
        {"100010000", "いちおくいちまん"},
        {"123456789", "いちおくにせんさんびゃくよんじゅうごまんろくせんななひゃくはちじゅうきゅう"},
        {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
        {",", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(c.digits), c.kana) << c.digits;
    // Thousands of digits are read one by one.
    EXPECT_EQ(JapaneseNumberReader::hiragana(std::string(5000, '7')).size(), 5000u * std::string("なな").size());
}

// A number is replaced by its kana with a space in front, and a wave dash between digits becomes
// から. So 1〜5 turns into " いちから ご", whichever of the two dash characters was typed.
TEST(JapaneseCutlet, NormalisesTextBeforeSegmenting) {
    const struct {
        const char* text;
        const char* normalized;
    } cases[] = {
        {"1〜5", " いちから ご"},
        {"１～５", " いちから ご"},
        {"3人", " さん人"},
        {"～あ", "~あ"},
        {"ㇰ", "ク"},
        {"ｶﾞ", "ガ"},
        {"2024年", " にせんにじゅうよん年"},
    };
    for (const auto& c : cases) EXPECT_EQ(JapaneseCutlet::normalize(c.text), c.normalized) << c.text;
    // A full-width tilde becomes a wave dash only when a digit follows; the one before あ stays,
    // and normalize later makes it an ASCII tilde. The separate half-width voicing mark is joined
    // to its kana.
    EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms("ｶﾞｷﾞと～5と～あ"), "ガギと〜5と～あ");
    // The long mark, ヷ and ヽ pass through unchanged while the kana around them are converted.
    EXPECT_EQ(JapaneseCutlet::katakanaToHiragana("ヴァカーヷヽ"), "ゔぁかーヷヽ");
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("５"));
    // Decimal digits of other scripts count, but the kanji numeral 五 does not, nor does a string
    // of two digits.
    EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("٣"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("五"));
    EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("12"));
}

namespace {

class JapanesePhonemes : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running, so no test meets a null tokenizer.
        if (!vd::test::haveMecabTools()) GTEST_SKIP() << "mecab-utils and mecab-ipadic-utf8 are not installed";
        vd::test::MecabSource source;
        // Readings only; every word of the sentences below is listed so the
        // segmentation is the one written here.
        for (const char* row : {"かった,1,1,100,動詞,カッタ,かった",
                                "きゃ,1,1,100,名詞,キャ,きゃ",
                                "しぃ,1,1,100,名詞,シィ,しぃ",
                                "ゃ,1,1,100,名詞,ャ,ゃ",
                                "さんぱ,1,1,100,名詞,サンパ,さんぱ",
                                "さんか,1,1,100,名詞,サンカ,さんか",
                                "ほんちゃ,1,1,100,名詞,ホンチャ,ほんちゃ",
                                "あんな,1,1,100,名詞,アンナ,あんな",
                                "ほんあ,1,1,100,名詞,ホンア,ほんあ",
                                "ほん,1,1,100,名詞,ホン,ほん",
                                "かー,1,1,100,名詞,カー,かー",
                                "さゝ,1,1,100,名詞,サゝ,さゝ",
                                "さゞ,1,1,100,名詞,サゞ,さゞ",
                                "さ々,1,1,100,名詞,サ々,さ々",
                                "いっ,1,1,100,動詞,イッ,いっ",
                                "て,1,1,100,助詞,テ,て",
                                "と,1,1,100,助詞,ト,と",
                                "犬,1,1,100,名詞,イヌ,いぬ",
                                "猫,1,1,100,名詞,ネコ,ねこ",
                                "ヴァ,1,1,100,名詞,ヴァ,ゔぁ",
                                "ち,1,1,100,名詞,チ,ち"})
            source.words.push_back(row);
        vd::test::compileDictionary(dir.path(), source);
        tokenizer = std::make_unique<JapaneseTokenizer>(std::make_shared<const JapaneseMecabDictionary>(dir.path()));
    }
    std::string phonemes(const std::string& text, const JapaneseCutlet::WordList& words = {}) {
        return JapaneseCutlet::phonemize(text, *tokenizer, words);
    }
    vd::test::TempDir dir;
    std::unique_ptr<JapaneseTokenizer> tokenizer;
};

}  // namespace

// The sound of ん is chosen by what follows it: m before ぱ, ŋ before か, ɲ before ちゃ, n before な,
// and ɴ before a vowel or at the end. ゝ repeats the kana before it and ゞ repeats it voiced, while
// 々 adds no sound.
TEST_F(JapanesePhonemes, KanaByKanaWithTheirContext) {
    const struct {
        const char* text;
        const char* phonemes;
    } cases[] = {
        {"かった", "kaʔta"},
        {"きゃ", "kʲa"},
        {"しぃ", "ɕi"},
        {"ゃ", ""},
        {"さんぱ", "sampa"},
        {"さんか", "saŋka"},
        {"ほんちゃ", "hoɲʨa"},
        {"あんな", "anna"},
        {"ほんあ", "hoɴa"},
        {"ほん", "hoɴ"},
        {"かー", "kaː"},
        {"さゝ", "sasa"},
        {"さゞ", "saʣa"},
        {"さ々", "sa"},
        {"ヴァ", "va"},
        // The geminate at a word's end joins the next word.
        {"いって", "iʔte"},
        // Unknown kanji give nothing; ASCII is copied.
        {"山abc", "abc"},
        // Punctuation: 「 opens with no space after it, 」 closes with one
        // after it; brackets become guillemets; the middle dot is a space.
        {"犬「猫」犬", "inɯ “neko” inɯ"},
        {"犬（猫）", "inɯ «neko»"},
        {"犬・猫", "inɯ neko"},
        {"犬、猫。", "inɯ, neko."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(phonemes(c.text), c.phonemes) << c.text;
}

TEST_F(JapanesePhonemes, ListedCompoundsStayWhole) {
    // 犬猫 has no row in the lexicon, so it is split in two and the words are joined with a space.
    // Listing it removes the space, yet the sounds still come from the two readings.
    EXPECT_EQ(phonemes("犬猫"), "inɯ neko");
    EXPECT_EQ(phonemes("犬猫", {"犬猫"}), "inɯneko");
    // A small kana at the seam is read with the kana before it.
    EXPECT_EQ(phonemes("ちゃ"), "ʨi");
    // The lexicon holds ち and ゃ as separate words. Read apart, ち gives ʨi and the lone ゃ nothing;
    // merged, the pair is one sound, ʨa.
    EXPECT_EQ(phonemes("ちゃ", {"ちゃ"}), "ʨa");
}

TEST_F(JapanesePhonemes, FrontEndReadsItsFolderAndRefusesBlankOrSilentText) {
    std::ofstream(dir / "ja_words.txt") << "犬猫\r\n  \r\nかった\n";
    JapaneseG2P g2p(dir.path());
    // A line of blanks stays in the list as an empty entry, while the final line end adds none.
    EXPECT_EQ(g2p.dictionaryWords(), (JapaneseCutlet::WordList{"犬猫", "", "かった"}));
    EXPECT_EQ(g2p.phonemize("  犬猫\n"), "inɯneko");
    EXPECT_EQ(g2p.phonemize("かった"), "kaʔta");
    const auto inputError = [&](const std::string& text) {
        try {
            (void)g2p.phonemize(text);
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.code(), KokoroAneError::Code::inputProcessingFailed);
            return std::string(e.what());
        }
        // Returned when nothing is thrown, so that the comparison with the expected message fails.
        return std::string("no error");
    };
    EXPECT_EQ(inputError(" \n "), "KokoroAne input processing failed: Japanese G2P received empty text.");
    // The message quotes the text as it was passed in, with the spaces around it.
    EXPECT_EQ(inputError(" 山 "), "KokoroAne input processing failed: Japanese G2P produced no phonemes for ' 山 '.");

    // Line ends of every kind split the list alike.
    EXPECT_EQ(JapaneseG2P::parseWordList("a\r\nb\rc\u2028d\u0085e\x0B"
                                         "f\x0Cg\n\n"),
              (JapaneseCutlet::WordList{"a", "b", "c", "d", "e", "f", "g"}));

    // Without the word list, or with one that is not UTF-8, nothing is
    // built even over a good dictionary.
    std::ofstream(dir / "ja_words.txt", std::ios::trunc) << "\xFF\xFE";
    EXPECT_THROW(JapaneseG2P{dir.path()}, std::system_error);
    fs::remove(dir / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P{dir.path()}, std::system_error);
}
