/*
 * Checks how phoneme text is cut into pieces no longer than a limit, preferring the last white
 * space or boundary mark within reach and cutting hard at the limit when there is none. The
 * chunkRanges tests work on positions in a list of characters, and the chunk tests on whole
 * strings, where the caller chooses whether scalars or full characters are counted. White space at
 * the edges of a piece is dropped, and other bytes are kept.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "speech/TTS/Shared/PhonemeChunker.hpp"

namespace {

namespace chunker = vd::speech::PhonemeChunker;
using chunker::Range;

// Makes one view per byte, so it suits ASCII text only. The views point into the caller's string,
// which must outlive them.
std::vector<std::string_view> lettersOf(const std::string& text) {
    std::vector<std::string_view> characters;
    for (std::size_t i = 0; i < text.size(); ++i) characters.push_back(std::string_view(text).substr(i, 1));
    return characters;
}

// The expected ranges are half-open positions. In "Hi, there friend" with a limit of 10, the last
// break is the space at 9, which is trimmed away, so the pieces are 0 to 9 and 10 to 16.
struct Cut {
    std::string text;
    int maxLength;
    std::vector<Range> expected;
};
void PrintTo(const Cut& c, std::ostream* os) { *os << "\"" << c.text << "\" / " << c.maxLength; }

class ChunkRanges : public ::testing::TestWithParam<Cut> {};

TEST_P(ChunkRanges, CutAfterTheLastBreakBeforeTheLimit) {
    const auto letters = lettersOf(GetParam().text);
    EXPECT_EQ(chunker::chunkRanges(letters, GetParam().maxLength), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkRanges,
    ::testing::Values(Cut{"Hi, there friend", 10, {{0, 9}, {10, 16}}}, Cut{"abcdefghijklmno", 10, {{0, 10}, {10, 15}}},
                      Cut{"  abc  ", 10, {{2, 5}}}, Cut{"a,bcdefghijkl", 5, {{0, 2}, {2, 7}, {7, 12}, {12, 13}}},
                      // A boundary at the chunk's first place is no cut point; one
                      // just before the limit gives a full chunk.
                      Cut{",abcdefgh", 4, {{0, 4}, {4, 8}, {8, 9}}}, Cut{"abc,defgh", 4, {{0, 4}, {4, 8}, {8, 9}}},
                      Cut{"", 5, {}}, Cut{"     ", 2, {}}, Cut{"   ab   cd  ", 3, {{3, 5}, {8, 10}}},
                      Cut{"x", 1, {{0, 1}}}));

TEST(PhonemeChunker, LongestInputsAtTheModelsLimit) {
    const std::string exactly(510, 'a');
    // A text of exactly the limit stays whole. One letter more must give a second piece of length
    // 1, neither lost nor squeezed into the first.
    EXPECT_EQ(chunker::chunkRanges(lettersOf(exactly), 510), (std::vector<Range>{{0, 510}}));
    const std::string over(511, 'a');
    EXPECT_EQ(chunker::chunkRanges(lettersOf(over), 510), (std::vector<Range>{{0, 510}, {510, 511}}));
}

TEST(PhonemeChunker, CountsScalarsOrCharactersAsAsked) {
    // "ɔ̃" is two scalars and one character.
    const std::string phonemes = "ɡaʁsˈɔ̃ ɔ̃ɔ̃ɔ̃";
    // Counting scalars can part a letter from its tilde. The third piece is a lone tilde because
    // its window also holds the space, and the cut falls there.
    EXPECT_EQ(chunker::chunk(phonemes, 3, chunker::defaultBoundaryPunctuation(), true),
              (std::vector<std::string>{"ɡaʁ", "sˈɔ", "\u0303", "ɔ\u0303ɔ", "\u0303ɔ\u0303"}));
    EXPECT_EQ(chunker::chunk(phonemes, 3, chunker::defaultBoundaryPunctuation(), false),
              (std::vector<std::string>{"ɡaʁ", "sˈɔ̃", "ɔ̃ɔ̃ɔ̃"}));
    // The em dash and the ellipsis are boundaries of their own.
    EXPECT_EQ(chunker::chunk("ab—cd…ef", 4, chunker::defaultBoundaryPunctuation(), true),
              (std::vector<std::string>{"ab—", "cd…", "ef"}));
    // A caller's own boundaries replace the default ones.
    EXPECT_EQ(chunker::chunk("ab|cdef", 4, {"|"}, true), (std::vector<std::string>{"ab|", "cdef"}));
    // Line breaks are white space too.
    EXPECT_EQ(chunker::chunk("abc\r\ndef", 4, chunker::defaultBoundaryPunctuation(), false),
              (std::vector<std::string>{"abc", "def"}));
}

TEST(PhonemeChunker, KeepsEveryByteOfTextThatIsNotUtf8) {
    const std::string broken = "ab\xff\xfe cd\xc3";
    std::string joined;
    for (const auto& piece : chunker::chunk(broken, 2, chunker::defaultBoundaryPunctuation(), true)) joined += piece;
    // Only the space is missing from the joined text. The literal is split because "c" and "d" are
    // hex digits and would otherwise be read as part of the \xfe escape.
    EXPECT_EQ(joined, "ab\xff\xfe" "cd\xc3");
}

TEST(PhonemeChunker, RefusesALimitBelowOne) {
    for (const int bad : {0, -3}) {
        try {
            chunker::chunk("abc", bad);
            FAIL() << bad;
        } catch (const std::invalid_argument& error) {
            // The message has to contain the refused limit itself, so that a caller can see which
            // value was passed.
            EXPECT_NE(std::string(error.what()).find(std::to_string(bad)), std::string::npos);
        }
    }
}

}  // namespace
