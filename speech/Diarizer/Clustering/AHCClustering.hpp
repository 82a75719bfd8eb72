#pragma once

// The first, hard speaker labelling: agglomerative clustering of
// unit-normalised embeddings with centroid linkage, cut at a distance
// threshold.

#include <cstddef>
#include <vector>

#include "speech/Diarizer/Clustering/Signposter.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class AHCClustering {
public:
    AHCClustering(AppLogger logger = AppLogger("OfflineAHC"), Signposter signposter = Signposter::diarization());

    // One label per embedding, numbered 0, 1, 2 … by first appearance in
    // input order. Every embedding must have the first one's length; if the
    // linkage cannot be computed each embedding gets a cluster of its own.
    // A threshold outside [0, 2] is clamped and NaN merges nothing.
    std::vector<int> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

    // Cuts a linkage (n - 1 rows of [left, right, height, size]) at the
    // threshold from the root down: a node at or below it is one cluster.
    static std::vector<int> assignmentsFromDendrogram(const std::vector<double>& linkage, std::size_t count,
                                                      double distanceThreshold);

private:
    double clampDistanceThreshold(double threshold) const;
    static std::vector<int> remapClusterIds(const std::vector<int>& labels);

    AppLogger logger_;
    Signposter signposter_;
};

}  // namespace vd::speech
