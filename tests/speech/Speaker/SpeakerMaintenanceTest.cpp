// Curating the speaker database: permanence, merging, mergeable pairs,
// removals, segment reassignment and statistics.

#include "SpeakerTestSupport.hpp"
#include "speech/Speaker/SpeakerManager.hpp"
#include "speech/Speaker/SpeakerUtilities.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

using test::angleFor;
using test::axisEmbedding;
using test::turned;
using Pair = SpeakerManager::MergeablePair;

// Each test gets a fresh manager and log. The log is declared before the manager, so it is already
// capturing when the manager is built and still there when the manager is destroyed.
class SpeakerMaintenanceTest : public ::testing::Test {
protected:
    vd::test::LogCapture log;
    SpeakerManager manager;

    // Stores a record with one second of speech and no raw embeddings, under an id the test
    // chooses. Going through upsertSpeaker avoids the matching that assignSpeaker does, so close
    // voices stay separate speakers.
    void put(const std::string& id, std::vector<float> embedding, bool permanent = false) {
        manager.upsertSpeaker(
            {.id = id, .currentEmbedding = std::move(embedding), .duration = 1, .isPermanent = permanent});
    }
};

TEST_F(SpeakerMaintenanceTest, PermanenceFlags) {
    put("1", axisEmbedding(0));
    manager.makeSpeakerPermanent("1");
    EXPECT_TRUE(log.hasMessage("Marking speaker 1 as permanent."));
    EXPECT_TRUE(manager.getSpeaker("1")->isPermanent);
    manager.revokePermanence("1");
    EXPECT_TRUE(log.hasMessage("Revoking permanence from speaker 1."));
    EXPECT_FALSE(manager.getSpeaker("1")->isPermanent);

    // An unknown id is just logged. The count below shows that neither call created a speaker 9.
    manager.makeSpeakerPermanent("9");
    EXPECT_TRUE(log.hasMessage("Failed to mark speaker 9 as permanent (speaker not found)."));
    manager.revokePermanence("9");
    EXPECT_TRUE(log.hasMessage("Failed to revoke permanence from speaker 9 (speaker not found)."));
    EXPECT_EQ(manager.speakerCount(), 1u);

    put("2", axisEmbedding(1), true);
    put("3", axisEmbedding(2), true);
    manager.resetPermanentFlags();
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
}

// The calls go from the refused merges to the allowed ones, on the same two speakers, so an early
// merge that went through by mistake would break the later expectations.
TEST_F(SpeakerMaintenanceTest, MergingMovesOneSpeakerIntoAnother) {
    // The axes are at right angles, too far apart to match, so the two voices become speakers 1
    // and 2.
    manager.assignSpeaker(axisEmbedding(0), 2.0f);
    manager.assignSpeaker(axisEmbedding(1), 3.0f);

    // Merging a speaker into itself or into an unknown id must do nothing. Otherwise speaker 1
    // would be removed with nowhere for its data to go.
    manager.mergeSpeaker("1", "1");
    manager.mergeSpeaker("1", "7");
    EXPECT_EQ(manager.speakerCount(), 2u);

    manager.makeSpeakerPermanent("2");
    // The line count is taken after the permanence call, which logs a line of its own. Equal
    // counts then show that the refused merge says nothing.
    const auto linesBefore = log.lines().size();
    manager.mergeSpeaker("2", "1");
    EXPECT_EQ(manager.speakerCount(), 2u);
    EXPECT_EQ(log.lines().size(), linesBefore);

    // The last argument lifts the protection of a permanent source. Speaker 2 goes, and its 3
    // seconds and single raw embedding join the 2 seconds and single embedding of speaker 1. The
    // given name replaces the old one.
    manager.mergeSpeaker("2", "1", std::string("Both"), false);
    ASSERT_EQ(manager.speakerIds(), (std::vector<std::string>{"1"}));
    const auto merged = *manager.getSpeaker("1");
    EXPECT_EQ(merged.name, "Both");
    EXPECT_FLOAT_EQ(merged.duration, 5.0f);
    EXPECT_EQ(merged.rawEmbeddings.size(), 2u);
    EXPECT_EQ(merged.updateCount, 2);

    // The merged-away id is not handed out again.
    EXPECT_EQ(manager.assignSpeaker(axisEmbedding(9), 2.0f)->id(), "3");

    // A permanent destination may absorb and stays permanent.
    manager.makeSpeakerPermanent("1");
    // Permanence guards the speaker that would disappear, which is the first argument. Speaker 3
    // is not permanent, so no override is needed here.
    manager.mergeSpeaker("3", "1");
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(manager.getSpeaker("1")->isPermanent);
}

TEST_F(SpeakerMaintenanceTest, MergeablePairsInOrderFound) {
    put("A", turned(0, 1, 0.0));
    put("B", turned(0, 1, 0.2));
    put("C", turned(0, 1, 0.5));
    // Each speaker is compared with those before it in id order, and the later id comes first in
    // the pair, as the source does in mergeSpeaker. Pairs may overlap: C appears with both A and
    // B, so merging one pair can make another out of date.
    EXPECT_EQ(manager.findMergeablePairs(0.5f), (std::vector<Pair>{{"B", "A"}, {"C", "A"}, {"C", "B"}}));

    // Exactly at the threshold is not close enough.
    const float bc = SpeakerUtilities::cosineDistance(manager.getSpeaker("B")->currentEmbedding,
                                                      manager.getSpeaker("C")->currentEmbedding);
    // The threshold is the measured distance between B and C, so that pair lies exactly on it and
    // drops out. A and C are farther apart, which leaves B and A.
    EXPECT_EQ(manager.findMergeablePairs(bc), (std::vector<Pair>{{"B", "A"}}));
}

TEST_F(SpeakerMaintenanceTest, MergeablePairsSparePermanentSpeakers) {
    put("A", turned(0, 1, 0.0));
    put("B", turned(0, 1, 0.1), true);
    // A permanent speaker must be the one that stays, so the usual order B, A is turned round and
    // B becomes the destination.
    EXPECT_EQ(manager.findMergeablePairs(0.5f), (std::vector<Pair>{{"A", "B"}}));

    manager.makeSpeakerPermanent("A");
    // With both permanent neither may disappear, so the pair is left out. Passing false below
    // brings it back.
    EXPECT_TRUE(manager.findMergeablePairs(0.5f).empty());
    EXPECT_TRUE(log.hasMessage("findMergeablePairs: Skipping A and B as both are permanent"));
    EXPECT_EQ(manager.findMergeablePairs(0.5f, false), (std::vector<Pair>{{"A", "B"}}));

    // The manager's own threshold applies without one.
    manager.speakerThreshold = 0.001f;
    // The permanence filter is switched off here, so the empty result can come just from the small
    // threshold.
    EXPECT_TRUE(manager.findMergeablePairs(std::nullopt, false).empty());
}

TEST_F(SpeakerMaintenanceTest, RemovingById) {
    put("1", axisEmbedding(0), true);
    // Protection is on by default, so a permanent speaker stays unless the second argument is
    // false. The refusal and the unknown id are told apart in the log by the reason in brackets.
    manager.removeSpeaker("1");
    EXPECT_TRUE(log.hasMessage("Failed to remove speaker: 1 (Speaker is permanent)"));
    EXPECT_TRUE(manager.hasSpeaker("1"));
    manager.removeSpeaker("1", false);
    EXPECT_TRUE(log.hasMessage("Removing speaker: 1"));
    EXPECT_FALSE(manager.hasSpeaker("1"));
    manager.removeSpeaker("1");
    EXPECT_TRUE(log.hasMessage("Failed to remove speaker: 1 (Speaker not found)"));
}

TEST_F(SpeakerMaintenanceTest, RemovingInactiveSpeakers) {
    // One fixed instant ten seconds back serves as both the cutoff and the base for the records,
    // so the comparison at the edge is exact and does not depend on how fast the test runs.
    const auto t = SpeakerClock::now() - std::chrono::seconds(10);
    manager.upsertSpeaker(
        {.id = "old", .currentEmbedding = axisEmbedding(0), .updatedAt = t - std::chrono::seconds(1)});
    manager.upsertSpeaker({.id = "edge", .currentEmbedding = axisEmbedding(1), .updatedAt = t});
    manager.upsertSpeaker({.id = "kept",
                           .currentEmbedding = axisEmbedding(2),
                           .updatedAt = t - std::chrono::seconds(5),
                           .isPermanent = true});
    // Speakers last updated strictly before the cutoff go. The record named edge is equal to it
    // and stays, while kept is five seconds older but permanent.
    manager.removeSpeakersInactive(t);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"edge", "kept"}));
    EXPECT_TRUE(log.hasMessage("Removing speaker old due to inactivity"));

    // An idle time of zero moves the cutoff to the present, so the ten-second-old edge now goes.
    // The permanent speaker still needs the explicit false.
    manager.removeSpeakersInactive(0.0);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"kept"}));
    manager.removeSpeakersInactive(0.0, false);
    EXPECT_EQ(manager.speakerCount(), 0u);
}

TEST_F(SpeakerMaintenanceTest, RemovingByPredicate) {
    put("1", axisEmbedding(0));
    put("2", axisEmbedding(1), true);
    put("3", axisEmbedding(2));
    std::vector<std::string> asked;
    manager.removeSpeakers([&](const Speaker& s) {
        // Recording the ids shows the order of the calls and that the permanent speaker 2 is asked
        // about as well. Its true answer does not remove it, because the protection applies on top
        // of the predicate.
        asked.push_back(s.id());
        return s.id() != "3";
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"2", "3"}));
    EXPECT_TRUE(log.hasMessage("Removing speaker 1 based on predicate"));
    manager.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(manager.speakerCount(), 0u);
}

TEST_F(SpeakerMaintenanceTest, ReassigningASegmentMovesOnlyItsFirstEntry) {
    // A fixed id lets the log text be compared in full.
    const Uuid segment = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto now = SpeakerClock::now();
    // Speaker 1 holds the segment twice with different embeddings, which shows which of the two
    // entries moves. Speaker 2 holds it once already, so an arriving entry must be added and not
    // replace it.
    manager.upsertSpeaker({.id = "1",
                           .currentEmbedding = axisEmbedding(0),
                           .rawEmbeddings = {RawEmbedding(segment, axisEmbedding(0), now),
                                             RawEmbedding(segment, axisEmbedding(1), now)}});
    manager.upsertSpeaker({.id = "2",
                           .currentEmbedding = axisEmbedding(2),
                           .rawEmbeddings = {RawEmbedding(segment, axisEmbedding(2), now)}});
    // A copy taken before the move, to compare with afterwards.
    const auto source = *manager.getSpeaker("1");

    EXPECT_TRUE(manager.reassignSegment(segment, "1", "2"));
    EXPECT_TRUE(log.hasMessage("Reassigned segment E621E1F8-C36C-495A-93FC-0C247A3E6E5F from 1 to 2"));
    const auto from = *manager.getSpeaker("1");
    const auto to = *manager.getSpeaker("2");
    ASSERT_EQ(from.rawEmbeddings.size(), 1u);
    // The entry on axis 0 was first and has moved to the end of speaker 2's list. The one on axis
    // 1 stays behind.
    EXPECT_EQ(from.rawEmbeddings[0].embedding, axisEmbedding(1));
    ASSERT_EQ(to.rawEmbeddings.size(), 2u);
    EXPECT_EQ(to.rawEmbeddings[1].embedding, axisEmbedding(0));
    // The move touches the raw history of the source. Its main embedding and update time stay as
    // they were and are not worked out again from what is left.
    EXPECT_EQ(from.currentEmbedding, source.currentEmbedding);
    EXPECT_EQ(from.updatedAt, source.updatedAt);

    // Moving to the speaker that holds it changes nothing.
    EXPECT_TRUE(manager.reassignSegment(segment, "2", "2"));
    EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings.size(), 2u);

    // The two failures differ in the log: an unknown speaker is reported with both ids, and a
    // segment the source does not hold is reported with its own id. A default Uuid is the all-zero
    // one.
    EXPECT_FALSE(manager.reassignSegment(segment, "1", "9"));
    EXPECT_TRUE(log.hasMessage("One or both speakers not found: from=1, to=9"));
    EXPECT_FALSE(manager.reassignSegment(Uuid(), "1", "2"));
    EXPECT_TRUE(log.hasMessage("Segment 00000000-0000-0000-0000-000000000000 not found in speaker 1"));
}

TEST_F(SpeakerMaintenanceTest, GlobalStatistics) {
    const auto empty = manager.getGlobalSpeakerStats();
    // An empty database gives zero totals and writes no log line.
    EXPECT_EQ(empty.totalSpeakers, 0u);
    EXPECT_TRUE(log.lines().empty());

    manager.upsertSpeaker({.id = "1", .currentEmbedding = axisEmbedding(0), .duration = 2.25f, .updateCount = 3});
    manager.upsertSpeaker({.id = "2",
                           .currentEmbedding = axisEmbedding(1),
                           .duration = 1.0f,
                           .rawEmbeddings = {RawEmbedding(Uuid::random(), axisEmbedding(1), SpeakerClock::now())},
                           .updateCount = 5});
    const auto stats = manager.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2u);
    EXPECT_FLOAT_EQ(stats.totalDuration, 3.25f);
    // Confidence is a tenth of the update count, averaged over the speakers: (0.3 + 0.5) / 2 =
    // 0.4. Speaker 2 alone counts as having history, since speaker 1 has no raw embeddings.
    EXPECT_FLOAT_EQ(stats.averageConfidence, 0.4f);
    EXPECT_EQ(stats.speakersWithHistory, 1u);
    // The duration 3.25 lies exactly halfway and is printed as 3.2, because formatting rounds such
    // a tie to the even digit.
    EXPECT_TRUE(log.hasMessage("Global stats - Speakers: 2, Duration: 3.2s, Avg confidence: 0.40, With history: 1"));

    // This update leaves out the duration, which falls back to 0, so the total drops to the 1.0
    // second of speaker 2.
    manager.upsertSpeaker({.id = "1", .currentEmbedding = axisEmbedding(0), .updateCount = 25});
    // Counts of 25 and 5 average to (2.5 + 0.5) / 2 = 1.5. The returned value is capped at 1 after
    // averaging, while the log shows the figure before the cap. Capping each speaker first would
    // give 0.75.
    EXPECT_FLOAT_EQ(manager.getGlobalSpeakerStats().averageConfidence, 1.0f);
    EXPECT_TRUE(log.contains("Global stats - Speakers: 2, Duration: 1.0s, Avg confidence: 1.50"));
}

}  // namespace
}  // namespace vd::speech
