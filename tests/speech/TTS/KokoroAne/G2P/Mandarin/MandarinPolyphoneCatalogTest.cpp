/*
 * Turns the polyphone table and the BERT vocabulary into numbers and checks the results. A label's
 * index in the catalog's sorted list is the id that candidates() returns and bopomofo() takes
 * back. A vocabulary becomes a token-to-id map, in which the tokenizer must find its special
 * tokens before encode() can frame characters with [CLS] and [SEP]. The last test goes through
 * files in a temporary home, the others parse text in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "tests/speech/TTS/KokoroAne/G2P/Mandarin/MandarinTestHelpers.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::speech;
using Catalog = MandarinPolyphoneCatalog;
using Tokenizer = MandarinBertTokenizer;

TEST(MandarinPolyphoneCatalog, ReadsCharactersAndSortedLabels) {
    // Mixes CRLF and LF line ends, tab and space separators, and stray blanks. The last 得 line
    // must trim to the same pair as the first, or it would add a label of its own.
    const Catalog catalog(
        "# polyphones\r\n\r\n行\tㄒㄧㄥ2\n行 ㄏㄤ2\r得\tㄉㄜ˙\n得\tㄉㄜ2\n  得\t ㄉㄜ˙  \n长\tㄓㄤ3\n长\tㄔㄤ2\n");
    EXPECT_EQ(catalog.chars(), (std::vector<std::string>{"得", "行", "长"}));  // U+5F97, U+884C, U+957F
    EXPECT_EQ(catalog.labels(), (std::vector<std::string>{"ㄉㄜ2", "ㄉㄜ˙", "ㄏㄤ2", "ㄒㄧㄥ2", "ㄓㄤ3", "ㄔㄤ2"}));
    EXPECT_EQ(catalog.charIndex().at("行"), 1);
    // The file's order, repeats dropped: B, A, B gives [B, A].
    EXPECT_EQ(*catalog.candidates("得"), (std::vector<int>{1, 0}));
    // Ids follow the file, not the sorting: ㄒㄧㄥ2 comes first for 行 and has id 3, ㄏㄤ2 has id 2.
    EXPECT_EQ(*catalog.candidates("行"), (std::vector<int>{3, 2}));
    EXPECT_EQ(catalog.candidates("好"), nullptr);
    EXPECT_EQ(catalog.bopomofo(1), "ㄉㄜ˙");
    EXPECT_EQ(catalog.bopomofoDigitForm(1), "ㄉㄜ5");
    // Six labels take the ids 0 to 5, so 6 and -1 give no value instead of throwing.
    EXPECT_EQ(catalog.bopomofo(6), std::nullopt);
    EXPECT_EQ(catalog.bopomofo(-1), std::nullopt);

    const Catalog empty("# nothing\n\n   \n");
    EXPECT_TRUE(empty.chars().empty());
    EXPECT_TRUE(empty.labels().empty());
    EXPECT_TRUE(empty.candidatesByChar().empty());
}

TEST(MandarinPolyphoneCatalog, RefusesMalformedLines) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"行\tㄒㄧㄥ2\n行\n", "expected '<hanzi><sep><bopomofo>', got '行'"},
        {"银行\tㄏㄤ2", "expected single hanzi in column 1, got '银行'"},
    };
    // One bad line refuses the whole text, even after a good line as in the first case.
    for (const auto& c : cases) {
        try {
            Catalog catalog(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Catalog::LoadError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("POLYPHONIC_CHARS.txt parse error: ") + c.message);
        }
    }
}

TEST(MandarinBertTokenizer, ReadsTheVocabulary) {
    // Ids are line positions from 0, so the first 行 would be 5 and the second is 7. The carriage
    // returns must go, or [PAD] and [UNK] would not be found.
    const auto vocab = Tokenizer::parseVocab("[PAD]\r\n[UNK]\r\n[CLS]\n[SEP]\n\n行\n好\n行");
    EXPECT_EQ(vocab.at(""), 4);    // an empty line inside the file takes its id
    EXPECT_EQ(vocab.at("行"), 7);  // the last line of a repeated token, no final line feed
    EXPECT_EQ(vocab.at("好"), 6);
    const Tokenizer tokenizer(vocab);
    EXPECT_EQ(tokenizer.clsId(), 2);
    EXPECT_EQ(tokenizer.sepId(), 3);
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.unkId(), 1);
    EXPECT_EQ(Tokenizer::parseVocab("a\nb\n"), Tokenizer::parseVocab("a\r\nb\r\n"));

    // The empty text lacks all the special tokens and reports [CLS]. Matching is case-sensitive,
    // so [unk] does not stand in for [UNK].
    for (const auto& [text, missing] : std::vector<std::pair<std::string, std::string>>{
             {"", "[CLS]"}, {"[CLS]\n[PAD]\n[UNK]\n", "[SEP]"}, {"[CLS]\n[SEP]\n[PAD]\n[unk]\n", "[UNK]"}}) {
        try {
            Tokenizer t(Tokenizer::parseVocab(text));
            ADD_FAILURE() << text;
        } catch (const Tokenizer::LoadError& error) {
            EXPECT_EQ(std::string(error.what()), "BERT vocab is missing required special token '" + missing + "'");
        }
    }
}

TEST(MandarinBertTokenizer, EncodesCharactersForTheModel) {
    const Tokenizer tokenizer(Tokenizer::parseVocab("[PAD]\n[UNK]\n[CLS]\n[SEP]\na\nb\n中\n国\n人\n民\n"));
    // The length counts [CLS] and [SEP], so 4 leaves room for two characters: 中 (6) and 国 (7)
    // stay, while 人 and 民 are cut and get no position.
    const auto four = tokenizer.encode(test::hanCharacters("中国人民"), 4);
    EXPECT_EQ(four.inputIds, (std::vector<std::int32_t>{2, 6, 7, 3}));
    EXPECT_EQ(four.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1}));
    EXPECT_EQ(four.tokenTypeIds, (std::vector<std::int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(four.tokenPositionForChar, (std::vector<long long>{1, 2}));

    const auto spaced = tokenizer.encode({"a", " ", "b"}, 8);
    EXPECT_EQ(spaced.inputIds, (std::vector<std::int32_t>{2, 4, 5, 3, 0, 0, 0, 0}));
    EXPECT_EQ(spaced.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 0, 0, 0, 0}));
    // The space yields no token but keeps an entry, so the list stays aligned with the input
    // characters. It gets 2, the position of the b that follows.
    EXPECT_EQ(spaced.tokenPositionForChar, (std::vector<long long>{1, 2, 2}));

    // Unknown and case-different characters are [UNK]; nothing is folded.
    EXPECT_EQ(tokenizer.encode({"A", "好"}, 4).inputIds, (std::vector<std::int32_t>{2, 1, 1, 3}));
    EXPECT_EQ(tokenizer.encode({}, 2).inputIds, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(tokenizer.encode({"a"}, 2).tokenPositionForChar, std::vector<long long>{});
    EXPECT_EQ(tokenizer.encode({"a"}).inputIds.size(), 512u);
    // Below 2 there is no room for both [CLS] and [SEP], so the length is refused.
    EXPECT_THROW(tokenizer.encode({"a"}, 1), std::invalid_argument);
    EXPECT_THROW(tokenizer.encode({"a"}, -5), std::invalid_argument);
}

TEST(MandarinPolyphoneCatalog, LoadsBothFiles) {
    vd::test::TempHome home;
    // The temporary stream closes at the end of its statement, so the text is written out before
    // load() reads it.
    std::ofstream(home.path() / "POLYPHONIC_CHARS.txt") << "行\tㄒㄧㄥ2\n行\tㄏㄤ2\n";
    std::ofstream(home.path() / "vocab.txt") << "[PAD]\n[UNK]\n[CLS]\n[SEP]\n";
    EXPECT_EQ(Catalog::load(home.path() / "POLYPHONIC_CHARS.txt").labels().size(), 2u);
    EXPECT_EQ(Tokenizer::load(home.path() / "vocab.txt").sepId(), 3);
    EXPECT_THROW(Catalog::load(home.path() / "missing.txt"), std::filesystem::filesystem_error);
    EXPECT_THROW(Tokenizer::load(home.path() / "missing.txt"), std::filesystem::filesystem_error);
}
