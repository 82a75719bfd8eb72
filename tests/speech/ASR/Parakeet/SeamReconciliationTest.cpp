// Seam reconciliation: word pieces, stable prefixes and the final
// window's seam.

#include "FakeModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/SeamReconciliation.hpp"

#include <gtest/gtest.h>

namespace vd::speech::test {
namespace {

// Fixes the text rules the seam decisions are built on. kMark at the front of a piece opens a new
// word; a piece without it continues the word before.
TEST(SeamReconciliation, WordPiecesAndStablePrefixes) {
    // The UTF-8 bytes of the curly apostrophe U+2019. wordCore turns it into a plain one, besides
    // dropping the mark and lowering the case, so both spellings of "don't" compare equal.
    const std::string rs = "\xE2\x80\x99";
    EXPECT_EQ(SeamReconciliation::wordCore({kMark + "Don", rs, "t"}), "don't");
    EXPECT_EQ(SeamReconciliation::wordCore({kMark, ","}), "");
    // A word that starts at index 0 has nothing before it and is not reported as a trailing word.
    EXPECT_FALSE(SeamReconciliation::trailingWordStartIndex({kMark + "a"}));
    EXPECT_EQ(SeamReconciliation::trailingWordStartIndex({kMark + "a", "b", kMark + "c", "d"}), 2);
    // A marked apostrophe is judged with the piece after it: "em" continues it, so a word starts
    // here. In the next line "em" carries its own mark and the apostrophe stands alone.
    EXPECT_TRUE(SeamReconciliation::startsWordPiece({kMark + "'", "em"}, 0));
    EXPECT_FALSE(SeamReconciliation::startsWordPiece({kMark + "'", kMark + "em"}, 0));
    EXPECT_TRUE(SeamReconciliation::startsWordPiece({kMark, ","}, 0));
    // A hyphen with an unmarked piece after it stays inside the word, giving 3 pieces. The full
    // stop below is followed by a new word and is left out, giving 1.
    EXPECT_EQ(SeamReconciliation::wordExtent({kMark + "rock", "-", "n", kMark + "roll"}, 0), 3u);
    EXPECT_EQ(SeamReconciliation::wordExtent({kMark + "end", ".", kMark + "next"}, 0), 1u);
    EXPECT_TRUE(SeamReconciliation::spellingsAgree("color", "colour"));
    EXPECT_TRUE(SeamReconciliation::spellingsAgree("a", "ab"));
    // An empty core agrees with nothing, although it is a prefix of every word; bare punctuation
    // would otherwise match anything.
    EXPECT_FALSE(SeamReconciliation::spellingsAgree("", "a"));
    EXPECT_EQ(SeamReconciliation::stableTokenCount({"a", "b", "c", "d"}, {0, 5, 20, 30}, AsrModelVersion::tdtJa), 2);
    // The special piece is passed over and "lo" decides, which has no mark. The empty piece in the
    // next line is passed over in the same way, but a marked one follows.
    EXPECT_TRUE(SeamReconciliation::opensMidWord({"<unk>", "lo"}, AsrModelVersion::v3));
    EXPECT_FALSE(SeamReconciliation::opensMidWord({"", kMark + "lo"}, AsrModelVersion::v3));
}

TEST(SeamReconciliation, WordByWordDecisions) {
    using Pieces = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<int> previous;
        std::vector<int> previousFrames;
        Pieces previousPieces;
        // Index into previousPieces where the last word begins. In soGoNow it is 2, and the word's
        // full stop at index 3 belongs to the same tail.
        int trailingStart;
        std::vector<int> current;
        std::vector<int> currentFrames;
        Pieces currentPieces;
        // Pieces and frames of words held back earlier. With "now" listed here, "Now ." under ids
        // 13 and 9 is no longer taken as a repeat of 3 and 9, giving {0, 0}; the identical ids 3
        // and 9 still are, giving {0, 2}.
        Pieces suppressed;
        std::vector<int> suppressedFrames;
        // The number of leading previous tokens that may not be cut. "there" at frame 22 matches
        // "their" at 20, and cutting from there would leave 1 of 3 tokens. Floor 0 allows it,
        // giving {2, 0}; floor 2 does not, so "there" is dropped as a repeat instead, giving {0,
        // 1}.
        int stableFloor;
        // Tokens to take off the end of the previous list, then off the front of the current one.
        // {1, 0} removes "hel" so that "hello" replaces it.
        SeamReconciliation::SeamDecision expected;
    };
    const Pieces theBigHel{kMark + "the", kMark + "big", kMark + "hel"};
    const Pieces soTheirDog{kMark + "so", kMark + "their", kMark + "dog"};
    const Pieces soGoNow{kMark + "so", kMark + "go", kMark + "now", "."};
    const std::vector<Case> cases = {
        {"trailing word at index 0", {1}, {10}, {kMark + "a"}, 0, {2}, {12}, {kMark + "b"}, {}, {}, 0, {0, 0}},
        {"continuation run",
         {1, 2, 3},
         {10, 20, 30},
         theBigHel,
         2,
         {10, 11},
         {31, 40},
         {"lo", kMark + "there"},
         {},
         {},
         0,
         {0, 1}},
        {"repeats of earlier words",
         {1, 2, 3, 4},
         {10, 20, 30, 40},
         {kMark + "a", kMark + "b", kMark + "c", kMark + "d"},
         3,
         {2, 3, 9},
         {21, 29, 60},
         {kMark + "b", kMark + "c", kMark + "x"},
         {},
         {},
         0,
         {0, 2}},
        {"spelling counterpart cuts the previous tokens",
         {1, 2, 3},
         {10, 20, 30},
         soTheirDog,
         2,
         {7, 8},
         {22, 45},
         {kMark + "there", kMark + "big"},
         {},
         {},
         0,
         {2, 0}},
        {"counterpart below the stable floor is a repeat",
         {1, 2, 3},
         {10, 20, 30},
         soTheirDog,
         2,
         {7, 8},
         {22, 45},
         {kMark + "there", kMark + "big"},
         {},
         {},
         2,
         {0, 1}},
        {"longer spelling replaces the trailing word",
         {1, 2, 3},
         {10, 20, 30},
         theBigHel,
         2,
         {4, 5},
         {31, 40},
         {kMark + "hello", kMark + "there"},
         {},
         {},
         0,
         {1, 0}},
        {"trailing word decoded again with its punctuation",
         {1, 2, 3, 9},
         {10, 20, 30, 31},
         soGoNow,
         2,
         {13, 9, 5},
         {30, 31, 50},
         {kMark + "Now", ".", kMark + "next"},
         {},
         {},
         0,
         {0, 2}},
        {"a suppressed trailing word needs token-by-token repeats",
         {1, 2, 3, 9},
         {10, 20, 30, 31},
         soGoNow,
         2,
         {13, 9, 5},
         {30, 31, 50},
         {kMark + "Now", ".", kMark + "next"},
         {kMark + "now"},
         {30},
         0,
         {0, 0}},
        {"suppressed, but the same tokens again",
         {1, 2, 3, 9},
         {10, 20, 30, 31},
         soGoNow,
         2,
         {3, 9, 5},
         {30, 31, 50},
         {kMark + "now", ".", kMark + "next"},
         {kMark + "now"},
         {30},
         0,
         {0, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SeamReconciliation::reconcileFinalWindowSeam({.previousTokens = c.previous,
                                                                .previousTimestamps = c.previousFrames,
                                                                .previousPieces = c.previousPieces,
                                                                .trailingWordStart = c.trailingStart,
                                                                .currentTokens = c.current,
                                                                .currentTimestamps = c.currentFrames,
                                                                .currentPieces = c.currentPieces,
                                                                .suppressedPieces = c.suppressed,
                                                                .suppressedTimestamps = c.suppressedFrames,
                                                                .stableTokenFloor = c.stableFloor}),
                  c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace vd::speech::test
