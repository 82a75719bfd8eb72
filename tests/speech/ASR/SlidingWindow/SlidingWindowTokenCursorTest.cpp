// The token-revision cursor: the revisions it accepts and refuses, the
// terminal revision, and an unchanged cursor after a refusal.

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowTokenStream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vd::speech {
namespace {

using Code = SlidingWindowTokenStreamError::Code;

// The piece opens with the word mark, so every token made here starts a word of its own. The
// default confidence lies inside the accepted range of 0 to 1, which leaves a test free to spoil
// one field at a time.
TokenTiming token(int id, double start, double end, float confidence = 0.9f) {
    return TokenTiming{"\xE2\x96\x81w" + std::to_string(id), id, start, end, confidence};
}

std::vector<TokenTiming> tokens(int count, double from = 0) {
    std::vector<TokenTiming> out;
    for (int i = 0; i < count; ++i) out.push_back(token(i, from + i * 0.08, from + (i + 1) * 0.08));
    return out;
}

// Tries an unconfirmed revision on the caller's own cursor and tells whether it was turned down. A
// wrong error code fails the test through EXPECT_EQ but still returns true; any other exception
// type escapes. If the revision is accepted, the cursor has moved on and later checks in that test
// start from the new state.
bool refused(SlidingWindowTokenCursor& cursor, std::int64_t previous, std::int64_t retained,
             const std::vector<TokenTiming>& added, std::int64_t stable, SampleRange window, SampleRange center) {
    const SlidingWindowTokenCursor before = cursor;
    try {
        cursor.advance(previous, retained, added, stable, window, center, false);
    } catch (const SlidingWindowTokenStreamError& e) {
        EXPECT_EQ(e.code(), Code::invalidLineage);
        // Because a refusal leaves these values alone, a test can send many bad revisions to one
        // cursor and judge each against the same starting point.
        EXPECT_EQ(cursor.ordinal(), before.ordinal());
        EXPECT_EQ(cursor.count(), before.count());
        EXPECT_EQ(cursor.stable(), before.stable());
        EXPECT_EQ(cursor.center(), before.center());
        return true;
    }
    return false;
}

// A cursor after one revision of 5 tokens, 2 stable, center [0, 176000).
SlidingWindowTokenCursor afterFirst() {
    SlidingWindowTokenCursor cursor;
    // The window reaches 32000 samples past the center, 2 s at 16 kHz. Later revisions have to
    // continue from 5 tokens, 2 stable and a center ending at 176000.
    cursor.advance(0, 0, tokens(5), 2, {0, 208000}, {0, 176000}, true);
    return cursor;
}

TEST(SlidingWindowTokenCursor, TheFirstRevisionHasOrdinalOneAndKeepsNothing) {
    SlidingWindowTokenCursor cursor;
    EXPECT_EQ(cursor.ordinal(), 0);
    EXPECT_EQ(cursor.count(), 0);
    EXPECT_EQ(cursor.window(), (SampleRange{0, 0}));
    const auto update = cursor.advance(0, 0, tokens(3), 1, {0, 208000}, {0, 176000}, true);
    EXPECT_EQ(update.revision.jobID, cursor.jobID());
    EXPECT_EQ(update.revision.ordinal, 1);
    EXPECT_EQ(update.revision.previousTokenCount, 0);
    EXPECT_EQ(update.revision.retainedTokenCount, 0);
    EXPECT_EQ(update.revision.stableTokenCount, 1);
    EXPECT_EQ(update.revision.window, (SampleRange{0, 208000}));
    EXPECT_EQ(update.revision.center, (SampleRange{0, 176000}));
    EXPECT_FALSE(update.revision.isTerminal);
    EXPECT_TRUE(update.isConfirmed);
    EXPECT_EQ(update.tokens.size(), 3u);
    EXPECT_EQ(cursor.count(), 3);
    EXPECT_EQ(cursor.stable(), 1);

    SlidingWindowTokenCursor other;
    // Nothing can be retained from an empty list: 1 exceeds the previous count of 0.
    EXPECT_TRUE(refused(other, 0, 1, {}, 0, {0, 1}, {0, 1}));
    EXPECT_NE(SlidingWindowTokenCursor().jobID(), SlidingWindowTokenCursor().jobID());
}

TEST(SlidingWindowTokenCursor, CountsMustFollowFromTheLastRevision) {
    auto cursor = afterFirst();
    // The cursor holds 5 tokens, so a claim of 4 is refused just as 6 is: the previous count must
    // match exactly.
    EXPECT_TRUE(refused(cursor, 4, 4, {}, 2, {144000, 384000}, {176000, 352000}));
    EXPECT_TRUE(refused(cursor, 6, 5, {}, 2, {144000, 384000}, {176000, 352000}));
    // A retained or stable count below the stable prefix, a stable count
    // beyond the new list, a retained count beyond the previous list.
    EXPECT_TRUE(refused(cursor, 5, 1, tokens(3), 2, {144000, 384000}, {176000, 352000}));
    // Both calls would give a list of 5 + 1 = 6 tokens. Stable 1 falls below the 2 already
    // promised, and stable 7 goes past the end of the list.
    EXPECT_TRUE(refused(cursor, 5, 5, tokens(1), 1, {144000, 384000}, {176000, 352000}));
    EXPECT_TRUE(refused(cursor, 5, 5, tokens(1), 7, {144000, 384000}, {176000, 352000}));
    // With no new tokens the list may shrink to its stable prefix.
    const auto update = cursor.advance(5, 2, {}, 2, {144000, 384000}, {176000, 352000}, false);
    // The refusals above used up no ordinal, so the second accepted revision is number 2.
    EXPECT_EQ(update.revision.ordinal, 2);
    EXPECT_EQ(cursor.count(), 2);
}

TEST(SlidingWindowTokenCursor, RangesMayNotMoveBack) {
    auto cursor = afterFirst();
    EXPECT_TRUE(refused(cursor, 5, 5, {}, 2, {-1, 100}, {0, 100}));
    // This center starts at 50, before its own window does at 100.
    EXPECT_TRUE(refused(cursor, 5, 5, {}, 2, {100, 300000}, {50, 300000}));
    // The center would end at 170000, short of the 176000 already reached.
    EXPECT_TRUE(refused(cursor, 5, 5, {}, 2, {0, 300000}, {0, 170000}));
    EXPECT_TRUE(refused(cursor, 5, 5, {}, 2, {0, 300000}, {-1, 200000}));
    // The same center again is accepted.
    EXPECT_NO_THROW(cursor.advance(5, 5, {}, 2, {0, 208000}, {0, 176000}, false));
}

TEST(SlidingWindowTokenCursor, TokensMustBeTimedAndSure) {
    auto cursor = afterFirst();
    // These ranges are valid after the first revision, the new center starting where the old one
    // ended, so each refusal below is due to the tokens alone.
    const SampleRange window{144000, 384000};
    const SampleRange center{176000, 352000};
    EXPECT_TRUE(refused(cursor, 5, 5, {token(1, 1, 2, 1.01f)}, 2, window, center));
    EXPECT_TRUE(refused(cursor, 5, 5, {token(1, 1, 2, -0.1f)}, 2, window, center));
    // NaN compares false with everything, so a test for "below 0 or above 1" alone would let it
    // through.
    EXPECT_TRUE(refused(cursor, 5, 5, {token(1, 1, 2, std::nanf(""))}, 2, window, center));
    EXPECT_TRUE(refused(cursor, 5, 5, {token(1, -0.08, 2)}, 2, window, center));
    EXPECT_TRUE(refused(cursor, 5, 5, {token(1, 3, 2)}, 2, window, center));
    EXPECT_TRUE(refused(cursor, 5, 5, {token(1, std::nan(""), 2)}, 2, window, center));
    // An infinite end still satisfies end >= start, so ordering alone does not catch it.
    EXPECT_TRUE(refused(cursor, 5, 5, {token(1, 1, std::numeric_limits<double>::infinity())}, 2, window, center));
    // Each token is valid by itself; the pair is refused because the second starts at 1 s, before
    // the first at 2 s.
    EXPECT_TRUE(refused(cursor, 5, 5, {token(1, 2, 3), token(2, 1, 3)}, 2, window, center));
    // Confidence 0 and 1, equal neighbouring starts and zero-length tokens pass.
    EXPECT_NO_THROW(cursor.advance(5, 5, {token(1, 2, 2, 0.0f), token(2, 2, 3, 1.0f)}, 2, window, center, false));
}

TEST(SlidingWindowTokenCursor, FinishSendsTheWholeListAsFinalOnce) {
    SlidingWindowTokenCursor fresh;
    // A job that never produced a token still gets a terminal revision, with the empty ranges the
    // cursor began with.
    const auto terminal = fresh.finish();
    EXPECT_EQ(terminal.revision.ordinal, 1);
    EXPECT_EQ(terminal.revision.previousTokenCount, 0);
    EXPECT_EQ(terminal.revision.retainedTokenCount, 0);
    EXPECT_EQ(terminal.revision.stableTokenCount, 0);
    EXPECT_EQ(terminal.revision.window, (SampleRange{0, 0}));
    EXPECT_EQ(terminal.revision.center, (SampleRange{0, 0}));
    EXPECT_TRUE(terminal.revision.isTerminal);
    EXPECT_FALSE(terminal.isConfirmed);
    EXPECT_TRUE(terminal.tokens.empty());
    EXPECT_THROW(fresh.finish(), SlidingWindowTokenStreamError);
    // Counts and ranges would suit an empty cursor, so only the terminal state stands in the way.
    EXPECT_TRUE(refused(fresh, 0, 0, {}, 0, {0, 1}, {0, 1}));

    auto cursor = afterFirst();
    const auto last = cursor.finish();
    EXPECT_EQ(last.revision.ordinal, 2);
    EXPECT_EQ(last.revision.previousTokenCount, 5);
    EXPECT_EQ(last.revision.retainedTokenCount, 5);
    // Finishing raises the stable count from 2 to the full 5: no later revision can change the
    // list.
    EXPECT_EQ(last.revision.stableTokenCount, 5);
    // The terminal revision repeats the last accepted window and center.
    EXPECT_EQ(last.revision.window, (SampleRange{0, 208000}));
    EXPECT_EQ(last.revision.center, (SampleRange{0, 176000}));
    EXPECT_EQ(cursor.stable(), 5);
    EXPECT_TRUE(cursor.isTerminal());
}

TEST(SlidingWindowTokenCursor, ErrorsNameTheirCase) {
    EXPECT_STREQ(SlidingWindowTokenStreamError(Code::multipleSubscribers).what(), "multipleSubscribers");
    EXPECT_STREQ(SlidingWindowTokenStreamError(Code::unavailableJob).what(), "unavailableJob");
    EXPECT_STREQ(SlidingWindowTokenStreamError(Code::invalidNativeUpdate).what(), "invalidNativeUpdate");
    EXPECT_STREQ(SlidingWindowTokenStreamError(Code::invalidLineage).what(), "invalidLineage");
    EXPECT_EQ(SlidingWindowTokenStreamError(Code::invalidLineage), SlidingWindowTokenStreamError(Code::invalidLineage));
}

}  // namespace
}  // namespace vd::speech
