// The tokenizer reader: byte-level BPE encoding and decoding, added tokens,
// the post-processor's template and strict refusal of what it cannot read.

#include "tests/whisper/support/TinyTokenizer.hpp"
#include "whisper/Tokenizers/PretrainedTokenizer.hpp"
#include "whisper/Tokenizers/Utf8.hpp"

#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vd::whisper::tokenizers {
namespace {

// A small tokenizer built from fixture JSON encodes, decodes and looks up tokens, and the results
// are compared with the ids the fixture's vocabulary states. Encoding first picks out added
// tokens, then merges the remaining bytes, and encode also wraps the result in the template's
// special tokens. Decoding joins the tokens' bytes again and replaces broken UTF-8. Further tests
// alter the JSON to provoke refusals, read it from a folder, or call the UTF-8 decoder directly.
std::shared_ptr<PretrainedTokenizer> tiny() {
    return PretrainedTokenizer::make(test::tinyTokenizerConfigJson(), test::tinyTokenizerJson());
}

TEST(PretrainedTokenizerTest, MergesMakeWholeWordsAndOtherTextFallsToBytes) {
    const auto tokenizer = tiny();
    const auto ids = tokenizer->encodeWithoutSpecialTokens(" Hello world");
    ASSERT_EQ(ids.size(), 2u);
    // The two escaped bytes are the UTF-8 form of the character U+0120, which byte-level BPE
    // writes for a leading space; decode turns it back.
    EXPECT_EQ(tokenizer->convertIdToToken(ids[0]), std::optional<std::string>("\xC4\xA0Hello"));
    EXPECT_EQ(tokenizer->decode(ids), " Hello world");
    // "Hellx" is not a word: the merges stop at "Hell" and "x" stays a byte.
    const auto partial = tokenizer->encodeWithoutSpecialTokens("Hellx");
    EXPECT_EQ(partial.size(), 2u);
    EXPECT_EQ(tokenizer->decode(partial), "Hellx");
}

TEST(PretrainedTokenizerTest, TextRoundTripsThroughBytes) {
    const auto tokenizer = tiny();
    // The inputs cover multi-byte characters, control characters, empty text and repeated spaces,
    // each of which must come back unchanged.
    for (const std::string text : {"Grüße, 世界! 123  tabs\tand\nlines", "", "  leading", "emoji 🎉 end"}) {
        EXPECT_EQ(tokenizer->decode(tokenizer->encodeWithoutSpecialTokens(text)), text);
    }
}

TEST(PretrainedTokenizerTest, AddedTokensAreMatchedBeforeSplitting) {
    const auto tokenizer = tiny();
    const auto& v = test::tinyVocabulary();
    const auto ids = tokenizer->encodeWithoutSpecialTokens("<|en|> Hello<|endoftext|>");
    // The space before "Hello" stays with the word, so the text between the two added tokens is a
    // single id.
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], v.firstLanguage);
    EXPECT_EQ(ids[2], v.endToken);
    EXPECT_EQ(tokenizer->decode(ids), "<|en|> Hello<|endoftext|>");
}

TEST(PretrainedTokenizerTest, TemplateAddsItsSpecialTokens) {
    const auto tokenizer = tiny();
    const auto& v = test::tinyVocabulary();
    const auto ids = tokenizer->encode(" Hello");
    // Start, no-timestamps, the word, end: three ids more than encodeWithoutSpecialTokens gives.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.front(), v.startOfTranscript);
    EXPECT_EQ(ids[1], v.noTimestamps);
    EXPECT_EQ(ids.back(), v.endToken);
}

TEST(PretrainedTokenizerTest, BrokenCharactersDecodeToReplacement) {
    const auto tokenizer = tiny();
    // "世" is three bytes, three byte tokens; the first alone is broken.
    const auto ids = tokenizer->encodeWithoutSpecialTokens("世");
    ASSERT_EQ(ids.size(), 3u);
    // One or two bytes of the three-byte character both decode to a single U+FFFD, not to one per
    // byte.
    EXPECT_EQ(tokenizer->decode({ids[0]}), "\xEF\xBF\xBD");
    EXPECT_EQ(tokenizer->decode({ids[0], ids[1]}), "\xEF\xBF\xBD");
}

TEST(PretrainedTokenizerTest, LookupsAndSize) {
    const auto tokenizer = tiny();
    const auto& v = test::tinyVocabulary();
    EXPECT_EQ(tokenizer->convertTokenToId("<|0.00|>"), v.timeBegin);
    EXPECT_EQ(tokenizer->convertTokenToId("<|nope|>"), std::nullopt);
    // 1500 ids after 0.00 is 30.00, so neighbouring time tokens lie 0.02 seconds apart.
    EXPECT_EQ(tokenizer->convertIdToToken(v.timeBegin + 1500), std::optional<std::string>("<|30.00|>"));
    EXPECT_EQ(tokenizer->vocabularySize(), v.size);
    EXPECT_EQ(tokenizer->tokenizerClass(), std::optional<std::string>("WhisperTokenizer"));
}

TEST(PretrainedTokenizerTest, StrictModeRefusesWhatItCannotRead) {
    auto data = nlohmann::json::parse(test::tinyTokenizerJson());
    // The tokenizer data is unchanged, so the class name alone causes the refusal. Strict mode is
    // the default, and passing false accepts the same input.
    EXPECT_THROW(PretrainedTokenizer::make(R"({"tokenizer_class": "BertTokenizer"})", data.dump()), TokenizerError);
    EXPECT_NO_THROW(PretrainedTokenizer::make(R"({"tokenizer_class": "BertTokenizer"})", data.dump(), false));
    // Each variant starts from a fresh copy, so only one change is tested at a time.
    auto wordPiece = data;
    wordPiece["model"]["type"] = "WordPiece";
    EXPECT_THROW(PretrainedTokenizer::make("{}", wordPiece.dump()), TokenizerError);
    auto decoder = data;
    decoder["decoder"] = {{"type", "Metaspace"}};
    EXPECT_THROW(PretrainedTokenizer::make("{}", decoder.dump()), TokenizerError);
    // A syntax error also arrives as TokenizerError, so callers need not catch the JSON library's
    // own exceptions.
    EXPECT_THROW(PretrainedTokenizer::make("{}", "{not json"), TokenizerError);
}

TEST(PretrainedTokenizerTest, ReadsAFolder) {
    vd::test::TempDir dir;
    test::writeTinyTokenizer(dir.path());
    EXPECT_EQ(PretrainedTokenizer::fromFolder(dir.path())->vocabularySize(), test::tinyVocabulary().size);
    // A missing folder is reported with the same exception type as bad content.
    EXPECT_THROW(PretrainedTokenizer::fromFolder(dir.path() / "none"), TokenizerError);
}

TEST(Utf8Test, MaximalSubpartsBecomeOneReplacementEach) {
    struct Case {
        std::string bytes, expected;
    };
    // A cut-off sequence such as E4 B8 counts as one broken part, while FF and FE can never begin
    // a character and count one each. ED A0 80 would encode a surrogate; A0 may not follow ED, so
    // its three bytes are replaced separately. A genuine U+FFFD passes through unchanged.
    for (const auto& c :
         {Case{"abc", "abc"}, Case{"\xE4\xB8", "\xEF\xBF\xBD"}, Case{"\xE4\xB8x", "\xEF\xBF\xBDx"},
          Case{"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"}, Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
          Case{"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}) {
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.expected);
    }
}

}  // namespace
}  // namespace vd::whisper::tokenizers
