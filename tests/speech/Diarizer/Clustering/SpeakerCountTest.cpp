/*
 * Checks how requested speaker counts become bounds, how seeded k-means splits embeddings, and how
 * applyConstraints joins the two. A VBxOutput whose cluster count lies outside the bounds is
 * clustered again from the embeddings to the nearest bound, while one within them passes through
 * unadjusted. Most embeddings come from groups, where row i belongs to group i % groupCount; the
 * label checks rely on that order. Cluster numbers themselves are arbitrary, so those checks
 * compare which rows share a label. A LogCapture has to exist before the call whose lines are
 * read.
 */
#include "speech/Diarizer/Clustering/KMeansClustering.hpp"
#include "speech/Diarizer/Clustering/SpeakerCountConstraints.hpp"
#include "speech/Diarizer/Clustering/VBxClustering.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tests/speech/Diarizer/CategoryLog.hpp"

namespace vd::speech {
namespace {

// COUNT embeddings around each of GROUPS directions in 6 dimensions, in
// round-robin order.
std::vector<std::vector<double>> groups(int groupCount, int count, unsigned seed) {
    // The fixed seed makes runs repeatable on one standard library, but normal_distribution may
    // give other values on another, so tests should rely on the separation of the groups and not
    // on exact rows.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < count; ++i) {
        std::vector<double> row(6, 0.0);
        // The index picks one of six columns, so groupCount must be 1 to 6. A peak of 2.0 against
        // noise of 0.02 keeps the groups far apart.
        row[static_cast<std::size_t>(i % groupCount)] = 2.0;
        for (double& v : row) v += noise(rng);
        rows.push_back(row);
    }
    return rows;
}

// The number of embeddings caps each bound, and no bound falls below 1, even for 0 embeddings.
// Once the bounds meet, the exact count is filled in too: a low of 4 with a high of 2 gives {2, 2,
// 2}.
TEST(SpeakerCountConstraints, ResolvesBounds) {
    struct Case {
        std::size_t embeddings;
        std::optional<int> exact, low, high;
        SpeakerCountConstraints expected;
    };
    const Case cases[] = {
        {5, {}, {}, {}, {std::nullopt, 1, 5}},
        {5, 3, {}, {}, {3, 3, 3}},
        {5, 8, {}, {}, {5, 5, 5}},
        {10, {}, 4, 2, {2, 2, 2}},
        {10, {}, {}, 0, {1, 1, 1}},
        {10, {}, -3, 4, {std::nullopt, 1, 4}},
        {0, {}, {}, {}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpeakerCountConstraints::resolve(c.embeddings, c.exact, c.low, c.high), c.expected)
            << c.embeddings << " " << c.exact.value_or(-1) << " " << c.low.value_or(-1) << " " << c.high.value_or(-1);
    }
}

TEST(SpeakerCountConstraints, WarnsWhenTheMinimumExceedsTheMaximum) {
    vd::test::LogCapture log;
    SpeakerCountConstraints::resolve(10, std::nullopt, 4, 2);
    EXPECT_EQ(test::categoryLines(log, "SpeakerCountConstraints", vd::sys::LogType::error),
              std::vector<std::string>{"minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2"});
}

TEST(KMeansClustering, DrawsAreSeededAndBounded) {
    KMeansClustering::SeededRNG rng{0};
    // From state 0 the first draw is the increment alone; the second multiplies it and adds the
    // increment again, wrapping modulo 2^64.
    EXPECT_EQ(rng.next(), 1442695040888963407ULL);
    EXPECT_EQ(rng.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);
    KMeansClustering::SeededRNG a{42}, b{42};
    // A bound of 1 leaves 0 as the sole result, and the last bound is just above half the 64-bit
    // range. Both generators take the same bounds in turn, so their states must stay in step
    // throughout.
    for (std::uint64_t bound : {1ULL, 2ULL, 3ULL, 7ULL, 1000003ULL, (1ULL << 63) + 5}) {
        const std::uint64_t x = a.next(bound);
        EXPECT_LT(x, bound);
        EXPECT_EQ(x, b.next(bound));
    }
}

TEST(KMeansClustering, SeparatesGroupsReproducibly) {
    const auto rows = groups(3, 30, 1);
    const auto first = KMeansClustering::clusterWithCentroids(rows, 3, 100, 7);
    const auto again = KMeansClustering::clusterWithCentroids(rows, 3, 100, 7);
    EXPECT_EQ(first.clusters, again.clusters);
    EXPECT_EQ(first.centroids, again.centroids);
    ASSERT_EQ(first.centroids.size(), 3u);
    for (int i = 3; i < 30; ++i)
        EXPECT_EQ(first.clusters[static_cast<std::size_t>(i)], first.clusters[static_cast<std::size_t>(i % 3)]);
    EXPECT_NE(first.clusters[0], first.clusters[1]);
    EXPECT_NE(first.clusters[1], first.clusters[2]);
    EXPECT_NE(first.clusters[0], first.clusters[2]);
    // Centroids are means of unit vectors.
    for (const auto& centroid : first.centroids)
        EXPECT_NEAR(*std::max_element(centroid.begin(), centroid.end()), 1.0, 0.01);
}

TEST(KMeansClustering, DegenerateInputs) {
    const auto rows = groups(2, 4, 2);
    // With as many clusters as rows, each row becomes its own cluster and its own centroid.
    const auto own = KMeansClustering::clusterWithCentroids(rows, 4, 10);
    EXPECT_EQ(own.clusters, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(own.centroids, rows);  // not normalised

    // Identical rows {3, 4} have length 5 and normalise to {0.6, 0.8}. They all land in cluster 0,
    // yet two centroids still come back, so a centroid may have no members.
    const std::vector<std::vector<double>> same(5, std::vector<double>{3.0, 4.0});
    const auto stopped = KMeansClustering::clusterWithCentroids(same, 2, 10, 3);
    EXPECT_EQ(stopped.clusters, std::vector<int>(5, 0));
    ASSERT_EQ(stopped.centroids.size(), 2u);
    for (const auto& centroid : stopped.centroids) {
        EXPECT_NEAR(centroid.at(0), 0.6, 1e-12);
        EXPECT_NEAR(centroid.at(1), 0.8, 1e-12);
    }

    EXPECT_TRUE(KMeansClustering::clusterWithCentroids({}, 2, 10).clusters.empty());
    // Zero clusters still label each row 0, but there is no centroid for that label to index.
    const auto none = KMeansClustering::clusterWithCentroids(rows, 0, 10);
    EXPECT_EQ(none.clusters, std::vector<int>(4, 0));
    EXPECT_TRUE(none.centroids.empty());
    EXPECT_EQ(KMeansClustering::clusterWithCentroids({{}, {}}, 1, 10).clusters, std::vector<int>(2, 0));
}

TEST(ApplyConstraints, LeavesACountWithinBoundsAlone) {
    VBxOutput output;
    output.gamma = {{0.9, 0.05, 0.05}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.8}};
    output.pi = {0.4, 0.3, 0.3};
    output.numClusters = 3;
    const auto rows = groups(3, 3, 3);
    const VBxOutput same = VBxClustering::applyConstraints(output, rows, SpeakerCountConstraints{std::nullopt, 2, 4});
    EXPECT_FALSE(same.wasAdjusted);
    EXPECT_EQ(same.gamma, output.gamma);
    EXPECT_FALSE(VBxClustering::applyConstraints(output, rows, std::nullopt).wasAdjusted);
}

TEST(ApplyConstraints, ReclustersToTheNearestBound) {
    vd::test::LogCapture log;
    VBxOutput output;
    const auto rows = groups(2, 8, 4);
    output.gamma = std::vector<std::vector<double>>(8, std::vector<double>{1.0});
    output.pi = {1.0};
    output.numClusters = 1;
    output.elbos = {-3.0, -2.0};
    const VBxOutput adjusted =
        VBxClustering::applyConstraints(output, rows, SpeakerCountConstraints{std::nullopt, 2, 4});
    EXPECT_TRUE(adjusted.wasAdjusted);
    EXPECT_EQ(adjusted.originalClusterCount, 1);
    EXPECT_EQ(adjusted.numClusters, 2);
    // Only the hard labels and centroids follow the new count. Here gamma keeps its single column
    // although numClusters is 2, so its width must not be taken as the cluster count after an
    // adjustment.
    EXPECT_EQ(adjusted.gamma, output.gamma);
    EXPECT_EQ(adjusted.pi, output.pi);
    EXPECT_EQ(adjusted.elbos, output.elbos);
    ASSERT_EQ(adjusted.centroids.size(), 2u);
    const auto& labels = adjusted.hardClusters.at(0);
    for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(labels[i], labels[i % 2]);
    EXPECT_NE(labels[0], labels[1]);
    EXPECT_EQ(test::categoryLines(log, "OfflineVBx", vd::sys::LogType::info),
              std::vector<std::string>{"Speaker count 1 outside bounds [2, 4]; re-clustering to 2"});

    // Too many clusters come down to the maximum.
    VBxOutput many;
    for (int i = 0; i < 8; ++i) {
        many.gamma.push_back(std::vector<double>(8, 0.0));
        // One-hot rows give each of the eight embeddings a cluster of its own, while the
        // embeddings themselves still form two groups.
        many.gamma.back()[static_cast<std::size_t>(i)] = 1.0;
    }
    many.pi = std::vector<double>(8, 0.125);
    many.numClusters = 8;
    const VBxOutput down = VBxClustering::applyConstraints(many, rows, SpeakerCountConstraints{2, 2, 2});
    EXPECT_EQ(down.numClusters, 2);
    EXPECT_EQ(down.originalClusterCount, 8);
}

}  // namespace
}  // namespace vd::speech
