/*
 * Tests fastcluster_compute_centroid_linkage, which writes one row of four doubles per merge: the
 * two node ids, smaller first, their centroid distance and the size of the new cluster. The
 * linkage helper runs it and splits the flat output into rows, and expectRows compares these with
 * hand-worked tables or with the output of naiveCentroidLinkage. The last test calls the function
 * directly to pin its status codes and the order in which arguments are checked.
 */
#include "shims/CentroidLinkage/CentroidLinkage.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using Row = std::array<double, 4>;

// Needs at least one point, since n - 1 would wrap at 0. n points give n - 1 merges, so out holds
// 4 * (n - 1) values. It is filled with -7, which no id, distance or size can be, so a value left
// unwritten shows up in the comparison.
std::vector<Row> linkage(const std::vector<double>& points, std::size_t dimension, uint32_t* status = nullptr) {
    const std::size_t n = points.size() / dimension;
    std::vector<double> out(4 * (n - 1), -7.0);
    const uint32_t s = fastcluster_compute_centroid_linkage(points.data(), n, dimension, out.data(), out.size());
    if (status) *status = s;
    std::vector<Row> rows;
    for (std::size_t i = 0; i + 1 < n; ++i)
        rows.push_back({out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]});
    return rows;
}

// An independent O(n^3) reference: every step scans every pair of active
// clusters for the smallest centroid distance and merges that pair.
std::vector<Row> naiveCentroidLinkage(const std::vector<double>& points, std::size_t dimension) {
    struct Cluster {
        int id;
        int size;
        std::vector<double> centroid;
    };
    const std::size_t n = points.size() / dimension;
    std::vector<Cluster> active;
    for (std::size_t i = 0; i < n; ++i) {
        active.push_back({static_cast<int>(i), 1,
                          std::vector<double>(points.begin() + i * dimension, points.begin() + (i + 1) * dimension)});
    }
    std::vector<Row> rows;
    // Points have ids 0 to n - 1, and merges take n, n + 1 and so on in the order they happen.
    int nextId = static_cast<int>(n);
    while (active.size() > 1) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t bi = 0, bj = 0;
        for (std::size_t i = 0; i < active.size(); ++i) {
            for (std::size_t j = i + 1; j < active.size(); ++j) {
                double d = 0;
                for (std::size_t k = 0; k < dimension; ++k) {
                    const double diff = active[i].centroid[k] - active[j].centroid[k];
                    d += diff * diff;
                }
                // Squared distances order the pairs as the distances do, so the root is taken
                // once, for the row. With the strict comparison the first of several equal pairs
                // wins.
                if (d < best) {
                    best = d;
                    bi = i;
                    bj = j;
                }
            }
        }
        const Cluster& a = active[bi];
        const Cluster& b = active[bj];
        Cluster merged{nextId++, a.size + b.size, std::vector<double>(dimension)};
        for (std::size_t k = 0; k < dimension; ++k) {
            // The centroid is the mean weighted by size: a pair at 0.5 joined by one point at 3
            // gives (2 * 0.5 + 1 * 3) / 3 = 4/3.
            merged.centroid[k] = (a.size * a.centroid[k] + b.size * b.centroid[k]) / (a.size + b.size);
        }
        rows.push_back({static_cast<double>(std::min(a.id, b.id)), static_cast<double>(std::max(a.id, b.id)),
                        std::sqrt(best), static_cast<double>(merged.size)});
        // a and b refer into active, so the merged cluster and the row must be finished before
        // anything is erased. bj is the larger index and goes first; erasing bi first would shift
        // it by one.
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(bj));
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(bi));
        active.push_back(std::move(merged));
    }
    return rows;
}

// Ids and sizes must match exactly. Distances may differ by 1e-9 up to a distance of 1 and in
// proportion above it, so by 1e-8 at 10.
void expectRows(const std::vector<Row>& actual, const std::vector<Row>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i][0], expected[i][0]) << "row " << i;
        EXPECT_EQ(actual[i][1], expected[i][1]) << "row " << i;
        EXPECT_NEAR(actual[i][2], expected[i][2], 1e-9 * std::max(1.0, expected[i][2])) << "row " << i;
        EXPECT_EQ(actual[i][3], expected[i][3]) << "row " << i;
    }
}

TEST(CentroidLinkage, MergesPointsOnALineByHand) {
    // 0 and 1 merge first (node 4, centroid 0.5); then 3 joins at 2.5
    // (node 5, centroid 4/3); 7 joins last at 17/3.
    const auto rows = linkage({0.0, 1.0, 3.0, 7.0}, 1);
    expectRows(rows, {{0, 1, 1.0, 2}, {2, 4, 2.5, 3}, {3, 5, 17.0 / 3.0, 4}});
}

TEST(CentroidLinkage, LaterMergeMayBeLowerThanTheOneBeneathIt) {
    // The third corner (about 1.03 from the others) is closer to the first
    // pair's centroid (0.9) than the pair's corners were to each other (1).
    const auto rows = linkage({0.0, 0.0, 1.0, 0.0, 0.5, 0.9}, 2);
    // With three points the first merge creates node 3, which the second row uses. Rows stand in
    // merge order: sorted by distance, the 0.9 row would come before the one that creates its
    // node.
    expectRows(rows, {{0, 1, 1.0, 2}, {2, 3, 0.9, 3}});
}

TEST(CentroidLinkage, DuplicatePointsMergeAtDistanceZero) {
    const auto rows = linkage({1.0, 2.0, 5.0, 6.0, 1.0, 2.0}, 2);
    ASSERT_EQ(rows.size(), 2u);
    expectRows({rows[0]}, {{0, 2, 0.0, 2}});
}

TEST(CentroidLinkage, AgreesWithANaiveReferenceOnRandomTables) {
    struct Case {
        unsigned seed;
        std::size_t count;
        std::size_t dimension;
    };
    // Normal draws make equal distances all but impossible, so both sides have one possible merge
    // order. The first case, with two points, is the smallest that yields a row.
    for (const Case& c : {Case{1, 2, 3}, Case{2, 7, 1}, Case{3, 25, 4}, Case{4, 60, 16}, Case{5, 120, 2}}) {
        std::mt19937 rng(c.seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::vector<double> points(c.count * c.dimension);
        for (double& v : points) v = normal(rng);
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        // Starts at a value other than 0, so the check below passes only if the call's status was
        // stored.
        uint32_t status = 99;
        const auto rows = linkage(points, c.dimension, &status);
        EXPECT_EQ(status, 0u);
        expectRows(rows, naiveCentroidLinkage(points, c.dimension));
    }
}

TEST(CentroidLinkage, ReportsBadArgumentsInOrderAndLeavesTheBufferAlone) {
    const std::vector<double> three = {0.0, 1.0, 3.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> withNaN = {0.0, nan, 3.0};
    struct Case {
        const char* name;
        const double* data;
        std::size_t count;
        std::size_t dimension;
        std::size_t capacity;
        uint32_t status;
    };
    // Several cases break more than one rule, which pins the order. Null data gives 1 even with
    // count 0, and a count of 2^31 gives 2 although 8 values are also too few for it. Three points
    // need 4 * (3 - 1) = 8 values, so 7 gives 3. Counts of 0 and 1 need no room at all.
    const Case cases[] = {
        {"null data even with count 0", nullptr, 0, 1, 8, 1},
        {"count 0", three.data(), 0, 1, 0, 0},
        {"dimension 0", three.data(), 3, 0, 8, 1},
        {"count of 2^31", three.data(), std::size_t(1) << 31, 1, 8, 2},
        {"dimension of 2^31", three.data(), 3, std::size_t(1) << 31, 8, 2},
        {"capacity one short", three.data(), 3, 1, 7, 3},
        {"one point", three.data(), 1, 1, 0, 0},
        {"not a number", withNaN.data(), 3, 1, 8, 5},
    };
    for (const Case& c : cases) {
        std::vector<double> buffer(8, -7.0);
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.data, c.count, c.dimension, buffer.data(), c.capacity),
                  c.status)
            << c.name;
        // Holds for the refused calls and for those with nothing to merge, the NaN case included,
        // although its buffer is large enough.
        EXPECT_EQ(buffer, std::vector<double>(8, -7.0)) << c.name;
    }
    double row[4];
    EXPECT_EQ(fastcluster_compute_centroid_linkage(three.data(), 3, 1, nullptr, 8), 1u);
    // Two points make one merge, so a capacity of exactly 4 is enough.
    EXPECT_EQ(fastcluster_compute_centroid_linkage(three.data(), 2, 1, row, 4), 0u);
}

}  // namespace
