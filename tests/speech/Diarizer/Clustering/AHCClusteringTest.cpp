/*
 * Checks the clustering from embeddings to labels, and the cut of a merge tree on its own with a
 * hand-written linkage. Most inputs are points on the unit circle, so the distance between two of
 * them follows from their angle and thresholds can be set just above or below it. The tests that
 * expect log lines start a capture before they cluster.
 */
#include "speech/Diarizer/Clustering/AHCClustering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/speech/Diarizer/CategoryLog.hpp"

namespace vd::speech {
namespace {

// Two of these at angles a and b lie 2 sin(|a - b| / 2) apart, which is at most 2.
std::vector<double> direction(double radians) { return {std::cos(radians), std::sin(radians)}; }

TEST(AHCClustering, CutsTwoEmbeddingsAtTheirCentroidDistance) {
    // Unit vectors 0.5 rad apart lie 2 sin(0.25) apart.
    const double distance = 2.0 * std::sin(0.25);
    // The second vector has length 3. It merges at the unit-vector distance of about 0.495 because
    // lengths are normalised away; unnormalised, the two would lie about 2.18 apart.
    const std::vector<std::vector<double>> two = {direction(0.0), {3.0 * std::cos(0.5), 3.0 * std::sin(0.5)}};
    const AHCClustering ahc;
    EXPECT_EQ(ahc.cluster(two, distance + 1e-9), (std::vector<int>{0, 0}));
    EXPECT_EQ(ahc.cluster(two, distance - 1e-9), (std::vector<int>{0, 1}));
}

TEST(AHCClustering, NumbersClustersByFirstAppearance) {
    // Three tight groups of directions, interleaved in input order.
    const std::vector<std::vector<double>> embeddings = {direction(2.0), direction(0.0),  direction(2.02),
                                                         direction(4.0), direction(0.01), direction(4.03)};
    // Within a group the distance is at most about 0.03, and between groups at least about 1.68,
    // so 0.3 separates them. The group near 2.0 comes first in the input and gets label 0.
    EXPECT_EQ(AHCClustering().cluster(embeddings, 0.3), (std::vector<int>{0, 1, 0, 2, 1, 2}));
}

TEST(AHCClustering, ThresholdEdgesAndDegenerateInput) {
    const std::vector<std::vector<double>> distinct = {direction(0.0), direction(1.0), direction(2.0)};
    const AHCClustering ahc;
    EXPECT_EQ(ahc.cluster(distinct, 0.0), (std::vector<int>{0, 1, 2}));
    // 2 is the diameter of the unit circle, so no distance can exceed this threshold.
    EXPECT_EQ(ahc.cluster(distinct, 2.0), (std::vector<int>{0, 0, 0}));
    // Equal directions merge at height 0, so the cut includes heights equal to the threshold.
    EXPECT_EQ(ahc.cluster({direction(0.0), direction(1.0), direction(0.0)}, 0.0), (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(ahc.cluster({}, 0.5).empty());
    // Embeddings without dimensions have nothing to tell them apart and share one cluster.
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.5), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(ahc.cluster({direction(1.0)}, 0.5), (std::vector<int>{0}));
    // A zero embedding stays at the origin, one unit from every direction.
    EXPECT_EQ(ahc.cluster({{0.0, 0.0}, direction(0.3)}, 1.0), (std::vector<int>{0, 0}));
    EXPECT_EQ(ahc.cluster({{0.0, 0.0}, direction(0.3)}, 0.99), (std::vector<int>{0, 1}));
}

TEST(AHCClustering, ClampsOddThresholdsWithAWarning) {
    vd::test::LogCapture log;
    const std::vector<std::vector<double>> distinct = {direction(0.0), direction(1.0), direction(2.0)};
    const AHCClustering ahc;
    // NaN gives the same labels as threshold 0, 2.5 those of 2 and -1 those of 0.
    EXPECT_EQ(ahc.cluster(distinct, std::numeric_limits<double>::quiet_NaN()), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(ahc.cluster(distinct, 2.5), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(ahc.cluster(distinct, -1.0), (std::vector<int>{0, 1, 2}));
    const auto warnings = test::categoryLines(log, "OfflineAHC", vd::sys::LogType::error);
    const std::vector<std::string> expected = {"Clustering threshold is NaN; disabling AHC merging",
                                               "Clustering threshold 2.5 outside [0, 2]; clamping",
                                               "Clustering threshold -1.0 outside [0, 2]; clamping"};
    EXPECT_EQ(warnings, expected);
}

TEST(AHCClustering, KeepsEveryEmbeddingApartWhenTheLinkageFails) {
    vd::test::LogCapture log;
    const double inf = std::numeric_limits<double>::infinity();
    // Points 0 and 2 are nearly equal and a threshold of 2 would otherwise merge everything, so
    // separate labels show the fallback.
    EXPECT_EQ(AHCClustering().cluster({direction(0.0), {inf, 1.0}, direction(0.01)}, 2.0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(test::categoryLines(log, "OfflineAHC", vd::sys::LogType::error),
              std::vector<std::string>{"fastcluster failed with status 5"});
}

// Each linkage row holds two child ids, the merge height and the number of points beneath. Points
// take ids 0 to 2, so id 3 is the first merge. At 0.5 the root opens its right child 3 first, and
// there point 1 before point 0, which numbers point 1 as 0, point 0 as 1 and point 2 as 2.
TEST(AHCClustering, JudgesEachTreeNodeByItsOwnHeight) {
    // Points 0 and 1 merge at 1.0; point 2 joins their centroid at 0.9.
    // At 0.95 the root is low enough, so the whole tree is one cluster even
    // though the merge beneath it is higher.
    const std::vector<double> linkage = {0, 1, 1.0, 2, 2, 3, 0.9, 3};
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 3, 0.95), (std::vector<int>{0, 0, 0}));
    // Above the threshold the walk visits the right child first.
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(linkage, 3, 0.5), (std::vector<int>{1, 0, 2}));
}

}  // namespace
}  // namespace vd::speech
