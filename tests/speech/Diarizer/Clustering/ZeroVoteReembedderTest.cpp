/*
 * Checks the two steps of re-embedding: finding stretches where one speaker is counted but no
 * cluster has votes, and choosing the centroid closest to an embedding. Runs are half-open frame
 * ranges, and unusable input gives an empty list or no assignment instead of an error.
 */
#include "speech/Diarizer/Clustering/ZeroVoteReembedder.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

using FrameRun = ZeroVoteReembedder::Run;

TEST(ZeroVoteReembedder, FindsRunsOfOneSpeakerWithoutVotes) {
    // Frames 2..11 are zero-vote; frame 12 has a vote; 13..14 zero-vote again.
    std::vector<int> counts(15, 1);
    // Counts of 0 and 2 keep frames 0 and 1 out although their sums are zero.
    counts[0] = 0;
    counts[1] = 2;
    std::vector<std::vector<double>> sums(15, std::vector<double>{0.0, 0.0});
    sums[12] = {0.0, 0.5};
    // Frames 2 to 11 last 10 × 0.0625 = 0.625 s, enough for 0.5 but not 0.75; the last two last
    // 0.125 s.
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 0.0625, 0.5), (std::vector<FrameRun>{{2, 12}}));
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, sums, 0.0625, 0.75).empty());
    EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 0.0625, 0.1), (std::vector<FrameRun>{{2, 12}, {13, 15}}));
    EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, sums, 0.0, 0.0).empty());
    // Only the frames both lists cover are looked at; empty sums count as zero.
    EXPECT_EQ(ZeroVoteReembedder::detectRuns({1, 1, 1, 1}, {{}, {}}, 1.0, 0.0), (std::vector<FrameRun>{{0, 2}}));
}

TEST(ZeroVoteReembedder, PicksTheMostSimilarCentroid) {
    const std::vector<std::vector<double>> centroids = {{0.0, 1.0}, {2.0, 0.0}, {2.0, 0.0}};
    const auto best = ZeroVoteReembedder::assignment({3.0, 0.0}, centroids);
    ASSERT_TRUE(best);
    // Centroids 1 and 2 tie, and the first wins.
    EXPECT_EQ(best->clusterIndex, 1);
    ASSERT_EQ(best->cosines.size(), 3u);
    EXPECT_NEAR(best->cosines[0], 0.0, 1e-12);
    EXPECT_NEAR(best->cosines[1], 1.0, 1e-12);

    EXPECT_FALSE(ZeroVoteReembedder::assignment({0.0, 0.0}, centroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1.0, std::nan("")}, centroids));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1.0, 0.0}, {}));
    // One centroid of another length voids the whole assignment, even beside a perfect match.
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1.0, 0.0}, {{1.0, 0.0}, {1.0}}));
    EXPECT_FALSE(ZeroVoteReembedder::assignment({1.0, 0.0}, {{0.0, 0.0}}));
}

}  // namespace
}  // namespace vd::speech
