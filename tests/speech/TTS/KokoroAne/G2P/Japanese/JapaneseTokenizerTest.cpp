#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Japanese/MecabTestDictionaries.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
namespace fs = std::filesystem;
using Word = JapaneseTokenizer::Word;

namespace {

std::vector<std::string> surfaces(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.surface);
    return out;
}

JapaneseTokenizer tokenizerOver(const fs::path& folder, const vd::test::MecabSource& source) {
    vd::test::compileDictionary(folder, source);
    return JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(folder));
}

class JapaneseTokenizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vd::test::haveMecabTools()) GTEST_SKIP() << "mecab-utils and mecab-ipadic-utf8 are not installed";
    }
    vd::test::TempDir dir;
};

}  // namespace

TEST_F(JapaneseTokenizerTest, IpadicSegmentsAsMecabDoes) {
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(vd::test::ipadicFolder()));
    const std::vector<std::string> sentences = {
        "今日はいい天気ですね。",         "吾輩は猫である。名前はまだ無い。", "すもももももももものうち",
        "東京都に住んでいます。",         "カタカナのテキストを分割します",   "二〇二四年の春に京都へ行きました。",
        "彼女は「ありがとう」と言った。", "ＡＢＣとabc、123と１２３。",       "ｶﾀｶﾅと半角のﾃｷｽﾄ",
    };
    std::string input;
    for (const auto& s : sentences) input += s + "\n";
    const fs::path file = dir / "sentences.txt";
    std::ofstream(file) << input;
    const std::string wakati =
        vd::test::runCommand("mecab -Owakati -d '" + vd::test::ipadicFolder().string() + "' < '" + file.string() + "'");
    std::istringstream lines(wakati);
    for (const auto& sentence : sentences) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::vector<std::string> expected;
        std::istringstream pieces(line);
        for (std::string piece; pieces >> piece;) expected.push_back(piece);
        EXPECT_EQ(surfaces(tokenizer.tokenize(sentence)), expected) << sentence;
    }
}

TEST_F(JapaneseTokenizerTest, KnownWordsCarryTheirReadings) {
    vd::test::MecabSource source;
    source.words = {"かった,1,1,100,動詞,カッタ,かった", "猫,1,1,100,名詞", "犬,1,1,100,名詞,イヌ,いぬ"};
    const auto tokenizer = tokenizerOver(dir.path(), source);
    EXPECT_EQ(tokenizer.tokenize("かった"), (std::vector<Word>{{"かった", "カッタ", "かった", 6, false}}));
    // "*" readings are empty; white space starts no word and links the
    // words on either side.
    EXPECT_EQ(tokenizer.tokenize(" 猫 \n 犬 "),
              (std::vector<Word>{{"猫", "", "", 2, false}, {"犬", "イヌ", "いぬ", 2, false}}));
    EXPECT_TRUE(tokenizer.tokenize("").empty());
    EXPECT_TRUE(tokenizer.tokenize(" \n\t ").empty());
    // Invalid UTF-8 is read as U+FFFD, an unknown word of the default
    // category; a character above U+FFFF takes U+0000's category.
    EXPECT_EQ(tokenizer.tokenize("猫\xFF"), (std::vector<Word>{{"猫", "", "", 2, false}, {"\uFFFD", "", "", 0, true}}));
    EXPECT_EQ(tokenizer.tokenize("猫\U0001F600"),
              (std::vector<Word>{{"猫", "", "", 2, false}, {"\U0001F600", "", "", 0, true}}));
}

TEST_F(JapaneseTokenizerTest, UnknownWordsFollowTheirCategory) {
    vd::test::MecabSource source;
    // Katakana: invoke and group; hiragana: group only; kanji: up to two
    // characters, no group. Every unknown word costs 1000.
    source.words = {"テスト,1,1,30000,名詞,テスト,てすと", "ねこ,1,1,30000,名詞,ネコ,ねこ"};
    const auto tokenizer = tokenizerOver(dir.path(), source);
    const struct {
        std::string text;
        std::vector<Word> words;
    } cases[] = {
        // Invoke: the cheaper unknown group wins over a dictionary word.
        {"テスト", {{"テスト", "", "", 7, true}}},
        // No invoke: a dictionary entry keeps unknown words away.
        {"ねこ", {{"ねこ", "ネコ", "ねこ", 6, false}}},
        // Group: the whole run is one word.
        {"あいうえおかきくけこ", {{"あいうえおかきくけこ", "", "", 6, true}}},
        // Length 2 without group: two characters at most per word.
        {"日本", {{"日本", "", "", 2, true}}},
        // Two paths of two words cost the same: the last node made first
        // (本語, made at 本) wins over 語.
        {"日本語", {{"日", "", "", 2, true}, {"本語", "", "", 2, true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer.tokenize(c.text), c.words) << c.text;

    // A run of 100,000 katakana is one group, found without walking the
    // run again from every position inside it.
    std::string run;
    for (int i = 0; i < 100000; ++i) run += "カ";
    const auto words = tokenizer.tokenize(run);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].surface.size(), run.size());
}

TEST_F(JapaneseTokenizerTest, TiesGoToTheEarliestNodeAndGapsGiveNothing) {
    vd::test::MecabSource source;
    source.words = {"かった,1,1,300,動詞,カッタ,かった", "かっ,1,1,200,動詞,カッ,かっ", "た,1,1,100,助動詞,タ,た"};
    vd::test::compileDictionary(dir.path(), source);
    // Symbols lose their unknown-word entry: their category's name in
    // char.bin no longer matches any key of unk.dic.
    std::fstream chars(dir / "char.bin", std::ios::in | std::ios::out | std::ios::binary);
    chars.seekp(4 + 32 * 3 + 5);
    chars.put('X');
    chars.close();
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(dir.path()));
    ASSERT_EQ(tokenizer.dictionary().categoryName(3), "SYMBOX");
    // かった alone and かっ + た both cost 300: the node made first wins.
    EXPECT_EQ(surfaces(tokenizer.tokenize("かった")), (std::vector<std::string>{"かった"}));
    // Nothing crosses the symbol: no path, no words.
    EXPECT_TRUE(tokenizer.tokenize("かった。かった").empty());
}
