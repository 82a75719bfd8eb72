#pragma once

// Seeded, reproducible k-means over unit-normalised embeddings, used to
// re-cluster to a speaker-count bound.

#include <cstdint>
#include <optional>
#include <vector>

namespace vd::speech {

struct KMeansClustering {
    // A 64-bit linear congruential generator with unbiased bounded draws.
    struct SeededRNG {
        std::uint64_t state = 0;

        // Advances the state and returns it.
        std::uint64_t next();
        // A uniform integer in [0, bound), bound >= 1, without modulo bias.
        std::uint64_t next(std::uint64_t bound);
    };

    struct Result {
        std::vector<int> clusters;
        std::vector<std::vector<double>> centroids;
    };

    // Labels and centroids of min(n, NUM_CLUSTERS) clusters. With at least
    // as many clusters as embeddings every embedding is its own cluster and
    // its own (unnormalised) centroid. The seed (0 when absent) fixes the
    // initial centroids and the reseeding of empty clusters.
    static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                       int maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

    // Each embedding with a norm above 1e-10 divided by its norm.
    static std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);
};

}  // namespace vd::speech
