// One timeline and its speakers used from four threads at once: a feeder,
// readers of the speakers, a namer and a snapshotter. Run under the thread
// sanitizer it shows the locks cover every shared field, the speakers'
// names and slots included.

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "speech/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"

namespace vd::speech {
namespace {

// Runs every thread against the same timeline of 4 slots until the feeder has sent its 3,000
// chunks and sets the stop flag, which ends the other three loops. Expectations inside the loops
// hold for any interleaving, such as whole frames and ordered segment bounds. Exact totals are
// checked only after the joins, which also keep the locals captured by reference alive for as long
// as a thread uses them.
TEST(DiarizerTimelineThreadsTest, FourThreadsShareOneTimeline) {
    constexpr std::int64_t slots = 4;
    DiarizerTimeline timeline(DiarizerTimelineConfig::fromFrames(
        {.numSpeakers = slots, .onsetPadFrames = 1, .minFramesOff = 2, .maxStoredFrames = 50}));
    std::atomic<bool> stop{false};
    std::atomic<int> chunks{0};

    std::thread feeder([&] {
        // Each thread that needs random numbers has its own generator, since a shared one would
        // itself be a data race.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> p(0, 1);
        auto snapshot = timeline.takeSnapshot();
        for (int i = 0; i < 3000; ++i) {
            std::vector<float> finalized(6 * slots), tentative(7 * slots);
            for (auto& v : finalized) v = p(random);
            for (auto& v : tentative) v = p(random);
            timeline.addPredictions(std::move(finalized), std::move(tentative));
            if (i % 97 == 0) snapshot = timeline.takeSnapshot();
            // Apart from pass 0, where all four conditions hold, no two of them meet in one pass.
            // At i = 211 the snapshot dates from i = 194, so 17 chunks are undone.
            if (i % 211 == 0) timeline.rollback(snapshot, i % 2 == 0);
            if (i % 503 == 0) timeline.finalize();
            if (i % 997 == 0) timeline.reset(true);
            chunks.fetch_add(1);
        }
        stop = true;
    });
    std::thread reader([&] {
        while (!stop) {
            for (const auto& [slot, speaker] : timeline.speakers()) {
                EXPECT_FALSE(speaker->description().empty());
                (void)speaker->name();
                EXPECT_GE(speaker->index(), 0);
                for (const auto& s : speaker->tentativeSegments()) EXPECT_LE(s.startFrame, s.endFrame);
                (void)speaker->finalizedSpeechDuration();
                (void)speaker->lastSegment();
            }
        }
    });
    std::thread namer([&] {
        std::mt19937 random(11);
        int i = 0;
        while (!stop) {
            const auto slot = static_cast<std::int64_t>(random() % slots);
            if (auto speaker = timeline.upsertSpeaker("Name " + std::to_string(i++), slot)) {
                speaker->rename("Renamed " + std::to_string(i));
                // The slot is the one just used, so this write races with the reader's index()
                // without making its check wrong.
                speaker->reassign(slot);
            }
            // i has already been incremented, so this first runs at 50 with false, then at 100
            // with true, and goes on alternating.
            if (i % 50 == 0) timeline.removeSpeaker(slot, i % 100 == 0);
            if (i % 70 == 0) {
                auto newcomer = std::make_shared<DiarizerSpeaker>(crypto::Uuid::random(), 0, "Newcomer");
                timeline.upsertSpeaker(newcomer, slot, i % 140 == 0);
            }
        }
    });
    std::thread snapshotter([&] {
        while (!stop) {
            const auto snapshot = timeline.takeSnapshot();
            EXPECT_EQ(snapshot.scratches.size(), static_cast<std::size_t>(slots));
            EXPECT_EQ(snapshot.finalizedPredictions.size() % slots, 0u);
            // Other threads may trim or reset before the next calls, and an empty timeline makes
            // frames - 1 equal -1, so the results are discarded.
            const auto frames = timeline.numFinalizedFrames();
            (void)timeline.probability(1, frames - 1);
            (void)timeline.tentativeProbability(2, frames);
            (void)timeline.hasSegments();
            (void)timeline.duration();
            if (chunks.load() % 300 == 0) {
                timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name().has_value(); });
            }
        }
    });
    feeder.join();
    reader.join();
    namer.join();
    snapshotter.join();
    EXPECT_EQ(chunks.load(), 3000);
    EXPECT_LE(timeline.finalizedPredictions().size(), static_cast<std::size_t>(50 * slots));
}

}  // namespace
}  // namespace vd::speech
