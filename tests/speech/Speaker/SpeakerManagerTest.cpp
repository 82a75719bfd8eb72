// The speaker database: assignment and creation, search, seeding, direct
// writes, reset and the unique automatic ids.

#include "SpeakerTestSupport.hpp"
#include "speech/Speaker/SpeakerManager.hpp"
#include "speech/Speaker/SpeakerUtilities.hpp"
#include "speech/Speaker/VDSPOperations.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace vd::speech {
namespace {

using test::angleFor;
using test::axisEmbedding;
using test::turned;
using Mode = SpeakerInitializationMode;

class SpeakerManagerTest : public ::testing::Test {
protected:
    vd::test::LogCapture log;
    SpeakerManager manager{
        SpeakerManager::Config{.speakerThreshold = 0.84f, .embeddingThreshold = 0.56f, .minSpeechDuration = 1.0f}};

    // Gives the id of the chosen speaker, or an empty string when the manager refuses. The default
    // of two seconds is long enough to create a speaker.
    std::string assign(const std::vector<float>& embedding, float seconds = 2.0f) {
        const auto speaker = manager.assignSpeaker(embedding, seconds);
        return speaker ? speaker->id() : "";
    }
};

TEST_F(SpeakerManagerTest, TheFirstVoiceCreatesSpeakerOne) {
    std::vector<float> e = axisEmbedding(0);
    // A length of 3 shows that the embedding is brought to unit length before it is stored, since
    // the stored one equals the plain axis vector.
    e[0] = 3;
    const auto speaker = manager.assignSpeaker(e, 1.0f);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->id(), "1");
    EXPECT_EQ(speaker->name, "Speaker 1");
    EXPECT_EQ(speaker->currentEmbedding, axisEmbedding(0));
    EXPECT_FLOAT_EQ(speaker->duration, 1.0f);
    EXPECT_EQ(speaker->rawEmbeddings.size(), 1u);
    EXPECT_EQ(speaker->updateCount, 1);
    // With no speaker to compare against, the closest distance is infinite. One second is exactly
    // the minimum and is accepted.
    EXPECT_TRUE(log.hasMessage("Created new speaker 1 (distance to closest: inf)"));
    EXPECT_EQ(manager.speakerCount(), 1u);
}

TEST_F(SpeakerManagerTest, RefusedEmbeddingsLeaveTheDatabaseAlone) {
    EXPECT_FALSE(manager.assignSpeaker(axisEmbedding(0), 0.5f));
    EXPECT_TRUE(log.hasMessage("Audio segment too short (0.5s) to create new speaker"));
    // The sizes lie one below and one above the required 256, so neither cutting nor padding can
    // hide a wrong length.
    for (std::size_t size : {255u, 257u}) {
        EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(size, 1.0f), 5.0f));
        EXPECT_TRUE(log.hasMessage("Invalid embedding size: " + std::to_string(size)));
    }
    EXPECT_EQ(manager.speakerCount(), 0u);
    // The refused calls must not use up an id, so the first accepted voice is still speaker 1.
    EXPECT_EQ(assign(axisEmbedding(0)), "1");
}

TEST_F(SpeakerManagerTest, MatchingIsStrictlyBelowTheThresholdWhileSearchIncludesIt) {
    assign(axisEmbedding(0));
    const auto query = turned(0, 1, 1.0);
    // Measuring with the same function gives the exact float the manager compares, so the edge
    // itself can be tested and not just a value near it.
    const float distance = SpeakerUtilities::cosineDistance(query, axisEmbedding(0));

    EXPECT_EQ(manager.findSpeaker(query, distance).id, "1");
    // A miss has no id and an infinite distance, not the distance of the nearest speaker.
    EXPECT_FALSE(manager.findSpeaker(query, distance - 1e-4f).id);
    EXPECT_EQ(manager.findSpeaker(query, distance - 1e-4f).distance, std::numeric_limits<float>::infinity());
    // Assignment measures the unit-length form.
    const float assigned = SpeakerUtilities::cosineDistance(VDSPOperations::l2Normalize(query), axisEmbedding(0));
    // The distance equals the threshold, which for assignment is not a match, so a second speaker
    // is created. The search above accepts the same situation.
    EXPECT_EQ(manager.assignSpeaker(query, 2.0f, 1.0f, assigned)->id(), "2");
}

TEST_F(SpeakerManagerTest, AMatchRefinesTheSpeakerOnlyWhenVeryClose) {
    assign(axisEmbedding(0), 2.0f);
    const auto before = *manager.getSpeaker("1");
    // The pause makes the clock move on, so the later update time can be expected to be strictly
    // greater.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

    // Between the refinement and the assignment thresholds: time only.
    EXPECT_EQ(assign(turned(0, 1, angleFor(0.7)), 3.0f), "1");
    // The distance 0.7 lies between 0.56 and 0.84. The speaker gains time, 2 + 3 = 5 seconds, and
    // a new update time, but the embedding is not pulled towards a voice that is just roughly
    // alike.
    const auto loose = *manager.getSpeaker("1");
    EXPECT_FLOAT_EQ(loose.duration, 5.0f);
    EXPECT_GT(loose.updatedAt, before.updatedAt);
    EXPECT_EQ(loose.currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(loose.rawEmbeddings.size(), 1u);
    EXPECT_EQ(loose.updateCount, 1);

    // Below the refinement threshold: a new raw embedding and a counted update.
    EXPECT_EQ(assign(turned(0, 1, angleFor(0.3)), 1.0f), "1");
    // At 0.3 the voice is close enough to refine the speaker: the time grows to 6 seconds, the raw
    // history to two entries, and the main embedding is worked out afresh.
    const auto close = *manager.getSpeaker("1");
    EXPECT_FLOAT_EQ(close.duration, 6.0f);
    EXPECT_EQ(close.rawEmbeddings.size(), 2u);
    EXPECT_EQ(close.updateCount, 2);
    EXPECT_NE(close.currentEmbedding, before.currentEmbedding);
}

TEST_F(SpeakerManagerTest, TiesGoToTheFirstSpeakerAndOtherLengthsNeverMatch) {
    // Speakers 2 and 1 are equally close and stored in reverse, so the answer 1 shows that ties
    // follow id order and not insertion order. Speaker 0 would come first, but its two values
    // cannot be compared with 256.
    manager.upsertSpeaker({.id = "2", .currentEmbedding = axisEmbedding(0)});
    manager.upsertSpeaker({.id = "1", .currentEmbedding = axisEmbedding(0)});
    manager.upsertSpeaker({.id = "0", .currentEmbedding = std::vector<float>{1, 0}});
    EXPECT_EQ(manager.findSpeaker(axisEmbedding(0)).id, "1");
    EXPECT_EQ(assign(axisEmbedding(0)), "1");

    // The list holds the two comparable speakers, nearest first, with speaker 0 left out.
    const auto matches = manager.findMatchingSpeakers(turned(0, 1, 0.1));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].first, "1");
    EXPECT_EQ(matches[1].first, "2");
    EXPECT_LE(matches[0].second, matches[1].second);
}

TEST_F(SpeakerManagerTest, SilenceNeverMatchesButLongSilenceStillMakesASpeaker) {
    // A zero vector has no direction, so it is close to nothing, not even to another zero vector.
    // Each long enough silence therefore makes a new speaker.
    const std::vector<float> zeros(256, 0.0f);
    EXPECT_EQ(assign(zeros), "1");
    const auto silent = *manager.getSpeaker("1");
    EXPECT_EQ(silent.currentEmbedding, zeros);
    // The silent embedding is kept as the main one but not added to the raw history.
    EXPECT_TRUE(silent.rawEmbeddings.empty());
    EXPECT_EQ(assign(zeros), "2");
}

TEST_F(SpeakerManagerTest, AutomaticIdsSkipIdsAlreadyInUse) {
    // Seeding with an empty list sets the counter back to 1 while speaker 1
    // is still stored; the next voice must not replace it.
    manager.upsertSpeaker({.id = "1", .name = "Ada", .currentEmbedding = axisEmbedding(0)});
    manager.upsertSpeaker({.id = "2", .name = "Bob", .currentEmbedding = axisEmbedding(1)});
    // The counter is worked out from the records passed in, not from those stored. An empty list
    // therefore gives 1.
    manager.initializeKnownSpeakers({}, Mode::skip);
    EXPECT_TRUE(log.hasMessage("Initialized with 2 known speakers, next ID will be: 1"));

    // Ids 1 and 2 are taken, so the search for a free one ends at 3. The counter continues from
    // there, which gives 4 for the next voice.
    EXPECT_EQ(assign(axisEmbedding(5)), "3");
    EXPECT_EQ(manager.getSpeaker("1")->name, "Ada");
    EXPECT_EQ(manager.getSpeaker("2")->name, "Bob");
    EXPECT_EQ(assign(axisEmbedding(6)), "4");
}

TEST_F(SpeakerManagerTest, UpsertInsertsOrUpdates) {
    assign(axisEmbedding(0));
    assign(axisEmbedding(1));
    // An id that is not a number leaves the counter alone, so the next automatic id after 1 and 2
    // is 3.
    manager.upsertSpeaker({.id = "alice", .currentEmbedding = axisEmbedding(2)});
    EXPECT_EQ(assign(axisEmbedding(3)), "3");

    manager.upsertSpeaker(
        {.id = "7", .currentEmbedding = std::vector<float>(256, 2.0f), .updateCount = 4, .isPermanent = true});
    EXPECT_TRUE(log.hasMessage("Inserted new speaker: 7"));
    const auto inserted = *manager.getSpeaker("7");
    EXPECT_EQ(inserted.name, "7");
    // A new record is brought to unit length: 256 values of 2 have the norm 2 * 16 = 32, and 2 /
    // 32 = 1/16. The name falls back to the id.
    EXPECT_FLOAT_EQ(inserted.currentEmbedding[0], 1.0f / 16.0f);
    EXPECT_EQ(inserted.updateCount, 4);
    // The numeric id 7 moves the counter to 8. The new axis voice has a cosine of 1/16 with
    // speaker 7, a distance of about 0.94, so it does not match.
    EXPECT_EQ(assign(axisEmbedding(4)), "8");

    const auto createdAt = inserted.createdAt;
    manager.upsertSpeaker(
        {.id = "7", .currentEmbedding = std::vector<float>(256, 2.0f), .duration = 9, .isPermanent = false});
    EXPECT_TRUE(log.hasMessage("Updated existing speaker: 7"));
    const auto updated = *manager.getSpeaker("7");
    // An update cannot take permanence away, although false was passed; revokePermanence does
    // that. The creation time also survives.
    EXPECT_TRUE(updated.isPermanent);
    EXPECT_EQ(updated.name, "7");
    // On update the embedding is stored as given, without being brought to unit length, unlike on
    // insertion. The update count falls back to the default 1, because the record did not set one.
    EXPECT_FLOAT_EQ(updated.currentEmbedding[0], 2.0f);
    EXPECT_FLOAT_EQ(updated.duration, 9.0f);
    EXPECT_EQ(updated.updateCount, 1);
    EXPECT_EQ(updated.createdAt, createdAt);
}

TEST_F(SpeakerManagerTest, ResetKeepsPermanentSpeakersAndCountsOnFromThem) {
    manager.upsertSpeaker({.id = "3", .currentEmbedding = axisEmbedding(0), .isPermanent = true});
    manager.upsertSpeaker({.id = "alice", .currentEmbedding = axisEmbedding(1), .isPermanent = true});
    manager.upsertSpeaker({.id = "5", .currentEmbedding = axisEmbedding(2)});
    // Speaker 5 goes, and the counter is worked out again from what is left. The highest remaining
    // number is 3, so the next id is 4 and not 6.
    manager.reset(true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"3", "alice"}));
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"3", "alice"}));
    EXPECT_EQ(assign(axisEmbedding(3)), "4");
    EXPECT_TRUE(log.hasMessage("Speaker database reset"));

    // Without the argument permanent speakers go too, and numbering starts again at 1.
    manager.reset();
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(assign(axisEmbedding(3)), "1");
}

TEST_F(SpeakerManagerTest, SeedingByMode) {
    // Builds a record whose single raw embedding equals its main one, so a merge can be seen as a
    // longer raw list. The stages below share one manager, and each starts from what the previous
    // one left.
    const auto seeded = [](const std::string& id, std::size_t axis, bool permanent = false) {
        Speaker s({.id = id, .name = "name " + id, .currentEmbedding = axisEmbedding(axis), .isPermanent = permanent});
        s.rawEmbeddings = {RawEmbedding(Uuid::random(), axisEmbedding(axis), SpeakerClock::now())};
        return s;
    };
    manager.initializeKnownSpeakers({seeded("4", 0), seeded("9", 1, true), seeded("x", 2)}, Mode::skip);
    EXPECT_TRUE(log.hasMessage("Initialized known speaker: 4 with 1 raw embeddings"));
    // The highest number passed in is 9, so the next id is 10. The id x is not a number and does
    // not count.
    EXPECT_TRUE(log.hasMessage("Initialized with 3 known speakers, next ID will be: 10"));

    // skip: stored records stay and their ids do not count.
    manager.initializeKnownSpeakers({seeded("9", 5)}, Mode::skip);
    EXPECT_TRUE(log.hasMessage("Speaker 9 is already initialized. Skipping new speaker."));
    EXPECT_EQ(manager.getSpeaker("9")->currentEmbedding, axisEmbedding(1));
    EXPECT_TRUE(log.hasMessage("Initialized with 3 known speakers, next ID will be: 1"));

    // merge: permanent speakers are spared unless asked otherwise.
    manager.initializeKnownSpeakers({seeded("9", 5), seeded("4", 6)}, Mode::merge);
    EXPECT_TRUE(
        log.hasMessage("Failed to merge Speaker 9 into Speaker 9 because the existing speaker is permanent. Skipping"));
    EXPECT_TRUE(log.hasMessage("Speaker 4 is already initialized. Merging with old speaker."));
    EXPECT_EQ(manager.getSpeaker("4")->rawEmbeddings.size(), 2u);
    // Just the merged speaker 4 counts, giving 5. Speaker 9 was spared and skipped, so it does not
    // raise the counter.
    EXPECT_TRUE(log.hasMessage("Initialized with 3 known speakers, next ID will be: 5"));

    // overwrite: the incoming record replaces the stored one.
    manager.initializeKnownSpeakers({seeded("9", 7)}, Mode::overwrite, false);
    EXPECT_TRUE(log.hasMessage("Speaker 9 is already initialized. Overwriting old speaker."));
    EXPECT_EQ(manager.getSpeaker("9")->currentEmbedding, axisEmbedding(7));
    EXPECT_FALSE(manager.getSpeaker("9")->isPermanent);

    // reset: non-permanent speakers go first; bad sizes are skipped.
    Speaker small({.id = "12", .currentEmbedding = {1, 0}});
    // Marking x as permanent lets it outlive the reset. Speakers 4 and 9 are not permanent by now
    // and are removed.
    manager.makeSpeakerPermanent("x");
    manager.initializeKnownSpeakers({small, seeded("x", 8), seeded("2", 3)}, Mode::reset);
    EXPECT_TRUE(log.hasMessage("Skipping speaker 12 - invalid embedding size: 2"));
    EXPECT_TRUE(log.hasMessage("Failed to overwrite Speaker x because it is permanent. Skipping"));
    // Speaker 12 was skipped for its size and x kept its old record, so 2 is the one new arrival.
    // It also sets the counter, which is why the next voice becomes 3.
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"2", "x"}));
    EXPECT_EQ(assign(axisEmbedding(100)), "3");

    // A record whose raw embeddings are of another size (a damaged file)
    // is skipped too: merged in, they would become speaker 2's main
    // embedding, and speaker 2 would match no voice again.
    Speaker damaged = seeded("2", 9);
    const std::vector<float> short3 = {1, 0, 0};
    damaged.rawEmbeddings.push_back(RawEmbedding(Uuid::random(), short3, SpeakerClock::now()));
    manager.initializeKnownSpeakers({damaged}, Mode::merge);
    EXPECT_TRUE(log.hasMessage("Skipping speaker 2 - invalid raw embedding size: 3"));
    EXPECT_EQ(manager.getSpeaker("2")->currentEmbedding, axisEmbedding(3));
    // The old voice still finds speaker 2, which shows that the skipped merge left the stored
    // record usable.
    EXPECT_EQ(assign(axisEmbedding(3)), "2");
}

TEST_F(SpeakerManagerTest, IdsSortAsText) {
    // Inserted out of order on purpose. As text, 10 comes before 2, so callers must not expect
    // counting order from the id list.
    for (const char* id : {"2", "10", "1"}) manager.upsertSpeaker({.id = id, .currentEmbedding = axisEmbedding(0)});
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    // The names returned here are the ids, in the same order.
    EXPECT_EQ(manager.getCurrentSpeakerNames(), manager.speakerIds());
    EXPECT_EQ(manager.findSpeakers([](const Speaker& s) { return s.id().size() == 1; }),
              (std::vector<std::string>{"1", "2"}));
}

TEST_F(SpeakerManagerTest, TheCounterStopsAtTheLargestId) {
    // The largest 64-bit id has no successor, and counting on would overflow. The manager must
    // refuse the new voice instead of wrapping round or reusing an id, and the stored speaker
    // stays untouched.
    const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    manager.upsertSpeaker({.id = largest, .currentEmbedding = axisEmbedding(0)});
    EXPECT_FALSE(manager.assignSpeaker(axisEmbedding(1), 2.0f));
    EXPECT_TRUE(log.hasMessage("No speaker id left for a new speaker"));
    EXPECT_EQ(manager.speakerCount(), 1u);
}

}  // namespace
}  // namespace vd::speech
