// The stateless embedding operations: distance, quality gate, averaging,
// smoothing, the assign-and-update rule, creation and raw-embedding lists.

#include "speech/Speaker/SpeakerUtilities.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>

namespace vd::speech {
namespace {

using namespace std::chrono_literals;
namespace su = SpeakerUtilities;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Entry i holds {1, i} and is i seconds later than start, so lists run from oldest to newest and a
// test can tell from a timestamp which entry it sees. Entry 0 lies on the first axis and later
// ones turn towards the second.
std::vector<RawEmbedding> rawList(int count, SpeakerClock::time_point start) {
    std::vector<RawEmbedding> out;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(Uuid::random(), std::vector<float>{1.0f, static_cast<float>(i)},
                         start + std::chrono::seconds(i));
    }
    return out;
}

// The distance is one minus the cosine, so it runs from 0 for the same direction to 2 for the
// opposite one. The last two rows have vectors that are not of unit length and show that length
// does not matter.
TEST(SpeakerUtilitiesTest, CosineDistance) {
    struct Case {
        std::vector<float> a, b;
        float expected;
    } cases[] = {
        {{1, 0}, {1, 0}, 0.0f}, {{1, 0}, {-1, 0}, 2.0f}, {{1, 0}, {0, 1}, 1.0f},
        {{3, 0}, {0, 4}, 1.0f}, {{2, 2}, {1, 1}, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(su::cosineDistance(c.a, c.b), c.expected, 1e-6f);

    // Sums of squares of 1.0005 and 1: taken as unit vectors, so the dot
    // product is not divided by the lengths.
    const float s = std::sqrt(1.0005f);
    // The dot product is about 0.96024, giving a distance of 0.03976. Dividing by the lengths
    // would give 0.04, which the tolerance of 1e-6 tells apart.
    const std::vector<float> a{s * 0.6f, s * 0.8f};
    const std::vector<float> b{0.8f, 0.6f};
    EXPECT_NEAR(su::cosineDistance(a, b), 1 - (a[0] * b[0] + a[1] * b[1]), 1e-6f);
}

// Infinity keeps an unusable vector from ever being the nearest match, so callers can compare
// distances without a separate error path. Each cause leaves its own log message.
TEST(SpeakerUtilitiesTest, UnusableVectorsAreInfinitelyFar) {
    // The capture has to exist before the calls whose messages are checked.
    vd::test::LogCapture log;
    EXPECT_EQ(su::cosineDistance(std::vector<float>{1, 0}, std::vector<float>{1, 0, 0}), inf);
    EXPECT_TRUE(log.hasMessage("Invalid embeddings: a.count=2, b.count=3"));
    EXPECT_EQ(su::cosineDistance({}, {}), inf);
    EXPECT_TRUE(log.hasMessage("Invalid embeddings: a.count=0, b.count=0"));
    EXPECT_EQ(su::cosineDistance(std::vector<float>{0, 0}, std::vector<float>{1, 0}), inf);
    EXPECT_TRUE(log.hasMessage("Zero magnitude embedding detected"));
    EXPECT_EQ(log.records().back().type, vd::sys::LogType::error);  // warnings are errors in the system log
    EXPECT_EQ(log.records().back().category, "SpeakerUtilities");
}

TEST(SpeakerUtilitiesTest, QualityGate) {
    vd::test::LogCapture log;
    EXPECT_FALSE(su::validateEmbedding({}, 0.1f));
    EXPECT_TRUE(log.hasMessage("Empty embedding"));
    EXPECT_FALSE(su::validateEmbedding(std::vector<float>{0.0f, 0.0f}, 0.1f));
    EXPECT_TRUE(log.hasMessage("Low magnitude embedding: 0.0"));
    // The magnitude must exceed the minimum; being equal to it is not enough.
    EXPECT_FALSE(su::validateEmbedding(std::vector<float>{4.0f}, 4.0f));
    EXPECT_TRUE(log.hasMessage("Low magnitude embedding: 4.0"));
    // A NaN makes the magnitude NaN, so the vector already fails the magnitude check and is
    // reported there.
    EXPECT_FALSE(su::validateEmbedding(std::vector<float>{0.3f, nan}, 0.1f));
    EXPECT_TRUE(log.hasMessage("Low magnitude embedding: nan"));
    // An infinite value passes the magnitude check, since infinity is above any minimum, and is
    // caught only by the later look at the values.
    EXPECT_FALSE(su::validateEmbedding(std::vector<float>{0.3f, inf}, 0.1f));
    EXPECT_TRUE(log.hasMessage("Embedding contains NaN or Inf"));
    EXPECT_TRUE(su::validateEmbedding(std::vector<float>{0.3f, 0.0f}, 0.1f));
}

TEST(SpeakerUtilitiesTest, AveragingSkipsOtherLengths) {
    // The first vector sets the length at two, so the three-value one is skipped. The mean (0.5,
    // 0.5) is then normalised to (0.7071, 0.7071).
    const auto mean = su::averageEmbeddings({{1, 0}, {0, 1, 0}, {0, 1}});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], 0.70710677f, 1e-6f);
    EXPECT_NEAR((*mean)[1], 0.70710677f, 1e-6f);
    EXPECT_FALSE(su::averageEmbeddings({}));
    // An empty first vector leaves no length to average over, so the usable one after it does not
    // help.
    EXPECT_FALSE(su::averageEmbeddings({{}, {1}}));
}

TEST(SpeakerUtilitiesTest, SmoothingBlendsUnitVectors) {
    // Both inputs are brought to unit length first, so the 5 does not outweigh the 2. The factor
    // is the share of the old vector: (0.75, 0.25) divided by 0.7906 gives about (0.949, 0.316).
    const auto blended = su::updateEmbedding(std::vector<float>{2, 0}, std::vector<float>{0, 5}, 0.75f);
    ASSERT_TRUE(blended);
    EXPECT_NEAR((*blended)[0], 0.75f / std::hypot(0.75f, 0.25f), 1e-6f);
    EXPECT_NEAR((*blended)[1], 0.25f / std::hypot(0.75f, 0.25f), 1e-6f);

    // Capturing starts after the successful call, and the three refusals, for an empty, a
    // differently sized and a too quiet vector, must each log the same message once.
    vd::test::LogCapture log;
    EXPECT_FALSE(su::updateEmbedding({}, std::vector<float>{1}, 0.5f));
    EXPECT_FALSE(su::updateEmbedding(std::vector<float>{1}, std::vector<float>{1, 0}, 0.5f));
    EXPECT_FALSE(su::updateEmbedding(std::vector<float>{1}, std::vector<float>{0.01f}, 0.5f));
    EXPECT_EQ(std::ranges::count(log.messages(), std::string("Invalid embeddings for update")), 3u);
}

// A very close match is assigned even at half a second, where a middling one needs at least 1.0.
// Assigning and updating are separate decisions: the rows at 0.45 and 0.5 are both assigned, but
// only the nearer one may change the stored embedding. A distance of exactly 0.65 is already too
// far, and NaN ends up there as well.
TEST(SpeakerUtilitiesTest, AssignmentRule) {
    const auto config = su::AssignmentConfig::macOS();
    struct Case {
        float distance, duration;
        bool assign, update;
        const char* reason;
    } cases[] = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 4.0f, true, true, "Very high confidence match"},
        {0.2f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.45f, 4.0f, true, true, "Sufficient confidence and duration"},
        {0.3f, 1.0f, true, false, "Sufficient confidence and duration"},
        {0.3f, 0.99f, false, false, "Duration too short"},
        {0.65f, 10.0f, false, false, "Distance too far"},
        {nan, 10.0f, false, false, "Distance too far"},
    };
    for (const auto& c : cases) {
        // All rows share the same expectations, so the trace names the row that failed.
        SCOPED_TRACE(testing::Message() << c.distance << " " << c.duration);
        const auto d = su::shouldAssignSpeaker(c.distance, c.duration, config);
        EXPECT_EQ(d.shouldAssign, c.assign);
        EXPECT_EQ(d.shouldUpdate, c.update);
        EXPECT_EQ(d.reason, c.reason);
        // With a NaN distance there is no confidence to compare, as NaN equals nothing.
        if (!std::isnan(c.distance)) {
            EXPECT_FLOAT_EQ(d.confidence, 1 - c.distance);
        }
    }
    EXPECT_FLOAT_EQ(su::AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
    EXPECT_FLOAT_EQ(su::AssignmentConfig::current().maxDistanceForAssignment, 0.65f);
}

TEST(SpeakerUtilitiesTest, ClosestSpeakerPrefersTheFirstOnTies) {
    // Against (1, 1), "a" is about 0.29 away, "b" and "c" tie at 0, and "d" has another length and
    // so is infinitely far. Keeping the first of equals makes the result depend on list order
    // alone.
    const std::vector<Speaker> candidates{
        Speaker({.id = "a", .currentEmbedding = {0, 1}}), Speaker({.id = "b", .currentEmbedding = {1, 1}}),
        Speaker({.id = "c", .currentEmbedding = {1, 1}}), Speaker({.id = "d", .currentEmbedding = {1, 1, 1}})};
    const auto [speaker, distance] = su::findClosestSpeaker(std::vector<float>{1, 1}, candidates);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->id(), "b");
    EXPECT_NEAR(distance, 0.0f, 1e-6f);

    const auto none = su::findClosestSpeaker(std::vector<float>{1, 1}, {});
    // With no candidates there is no speaker, and the distance is infinity rather than 0, which
    // would read as a perfect match.
    EXPECT_FALSE(none.first);
    EXPECT_EQ(none.second, inf);
}

TEST(SpeakerUtilitiesTest, CreationChecksDurationThenEmbedding) {
    const auto config = su::AssignmentConfig::macOS();
    // The embedding is empty too, yet the reason names the duration, which shows the order of the
    // checks.
    const auto shortOne = su::validateSpeakerCreation("1", std::nullopt, 2.5f, {}, config);
    ASSERT_TRUE(std::holds_alternative<su::SpeakerCreationFailure>(shortOne));
    EXPECT_EQ(std::get<su::SpeakerCreationFailure>(shortOne).reason, "Duration 2.5 < minimum 4.0");

    const auto quiet = su::validateSpeakerCreation("1", std::nullopt, 5, std::vector<float>{0.01f}, config);
    ASSERT_TRUE(std::holds_alternative<su::SpeakerCreationFailure>(quiet));
    EXPECT_EQ(std::get<su::SpeakerCreationFailure>(quiet).reason, "Invalid embedding: failed quality checks");

    const auto ok = su::validateSpeakerCreation("9", std::nullopt, 5, std::vector<float>{3, 4}, config);
    ASSERT_TRUE(std::holds_alternative<su::SpeakerCreationParams>(ok));
    const auto& params = std::get<su::SpeakerCreationParams>(ok);
    // With no name given, one is formed from the id.
    EXPECT_EQ(params.name, "Speaker 9");
    EXPECT_EQ(params.embedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(params.createdAt, params.updatedAt);

    vd::test::LogCapture log;
    // The failure reason that validateSpeakerCreation returns is here only logged; the caller just
    // gets an empty result.
    EXPECT_FALSE(su::createSpeaker("1", "Ada", 1, std::vector<float>{1}, config));
    EXPECT_TRUE(log.hasMessage("Failed to create speaker: Duration 1.0 < minimum 4.0"));
    const auto made = su::createSpeaker("1", "Ada", 6, std::vector<float>{0, 2}, config);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->id(), "1");
    EXPECT_EQ(made->name, "Ada");
    EXPECT_EQ(made->currentEmbedding, (std::vector<float>{0, 1}));
    EXPECT_EQ(made->updateCount, 1);
    // The embedding becomes the main one but is not entered in the raw history, so the first later
    // segment starts that list.
    EXPECT_TRUE(made->rawEmbeddings.empty());
}

TEST(SpeakerUtilitiesTest, RawEmbeddingListsStayBounded) {
    const auto now = SpeakerClock::now();
    auto full = rawList(50, now);
    // The input list is left as it was and the changed one is returned, which is why full[1] can
    // still be compared below. The oldest entry goes, the new one is appended, and {0, 3} is
    // normalised to {0, 1}.
    const auto added = su::addRawEmbedding(full, Uuid::random(), std::vector<float>{0, 3}, now, 50);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->updated.size(), 50u);
    EXPECT_EQ(added->updated.front().segmentId, full[1].segmentId);
    EXPECT_EQ(added->updated.back().embedding, (std::vector<float>{0, 1}));

    // Only one entry goes per call, even far over capacity.
    EXPECT_EQ(su::addRawEmbedding(rawList(60, now), Uuid::random(), std::vector<float>{1}, now, 50)->updated.size(),
              60u);

    std::vector<RawEmbedding> list;
    // Starting from an empty list, the first two additions ask for no recalculation; the third
    // does. The returned list has to be carried over each time, or the count would never grow.
    for (bool expected : {false, false, true}) {
        auto next = su::addRawEmbedding(list, Uuid::random(), std::vector<float>{1}, now, 50);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->shouldRecalculate, expected);
        list = next->updated;
    }

    vd::test::LogCapture log;
    // A fixed id, because the expected log message contains it.
    const Uuid id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(su::addRawEmbedding(list, id, std::vector<float>{0.05f}, now, 50));
    EXPECT_TRUE(log.hasMessage("Invalid embedding for segment E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // A capacity of 0 is refused even though the embedding itself is good.
    EXPECT_FALSE(su::addRawEmbedding({}, id, std::vector<float>{1}, now, 0));
}

TEST(SpeakerUtilitiesTest, RemovingFromAList) {
    const auto list = rawList(1, SpeakerClock::now());
    const auto removed = su::removeRawEmbedding(list, list[0].segmentId);
    EXPECT_TRUE(removed.updated.empty());
    ASSERT_TRUE(removed.removed);
    // Nothing is left to average once the only entry has gone, so no recalculation is asked for.
    EXPECT_FALSE(removed.shouldRecalculate);

    const auto two = rawList(2, SpeakerClock::now());
    // One entry remains here, and the mean may have changed.
    EXPECT_TRUE(su::removeRawEmbedding(two, two[1].segmentId).shouldRecalculate);
    const auto missing = su::removeRawEmbedding(two, Uuid::random());
    EXPECT_EQ(missing.updated.size(), 2u);
    EXPECT_FALSE(missing.removed);
    EXPECT_FALSE(missing.shouldRecalculate);
}

// The parts come together here: the main embedding is blended half and half, (1, 0) with (0, 1),
// to (0.7071, 0.7071), the segment joins the two raw entries as the third, and the durations add
// up to 3 + 1.5 = 4.5.
TEST(SpeakerUtilitiesTest, UpdatingWithASegment) {
    const auto raw = rawList(2, SpeakerClock::now());
    const auto result = su::updateSpeakerWithSegment(std::vector<float>{1, 0}, raw, 3.0f, 1.5f,
                                                     std::vector<float>{0, 2}, Uuid::random(), 0.5f, 1.0f);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->updatedMainEmbedding);
    EXPECT_NEAR((*result->updatedMainEmbedding)[0], 0.70710677f, 1e-6f);
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 3u);
    EXPECT_FLOAT_EQ(result->updatedDuration, 4.5f);
    EXPECT_TRUE(result->shouldRecalculate);

    // Without a main embedding there is nothing to blend, so that field stays empty, but the
    // segment and its duration are still recorded.
    const auto noMain = su::updateSpeakerWithSegment({}, {}, 0, 2, std::vector<float>{1}, Uuid::random(), 0.5f, 1);
    ASSERT_TRUE(noMain);
    EXPECT_FALSE(noMain->updatedMainEmbedding);
    EXPECT_EQ(noMain->updatedRawEmbeddings.size(), 1u);
    EXPECT_FLOAT_EQ(noMain->updatedDuration, 2.0f);

    // The segment lasts 0.5 against the minimum of 1 in the last argument, so nothing is updated;
    // the next call is long enough but too quiet.
    EXPECT_FALSE(su::updateSpeakerWithSegment({}, {}, 0, 0.5f, std::vector<float>{1}, Uuid::random(), 0.5f, 1));
    EXPECT_FALSE(su::updateSpeakerWithSegment({}, {}, 0, 2, std::vector<float>{0.01f}, Uuid::random(), 0.5f, 1));
}

TEST(SpeakerUtilitiesTest, MergingKeepsTheNewestOverCapacity) {
    const auto t = SpeakerClock::now();
    // All 30 entries of the second list are newer and stay, leaving room for 20 of the first: its
    // times t + 29s down to t + 10s. The result is ordered newest first.
    const auto merged = su::mergeSpeakers(rawList(30, t), 1.0f, rawList(30, t + 100s), 2.0f, 50);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->mergedRaw.size(), 50u);
    EXPECT_EQ(merged->mergedRaw.front().timestamp, t + 129s);
    EXPECT_EQ(merged->mergedRaw.back().timestamp, t + 10s);
    EXPECT_FLOAT_EQ(merged->mergedDuration, 3.0f);
    ASSERT_TRUE(merged->newMainEmbedding);

    // Forty entries fit, so the lists are simply joined, the first one ahead, without sorting by
    // time.
    const auto small = su::mergeSpeakers(rawList(20, t + 100s), 0, rawList(20, t), 0, 50);
    ASSERT_EQ(small->mergedRaw.size(), 40u);
    EXPECT_EQ(small->mergedRaw.front().timestamp, t + 100s);
    EXPECT_EQ(small->mergedRaw[20].timestamp, t);

    // Two empty lists merge successfully, just without a main embedding, while a negative capacity
    // makes the whole merge fail.
    EXPECT_FALSE(su::mergeSpeakers({}, 0, {}, 0, 50)->newMainEmbedding);
    EXPECT_FALSE(su::mergeSpeakers({}, 0, {}, 0, -1));
}

}  // namespace
}  // namespace vd::speech
