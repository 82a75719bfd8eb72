#pragma once

// What VBx refinement yields, possibly re-clustered to speaker-count bounds.

#include <optional>
#include <vector>

namespace vd::speech {

struct VBxOutput {
    // Per training embedding, its posterior over the clusters (T x K).
    std::vector<std::vector<double>> gamma;
    // Mixture weight of each cluster (K).
    std::vector<double> pi;
    // One list of hard labels, one per training embedding; no list in the
    // empty result.
    std::vector<std::vector<int>> hardClusters;
    // Cluster centres, only when the speaker-count re-clustering made them.
    std::vector<std::vector<double>> centroids;
    int numClusters = 0;
    // The evidence lower bound after each iteration run.
    std::vector<double> elbos;
    // Set when the speaker-count step re-clustered the output.
    bool wasAdjusted = false;
    std::optional<int> originalClusterCount;

    // A weight counts as active above this.
    static constexpr double activeClusterEpsilon = 1e-7;

    // Weights above the epsilon; numClusters when there are no weights.
    int activeClusterCount() const;
    // Distinct clusters that win at least one row of gamma (the lower index
    // wins a tie); activeClusterCount() when no row yields a winner.
    int assignedClusterCount() const;
};

}  // namespace vd::speech
