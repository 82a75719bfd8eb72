/*
 * Checks the text side of Supertonic-3 against answers written out by hand: error messages, chunk
 * limits, the cutting of long text, the normalising and tagging of a chunk, and its encoding to
 * ids and a mask. No model is loaded, and the indexer tables are made here, so an expected id can
 * be worked out from the character. The chunker counts characters and the encoded row counts
 * scalars after decomposition, so a chunk within its limit can still overflow the row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Supertonic3.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3Text.hpp"
#include "speech/TTS/Supertonic3/Supertonic3Constants.hpp"

using namespace vd::speech;
using Chunks = std::vector<std::string>;

namespace {

// A sentence of exactly LENGTH characters ending in a full stop.
std::string sentence(std::size_t length, char letter = 'a') {
    // Index 5, 11, 17 and so on become spaces, the rest LETTER, and the stop is the last
    // character. A length of 6k + 1, such as 67, would leave a space right before the stop; the
    // lengths used here avoid that.
    std::string out;
    while (out.size() + 1 < length) out += (out.size() % 6 == 5) ? ' ' : letter;
    return out + ".";
}

std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Supertonic3Error& error) {
        return error.what();
    }
    // Fails the caller's comparison with a readable text when nothing was thrown. Exceptions of
    // other types pass through and fail the test themselves.
    return "no error";
}

}  // namespace

TEST(Supertonic3Errors, MessagesNameTheirValues) {
    EXPECT_EQ(
        std::string(Supertonic3Error::unsupportedLanguage("xx").what()),
        "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
        "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    // The expected shape is passed first, the found one second.
    EXPECT_EQ(std::string(Supertonic3Error::dadezStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50, 128}).what()),
              "Supertonic3 dadez style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]");
    EXPECT_EQ(std::string(Supertonic3Error::corruptedModel("Vocoder.mlmodelc", "bad").what()),
              "Supertonic3 model appears corrupted: Vocoder.mlmodelc (bad)");
    EXPECT_EQ(std::string(Supertonic3Error::textTooLong(80, 70).what()),
              "Supertonic3 input chunk has 80 chars; max chunk length is 70.");
    for (const auto code : Supertonic3Constants::availableLanguages)
        EXPECT_EQ(Supertonic3Constants::maxChunkLength(code), code == "ko" || code == "ja" ? 57 : 70) << code;
}

TEST(Supertonic3TextChunker, CutsAtParagraphsSentencesCommasAndWords) {
    const std::string s40a = sentence(40), s40b = sentence(40, 'b'), s30a = sentence(30), s30b = sentence(30, 'b');
    const std::string seventy(70, 'x'), eighty(80, 'y');
    // The sums behind the cuts, joining spaces included: 40 + 1 + 40 = 81 is over 70, 30 + 1 + 30
    // = 61 is not. The first two comma parts take 58 characters and the third would make 100. A
    // comma at a cut is dropped, while one inside a chunk stays.
    const struct {
        const char* name;
        std::string text;
        Chunks expected;
    } cases[] = {
        {"empty", "", {}},
        {"blank", " \n\t\n ", {}},
        {"70 characters fit", "  " + std::string(69, 'a') + ".  ", {std::string(69, 'a') + "."}},
        {"two paragraphs stay apart", "Short one.\n  \nShort two.", {"Short one.", "Short two."}},
        {"40 + 40 do not fit", s40a + " " + s40b, {s40a, s40b}},
        {"30 + 30 join", s30a + " " + s30b, {s30a + " " + s30b}},
        // Cut after the abbreviation, "Dr." would join the sentence before.
        {"Dr. is no sentence end",
         sentence(50) + " Dr. Smith came home late tonight.",
         {sentence(50), "Dr. Smith came home late tonight."}},
        {"etc. is no sentence end",
         sentence(45) + " We bought pears etc. Then we left.",
         {sentence(45), "We bought pears etc. Then we left."}},
        {"a long sentence packs its comma parts",
         "first part of the sentence here, second part of it goes on, third part of it closes the sentence now",
         {"first part of the sentence here, second part of it goes on", "third part of it closes the sentence now"}},
        {"a long word stands alone",
         "go, " + eighty + ", " + std::string(20, 'c') + " " + std::string(40, 'd'),
         {"go", eighty, std::string(20, 'c') + " " + std::string(40, 'd')}},
        {"Japanese without spaces", std::string(100 * 3, '\0'), {}},  // filled below
        {"3.14 is no sentence end", "Pi is 3.14 and e is 2.71, " + seventy, {"Pi is 3.14 and e is 2.71", seventy}},
    };
    // Copied, not referenced, because the Japanese case is rewritten below and the table is const.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "Japanese without spaces") {
            c.text.clear();
            // Each character is three bytes in UTF-8. With no space or comma to cut at, all 100
            // stay one chunk, so 70 is no hard limit for an unbroken run.
            for (int i = 0; i < 100; ++i) c.text += "あ";
            c.expected = {c.text};
        }
        const auto chunks = Supertonic3TextChunker::chunk(c.text, 70);
        EXPECT_EQ(chunks, c.expected);
    }
    // Sentences over the limit without commas are packed by words under it.
    for (const auto& piece : Supertonic3TextChunker::chunk(sentence(71) + " " + sentence(90), 70))
        EXPECT_LE(vd::unicode::characterCount(piece), 70u);
}

TEST(Supertonic3TextChunker, HugeTextsChunkWithinTheLimit) {
    std::string text;
    // Only abbreviations carry full stops here, so the text is one sentence of some 125,000
    // characters that has to be cut at commas and words.
    for (int i = 0; i < 20000; ++i) text += i % 7 == 0 ? "Dr. Who, said " : "word ";
    text += "etc. The end";
    const auto chunks = Supertonic3TextChunker::chunk(text, 70);
    ASSERT_FALSE(chunks.empty());
    std::size_t words = 0;
    for (const auto& chunk : chunks) {
        EXPECT_LE(vd::unicode::characterCount(chunk), 70u);
        EXPECT_EQ(chunk, vd::unicode::trimWhitespace(chunk));
        // Words are compared, not characters, since a cut may drop a comma or a space but never a
        // word.
        words += vd::text::splitWhitespace(chunk).size();
    }
    EXPECT_EQ(words, vd::text::splitWhitespace(text).size());  // nothing lost
}

TEST(Supertonic3UnicodeProcessor, NormalisesAndTags) {
    // A full stop is added unless the text already ends in closing punctuation, a quote or bracket
    // included. Text that normalises to nothing gets no stop, only its tags.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Hello , world", "<en>Hello, world.</en>"},
        {"Is it?", "<en>Is it?</en>"},
        {"「引用」", "<en>「引用」</en>"},
        {"A \u2192 B", "<en>A B.</en>"},
        {"\u201CQuoted\u201D \u2014 she said", "<en>\"Quoted\" - she said.</en>"},
        {"Mail me @home, e.g., now", "<en>Mail me at home, for example, now.</en>"},
        {"Ｆｕｌｌ\u00A0width", "<en>Full width.</en>"},
        {"Love \u2665 you \U0001F600 ©", "<en>Love you.</en>"},
        {"It''s \"\"odd\"\"", "<en>It's \"odd\"</en>"},
        {"\U0001F600", "<en></en>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(c.text, "en"), c.expected) << c.text;
}

TEST(Supertonic3UnicodeProcessor, EncodesAFixedRowWithItsMask) {
    // Ids are the scalar value plus 1000 below 0x1200; Hangul jamo are past
    // the indexer, and "x" maps to -1 in the indexer itself.
    std::vector<std::int64_t> indexer(0x1200);
    for (std::size_t v = 0; v < indexer.size(); ++v) indexer[v] = 1000 + static_cast<std::int64_t>(v);
    // An entry of -1 in the table comes out as it is, and its position still counts in the mask.
    indexer['x'] = -1;
    const Supertonic3UnicodeProcessor processor(indexer);

    const auto encoded = processor.encode({"ax", "한국어"}, {"en", "ko"});
    ASSERT_EQ(encoded.ids.size(), 2u);
    const std::string tagged = "<en>ax.</en>";
    for (std::size_t j = 0; j < 128; ++j) {
        // The tagged text has 12 scalars: 'a' (97) gives 1097, and positions 12 to 127 are padding
        // with id 0, which differs from the -1 of an unknown scalar.
        const std::int64_t expected = j < tagged.size() ? (tagged[j] == 'x' ? -1 : 1000 + tagged[j]) : 0;
        EXPECT_EQ(encoded.ids[0][j], expected) << j;
        EXPECT_EQ(encoded.mask[0][0][j], j < tagged.size() ? 1.0f : 0.0f) << j;
    }
    // 한국어 decomposes to 8 jamo (U+1100 block, inside the indexer, and
    // U+11A8 past it is inside too): 4 + 8 + 1 + 5 scalars.
    EXPECT_EQ(std::count(encoded.mask[1][0].begin(), encoded.mask[1][0].end(), 1.0f), 18);

    // 57 syllables decompose to more than 128 scalars: only 128 count.
    std::string korean;
    // 57 is the Korean chunk limit. Three jamo each make 171 scalars, and with tags and stop 181.
    for (int i = 0; i < 57; ++i) korean += "한";
    const auto longOne = processor.encode({korean}, {"ko"});
    EXPECT_EQ(std::count(longOne.mask[0][0].begin(), longOne.mask[0][0].end(), 1.0f), 128);
    EXPECT_EQ(longOne.ids[0].size(), 128u);

    // Scalars past the indexer give -1.
    const Supertonic3UnicodeProcessor small(std::vector<std::int64_t>(0x60, 7));
    // Position 4 is the first one after "<en>".
    EXPECT_EQ(small.encode({"a"}, {"en"}).ids[0][4], -1);  // 'a' = 0x61, past 0x60 entries

    // Language codes are matched with their case: "en" is known, "En" is not.
    EXPECT_EQ(errorOf([&] { processor.encode({"hi"}, {"En"}); }),
              std::string(Supertonic3Error::unsupportedLanguage("En").what()));
    // preprocess returns bare tags for such text; encode is the one that refuses it.
    EXPECT_EQ(errorOf([&] { processor.encode({"\U0001F600 "}, {"en"}); }),
              "Supertonic3 received empty text after normalization.");
    // A length of 0 gives a row of zeros, and 9 is cut to the row's 3.
    EXPECT_EQ(Supertonic3UnicodeProcessor::mask({0, 2, 9}, 3),
              (std::vector<std::vector<std::vector<float>>>{{{0, 0, 0}}, {{1, 1, 0}}, {{1, 1, 1}}}));
}
