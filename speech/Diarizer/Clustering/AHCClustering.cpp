/*
 * Groups embeddings into hard clusters by building a merge tree and cutting it at a distance. The
 * cluster method checks the input, scales the rows to unit length, has fastcluster fill the
 * linkage, then passes that through the cut and a final renumbering. Mixed lengths or a failed
 * linkage are logged and yield one cluster per embedding, so the caller still gets one label per
 * row.
 */
#include "speech/Diarizer/Clustering/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>

#include "shims/CentroidLinkage/CentroidLinkage.h"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

namespace {

std::vector<int> eachOnItsOwn(std::size_t n) {
    std::vector<int> labels(n);
    std::iota(labels.begin(), labels.end(), 0);
    return labels;
}

// Unit rows into one flat array; a row without a positive sum of squares
// (zero, or NaN) becomes zeros.
std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& rows, std::size_t dimension) {
    std::vector<double> flat(rows.size() * dimension, 0.0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        double sum = 0.0;
        for (const double v : rows[i]) sum += v * v;
        if (!(sum > 0.0)) continue;
        const double scale = 1.0 / std::sqrt(sum);
        // Reads dimension values from the row unchecked, so the lengths must have been compared
        // before. A row (3, 4) has sum 25 and scale 0.2 and becomes (0.6, 0.8).
        for (std::size_t d = 0; d < dimension; ++d) flat[i * dimension + d] = rows[i][d] * scale;
    }
    return flat;
}

}  // namespace

AHCClustering::AHCClustering(AppLogger logger, Signposter signposter)
    : logger_(std::move(logger)), signposter_(std::move(signposter)) {}

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                        double threshold) const {
    const std::size_t n = embeddingFeatures.size();
    if (n == 0) return {};
    // Zero-length embeddings cannot be told apart, so they all share cluster 0.
    if (embeddingFeatures.front().empty()) return std::vector<int>(n, 0);
    if (n == 1) return {0};

    const auto interval = signposter_.beginInterval("Agglomerative Hierarchical Clustering");
    const std::size_t dimension = embeddingFeatures.front().size();
    for (const auto& row : embeddingFeatures) {
        if (row.size() != dimension) {
            logger_.error("AHC received embeddings of different lengths; keeping each in its own cluster");
            return eachOnItsOwn(n);
        }
    }
    const std::vector<double> flat = normalizeFeatures(embeddingFeatures, dimension);
    std::vector<double> linkage(4 * (n - 1), 0.0);
    const uint32_t status =
        fastcluster_compute_centroid_linkage(flat.data(), n, dimension, linkage.data(), linkage.size());
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        return eachOnItsOwn(n);
    }
    return remapClusterIds(assignmentsFromDendrogram(linkage, n, clampDistanceThreshold(threshold)));
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
    // NaN needs its own branch: both range comparisons below are false for it, so it would pass
    // through unclamped. The upper bound of 2 is the distance between opposite unit vectors.
    if (std::isnan(threshold)) {
        logger_.warning("Clustering threshold is NaN; disabling AHC merging");
        return 0.0;
    }
    if (threshold < 0.0 || threshold > 2.0) {
        logger_.warning("Clustering threshold " + formatDouble(threshold) + " outside [0, 2]; clamping");
        return std::clamp(threshold, 0.0, 2.0);
    }
    return threshold;
}

// Leaves have ids 0 to count - 1 and merge i has id count + i, so the root is 2 * count - 2.
// Example with count 3, threshold 0.5 and rows [1, 2, 0.2, 2] and [0, 3, 0.9, 3]: root 4 is too
// high and splits, node 3 is popped first and gives leaves 1 and 2 label 0, then leaf 0 gets 1, so
// the result is {1, 0, 0}.
std::vector<int> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& linkage, std::size_t count,
                                                          double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};
    const std::size_t nodes = 2 * count - 1;
    std::vector<long> left(nodes, -1), right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::size_t i = 0; i + 1 < count && 4 * i + 3 < linkage.size(); ++i) {
        left[count + i] = static_cast<long>(linkage[4 * i]);
        right[count + i] = static_cast<long>(linkage[4 * i + 1]);
        height[count + i] = linkage[4 * i + 2];
    }

    std::vector<int> labels(count, -1);
    int next = 0;
    const auto labelSubtree = [&](long root) {
        std::vector<long> stack{root};
        while (!stack.empty()) {
            const long id = stack.back();
            stack.pop_back();
            if (id < 0) continue;
            if (static_cast<std::size_t>(id) < count) {
                labels[static_cast<std::size_t>(id)] = next;
            } else {
                stack.push_back(left[static_cast<std::size_t>(id)]);
                stack.push_back(right[static_cast<std::size_t>(id)]);
            }
        }
        ++next;
    };

    std::vector<long> stack{static_cast<long>(nodes - 1)};
    while (!stack.empty()) {
        const long id = stack.back();
        stack.pop_back();
        if (id < 0 || static_cast<std::size_t>(id) >= nodes) continue;
        const auto node = static_cast<std::size_t>(id);
        if (node >= count) {
            // Centroid linkage can place a child higher than its parent. Testing from the top lets
            // a parent within the threshold take its whole subtree, whatever the heights below.
            if (height[node] <= distanceThreshold) {
                labelSubtree(id);
            } else {
                if (left[node] >= 0) stack.push_back(left[node]);
                if (right[node] >= 0) stack.push_back(right[node]);
            }
        } else if (labels[node] == -1) {
            labels[node] = next++;
        }
    }
    // Leaves the walk did not label, as when the linkage is too short, each become a cluster of
    // their own.
    for (int& label : labels) {
        if (label == -1) label = next++;
    }
    return labels;
}

std::vector<int> AHCClustering::remapClusterIds(const std::vector<int>& labels) {
    std::map<int, int> numbers;
    std::vector<int> out;
    out.reserve(labels.size());
    for (const int label : labels) {
        // The map's size is read before the insertion, so a new label takes the next free number
        // and a known one keeps its own: {1, 0, 0} becomes {0, 1, 1}.
        const auto [it, inserted] = numbers.emplace(label, static_cast<int>(numbers.size()));
        out.push_back(it->second);
    }
    return out;
}

}  // namespace vd::speech
