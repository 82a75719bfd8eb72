// The recogniser's pure text functions: rendering replacements, the
// rendered last word, joining a window that opens inside a word, appending
// volatile text and stream frames; any UTF-8, runs of spaces and empty
// texts.

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include <gtest/gtest.h>

#include <random>

namespace vd::speech {
namespace {

using M = SlidingWindowAsrManager;

RescoringResult applied(std::string original, std::optional<std::string> replacement, bool shouldReplace = true) {
    return RescoringResult{.originalWord = std::move(original),
                           .originalScore = -3,
                           .replacementWord = std::move(replacement),
                           .replacementScore = -1,
                           .shouldReplace = shouldReplace,
                           .reason = "test"};
}

TEST(SlidingWindowText, AReplacementIsWrittenOverTheLastOccurrenceOnly) {
    EXPECT_EQ(M::renderingReplacements("the cuber netes and cuber netes", {applied("cuber netes", "Kubernetes")}),
              "the cuber netes and Kubernetes");
    // Runs of spaces become single spaces; with nothing to replace the text
    // is only re-joined.
    EXPECT_EQ(M::renderingReplacements("  the   cat  ", {}), "the cat");
    // Later replacements see the text as changed by the earlier ones.
    EXPECT_EQ(M::renderingReplacements("a b c", {applied("a b", "X"), applied("X c", "Y")}), "Y");
    // The replaced span's punctuation is carried over.
    EXPECT_EQ(M::renderingReplacements("we run cuber netes.", {applied("cuber netes.", "Kubernetes")}),
              "we run Kubernetes.");
}

TEST(SlidingWindowText, ReplacementsThatDoNotApplyLeaveTheWords) {
    EXPECT_EQ(M::renderingReplacements("we run cuber netes.", {applied("cuber netes", "Kubernetes")}),
              "we run cuber netes.");
    EXPECT_EQ(M::renderingReplacements("a  b", {applied("a", "X", false)}), "a b");
    EXPECT_EQ(M::renderingReplacements("a b", {applied("a", "")}), "a b");
    EXPECT_EQ(M::renderingReplacements("a b", {applied("a", std::nullopt)}), "a b");
    EXPECT_EQ(M::renderingReplacements("a", {applied("a b c", "X")}), "a");
    EXPECT_EQ(M::renderingReplacements("a b", {applied("   ", "X")}), "a b");
    EXPECT_EQ(M::renderingReplacements("", {applied("a", "X")}), "");
}

TEST(SlidingWindowText, WordsAreEqualWhenCanonicallyEquivalent) {
    // "café" composed in the text, decomposed in the replacement.
    EXPECT_EQ(M::renderingReplacements("at the caf\xC3\xA9", {applied("cafe\xCC\x81", "Caf\xC3\xA9 Nero")}),
              "at the Caf\xC3\xA9 Nero");
    // Case matters.
    EXPECT_EQ(M::renderingReplacements("at the Cafe", {applied("cafe", "X")}), "at the Cafe");
}

TEST(SlidingWindowText, TheRenderedLastWordFollowsTheLastMatchingReplacement) {
    EXPECT_EQ(M::renderedLastWord("we run netes", "we run Kubernetes", {applied("Netes!", "Kubernetes")}),
              "Kubernetes");
    EXPECT_EQ(M::renderedLastWord("we run cats", "we run dogs", {}), "dogs");
    EXPECT_EQ(M::renderedLastWord("   ", "we run", {applied("run", "x")}), std::nullopt);
    EXPECT_EQ(M::renderedLastWord("we run", "", {}), std::nullopt);
    // The last applied match wins; an empty replacement word gives the
    // rendered text's last word.
    EXPECT_EQ(M::renderedLastWord("a b", "a B2", {applied("b", "B1"), applied("b", "B2")}), "B2");
    EXPECT_EQ(M::renderedLastWord("a b", "a q", {applied("b", "B1"), applied("b", "")}), "q");
    EXPECT_EQ(M::renderedLastWord("a b", "a q", {applied("b", "B1", false)}), "q");
}

TEST(SlidingWindowText, AFragmentIsGluedOntoThePreviousText) {
    auto [joined, rest] = M::joiningMidWordStart("we said hel", "lo, world", "lo, world", "hel");
    EXPECT_EQ(joined, "we said hello,");
    EXPECT_EQ(rest, "world");
    // A previous word rendered as a replacement keeps its rendering: only the
    // punctuation comes over.
    std::tie(joined, rest) = M::joiningMidWordStart("we run Kubernetes", "tes, fast", "tes, fast", "netes");
    EXPECT_EQ(joined, "we run Kubernetes,");
    EXPECT_EQ(rest, "fast");
    // Compared lowercased without punctuation and symbols at the ends.
    std::tie(joined, rest) = M::joiningMidWordStart("we said \"Hel", "lo there", "lo there", "hel");
    EXPECT_EQ(joined, "we said \"Hello");
    EXPECT_EQ(rest, "there");
}

TEST(SlidingWindowText, AWindowWhoseFragmentIsNotTheRawOneIsLeftAlone) {
    auto [joined, rest] = M::joiningMidWordStart("we said hel", "Kubernetes now", "cuber now", "hel");
    EXPECT_EQ(joined, "we said hel");
    EXPECT_EQ(rest, "Kubernetes now");
    std::tie(joined, rest) = M::joiningMidWordStart("we said", "   ", "   ", "said");
    EXPECT_EQ(joined, "we said");
    EXPECT_EQ(rest, "   ");
    // Leading spaces are skipped; a fragment that is all punctuation is glued
    // whatever the previous word.
    std::tie(joined, rest) = M::joiningMidWordStart("hi", "  ,  there  ", " ,", "other");
    EXPECT_EQ(joined, "hi,");
    EXPECT_EQ(rest, "there  ");
    std::tie(joined, rest) = M::joiningMidWordStart("", "lo", "lo", "");
    EXPECT_EQ(joined, "lo");
    EXPECT_EQ(rest, "");
}

TEST(SlidingWindowText, VolatileTextIsJoinedOnlyBetweenNonEmptyTexts) {
    EXPECT_EQ(M::appendingVolatile("", "b", " "), "b");
    EXPECT_EQ(M::appendingVolatile("a", "", " "), "a");
    EXPECT_EQ(M::appendingVolatile("", "", " "), "");
    EXPECT_EQ(M::appendingVolatile("a", "b", " "), "a b");
    EXPECT_EQ(M::appendingVolatile("\xE3\x81\x82", "\xE3\x81\x84", ""), "\xE3\x81\x82\xE3\x81\x84");
}

TEST(SlidingWindowText, FramesMoveByWholeFramesOfTheWindowStart) {
    EXPECT_EQ(M::applyGlobalFrameOffset({1, 2}, 1279), (std::vector<int>{1, 2}));
    EXPECT_EQ(M::applyGlobalFrameOffset({1, 2}, 2560), (std::vector<int>{3, 4}));
    EXPECT_EQ(M::applyGlobalFrameOffset({1, 2}, -1280), (std::vector<int>{0, 1}));
    EXPECT_EQ(M::applyGlobalFrameOffset({}, 128000), (std::vector<int>{}));
}

TEST(SlidingWindowText, InvalidBytesAreRepairedAndNothingThrows) {
    const std::string broken = "ab\xFF c\xC3";
    EXPECT_EQ(M::renderingReplacements(broken, {}), "ab\xEF\xBF\xBD c\xEF\xBF\xBD");
    EXPECT_EQ(M::appendingVolatile(broken, "", " "), "ab\xEF\xBF\xBD c\xEF\xBF\xBD");
    EXPECT_EQ(M::renderedLastWord(broken, broken, {}), "c\xEF\xBF\xBD");
    auto [joined, rest] = M::joiningMidWordStart("x\xFF", "\xFFy z", "\xFFy z", "x\xFF");
    EXPECT_EQ(joined, "x\xEF\xBF\xBD\xEF\xBF\xBDy");
    EXPECT_EQ(rest, "z");

    // Random bytes, spaces and replacement records never throw.
    std::mt19937 random(59);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 12);
    const auto text = [&] {
        std::string out;
        for (int i = length(random); i > 0; --i) out += static_cast<char>(byte(random) % 3 == 0 ? ' ' : byte(random));
        return out;
    };
    for (int round = 0; round < 500; ++round) {
        const std::vector<RescoringResult> replacements{applied(text(), text()), applied(text(), text())};
        EXPECT_NO_THROW({
            (void)M::renderingReplacements(text(), replacements);
            (void)M::renderedLastWord(text(), text(), replacements);
            (void)M::joiningMidWordStart(text(), text(), text(), text());
            (void)M::appendingVolatile(text(), text(), text());
        });
    }
}

}  // namespace
}  // namespace vd::speech
