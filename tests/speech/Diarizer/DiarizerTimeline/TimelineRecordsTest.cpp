// The timeline's records: configuration forms and their refusals, chunk
// lookups, segment identity and arithmetic, the error texts and the
// speaker's operations.

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "speech/Diarizer/DiarizerTimeline/DiarizerSpeaker.hpp"
#include "speech/Diarizer/DiarizerTimeline/DiarizerTimelineTypes.hpp"

namespace vd::speech {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Seconds become frames by dividing by the frame duration and rounding halves away from zero, so
// the same setting gives different counts at 0.08 s and 0.1 s per frame.
TEST(DiarizerTimelineConfigTest, FormsResolveDefaultsAndRoundSecondsHalfAway) {
    const auto frames = DiarizerTimelineConfig::fromFrames({});
    EXPECT_EQ(frames.numSpeakers, 1);
    EXPECT_FLOAT_EQ(frames.frameDurationSeconds, 0.08f);
    EXPECT_FALSE(frames.maxStoredFrames);

    EXPECT_EQ(DiarizerTimelineConfig::fromSeconds({.onsetPadSeconds = 0.1f}).onsetPadFrames, 1);   // 1.25
    EXPECT_EQ(DiarizerTimelineConfig::fromSeconds({.onsetPadSeconds = 0.12f}).onsetPadFrames, 2);  // 1.5
    // At 0.1 s per frame, 0.25 s is 2.5 frames and becomes 3, 0.34 s is 3.4 frames and becomes 3,
    // and 1.0 s is 10 frames, which reads back as 1.0 s.
    const auto seconds = DiarizerTimelineConfig::fromSeconds(
        {.frameDurationSeconds = 0.1f, .offsetPadSeconds = 0.25f, .minDurationOn = 0.34f, .minDurationOff = 1.0f});
    EXPECT_EQ(seconds.offsetPadFrames, 3);
    EXPECT_EQ(seconds.minFramesOn, 3);
    EXPECT_EQ(seconds.minFramesOff, 10);
    EXPECT_FLOAT_EQ(seconds.minDurationOff(), 1.0f);

    auto edited = DiarizerTimelineConfig::defaults(2, 0.08f);
    edited.setMinDurationOn(0.2f);  // 2.5 frames
    EXPECT_EQ(edited.minFramesOn, 3);

    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault(), DiarizerTimelineConfig::defaults(4, 0.08f));
    EXPECT_EQ(DiarizerTimelineConfig::sortformerDefault().numSpeakers, 4);
    EXPECT_TRUE(DiarizerTimelineConfig::sortformerDefault().storeSegments);
}

// Each refusal must name the offending field and its value. Seconds that are not finite or are too
// large are reported under the seconds field. A negative number of seconds is converted first:
// -0.5 / 0.08 = -6.25 rounds to -6, so that message names minFramesOn and (-6).
TEST(DiarizerTimelineConfigTest, RefusesValuesNoTimelineCanUseNamingTheField) {
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* field;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"no slots", [] { DiarizerTimelineConfig::fromFrames({.numSpeakers = 0}); }, "numSpeakers", "(0)"},
        {"negative onset pad", [] { DiarizerTimelineConfig::fromFrames({.onsetPadFrames = -1}); }, "onsetPadFrames",
         "(-1)"},
        {"negative offset pad", [] { DiarizerTimelineConfig::fromFrames({.offsetPadFrames = -2}); }, "offsetPadFrames",
         "(-2)"},
        {"negative minimum on", [] { DiarizerTimelineConfig::fromFrames({.minFramesOn = -3}); }, "minFramesOn", "(-3)"},
        {"negative minimum off", [] { DiarizerTimelineConfig::fromFrames({.minFramesOff = -4}); }, "minFramesOff",
         "(-4)"},
        {"negative storage", [] { DiarizerTimelineConfig::fromFrames({.maxStoredFrames = -5}); }, "maxStoredFrames",
         "(-5)"},
        {"zero frame", [] { DiarizerTimelineConfig::fromFrames({.frameDurationSeconds = 0.0f}); },
         "frameDurationSeconds", "(0)"},
        {"NaN frame", [] { DiarizerTimelineConfig::fromSeconds({.frameDurationSeconds = nan}); },
         "frameDurationSeconds", "nan"},
        {"infinite pad", [] { DiarizerTimelineConfig::fromSeconds({.onsetPadSeconds = inf}); }, "onsetPadSeconds",
         "inf"},
        {"NaN minimum", [] { DiarizerTimelineConfig::fromSeconds({.minDurationOff = nan}); }, "minDurationOff", "nan"},
        {"huge pad", [] { DiarizerTimelineConfig::fromSeconds({.offsetPadSeconds = 1e30f}); }, "offsetPadSeconds",
         "1e+30"},
        {"negative seconds", [] { DiarizerTimelineConfig::fromSeconds({.minDurationOn = -0.5f}); }, "minFramesOn",
         "(-6)"},
    };
    for (const auto& c : cases) {
        try {
            c.make();
            // Records the failure without throwing, so the remaining cases still run. An exception
            // of another type is not caught here and fails the whole test.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.value), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// The logit is ln(p / (1 - p)), which is infinite at 0 and 1. Clamping the probability first keeps
// both ends finite at about ±13.8, while an ordinary value such as 0.9 still gives ln 9. In the
// sigmoid form the probability passes through unchanged.
TEST(DiarizerActivityTypeTest, LogitsClampTheProbability) {
    EXPECT_FLOAT_EQ(evaluationFunction(DiarizerActivityType::sigmoids, 0.3f), 0.3f);
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 1.0f), 13.8f, 0.02f);
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 0.0f), -13.8f, 0.02f);
    EXPECT_NEAR(evaluationFunction(DiarizerActivityType::logits, 0.9f), std::log(9.0f), 1e-5);
}

// Values are stored frame by frame with the slots side by side, so slot 1 of frame 1 with 2 slots
// is element 1 × 2 + 1 = 3, which holds 0.4. Frames here count from the start of the block, not of
// the stream. A slot or frame past the end reads as 0, and a negative one as NaN.
TEST(DiarizerChunkResultTest, LookupsStayInsideTheirBlock) {
    const DiarizerChunkResult chunk(10, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.5f, 0.6f}, 1);
    // The tentative block follows the finalized one: start frame 10 plus 2 finalized frames.
    EXPECT_EQ(chunk.tentativeStartFrame(), 12);
    EXPECT_FLOAT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_FLOAT_EQ(chunk.probability(0, 2, 2), 0.0f);  // the frame count, not the tentative block's value
    EXPECT_FLOAT_EQ(chunk.probability(2, 0, 2), 0.0f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(1, 0, 2), 0.6f);
    EXPECT_FLOAT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
    EXPECT_TRUE(std::isnan(chunk.probability(-1, 1, 2)));
    EXPECT_TRUE(std::isnan(chunk.tentativeProbability(0, -1, 2)));
    // Counts that overstate the array read nothing past it.
    const DiarizerChunkResult lying(0, {0.7f}, 5, {}, 0);
    EXPECT_FLOAT_EQ(lying.probability(0, 3, 1), 0.0f);
}

// Equality compares the slot and the frame range. The id, the finalized flag and the activity are
// left out, so a test that cares about those has to check them separately.
TEST(DiarizerSegmentTest, IdentityOrderingAndArithmetic) {
    DiarizerSegment a(1, 10, 20, true, 0.08f, 0.9f);
    const DiarizerSegment b(1, 10, 20, false, 0.08f, 0.1f);
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == DiarizerSegment(2, 10, 20, true, 0.08f));
    // The order is start frame, then end frame, then slot. The first comparison holds although its
    // slot and end are larger, and the last one is decided by the slot alone.
    EXPECT_TRUE(DiarizerSegment(3, 5, 30, true, 0.08f) < a);  // earlier start first
    EXPECT_TRUE(a < DiarizerSegment(0, 10, 21, true, 0.08f));
    EXPECT_TRUE(DiarizerSegment(0, 10, 20, true, 0.08f) < a);
    EXPECT_FLOAT_EQ(a.startTime(), 0.8f);
    EXPECT_FLOAT_EQ(a.duration(), 0.8f);
    EXPECT_EQ(a.length(), 10);
    EXPECT_EQ(a.speakerLabel(), "Speaker 1");

    EXPECT_TRUE(a.overlaps(DiarizerSegment(0, 20, 25, true, 0.08f)));  // touching counts
    EXPECT_FALSE(a.overlaps(DiarizerSegment(0, 21, 25, true, 0.08f)));

    // Absorbing takes the union of both ranges, 10–20 and 15–45 giving 10–45, and weights each
    // activity by its segment's own length. The five shared frames count twice, so the divisor is
    // 10 + 30 = 40 and the result is 0.6. The absorbing segment keeps its id.
    DiarizerSegment longer(1, 15, 45, true, 0.08f, 0.5f);
    const auto id = a.id();
    a.absorb(longer);
    EXPECT_EQ(a.startFrame, 10);
    EXPECT_EQ(a.endFrame, 45);
    EXPECT_FLOAT_EQ(a.activity, (0.9f * 10 + 0.5f * 30) / 40);
    EXPECT_EQ(a.id(), id);
    EXPECT_TRUE(a.isFinalized);

    // Two empty segments have a total weight of 0, and the activity becomes 0 instead of the NaN
    // that 0 / 0 would give.
    DiarizerSegment empty(0, 5, 5, true, 0.08f, 0.7f);
    empty.absorb(DiarizerSegment(0, 5, 5, true, 0.08f, 0.3f));
    EXPECT_FLOAT_EQ(empty.activity, 0.0f);
    // Extending only ever widens: an end before the current end, or a start after the current
    // start, leaves the segment as it was.
    empty.extendEnd(3);
    empty.extendStart(9);
    EXPECT_EQ(empty.startFrame, 5);
    EXPECT_EQ(empty.endFrame, 5);
    empty.extendEnd(8);
    empty.extendStart(2);
    EXPECT_EQ(empty.startFrame, 2);
    EXPECT_EQ(empty.endFrame, 8);

    const auto timed = DiarizerSegment::fromTimes(0, 0.12f, 0.2f, true, 0.08f);
    EXPECT_EQ(timed.startFrame, 2);  // 1.5 away from zero
    EXPECT_EQ(timed.endFrame, 3);    // 2.5 away from zero
    EXPECT_THROW(DiarizerSegment::fromTimes(0, nan, 1.0f, true, 0.08f), std::invalid_argument);
}

// The first argument is the number of values in the array, not of frames; 5 values cannot be split
// evenly over 2 slots.
TEST(DiarizerTimelineErrorTest, MessagesNameBothCounts) {
    EXPECT_STREQ(DiarizerTimelineError::misalignedFinalizedPredictions(5, 2).what(),
                 "The number of finalized predictions (5) isn't a multiple of the speaker count (2).");
    const auto tentative = DiarizerTimelineError::misalignedTentativePredictions(7, 4);
    EXPECT_EQ(tentative.errorDescription(),
              "The number of tentative predictions (7) isn't a multiple of the speaker count (4).");
    EXPECT_EQ(tentative.code(), DiarizerTimelineError::Code::misalignedTentativePredictions);
    EXPECT_EQ(tentative.count(), 7);
    EXPECT_EQ(tentative.numSpeakers(), 4);
}

DiarizerSegment seg(std::int64_t start, std::int64_t end, bool finalized) {
    return DiarizerSegment(0, start, end, finalized, 0.08f, 0.5f);
}

// A speaker holds two separate lists, finalized and tentative. The segments below all carry slot 0
// while the speaker has index 2, and appending still accepts them.
TEST(DiarizerSpeakerTest, ListsNamesAndSnapshots) {
    DiarizerSpeaker speaker(crypto::Uuid::random(), 2);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_FALSE(speaker.lastSegment());

    // append picks the list by the segment's flag. The finalized list ends up with 5 + 2 = 7
    // frames (0.56 s) and the tentative one with 2, together 9 frames or 0.72 s.
    speaker.append(seg(0, 5, true));
    speaker.append(seg(6, 8, false));
    speaker.appendFinalized(seg(10, 12, false));  // the list named, whatever the flag
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    EXPECT_EQ(speaker.segmentCount(), 3);
    EXPECT_EQ(speaker.numSpeechFrames(), 9);
    EXPECT_EQ(speaker.numTentativeSpeechFrames(), 2);
    EXPECT_NEAR(speaker.speechDuration(), 0.72f, 1e-6);
    EXPECT_NEAR(speaker.finalizedSpeechDuration(), 0.56f, 1e-6);
    // The last tentative segment wins while there is one, even though the finalized list holds a
    // segment that starts later, at frame 10.
    EXPECT_EQ(speaker.lastSegment()->startFrame, 6);

    speaker.rename("Ada");
    EXPECT_EQ(speaker.description(), "Ada");
    const auto snapshot = speaker.takeSnapshot();

    speaker.finalize();
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
    const auto finalized = speaker.finalizedSegments();
    ASSERT_EQ(finalized.size(), 3u);
    // Finalizing appends the tentative segments behind the finalized ones without sorting, so the
    // segment at frame 6 comes after the one at frame 10.
    EXPECT_EQ(finalized[2].startFrame, 6);
    EXPECT_FALSE(finalized[2].isFinalized);  // moved, flag kept

    speaker.rename("Grace");
    speaker.reassign(3);
    // With true, the current name survives the rollback, but the index and both segment lists
    // still return to the snapshot. With false, the name returns as well.
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Grace");
    EXPECT_EQ(speaker.index(), 2);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), "Ada");

    // A speaker built from a snapshot takes over its contents but gets an id of its own.
    const DiarizerSpeaker restored(snapshot);
    EXPECT_NE(restored.id(), speaker.id());
    EXPECT_EQ(restored.index(), 2);
    EXPECT_EQ(restored.finalizedSegmentCount(), 2);

    // A reset drops the segments and leaves the name.
    speaker.reset();
    EXPECT_FALSE(speaker.hasSegments());
    EXPECT_EQ(speaker.name(), "Ada");
}

TEST(DiarizerSpeakerTest, PopsTakeTheLastOfTheRightList) {
    DiarizerSpeaker speaker(crypto::Uuid::random(), 0);
    speaker.append(seg(0, 2, true));
    speaker.append(seg(3, 4, true));
    speaker.append(seg(5, 9, false));

    // With tentative segments the finalized list is never looked at.
    int asked = 0;
    // The predicate sees just one candidate, the tentative segment at frame 5. It refuses, so
    // nothing is popped, although a finalized segment would have matched.
    EXPECT_FALSE(speaker.popLastIf([&](const DiarizerSegment& s) {
        ++asked;
        return s.startFrame == 3;
    }));
    EXPECT_EQ(asked, 1);
    // The predicate runs before anything is removed, so an exception from it leaves all three
    // segments in place.
    EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_EQ(speaker.segmentCount(), 3);

    // Passing true pops from the finalized list even while a tentative segment exists. Without it,
    // the tentative list comes first, and the finalized one is used once that is empty.
    EXPECT_EQ(speaker.popLast(true)->startFrame, 3);
    EXPECT_EQ(speaker.popLast()->startFrame, 5);
    EXPECT_EQ(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame == 0; })->startFrame, 0);
    // With both lists empty, each kind of pop returns an empty result and does not throw.
    EXPECT_FALSE(speaker.popLast());
    EXPECT_FALSE(speaker.popLastTentative());
    EXPECT_FALSE(speaker.popLastFinalized());
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment&) { return true; }));

    speaker.append(seg(1, 2, false));
    speaker.clearTentative(false);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 0);
}

}  // namespace
}  // namespace vd::speech
