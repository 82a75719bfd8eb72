/*
 * Checks VBx refinement from initial labels to soft assignments, priors and hard labels, along
 * with the cluster counts read from its output. Labels are turned into a smoothed gamma,
 * iterations update it and record a bound in elbos, and hardClusters[0] holds the resulting label
 * of each row. With zero iterations the warm start itself becomes visible, which is how smoothing
 * and label clamping are tested. The rows come from twoGroups, first half then second half, so
 * expected labels follow that order.
 */
#include "speech/Diarizer/Clustering/VBxClustering.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tests/speech/Diarizer/CategoryLog.hpp"

namespace vd::speech {
namespace {

VBxClustering::Settings withIterations(int iterations) {
    VBxClustering::Settings settings = VBxClustering::Settings::defaults();
    settings.maxIterations = iterations;
    return settings;
}

// Rows scattered around +CENTRE (the first HALF rows) and -CENTRE.
std::vector<std::vector<double>> twoGroups(std::size_t half, std::size_t dimension, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < 2 * half; ++i) {
        std::vector<double> row(dimension);
        // The centre alternates 2, -2, 2, ... in the first half and has the opposite signs in the
        // second; noise of 0.3 is small beside that distance.
        for (std::size_t d = 0; d < dimension; ++d)
            row[d] = (i < half ? 2.0 : -2.0) * (d % 2 == 0 ? 1 : -1) + noise(rng);
        rows.push_back(row);
    }
    return rows;
}

// A prior of 0.0000001 is too small to count as active. Without pi or gamma both counts fall back
// to numClusters. The assigned count takes the largest column of each row: the tie {0.5, 0.5} goes
// to column 0 and {0.2, 0.8} to column 1, giving 2, while an empty row adds nothing.
TEST(VBxOutput, CountsActiveAndAssignedClusters) {
    VBxOutput output;
    output.pi = {0.5, 0.0000001, 0.3};
    EXPECT_EQ(output.activeClusterCount(), 2);
    output.pi.clear();
    output.numClusters = 4;
    EXPECT_EQ(output.activeClusterCount(), 4);
    EXPECT_EQ(output.assignedClusterCount(), 4);
    output.gamma = {{0.5, 0.5}, {0.2, 0.8}};
    EXPECT_EQ(output.assignedClusterCount(), 2);
    output.gamma = {{0.6, 0.4}, {0.7, 0.3}, {}};
    EXPECT_EQ(output.assignedClusterCount(), 1);
}

TEST(VBxClustering, WithoutIterationsReturnsTheSmoothedWarmStart) {
    const VBxClustering vbx(withIterations(0), std::vector<double>(4, 1.0));
    const auto rows = twoGroups(2, 4, 1);
    const VBxOutput three = vbx.refine({rows[0], rows[1], rows[2]}, {0, 1, 2});
    ASSERT_EQ(three.gamma.size(), 3u);
    // The label's own column gets most of the weight and the others share the rest evenly: 0.99818
    // + 2 × 0.00091 = 1. With two clusters one such share is left over, hence 0.99909 below.
    EXPECT_NEAR(three.gamma[0][0], 0.99818, 1e-5);
    EXPECT_NEAR(three.gamma[0][1], 0.00091, 1e-5);
    EXPECT_NEAR(three.gamma[2][2], 0.99818, 1e-5);
    EXPECT_EQ(three.pi, (std::vector<double>(3, 1.0 / 3.0)));
    // Bounds are recorded by iterations, so none exist here.
    EXPECT_TRUE(three.elbos.empty());
    EXPECT_EQ(three.hardClusters, (std::vector<std::vector<int>>{{0, 1, 2}}));
    EXPECT_EQ(three.numClusters, 3);

    const VBxOutput two = vbx.refine({rows[0], rows[1]}, {0, 1});
    EXPECT_NEAR(two.gamma[0][0], 0.99909, 1e-5);
}

TEST(VBxClustering, ClampsLabelsIntoTheClusterRange) {
    const VBxClustering vbx(withIterations(0), std::vector<double>(4, 1.0));
    const auto rows = twoGroups(2, 4, 2);
    // Labels 0, 1 and 5 make three clusters; 5 lands in the last column.
    EXPECT_EQ(vbx.refine({rows[0], rows[1], rows[2]}, {0, 1, 5}).hardClusters[0], (std::vector<int>{0, 1, 2}));
    // -1 lands in the first.
    EXPECT_EQ(vbx.refine({rows[0], rows[1], rows[2]}, {-1, 0, 1}).hardClusters[0], (std::vector<int>{0, 0, 1}));
}

TEST(VBxClustering, OneClusterWhenAllLabelsAgreeOrNoneAreGiven) {
    const VBxClustering vbx(VBxClustering::Settings::defaults(), std::vector<double>(6, 1.0));
    const auto rows = twoGroups(3, 6, 3);
    // Six labels of 4 describe one cluster, which is numbered 0 in the output: label values are
    // not kept as cluster numbers.
    for (const auto& labels : {std::vector<int>(6, 4), std::vector<int>{}}) {
        const VBxOutput output = vbx.refine(rows, labels);
        EXPECT_EQ(output.numClusters, 1);
        EXPECT_EQ(output.pi, std::vector<double>{1.0});
        EXPECT_EQ(output.hardClusters[0], std::vector<int>(6, 0));
        for (const auto& row : output.gamma) EXPECT_EQ(row, std::vector<double>{1.0});
    }
}

TEST(VBxClustering, KeepsTwoSeparateSpeakersAndStopsWhenTheBoundSettles) {
    const VBxClustering vbx(VBxClustering::Settings::defaults(), std::vector<double>(8, 2.0));
    const auto rows = twoGroups(6, 8, 4);
    std::vector<int> labels(12, 0);
    std::fill(labels.begin() + 6, labels.end(), 1);
    const VBxOutput output = vbx.refine(rows, labels);
    EXPECT_EQ(output.hardClusters[0], labels);
    EXPECT_NEAR(output.pi[0], 0.5, 0.01);
    ASSERT_FALSE(output.elbos.empty());
    ASSERT_LE(output.elbos.size(), 20u);
    // Stopping before 20 bounds means the last two differed by less than the tolerance; at 20 the
    // run may have ended without settling, so nothing is asked of it.
    if (output.elbos.size() < 20u) {
        EXPECT_LT(std::abs(output.elbos.back() - output.elbos[output.elbos.size() - 2]), 0.0001);
    }

    VBxClustering::Settings loose = VBxClustering::Settings::defaults();
    // Any change passes this tolerance, but a change needs two bounds to compare, so the run ends
    // after the second.
    loose.convergenceTolerance = 1e12;
    EXPECT_EQ(VBxClustering(loose, std::vector<double>(8, 2.0)).refine(rows, labels).elbos.size(), 2u);
}

TEST(VBxClustering, FallsBackToAnIdentityPriorForAMismatchedPsi) {
    vd::test::LogCapture log;
    const auto rows = twoGroups(3, 8, 5);
    const std::vector<int> labels = {0, 0, 1, 1, 1, 0};
    const VBxOutput mismatched =
        VBxClustering(VBxClustering::Settings::defaults(), std::vector<double>(4, 3.0)).refine(rows, labels);
    const VBxOutput identity =
        VBxClustering(VBxClustering::Settings::defaults(), std::vector<double>(8, 1.0)).refine(rows, labels);
    // Gamma must match exactly, because the fallback replaces the whole psi with ones instead of
    // padding the four given values. The log covers both runs, so the single line also shows that
    // the matching psi logs no error.
    EXPECT_EQ(mismatched.gamma, identity.gamma);
    EXPECT_EQ(
        test::categoryLines(log, "OfflineVBx", vd::sys::LogType::error),
        std::vector<std::string>{"PLDA psi dimension (4) mismatches rho dimension (8); falling back to identity"});
}

TEST(VBxClustering, EmptyInputGivesTheEmptyOutput) {
    const VBxClustering vbx(VBxClustering::Settings::defaults(), {});
    // Rows without columns count as empty input too, even with labels given. hardClusters then has
    // no first row to read.
    for (const auto& rows : {std::vector<std::vector<double>>{}, std::vector<std::vector<double>>{{}, {}}}) {
        const VBxOutput output = vbx.refine(rows, {0, 1});
        EXPECT_TRUE(output.gamma.empty());
        EXPECT_TRUE(output.hardClusters.empty());
        EXPECT_EQ(output.numClusters, 0);
    }
}

}  // namespace
}  // namespace vd::speech
