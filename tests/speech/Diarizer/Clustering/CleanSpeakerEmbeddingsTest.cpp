// Clean per-speaker embeddings: interval arithmetic, shared chunk weights,
// the medoid filter and the speech thresholds.

#include "speech/Diarizer/Clustering/CleanSpeakerEmbeddings.hpp"
#include "tests/support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>

namespace vd::speech {
namespace {

namespace su = SpeakerUtilities;
using Intervals = std::vector<su::SpeechInterval>;

TimedSpeakerSegment segment(const std::string& speaker, float start, float end) {
    return TimedSpeakerSegment({.speakerId = speaker, .startTimeSeconds = start, .endTimeSeconds = end});
}

ChunkEmbedding chunk(const std::string& speaker, double start, double end, std::vector<float> embedding) {
    return {
        .speakerId = speaker, .startTimeSeconds = start, .endTimeSeconds = end, .embedding256 = std::move(embedding)};
}

// Scales to length 1, with the squares summed in double. The input must not be all zeros, since
// the length is a divisor.
std::vector<float> unit(std::vector<float> v) {
    double s = 0;
    for (float x : v) s += x * x;
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(s));
    return v;
}

// The size check comes first so that the loop can't read past the shorter vector. A failed ASSERT
// leaves this helper but not the test that called it.
void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << i;
}

TEST(SpeechIntervalsTest, MergeSubtractAndShare) {
    // The reversed 5-4 and the empty 6-6 are dropped, intervals that touch are joined, and 2.5-2.7
    // vanishes inside 2-3.
    EXPECT_EQ(su::merged({{2, 3}, {0, 1}, {1, 2}, {5, 4}, {6, 6}, {2.5, 2.7}}), (Intervals{{0, 3}}));
    EXPECT_EQ(su::merged({{4, 5}, {0, 1}}), (Intervals{{0, 1}, {4, 5}}));
    EXPECT_TRUE(su::merged({{std::nan(""), 1}}).empty());

    EXPECT_EQ(su::subtract({{0, 10}}, {{2, 3}, {5, 6}}), (Intervals{{0, 2}, {3, 5}, {6, 10}}));
    // One cut may trim several intervals: 1-5 takes the end of the first and the start of the
    // second.
    EXPECT_EQ(su::subtract({{0, 2}, {4, 6}}, {{1, 5}}), (Intervals{{0, 1}, {5, 6}}));
    EXPECT_EQ(su::subtract({{0, 2}}, {{0, 2}}), Intervals{});
    EXPECT_TRUE(su::subtract({}, {{0, 1}}).empty());

    // Time covered by several chunks is divided equally among them: 0-4 gives the first two 2 s
    // each, and 4-6 belongs to the third alone.
    EXPECT_EQ(su::sharedWeights({{{0, 4}}, {{0, 4}}, {{4, 6}}}), (std::vector<float>{2, 2, 2}));
    // The first has 0-2 to itself and half of 2-4, so 2 + 1 = 3; the second keeps the other 1.
    EXPECT_EQ(su::sharedWeights({{{0, 4}}, {{2, 4}}}), (std::vector<float>{3, 1}));
    EXPECT_TRUE(su::sharedWeights({}).empty());
    // A chunk without intervals keeps its place in the result with weight 0.
    EXPECT_EQ(su::sharedWeights({{}, {}}), (std::vector<float>{0, 0}));
}

TEST(CleanEmbeddingsTest, NeedsChunkEmbeddings) {
    vd::test::LogCapture log;
    DiarizationResult result;
    result.segments.push_back(segment("1", 0, 5));
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 0, 0, 1, 0, 1).empty());
    EXPECT_EQ(std::ranges::count(
                  log.messages(),
                  std::string("cleanEmbeddingsBySpeaker needs chunk embeddings; set exposeChunkEmbeddings = true")),
              1u);

    // An empty list counts as present: the result is still empty, but the line count stays at the
    // one logged for the unset list.
    result.chunkEmbeddings.emplace();
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 0, 0, 1, 0, 1).empty());
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(CleanEmbeddingsTest, OverlappedSpeechIsNotClean) {
    // A speaks 0-5, B 3-8: A is clean for 0-3, B for 5-8. Each speaker's
    // chunk spans 0-8.
    DiarizationResult result;
    result.segments = {segment("A", 0, 5), segment("B", 3, 8)};
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 8, {2, 0}), chunk("B", 0, 8, {0, 3})};
    // After the result come the least clean seconds per chunk, the least summed weight of the kept
    // chunks, the largest cosine distance from the medoid, the least share of the total weight and
    // the least number of kept chunks. Exactly 3 s passes a minimum of 3, and the embeddings come
    // back at unit length.
    const auto clean = su::cleanEmbeddingsBySpeaker(result, 3.0, 3.0, 0.5f, 0.5, 1);
    ASSERT_EQ(clean.size(), 2u);
    expectNear(clean.at("A"), {1, 0});
    expectNear(clean.at("B"), {0, 1});
    // 3 s of clean speech each: a 3.1 s minimum drops both.
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 3.1, 0, 0.5f, 0.5, 1).empty());
}

TEST(CleanEmbeddingsTest, AChunkWithLittleCleanSpeechStillSharesItsTime) {
    // Chunk one covers 0-4, chunk two 2-4 (2 s, under the 3 s minimum): the
    // shared 2-4 is split, so chunk one weighs 3 of a total of 4.
    DiarizationResult result;
    result.segments = {segment("A", 0, 4)};
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 4, {1, 0}), chunk("A", 2, 4, {0, 1})};
    // A share of 3 / 4 meets 0.75 and misses 0.76. The last call fails on weight instead: the kept
    // chunk has 4 clean seconds but a shared weight of 3, under 3.5.
    EXPECT_EQ(su::cleanEmbeddingsBySpeaker(result, 3, 0, 0.5f, 0.75, 1).size(), 1u);
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 3, 0, 0.5f, 0.76, 1).empty());
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 3, 3.5, 0.5f, 0, 1).empty());
}

TEST(CleanEmbeddingsTest, TheMedoidChunkDecidesWhichChunksStay) {
    // Cosine distances A-B 0.1, A-C 0.9, B-C 0.8: row sums 1.0, 0.9, 1.7,
    // so B is the medoid and C goes.
    const std::vector<float> a{1, 0, 0};
    const std::vector<float> b{0.9f, std::sqrt(0.19f), 0};
    // Solves b·c = 0.2 for the second coordinate: 0.9 * 0.1 + sqrt(0.19) * c1 = 0.2. The third
    // coordinate then brings c to unit length.
    const float c1 = (0.2f - 0.9f * 0.1f) / std::sqrt(0.19f);
    const std::vector<float> c{0.1f, c1, std::sqrt(1 - 0.01f - c1 * c1)};
    DiarizationResult result;
    result.segments = {segment("S", 0, 6)};
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("S", 0, 2, a), chunk("S", 2, 4, b), chunk("S", 4, 6, c)};
    // From B, A lies at 0.1 and stays, while C at 0.8 exceeds the 0.5 limit. A and B weigh 2 s
    // each, so the result points along their plain sum.
    const auto clean = su::cleanEmbeddingsBySpeaker(result, 0, 0, 0.5f, 0, 2);
    ASSERT_EQ(clean.size(), 1u);
    expectNear(clean.at("S"), unit({a[0] + b[0], a[1] + b[1], 0}));
    // Two chunks survive the filter, one short of the three asked for here.
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 0, 0, 0.5f, 0, 3).empty());
    // Two kept chunks of three carry 4 s of 6.
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 0, 0, 0.5f, 0.67, 2).empty());
}

TEST(CleanEmbeddingsTest, TwoDisagreeingChunksGiveNothing) {
    DiarizationResult result;
    result.segments = {segment("S", 0, 4)};
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("S", 0, 2, {1, 0}), chunk("S", 2, 4, {0, 1})};
    // The chunks are orthogonal, at distance 1, so neither has the other within 0.5. A lone medoid
    // would meet the count of 1 and the zero minimums, yet the speaker is left out.
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 0, 0, 0.5f, 0, 1).empty());
    // The limit is inclusive: distance 1 passes a limit of 1.0.
    EXPECT_EQ(su::cleanEmbeddingsBySpeaker(result, 0, 0, 1.0f, 0, 1).size(), 1u);
}

TEST(CleanEmbeddingsTest, UnusableChunksAndSpeakersAreSkipped) {
    vd::test::LogCapture log;
    DiarizationResult result;
    result.segments = {segment("M", 0, 4), segment("Q", 4, 8), segment("", 8, 9)};
    // M mixes two and three values, which drops the whole speaker. Q has one infinite embedding
    // and one of length 0.01, so no chunk is left. The last embedding is usable, but its speaker
    // id is empty.
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("M", 0, 2, {1, 0}), chunk("M", 2, 4, {1, 0, 0}),
                                                         chunk("Q", 4, 8, {std::numeric_limits<float>::infinity(), 1}),
                                                         chunk("Q", 4, 8, {0.01f, 0}), chunk("", 8, 9, {1, 1})};
    EXPECT_TRUE(su::cleanEmbeddingsBySpeaker(result, 0, 0, 1, 0, 1).empty());
    EXPECT_TRUE(log.hasMessage("Mixed embedding sizes for speaker M; skipping"));
    EXPECT_TRUE(log.contains("Low magnitude embedding: "));
}

TEST(CleanEmbeddingsTest, NoCleanSpeechAndNoThresholdsGiveZeros) {
    DiarizationResult result;
    result.segments = {segment("A", 0, 2), segment("B", 0, 2)};
    result.chunkEmbeddings = std::vector<ChunkEmbedding>{chunk("A", 0, 2, {1, 0})};
    // A and B overlap throughout, so A's chunk has weight 0. Zero minimums let it pass, and the
    // zero sum must come back as zeros, not as NaN from a division by its length. B has no chunk
    // and gets no entry.
    const auto clean = su::cleanEmbeddingsBySpeaker(result, 0, 0, 1, 0, 1);
    ASSERT_EQ(clean.size(), 1u);
    EXPECT_EQ(clean.at("A"), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace vd::speech
