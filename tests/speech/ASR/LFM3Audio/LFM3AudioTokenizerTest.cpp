/*
 * Runs a byte-level BPE tokenizer over small tokenizer.json files that the helpers build as JSON
 * and write to a temporary folder. Their vocabulary gives each byte its own value as id, so
 * expected ids can be written as characters, with merged and added tokens under ids of their own.
 * Encoding takes added tokens out of the text first, splits the rest into pieces by a pattern and
 * merges within each piece; decoding goes back to text. Further tests cover the choice of pattern,
 * the bound of the piece cache and the files that are refused. The last one compares a thousand
 * mixed lines with a Python reference over a trained vocabulary.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/FastJson.hpp"
#include "platform/text/Bpe.hpp"
#include "platform/text/Regex.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioConfig.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioTokenizer.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/speech/ASR/LFM3Audio/BpeTraining.hpp"

namespace vd::speech {
namespace {

using Json = nlohmann::json;
using Ids = std::vector<std::int32_t>;
namespace bpe = vd::text::bpe;

// Byte-level vocabularies write each byte as a printable character, the space as Ġ for instance.
// The raw bytes would not do as JSON keys: from 0x80 up they are not valid UTF-8 by themselves,
// and dump() throws on such strings.
std::string spelled(std::string_view bytes) {
    std::string out;
    for (const auto& symbol : bpe::byteSymbols(bytes)) out += symbol;
    return out;
}

// A vocabulary of the 256 byte symbols (id = byte value), then MERGED in
// order from 256 on.
Json byteVocab(const std::vector<std::string>& merged = {}) {
    Json vocab = Json::object();
    for (int b = 0; b < 256; ++b) vocab[spelled(std::string(1, static_cast<char>(b)))] = b;
    // The position in MERGED fixes the id: {"he", "ll", "hell", "hello"} become 256, 257, 258 and
    // 259. The expected lists below use these numbers, so a change of order there changes them
    // too.
    int id = 256;
    for (const auto& token : merged) vocab[token] = id++;
    return vocab;
}

Json addedToken(const std::string& content, std::int64_t id, bool special = true) {
    return {{"content", content}, {"id", id}, {"special", special}};
}

// Ids from 1000 on stay clear of the 0 to 259 that helloFile() uses. <|plain|> is the one marker
// that is not special, so it is the one that decoding keeps when special tokens are skipped.
Json chatMarkers() {
    return Json::array({addedToken("<|startoftext|>", 1000), addedToken("<|im_start|>", 1001),
                        addedToken("<|im_end|>", 1002), addedToken("<|audio_start|>", 1003),
                        addedToken("<|plain|>", 1004, false)});
}

// Writing under the same name replaces the earlier file; a test that wants two files side by side
// passes a name.
std::filesystem::path writeJson(const vd::test::TempDir& dir, const Json& json,
                                const std::string& name = "tokenizer.json") {
    const auto path = dir / name;
    std::ofstream(path) << json.dump();
    return path;
}

Json tokenizerFile(Json vocab, Json merges, Json added = Json::array()) {
    return {{"model", {{"type", "BPE"}, {"vocab", std::move(vocab)}, {"merges", std::move(merges)}}},
            {"added_tokens", std::move(added)}};
}

// "hello" in four merges.
Json helloFile() {
    // An earlier merge ranks higher. "hello" goes h e l l o, he l l o, he ll o, hell o, hello, and
    // ends as the single id 259.
    return tokenizerFile(byteVocab({"he", "ll", "hell", "hello"}),
                         Json::array({{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}}), chatMarkers());
}

// The ids of text that no merge touches. Reading through unsigned char matters where char is
// signed: bytes from 0x80 up would otherwise turn into negative ids.
Ids bytesOf(std::string_view text) {
    Ids ids;
    for (const unsigned char c : text) ids.push_back(c);
    return ids;
}

TEST(LFM3AudioTokenizer, MarkersAreSingleIdsAndTheTextBetweenGoesThroughTheMerges) {
    vd::test::TempDir dir;
    LFM3AudioTokenizer tokenizer(writeJson(dir, helloFile()));
    const std::string prompt(LFM3AudioConfig::liveAsrPrompt());
    const auto ids = tokenizer.encode(prompt);
    Ids expected = {1000, 1001};
    // The prompt holds neither "he" nor "ll", so no merge applies and each byte stands for itself.
    for (const auto id : bytesOf("system\nPerform live ASR.")) expected.push_back(id);
    expected.push_back(1002);
    expected.push_back('\n');
    expected.push_back(1001);
    for (const auto id : bytesOf("assistant\n")) expected.push_back(id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(tokenizer.decode(ids, false), prompt);
    // Only the markers are dropped. The newline between <|im_end|> and the next <|im_start|> is
    // ordinary text and stays.
    EXPECT_EQ(tokenizer.decode(ids, true), "system\nPerform live ASR.\nassistant\n");

    struct Case {
        std::string text;
        Ids ids;
    };
    // Empty text gives no ids, and a marker needs no space around it to be found. In " hello" no
    // merge takes in the space, so it remains id 32 in front of 259.
    for (const auto& c : std::vector<Case>{{"", {}},
                                           {"hello", {259}},
                                           {"<|im_end|>", {1002}},
                                           {"hello<|im_end|>", {259, 1002}},
                                           {" hello", {' ', 259}},
                                           {"<|plain|>hello<|plain|>", {1004, 259, 1004}}}) {
        EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;
    }
    EXPECT_TRUE(tokenizer.decode({}, true).empty());
}

TEST(LFM3AudioTokenizer, TheLongestAddedTokenWinsAtASharedStartAndPlainOnesStayOnDecoding) {
    vd::test::TempDir dir;
    auto file = tokenizerFile(
        byteVocab(), Json::array(),
        Json::array({addedToken("ab", 500, false), addedToken("abc", 501, false), addedToken("<s>", 502, true)}));
    LFM3AudioTokenizer tokenizer(writeJson(dir, file));
    // "ab" and "abc" both start at the second character; the longer one is taken, giving 501. In
    // the next line only "ab" fits, so 500 is right there.
    EXPECT_EQ(tokenizer.encode("xabcx"), (Ids{'x', 501, 'x'}));
    EXPECT_EQ(tokenizer.encode("xabx<s>"), (Ids{'x', 500, 'x', 502}));
    // The flag drops 502 alone, since 500 was added as not special.
    EXPECT_EQ(tokenizer.decode(Ids{500, 502, 'q'}, true), "abq");
    EXPECT_EQ(tokenizer.decode(Ids{500, 502, 'q'}, false), "ab<s>q");
    // Ids nothing names decode as nothing.
    EXPECT_EQ(tokenizer.decode(Ids{99999, 'q', -1}, false), "q");
}

TEST(LFM3AudioTokenizer, AddedTokensMatchCanonicallyEquivalentSpellings) {
    vd::test::TempDir dir;
    // In UTF-8 the composed é is 0xc3 0xa9, and the decomposed one is 'e' followed by 0xcc 0x81.
    // The byte ids expected below follow from this.
    const std::string composed = "caf\u00e9";     // é as one character
    const std::string decomposed = "cafe\u0301";  // e and a combining acute
    auto file = tokenizerFile(
        byteVocab(), Json::array(),
        Json::array({addedToken("<" + composed + ">", 600), addedToken("<e>", 601), addedToken("<e", 602, false)}));
    LFM3AudioTokenizer tokenizer(writeJson(dir, file));
    struct Case {
        std::string text;
        Ids ids;
    };
    for (const auto& c : std::vector<Case>{
             // Either spelling in the text finds the token written the other way.
             {"x<" + decomposed + ">y", {'x', 600, 'y'}},
             {"x<" + composed + ">y", {'x', 600, 'y'}},
             // The text around a match keeps its own bytes.
             {"\u00e9<" + decomposed + ">", Ids{0xc3, 0xa9, 600}},
             // A token never takes a character apart from its accent: "<e"
             // followed by a combining acute is not "<e".
             {"<e\u0301>", Ids{'<', 'e', 0xcc, 0x81, '>'}},
             {"\u00e9", Ids{0xc3, 0xa9}},
             // Broken bytes stay as they are and never match.
             {std::string("\xff<e>\xfe"), Ids{0xff, 601, 0xfe}},
         }) {
        EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;
    }
}

TEST(LFM3AudioTokenizer, IgnoreMergesTakesAWholeVocabularyWordAndUnknownSymbolsBecomeZero) {
    vd::test::TempDir dir;
    auto vocab = byteVocab({"he", "ll", "hell", "hello"});
    // "world" is in the vocabulary but no merge leads to it, so its id 300 can only come from
    // looking up the whole piece.
    vocab["world"] = 300;
    auto file = tokenizerFile(vocab, Json::array({{"h", "e"}, {"l", "l"}}));
    file["model"]["ignore_merges"] = true;
    LFM3AudioTokenizer ignoring(writeJson(dir, file));
    EXPECT_TRUE(ignoring.ignoresMerges());
    // The space belongs to the piece " world", which the vocabulary lacks, so that piece falls
    // back to the merges and, as none applies, to single bytes. Without the space, "world" is
    // found whole.
    EXPECT_EQ(ignoring.encode("hello world"), (Ids{259, ' ', 'w', 'o', 'r', 'l', 'd'}));
    EXPECT_EQ(ignoring.encode("hello"), (Ids{259}));  // no merge makes "hello", the vocabulary has it
    EXPECT_EQ(ignoring.encode("world"), (Ids{300}));

    file["model"]["ignore_merges"] = false;
    LFM3AudioTokenizer merging(writeJson(dir, file, "merging.json"));
    // With merges in force the vocabulary entry alone is not enough: he and ll are made, but
    // nothing joins them, so 259 is not reached.
    EXPECT_EQ(merging.encode("hello"), (Ids{256, 257, 'o'}));

    auto missing = byteVocab();
    missing.erase(spelled("z"));
    LFM3AudioTokenizer gaps(writeJson(dir, tokenizerFile(missing, Json::array()), "gaps.json"));
    // A symbol without an id does not throw. Its 0 is also the id of byte 0 in this vocabulary, so
    // the "z" cannot be had back from the ids.
    EXPECT_EQ(gaps.encode("az"), (Ids{'a', 0}));
}

TEST(LFM3AudioTokenizer, DecodingRepairsBrokenUtf8AndJoinsSplitCharacters) {
    vd::test::TempDir dir;
    LFM3AudioTokenizer tokenizer(writeJson(dir, helloFile()));
    // A continuation byte without its lead byte becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(tokenizer.decode(Ids{0x80}, true), "\xEF\xBF\xBD");
    EXPECT_EQ(tokenizer.decode(Ids{0xC3, 0xA9}, true), "é");
    // The bytes of all ids in one call are joined before they are read as UTF-8. Decoded in two
    // calls, each half of é is broken by itself and gives its own U+FFFD, so a caller that decodes
    // step by step has to keep the ids of one character together.
    EXPECT_EQ(tokenizer.decode(Ids{0xC3}, true) + tokenizer.decode(Ids{0xA9}, true), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(tokenizer.encode("é"), (Ids{0xC3, 0xA9}));
}

TEST(LFM3AudioTokenizer, MergeListsInBothFormsAndTheLaterListingOfAPairCounts) {
    vd::test::TempDir dir;
    // The ids are 256 for ab, 257 for bc and 258 for abc. No merge below makes abc, so 258 is not
    // expected anywhere. The entry of three parts is no pair and must be passed over without an
    // error, in the array form as in the string form.
    const auto vocab = byteVocab({"ab", "bc", "abc"});
    // With "a b" last, "b c" ranks first: a + bc.
    for (const auto& merges : {Json::array({{"a", "b"}, {"b", "c"}, {"a", "b"}, {"x", "y", "z"}}),
                               Json::array({"a b", "b c", "a b", "x y z"})}) {
        LFM3AudioTokenizer tokenizer(writeJson(dir, tokenizerFile(vocab, merges)));
        EXPECT_EQ(tokenizer.encode("abc"), (Ids{'a', 257})) << merges.dump();
    }
    LFM3AudioTokenizer once(writeJson(dir, tokenizerFile(vocab, Json::array({"a b", "b c"}))));
    // Listed once, "a b" ranks first again and takes the b before "b c" can.
    EXPECT_EQ(once.encode("abc"), (Ids{256, 'c'}));

    auto noMerges = tokenizerFile(vocab, Json::array());
    // A model without the "merges" key loads like one with an empty list.
    noMerges["model"].erase("merges");
    LFM3AudioTokenizer symbols(writeJson(dir, noMerges));
    EXPECT_EQ(symbols.encode("abc"), (Ids{'a', 'b', 'c'}));
}

TEST(LFM3AudioTokenizer, TheLastSplitPatternCountsAndUncoveredTextIsKept) {
    vd::test::TempDir dir;
    auto file = helloFile();
    file["pre_tokenizer"] = {{"type", "Sequence"},
                             {"pretokenizers", Json::array({{{"type", "Split"}, {"pattern", {{"Regex", "\\s+"}}}},
                                                            {{"type", "ByteLevel"}},
                                                            {{"type", "Split"}, {"pattern", {{"String", " "}}}},
                                                            {{"type", "Split"}, {"pattern", {{"Regex", "[a-z]+"}}}}})}};
    LFM3AudioTokenizer tokenizer(writeJson(dir, file));
    // Of the three Splits the last one counts alone; they are not applied in turn, or the first
    // would cut at the spaces too.
    EXPECT_EQ(tokenizer.pattern(), "[a-z]+");
    // The digits and the space lie outside every match; they are encoded
    // all the same, not dropped.
    const auto ids = tokenizer.encode("hello 42!");
    EXPECT_EQ(ids, (Ids{259, ' ', '4', '2', '!'}));
    EXPECT_EQ(tokenizer.decode(ids, true), "hello 42!");

    auto direct = helloFile();
    // Splits are looked for in the "pretokenizers" list only. One that is itself the pre_tokenizer
    // leaves the default pattern in force.
    direct["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "[a-z]+"}}}};
    EXPECT_EQ(LFM3AudioTokenizer(writeJson(dir, direct)).pattern(), LFM3AudioTokenizer::defaultPattern);
}

TEST(LFM3AudioTokenizer, ThePieceCacheStopsGrowingAtItsBound) {
    vd::test::TempDir dir;
    LFM3AudioTokenizer tokenizer(writeJson(dir, helloFile()));
    // Distinct words of letters only, so that each is one piece.
    const auto word = [](std::size_t i) {
        std::string letters = " q";
        for (; i > 0; i /= 26) letters += static_cast<char>('a' + i % 26);
        return letters;
    };
    std::string text;
    // The loop runs up to and including cacheLimit, which makes one word more than the cache
    // holds.
    for (std::size_t i = 0; i <= LFM3AudioTokenizer::cacheLimit; ++i) text += word(i);
    const auto ids = tokenizer.encode(text);
    EXPECT_EQ(tokenizer.cachedPieces(), LFM3AudioTokenizer::cacheLimit);
    EXPECT_EQ(tokenizer.decode(ids, true), text);
    // The last piece was not kept, and still encodes the same.
    const auto last = word(LFM3AudioTokenizer::cacheLimit);
    // The fresh tokenizer starts with an empty cache, so equal ids show that the result does not
    // depend on whether a piece was kept. The count after it shows that meeting the piece again
    // adds nothing.
    EXPECT_EQ(tokenizer.encode(last), LFM3AudioTokenizer(writeJson(dir, helloFile(), "fresh.json")).encode(last));
    EXPECT_EQ(tokenizer.cachedPieces(), LFM3AudioTokenizer::cacheLimit);
}

TEST(LFM3AudioTokenizer, FilesThatAreNoBpeTokenizerAreRefusedByName) {
    vd::test::TempDir dir;
    // None of these holds a model with a vocabulary of whole-number ids. The string "1" and the
    // fraction 1.5 are refused, not converted. One message serves for them all.
    const std::vector<Json> notBpe = {Json::array(),
                                      Json{{"added_tokens", Json::array()}},
                                      Json{{"model", {{"merges", Json::array()}}}},
                                      Json{{"model", {{"vocab", {{"a", "1"}}}}}},
                                      Json{{"model", {{"vocab", {{"a", 1.5}}}}}},
                                      Json{{"model", "BPE"}}};
    for (const auto& file : notBpe) {
        try {
            LFM3AudioTokenizer tokenizer(writeJson(dir, file));
            ADD_FAILURE() << file.dump() << " was accepted";
        } catch (const LFM3AudioError& error) {
            EXPECT_STREQ(error.what(), "Invalid LFM3-Audio model: tokenizer.json is not a BPE tokenizer.json");
        }
    }
    // An empty id marks a file that must load; otherwise it is the number the error has to name.
    struct Range {
        Json file;
        std::string id;
    };
    // Ids have to fit 32 bits with a sign. 2147483648 is one above the largest and -2147483649 one
    // below the smallest, while -1 is in range and accepted. The first case tests the vocabulary,
    // the other two the added tokens.
    for (const auto& c :
         std::vector<Range>{{tokenizerFile(Json{{"a", 2147483648LL}}, Json::array()), "2147483648"},
                            {tokenizerFile(byteVocab(), Json::array(), Json::array({addedToken("<x>", -1)})), ""},
                            {tokenizerFile(byteVocab(), Json::array(), Json::array({addedToken("<x>", -2147483649LL)})),
                             "-2147483649"}}) {
        if (c.id.empty()) {
            EXPECT_NO_THROW(LFM3AudioTokenizer(writeJson(dir, c.file)));
            continue;
        }
        try {
            LFM3AudioTokenizer tokenizer(writeJson(dir, c.file));
            ADD_FAILURE() << c.id << " was accepted";
        } catch (const LFM3AudioError& error) {
            EXPECT_EQ(error.code(), LFM3AudioError::Code::invalidModel);
            EXPECT_NE(std::string(error.what()).find(c.id), std::string::npos) << error.what();
        }
    }
    // A missing or malformed file keeps the error of the layer that met it and is not turned into
    // LFM3AudioError, so callers must expect these types too.
    EXPECT_THROW(LFM3AudioTokenizer(dir / "missing.json"), std::filesystem::filesystem_error);
    std::ofstream(dir / "broken.json") << "{\"model\": {";
    EXPECT_THROW(LFM3AudioTokenizer(dir / "broken.json"), vd::json::FastJsonError);
}

TEST(LFM3AudioTokenizer, APatternIcuRefusesOrOneThatNeverEndsIsStopped) {
    vd::test::TempDir dir;
    auto file = helloFile();
    // The pattern is compiled in the constructor, so the unclosed group shows there and not at the
    // first encode. The list is read although this pre_tokenizer names no type.
    file["pre_tokenizer"] = {{"pretokenizers", Json::array({{{"type", "Split"}, {"pattern", {{"Regex", "(ab"}}}}})}};
    EXPECT_THROW(LFM3AudioTokenizer(writeJson(dir, file)), vd::text::RegexError);

    // This pattern compiles, and the trouble comes only in matching: a run of 40 letters can be
    // shared out among the repeated groups in 2^39 ways, and the "b" at the end makes every one of
    // them fail at "$". Without the time limit the matcher would try them one after another.
    file["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(a+)+$";
    auto options = LFM3AudioTokenizer::Options::defaults();
    options.matchTimeLimit = 20;
    LFM3AudioTokenizer tokenizer(writeJson(dir, file), options);
    try {
        tokenizer.encode(std::string(40, 'a') + "b");
        FAIL() << "the pattern ran to its end";
    } catch (const LFM3AudioError& error) {
        // The model loaded, so this counts as failed processing and not as an invalid model; the
        // message quotes the pattern.
        EXPECT_EQ(error.code(), LFM3AudioError::Code::processingFailed);
        EXPECT_NE(std::string(error.what()).find("(a+)+$"), std::string::npos) << error.what();
    }
}

std::vector<std::string> mixedLines(std::size_t count, unsigned seed) {
    // The markers are spelled as in chatMarkers(), so that added tokens turn up amid the text.
    // Characters such as "ﬁ" and "x²" would change under compatibility normalization, and the
    // round trip below would notice.
    const std::vector<std::string> words = {"the",
                                            "quick",
                                            "brown",
                                            "fox",
                                            "jumps",
                                            "over",
                                            "lazy",
                                            "dog",
                                            "meeting",
                                            "notes",
                                            "transcript",
                                            "café",
                                            "naïve",
                                            "Ärger",
                                            "façade",
                                            "São",
                                            "Paulo",
                                            "straße",
                                            "Ελληνικά",
                                            "русский",
                                            "東京",
                                            "中文",
                                            "日本語の",
                                            "テキスト",
                                            "한국어",
                                            "😀",
                                            "👍🏽",
                                            "👨‍👩‍👧",
                                            "🇫🇷",
                                            "12345",
                                            "3.14",
                                            "2026",
                                            "1,000,000",
                                            "it's",
                                            "WE'LL",
                                            "they've",
                                            "I'd",
                                            "don't",
                                            "<|im_start|>",
                                            "<|im_end|>",
                                            "<|startoftext|>",
                                            "<|plain|>",
                                            "e-mail",
                                            "foo_bar",
                                            "C++",
                                            "(parens)",
                                            "\"quoted\"",
                                            "50%",
                                            "$9.99",
                                            "→",
                                            "…",
                                            "ﬁ",
                                            "Ǆ",
                                            "x²",
                                            "١٢٣",
                                            "עברית",
                                            "हिन्दी"};
    // The empty gap runs two words together, so markers also meet text with nothing between.
    // U+00A0 and U+3000 are spaces outside ASCII, which a pattern for whitespace has to treat as
    // the reference does.
    const std::vector<std::string> gaps = {" ", " ", " ", "  ", "\t", "\n", "\r\n", " \n", "\u00A0", "\u3000", ""};
    // The standard fixes the numbers mt19937 gives for a seed, and the plain remainder keeps the
    // choice independent of the library, which a distribution class would not. The same seed thus
    // gives the same lines everywhere.
    std::mt19937 random(seed);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        std::string line;
        const std::size_t length = 1 + random() % 14;
        for (std::size_t w = 0; w < length; ++w) {
            line += words[random() % words.size()];
            line += gaps[random() % gaps.size()];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

TEST(LFM3AudioTokenizer, AgreesWithAPythonByteLevelBpeOverMixedText) {
    if (!vd::test::pythonHas({"regex"})) GTEST_SKIP() << "python3-regex is needed";
    vd::test::TempDir dir;
    const auto lines = mixedLines(1000, 71);
    // Training uses another seed than the lines under test, so these also hold runs of words the
    // merges were not learned from.
    const auto trained = vd::test::trainByteLevelBpe(mixedLines(300, 7), 400);
    // With few merges nearly everything would stay single bytes and the comparison would say
    // little.
    ASSERT_GE(trained.merges.size(), 300u);
    auto file = tokenizerFile(trained.vocab, trained.merges, chatMarkers());
    const auto path = writeJson(dir, file);
    LFM3AudioTokenizer tokenizer(path);
    Json ours = Json::array();
    for (const auto& line : lines) {
        const auto ids = tokenizer.encode(line);
        // Special tokens are kept here, as the lines contain markers and must come back byte for
        // byte.
        EXPECT_EQ(tokenizer.decode(ids, false), line);
        ours.push_back(ids);
    }
    const auto reference =
        vd::test::runPythonReference(vd::test::sourceRoot() / "tests/speech/ASR/LFM3Audio/lfm3_bpe_reference.py",
                                     {{"tokenizer", path.string()}, {"lines", lines}});
    // Has to stop the test on a mismatch, since the loop below indexes both lists by line.
    ASSERT_EQ(reference.size(), ours.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(ours[i], reference[i]) << "line " << i << ": " << lines[i];
}

}  // namespace
}  // namespace vd::speech
