#pragma once

// Stretches where exactly one speaker talks but no window voted for any
// cluster, and the choice of a cluster for a fresh embedding of such a
// stretch.

#include <cstddef>
#include <optional>
#include <vector>

namespace vd::speech {

struct ZeroVoteReembedder {
    // A half-open range of frames.
    struct Run {
        std::size_t start = 0;
        std::size_t end = 0;
        bool operator==(const Run&) const = default;
    };

    struct Assignment {
        int clusterIndex = 0;
        // Cosine to every centroid, in centroid order.
        std::vector<double> cosines;
    };

    // Maximal runs of frames whose speaker count is exactly 1 and whose
    // per-cluster activation sums are all zero, at least MIN_DURATION_SECONDS
    // long, in frame order. Only the frames both lists cover are examined.
    static std::vector<Run> detectRuns(const std::vector<int>& speakerCountPerFrame,
                                       const std::vector<std::vector<double>>& activationSums, double frameDuration,
                                       double minDurationSeconds);

    // The centroid most cosine-similar to EMBEDDING (the lower index on a
    // tie); nothing for an empty or non-finite embedding, no centroids, a
    // centroid of another length or a cosine that is not finite.
    static std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                                const std::vector<std::vector<double>>& centroids);
};

}  // namespace vd::speech
