// The timeline: segments from finalized and tentative blocks (hysteresis,
// pads, minimum durations, merging), stored predictions and lookups,
// finalizing, resets, rebuilds, snapshots, rollback and slot operations, and
// what it refuses.

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "speech/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"

namespace vd::speech {
namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// An expected segment. The frame range is half-open, [start, end), and the activity is the mean
// over the frames that counted as speech.
struct Span {
    std::int64_t slot;
    std::int64_t start;
    std::int64_t end;
    float activity;
};

void expectSegments(const std::vector<DiarizerSegment>& got, const std::vector<Span>& want, bool finalized,
                    const std::string& context) {
    // The fatal check stops this helper before the loop could index past the shorter list. It
    // returns only from the helper, so the calling test goes on with its next statement.
    ASSERT_EQ(got.size(), want.size()) << context;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].speakerIndex, want[i].slot) << context << " #" << i;
        EXPECT_EQ(got[i].startFrame, want[i].start) << context << " #" << i;
        EXPECT_EQ(got[i].endFrame, want[i].end) << context << " #" << i;
        // Compared on its own because segment equality ignores the activity, as it does the
        // finalized flag below.
        EXPECT_NEAR(got[i].activity, want[i].activity, 1e-5) << context << " #" << i;
        EXPECT_EQ(got[i].isFinalized, finalized) << context << " #" << i;
    }
}

// Relies on the frame form defaulting to one speaker slot, so one prediction is one frame in the
// tests that use it.
DiarizerTimelineConfig oneSlot(DiarizerTimelineConfig::Frames frames = {}) {
    return DiarizerTimelineConfig::fromFrames(frames);
}

// Each case feeds one finalized block and no tentative block. A segment in the tentative list
// therefore comes from finalized frames, and is there because later frames could still change it.
TEST(DiarizerTimelineTest, SegmentPassCases) {
    // The two lists are what the update must report. Their sizes are also checked against the
    // speaker's own lists, so the update and the stored state cannot drift apart.
    struct Case {
        const char* name;
        DiarizerTimelineConfig::Frames config;
        std::vector<float> finalized;
        std::vector<Span> wantFinalized;
        std::vector<Span> wantTentative;
    };
    // In "plain", frames 1–3 average (0.7 + 0.8) / 2 = 0.75, and the run at frame 4 stays
    // tentative because the block ends while it is open. In "dip merged", the one-frame gap is
    // within minFramesOff, so the runs join, and the dip is left out of the mean: (0.7 + 0.8 +
    // 0.9) / 3 = 0.8. With minFramesOff 2 after ten frames, a segment ending at 9 is still held
    // because speech could resume within the allowed gap, whereas one ending at 7 is final. Pads
    // widen speech at 2–4 to 1–6.
    const std::vector<Case> cases = {
        {"plain", {}, {0.2f, 0.7f, 0.8f, 0.4f, 0.9f}, {{0, 1, 3, 0.75f}}, {{0, 4, 5, 0.9f}}},
        {"dip merged", {.minFramesOff = 1}, {0.2f, 0.7f, 0.8f, 0.4f, 0.9f}, {}, {{0, 1, 5, 0.8f}}},
        {"short run dropped", {.minFramesOn = 2}, {0.9f, 0.2f, 0.2f, 0.8f, 0.8f, 0.1f}, {{0, 3, 5, 0.8f}}, {}},
        {"held past the horizon",
         {.minFramesOff = 2},
         {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f},
         {},
         {{0, 0, 9, 0.9f}}},
        {"closed before the horizon",
         {.minFramesOff = 2},
         {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f},
         {{0, 0, 7, 0.9f}},
         {}},
        {"pads",
         {.onsetPadFrames = 1, .offsetPadFrames = 2},
         {0.1f, 0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},
         {},
         {{0, 1, 6, 0.9f}}},
        {"thresholds are strict on, inclusive off", {}, {0.5f, 0.51f, 0.5f, 0.49f}, {{0, 1, 3, 0.505f}}, {}},
        {"NaN never starts and ends speech", {}, {0.9f, notANumber, 0.1f}, {{0, 0, 1, 0.9f}}, {}},
        {"NaN stays silent", {}, {notANumber, notANumber}, {}, {}},
        {"logits", {.activityType = DiarizerActivityType::logits}, {0.9f, 0.9f, 0.1f}, {{0, 0, 2, std::log(9.0f)}}, {}},
        {"open speech shorter than the minimum", {.minFramesOn = 3}, {0.1f, 0.9f, 0.9f}, {}, {}},
        {"short run resuming a held segment ends at the held end",
         {.minFramesOn = 2, .minFramesOff = 3},
         {0.9f, 0.9f, 0.9f, 0.1f, 0.9f},
         {},
         {{0, 0, 3, 0.9f}}},
        {"short run resuming a held segment and closing keeps it held",
         {.minFramesOn = 2, .minFramesOff = 3},
         {0.9f, 0.9f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
         {{0, 0, 3, 0.9f}},
         {}},
        {"empty", {}, {}, {}, {}},
    };
    // The threshold case shows the hysteresis: 0.5 does not start speech, 0.51 does, a following
    // 0.5 continues it and 0.49 ends it. NaN meets neither condition, so it cannot start speech
    // and it ends speech that is open. In the two resuming cases, the single frame at 4 is shorter
    // than minFramesOn 2, so it neither lengthens the held segment 0–3 nor alters its mean.
    for (const auto& c : cases) {
        DiarizerTimeline timeline(oneSlot(c.config));
        const auto update = timeline.addPredictions(c.finalized, {});
        expectSegments(update.finalizedSegments, c.wantFinalized, true, std::string(c.name) + " finalized");
        expectSegments(update.tentativeSegments, c.wantTentative, false, std::string(c.name) + " tentative");
        // The frame cursor advances by the whole block, whether or not a segment came out of it.
        EXPECT_EQ(timeline.numFinalizedFrames(), static_cast<std::int64_t>(c.finalized.size())) << c.name;
        const auto speakers = timeline.speakers();
        // A speaker comes into being with the first segment of its slot. A block that yields none,
        // such as one of silence or a run that is too short, leaves the map empty.
        if (!c.wantFinalized.empty() || !c.wantTentative.empty()) {
            ASSERT_EQ(speakers.size(), 1u) << c.name;
            EXPECT_EQ(speakers.at(0)->finalizedSegmentCount(), static_cast<std::int64_t>(c.wantFinalized.size()));
            EXPECT_EQ(speakers.at(0)->tentativeSegmentCount(), static_cast<std::int64_t>(c.wantTentative.size()));
        } else {
            EXPECT_TRUE(speakers.empty()) << c.name;
        }
    }
}

TEST(DiarizerTimelineTest, FinalizedStateCarriesAcrossBlocks) {
    // The same frames in one block and one frame at a time give the same
    // segments.
    const std::vector<float> frames = {0.1f, 0.9f, 0.8f, 0.3f, 0.2f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.7f};
    // The pads turn the runs at 1–3 and 5–8 into 0–4 and 4–9, which touch and merge to 0–9. The
    // mean covers just the five speech frames: (0.9 + 0.8 + 3 × 0.9) / 5 = 0.88.
    const auto config = oneSlot({.onsetPadFrames = 1, .offsetPadFrames = 1, .minFramesOn = 1, .minFramesOff = 1});
    DiarizerTimeline whole(config);
    whole.addPredictions(frames, {});
    DiarizerTimeline pieces(config);
    std::vector<DiarizerSegment> finalizedAll;
    for (float p : frames) {
        auto update = pieces.addPredictions({p}, {});
        // Collecting the updates also shows that each finalized segment is reported once: a
        // repeated or lost one would make this list differ from the stored one.
        finalizedAll.insert(finalizedAll.end(), update.finalizedSegments.begin(), update.finalizedSegments.end());
    }
    EXPECT_EQ(finalizedAll, whole.speakers().at(0)->finalizedSegments());
    EXPECT_EQ(pieces.speakers().at(0)->tentativeSegments(), whole.speakers().at(0)->tentativeSegments());
    // The dip at frames 3–4 is within minFramesOff, so the first segment
    // closes only when the last run starts.
    expectSegments(finalizedAll, {{0, 0, 9, 0.88f}}, true, "merged later");
}

// Values alternate between the slots, so the block is four frames: (0.9, 0.1), (0.9, 0.9), (0.1,
// 0.9), (0.1, 0.1). Slot 0 speaks in frames 0–2 and slot 1 in 1–3; the shared frame 1 counts for
// both.
TEST(DiarizerTimelineTest, TwoSlotsAreIndependent) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaults(2, 0.08f));
    const auto update = timeline.addPredictions({0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f}, {});
    expectSegments(update.finalizedSegments, {{0, 0, 2, 0.9f}, {1, 1, 3, 0.9f}}, true, "overlapping");
    EXPECT_TRUE(update.tentativeSegments.empty());
    EXPECT_EQ(timeline.speakers().size(), 2u);
    EXPECT_EQ(timeline.speakers().at(1)->index(), 1);
}

// Tentative frames are provisional: they extend the open speech for one update and are then
// replaced by the next chunk, without moving the finalized cursor.
TEST(DiarizerTimelineTest, TentativeSetIsReplacedEveryChunk) {
    DiarizerTimeline timeline(oneSlot());
    // The speech opens in finalized frame 1 and runs through tentative frames 2 and 3, so a single
    // segment spans both blocks. It is tentative because its end rests on tentative frames.
    auto first = timeline.addPredictions({0.1f, 0.9f}, {0.9f, 0.9f, 0.1f});
    EXPECT_TRUE(first.finalizedSegments.empty());
    expectSegments(first.tentativeSegments, {{0, 1, 4, 0.9f}}, false, "first");
    EXPECT_EQ(timeline.numTentativeFrames(), 3);
    EXPECT_EQ(first.chunkResult.tentativeFrameCount, 3);

    auto second = timeline.addPredictions({0.9f, 0.9f}, {0.1f});
    EXPECT_TRUE(second.finalizedSegments.empty());
    expectSegments(second.tentativeSegments, {{0, 1, 4, 0.9f}}, false, "second");
    // The second chunk starts at 2, not 5, since the three earlier tentative frames were never
    // counted as finalized.
    EXPECT_EQ(second.chunkResult.startFrame, 2);
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 0);
    // Four finalized frames plus one tentative frame make 5, or 0.4 s at 0.08 s per frame.
    EXPECT_EQ(timeline.numFrames(), 5);
    EXPECT_FLOAT_EQ(timeline.duration(), 0.4f);
    EXPECT_FLOAT_EQ(timeline.tentativeDuration(), 0.08f);

    // An empty finalized block still re-examines the tentative frames.
    auto third = timeline.addPredictions({}, {});
    // The previous tentative frame is gone by now. The speech is still open at the end of
    // finalized frame 3, so it is reported as tentative again.
    expectSegments(third.tentativeSegments, {{0, 1, 4, 0.9f}}, false, "third");
}

// Lookups take frame numbers of the whole stream, which stay valid after old frames are dropped. A
// frame that was dropped, lies in the other block or does not exist reads as NaN, as does a slot
// out of range.
TEST(DiarizerTimelineTest, StoredPredictionsAreBoundedAndLookedUp) {
    DiarizerTimeline bounded(oneSlot({.maxStoredFrames = 2}));
    bounded.addPredictions({0.1f, 0.2f, 0.3f}, {0.4f});
    // The limit trims the stored values and not the frame count, which stays at 3; frame 0 is the
    // one dropped.
    EXPECT_EQ(bounded.finalizedPredictions(), (std::vector<float>{0.2f, 0.3f}));
    EXPECT_EQ(bounded.numFinalizedFrames(), 3);
    EXPECT_TRUE(std::isnan(bounded.probability(0, 0)));
    EXPECT_FLOAT_EQ(bounded.probability(0, 2), 0.3f);
    EXPECT_TRUE(std::isnan(bounded.probability(0, 3)));  // tentative, not finalized
    EXPECT_FLOAT_EQ(bounded.tentativeProbability(0, 3), 0.4f);
    EXPECT_TRUE(std::isnan(bounded.tentativeProbability(0, 4)));
    EXPECT_TRUE(std::isnan(bounded.tentativeProbability(0, 2)));
    EXPECT_TRUE(std::isnan(bounded.probability(1, 2)));
    EXPECT_TRUE(std::isnan(bounded.probability(-1, 2)));
    EXPECT_TRUE(std::isnan(bounded.tentativeProbability(-1, 3)));
    EXPECT_TRUE(std::isnan(bounded.probability(0, -1)));

    // A limit of 0 stores no finalized values, but the tentative block is still kept whole.
    DiarizerTimeline none(oneSlot({.maxStoredFrames = 0}));
    none.addPredictions({0.1f, 0.2f}, {0.4f});
    EXPECT_TRUE(none.finalizedPredictions().empty());
    EXPECT_EQ(none.tentativePredictions(), (std::vector<float>{0.4f}));

    // A long stream keeps only the newest frames, whatever its length.
    DiarizerTimeline stream(DiarizerTimelineConfig::fromFrames({.numSpeakers = 2, .maxStoredFrames = 10}));
    for (int chunk = 0; chunk < 5000; ++chunk) {
        const float v = static_cast<float>(chunk % 100) / 100;
        stream.addPredictions({v, 0, v, 0, v, 0}, {0.9f, 0.9f});
        // The limit counts frames, not values: 10 frames of 2 slots are 20 values, and each chunk
        // adds 6.
        ASSERT_EQ(stream.finalizedPredictions().size(), std::min<std::size_t>(6u * (chunk + 1), 20u));
    }
    // 5000 chunks of 3 frames end at frame 14999, so frames 14990–14999 remain. Frame 14990
    // belongs to chunk 4996, whose value is 0.96, and 14989 has just been dropped.
    EXPECT_FLOAT_EQ(stream.probability(0, 14999), 0.99f);
    EXPECT_FLOAT_EQ(stream.probability(0, 14990), 0.96f);
    EXPECT_TRUE(std::isnan(stream.probability(0, 14989)));
}

// A refused chunk must leave the predictions, the per-slot state, the cursor and the segments as
// they were. This needs all checks to come before the first change.
TEST(DiarizerTimelineTest, MisalignedOrMiscountedChunksChangeNothing) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaults(2, 0.08f));
    timeline.addPredictions({0.9f, 0.1f}, {0.9f, 0.1f});
    const auto before = timeline.takeSnapshot();
    try {
        timeline.addPredictions({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {});
        FAIL() << "accepted";
    } catch (const DiarizerTimelineError& e) {
        EXPECT_STREQ(e.what(), "The number of finalized predictions (5) isn't a multiple of the speaker count (2).");
    }
    try {
        // Both arrays are misaligned here, 5 and 1 values for 2 slots, which shows which of the
        // two errors is reported.
        timeline.addChunk(DiarizerChunkResult(0, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 2, {0.1f}, 0));
        FAIL() << "accepted";
    } catch (const DiarizerTimelineError& e) {
        EXPECT_EQ(e.code(), DiarizerTimelineError::Code::misalignedFinalizedPredictions);  // tested first
    }
    EXPECT_THROW(timeline.addPredictions({}, {0.1f}), DiarizerTimelineError);
    // Counts that disagree with the arrays would move the cursor off the
    // stored frames.
    EXPECT_THROW(timeline.addChunk(DiarizerChunkResult(2, {0.1f, 0.2f}, 2, {}, 0)), std::invalid_argument);
    // The finalized part is consistent this time: two values are one frame. The tentative part
    // holds one frame of values and claims 0.
    EXPECT_THROW(timeline.addChunk(DiarizerChunkResult(2, {0.1f, 0.2f}, 1, {0.3f, 0.4f}, 0)), std::invalid_argument);

    EXPECT_EQ(timeline.numFinalizedFrames(), 1);
    const auto after = timeline.takeSnapshot();
    EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
    EXPECT_EQ(after.tentativePredictions, before.tentativePredictions);
    EXPECT_EQ(after.scratches, before.scratches);
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);

    DiarizerTimeline fresh(DiarizerTimelineConfig::defaults(2, 0.08f));
    EXPECT_THROW(fresh.addPredictions({0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {}), DiarizerTimelineError);
    EXPECT_EQ(fresh.numFinalizedFrames(), 0);
    // The constructor that takes whole predictions applies the same alignment rule: 3 values do
    // not fit 2 slots.
    EXPECT_THROW(DiarizerTimeline({0.1f, 0.2f, 0.3f}, DiarizerTimelineConfig::defaults(2, 0.08f), true),
                 DiarizerTimelineError);
}

// The pads and minimum durations are added to frame numbers, and a sum past the signed 64-bit
// range would be undefined behaviour in C++. Such input has to be refused before the arithmetic is
// done.
TEST(DiarizerTimelineTest, FrameNumbersBeyondSixtyFourBitsAreRefused) {
    // Twice this value is one below the 64-bit maximum, so two frames on top go over it. The
    // configuration itself is accepted, and the refusal comes with the frames. In the second
    // construction the two settings add up to the maximum itself, where a single frame is too
    // many.
    constexpr auto big = std::numeric_limits<std::int64_t>::max() / 2;
    DiarizerTimeline timeline(oneSlot({.offsetPadFrames = big, .minFramesOff = big}));
    EXPECT_THROW(timeline.addPredictions({0.9f, 0.9f}, {}), std::invalid_argument);
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);
    EXPECT_THROW(DiarizerTimeline({0.9f}, oneSlot({.onsetPadFrames = big + 1, .minFramesOn = big}), true),
                 std::invalid_argument);
}

// The fields are public and can be edited after a factory has checked them, so the timeline's
// constructor has to check the values again.
TEST(DiarizerTimelineTest, ConstructionRefusesBadConfigurations) {
    auto config = DiarizerTimelineConfig::defaults(1, 0.08f);
    config.numSpeakers = 0;
    EXPECT_THROW(DiarizerTimeline{config}, std::invalid_argument);
    config.numSpeakers = 1;
    config.minFramesOn = -1;
    EXPECT_THROW(DiarizerTimeline{config}, std::invalid_argument);
}

// Finalizing moves the open segment 4–5 into the speaker's finalized list. The segment keeps its
// own flag, so code that wants finalized segments should go by the list and not by isFinalized.
TEST(DiarizerTimelineTest, FinalizeMovesTentativeWork) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions({0.2f, 0.7f, 0.8f, 0.4f, 0.9f}, {});
    timeline.finalize();
    auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
    const auto finalized = speaker->finalizedSegments();
    ASSERT_EQ(finalized.size(), 2u);
    EXPECT_EQ(finalized[1].startFrame, 4);
    EXPECT_FALSE(finalized[1].isFinalized);
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);

    // Finalizing also takes over tentative predictions: 2 + 2 gives 4 finalized frames. The
    // storage limit applies to the joined values, so the oldest, 0.1, is dropped.
    DiarizerTimeline withTentative(oneSlot({.maxStoredFrames = 3}));
    withTentative.addPredictions({0.1f, 0.2f}, {0.3f, 0.4f});
    withTentative.finalize();
    EXPECT_EQ(withTentative.numFinalizedFrames(), 4);
    EXPECT_TRUE(withTentative.tentativePredictions().empty());
    EXPECT_EQ(withTentative.finalizedPredictions(), (std::vector<float>{0.2f, 0.3f, 0.4f}));
}

// The last flag of the constructor and of rebuild says that the predictions are complete, which
// finalizes whatever is still open or held.
TEST(DiarizerTimelineTest, RebuildAndWholePredictionConstruction) {
    // Whole-file predictions with held segments and open speech at the end:
    // everything ends up finalized in the speakers.
    const DiarizerTimeline whole({0.9f, 0.9f, 0.1f, 0.9f}, oneSlot({.minFramesOff = 5}), true);
    const auto segments = whole.speakers().at(0)->finalizedSegments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].startFrame, 0);
    EXPECT_EQ(segments[0].endFrame, 4);
    EXPECT_EQ(whole.numFinalizedFrames(), 4);

    DiarizerTimeline timeline(oneSlot());
    timeline.upsertSpeaker("Ada", 0);
    timeline.addPredictions({0.9f, 0.1f}, {});
    // A rebuild starts again from frame 0 and discards the earlier segments. The first flag keeps
    // the speakers, so Ada retains her name but has just the one finalized segment found here.
    const auto update = timeline.rebuild({0.1f, 0.9f, 0.1f}, {0.9f}, true, false);
    expectSegments(update.finalizedSegments, {{0, 1, 2, 0.9f}}, true, "rebuild");
    expectSegments(update.tentativeSegments, {{0, 3, 4, 0.9f}}, false, "rebuild");
    EXPECT_EQ(update.chunkResult.startFrame, 0);
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 3);
    EXPECT_EQ(timeline.speakers().at(0)->name(), "Ada");
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 1);
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.numTentativeFrames(), 1);

    // The speakers are not kept this time, so slot 0 gets a new, unnamed one. Being complete, the
    // rebuild moves the tentative segment into the finalized list and counts the tentative frame
    // as the fourth finalized one.
    const auto complete = timeline.rebuild({0.1f, 0.9f, 0.1f}, {0.9f}, false, true);
    EXPECT_EQ(complete.tentativeSegments.size(), 1u);  // the record still calls it tentative
    EXPECT_EQ(timeline.speakers().at(0)->name(), std::nullopt);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 2);
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
}

TEST(DiarizerTimelineTest, ResetsKeepWhatTheyAreTold) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaults(3, 0.08f));
    timeline.upsertSpeaker("Ada", 1);
    // Two frames of three slots: all speak in the first and fall silent in the second. Each slot
    // thus gets a closed segment, and slots 0 and 2 get a speaker created for it.
    timeline.addPredictions({0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f}, {});
    ASSERT_EQ(timeline.speakers().size(), 3u);
    const auto ada = timeline.speakers().at(1);

    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name().has_value(); });
    EXPECT_EQ(timeline.speakers().size(), 1u);
    // The kept speaker is the same object, so pointers held by callers stay valid across the
    // reset; its segments are cleared.
    EXPECT_EQ(timeline.speakers().at(1), ada);
    EXPECT_FALSE(ada->hasSegments());
    EXPECT_EQ(timeline.numFinalizedFrames(), 0);

    // Slot 0 speaks again and gets a new speaker, so there are two when the predicate throws. The
    // exception has to arrive before anything is cleared, which the unchanged frame count
    // confirms.
    timeline.addPredictions({0.9f, 0.1f, 0.1f}, {});
    EXPECT_THROW(
        timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker&) -> bool { throw std::runtime_error("no"); }),
        std::runtime_error);
    EXPECT_EQ(timeline.numFinalizedFrames(), 1);

    timeline.reset(true);
    EXPECT_EQ(timeline.speakers().size(), 2u);
    timeline.reset(false);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_TRUE(timeline.finalizedPredictions().empty());
}

// The snapshot is taken with one finalized and one tentative frame, while slot 0 is speaking and
// slot 1 has no speaker yet.
TEST(DiarizerTimelineTest, SnapshotsRestoreAndRollBack) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaults(2, 0.08f));
    timeline.upsertSpeaker("Ada", 0);
    timeline.addPredictions({0.9f, 0.1f}, {0.9f, 0.1f});
    const auto snapshot = timeline.takeSnapshot();
    const auto ada = timeline.speakers().at(0);

    // Slot 1 speaks in frame 1, which creates its speaker after the snapshot.
    timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
    ada->rename("Grace");
    ASSERT_EQ(timeline.speakers().size(), 2u);

    // With true, names and later speakers survive, while the predictions, the cursor and the
    // segments return to the snapshot.
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.speakers().size(), 2u);  // added after the snapshot, kept
    EXPECT_EQ(ada->name(), "Grace");
    EXPECT_EQ(timeline.numFinalizedFrames(), 1);
    EXPECT_EQ(timeline.tentativePredictions(), (std::vector<float>{0.9f, 0.1f}));
    EXPECT_EQ(ada->tentativeSegmentCount(), 1);

    // With false, the speaker added later is removed and the old name returns. The change is made
    // inside the existing speaker object, so the pointer taken earlier sees it.
    timeline.rollback(snapshot, false);
    EXPECT_EQ(timeline.speakers().size(), 1u);
    EXPECT_EQ(timeline.speakers().at(0), ada);  // identities never change
    EXPECT_EQ(ada->name(), "Ada");

    // Continuing after a rollback gives what continuing from the snapshot
    // would have given.
    const auto again = timeline.addPredictions({0.9f, 0.1f}, {});
    expectSegments(again.tentativeSegments, {{0, 0, 2, 0.9f}}, false, "after rollback");

    // Building a timeline from a snapshot creates new speaker objects with new ids, unlike a
    // rollback, which reuses those already there.
    const DiarizerTimeline restored(DiarizerTimeline::ConfiguredSnapshot{timeline.config(), snapshot});
    EXPECT_EQ(restored.numFinalizedFrames(), 1);
    ASSERT_EQ(restored.speakers().size(), 1u);
    EXPECT_NE(restored.speakers().at(0), ada);
    EXPECT_NE(restored.speakers().at(0)->id(), ada->id());
    EXPECT_EQ(restored.speakers().at(0)->name(), "Ada");

    // With segment storage off, the speakers recorded in the snapshot are not recreated.
    auto unstored = timeline.config();
    unstored.storeSegments = false;
    EXPECT_TRUE(DiarizerTimeline(snapshot, unstored).speakers().empty());

    // A snapshot of another slot count is refused and changes nothing.
    DiarizerTimeline three(DiarizerTimelineConfig::defaults(3, 0.08f));
    three.addPredictions({0.9f, 0.9f, 0.9f}, {});
    try {
        // The snapshot carries one state per slot, so the slot counts must agree. The check comes
        // first, and the timeline with three slots keeps its frame and its speakers.
        three.rollback(snapshot, false);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The snapshot holds 2 slot states; the timeline has 3 speaker slots.");
    }
    EXPECT_EQ(three.numFinalizedFrames(), 1);
    EXPECT_EQ(three.speakers().size(), 3u);
    EXPECT_THROW(DiarizerTimeline(snapshot, DiarizerTimelineConfig::defaults(3, 0.08f)), std::invalid_argument);
}

TEST(DiarizerTimelineTest, SlotOperations) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaults(3, 0.08f));
    timeline.upsertSpeaker(std::nullopt, 0);
    timeline.upsertSpeaker("B", 1);
    // Without a slot number the speaker goes into a free slot, and here 2 is the only one left.
    // Once all are taken, or for a slot outside 0–2, the result is empty and nothing is replaced.
    const auto third = timeline.upsertSpeaker("C", std::nullopt);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->index(), 2);
    EXPECT_FALSE(timeline.upsertSpeaker("D", std::nullopt));
    EXPECT_FALSE(timeline.upsertSpeaker("D", 3));
    EXPECT_FALSE(timeline.upsertSpeaker("D", -1));
    EXPECT_EQ(timeline.speakers().size(), 3u);
    // An upsert on an occupied slot writes the name even when none is given, so "B" is erased and
    // the description falls back to the slot number.
    const auto renamed = timeline.upsertSpeaker(std::nullopt, 1);
    EXPECT_EQ(renamed->name(), std::nullopt);
    EXPECT_EQ(renamed->description(), "Speaker 1");

    EXPECT_FALSE(timeline.removeSpeaker(5, true));
    // Removal returns the speaker that was taken out. An empty or nonexistent slot returns
    // nothing.
    EXPECT_EQ(timeline.removeSpeaker(2, false), third);
    EXPECT_FALSE(timeline.removeSpeaker(2, false));
    EXPECT_EQ(timeline.speakers().size(), 2u);
}

TEST(DiarizerTimelineTest, UpsertingASpeakerObjectTransfersOnlyTheOpenSpeech) {
    auto config = DiarizerTimelineConfig::defaults(2, 0.08f);
    {
        // Slot 1 has an earlier segment and speaks at the end of the block:
        // only the tentative segment of the open speech moves.
        DiarizerTimeline timeline(config);
        // Slot 1 reads 0.9, 0.1, 0.9, 0.9, giving a finalized segment 0–1 and open speech 2–4.
        timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.9f}, {});
        const auto old = timeline.speakers().at(1);
        ASSERT_EQ(old->finalizedSegmentCount(), 1);
        ASSERT_EQ(old->tentativeSegmentCount(), 1);
        auto enrolled = std::make_shared<DiarizerSpeaker>(crypto::Uuid::random(), 9, "Ada");
        EXPECT_EQ(timeline.upsertSpeaker(enrolled, 1, true), enrolled);
        // The speaker arrives with index 9 and takes the index of the slot it is placed in.
        EXPECT_EQ(enrolled->index(), 1);
        EXPECT_EQ(timeline.speakers().at(1), enrolled);
        EXPECT_EQ(enrolled->tentativeSegmentCount(), 1);
        EXPECT_EQ(enrolled->lastSegment()->startFrame, 2);
        EXPECT_EQ(old->tentativeSegmentCount(), 0);
        EXPECT_EQ(old->finalizedSegmentCount(), 1);
        // The speech continues into the new speaker.
        const auto update = timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
        expectSegments(update.finalizedSegments, {{1, 2, 5, 0.9f}}, true, "continued");
        EXPECT_EQ(enrolled->finalizedSegmentCount(), 1);
    }
    {
        // The open speech is still too short for a segment of its own; the
        // old speaker's last segment is an earlier one and stays.
        DiarizerTimeline timeline(DiarizerTimelineConfig::fromFrames({.numSpeakers = 2, .minFramesOn = 3}));
        // Nine frames: slot 1 speaks in 0–4, is silent in 4–8 and starts again in frame 8. That
        // one frame is below the minimum of 3, so there is no tentative segment to hand over.
        timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f,
                                 0.1f, 0.1f, 0.1f, 0.9f},
                                {});
        auto old = timeline.speakers().at(1);
        ASSERT_EQ(old->finalizedSegmentCount(), 1);
        ASSERT_EQ(old->tentativeSegmentCount(), 0);
        auto newcomer = std::make_shared<DiarizerSpeaker>(crypto::Uuid::random(), 0);
        timeline.upsertSpeaker(newcomer, 1, true);
        EXPECT_FALSE(newcomer->hasSegments());
        EXPECT_EQ(old->finalizedSegmentCount(), 1);
    }
    {
        // Without the transfer the open speech is forgotten: the next
        // segment starts at the next onset.
        DiarizerTimeline timeline(config);
        timeline.addPredictions({0.1f, 0.9f, 0.1f, 0.9f}, {});
        auto fresh = std::make_shared<DiarizerSpeaker>(crypto::Uuid::random(), 0);
        timeline.upsertSpeaker(fresh, 1, false);
        EXPECT_FALSE(fresh->hasSegments());
        // These are frames 2 to 4, and slot 1 speaks only in frame 3. Had the open speech been
        // remembered, frame 2 would have closed it and the update would also hold a segment 0–2.
        const auto update = timeline.addPredictions({0.1f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f}, {});
        expectSegments(update.finalizedSegments, {{1, 3, 4, 0.9f}}, true, "forgotten");
        EXPECT_EQ(fresh->finalizedSegmentCount(), 1);
    }
}

// Turning storage off affects only what the speakers keep. Detection still runs and the update is
// then the only place to get the segments from.
TEST(DiarizerTimelineTest, WithoutStoredSegmentsUpdatesStillCarryThem) {
    auto config = DiarizerTimelineConfig::defaults(1, 0.08f);
    config.storeSegments = false;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions({0.9f, 0.1f, 0.9f}, {});
    EXPECT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(update.tentativeSegments.size(), 1u);
    EXPECT_TRUE(timeline.speakers().empty());
    EXPECT_FALSE(timeline.hasSegments());
    // A speaker can still be added by hand. The next block closes the speech that has been open
    // since frame 2, and even so nothing is stored in that speaker.
    timeline.upsertSpeaker("Ada", 0);
    EXPECT_EQ(timeline.speakers().size(), 1u);
    timeline.addPredictions({0.9f, 0.1f}, {});
    EXPECT_FALSE(timeline.speakers().at(0)->hasSegments());
}

}  // namespace
}  // namespace vd::speech
