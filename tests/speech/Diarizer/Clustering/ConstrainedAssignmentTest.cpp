#include "speech/Diarizer/Clustering/ConstrainedClusterAssignment.hpp"

#include <gtest/gtest.h>

namespace vd::speech {
namespace {

TEST(ConstrainedClusterAssignment, GivesEachWindowsEmbeddingsDistinctClusters) {
    // Window 4 holds embeddings 0 and 2, both closest to cluster 0; the
    // matching with the best total gives 2 cluster 0 and 0 cluster 1.
    // Window 9 holds three embeddings for two clusters: the best total
    // (0.5 + 0.55) gives 3 cluster 1 and 4 cluster 0 and leaves 5 out.
    const std::vector<std::vector<double>> scores = {
        {0.9, 0.8}, {0.1, 0.7}, {0.95, 0.2}, {0.6, 0.5}, {0.55, 0.1}, {0.2, 0.3},
    };
    const std::vector<std::int64_t> chunks = {4, 7, 4, 9, 9, 9};
    EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, chunks), (std::vector<int>{1, 1, 0, 1, 0, -2}));
    EXPECT_TRUE(ConstrainedClusterAssignment::assign({}, {}).empty());
}

}  // namespace
}  // namespace vd::speech
