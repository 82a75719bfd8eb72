/*
 * Runs k-means on unit-length copies of the embeddings: a seeded shuffle picks the starting
 * centroids, then assignment and averaging alternate until the labels repeat or the iteration
 * limit is reached. One generator serves both the shuffle and the reseeding of empty clusters, so
 * adding, dropping or moving a draw changes the result for a given seed. Centroids are plain means
 * and are not brought back to unit length.
 */
#include "speech/Diarizer/Clustering/KMeansClustering.hpp"

#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "speech/Diarizer/Clustering/Signposter.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

namespace {

const AppLogger& kmeansLogger() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& logger = *new const AppLogger("KMeansClustering");
    return logger;
}

const Signposter& kmeansSignposter() {
    // Left undestroyed because each interval keeps a pointer to the logger inside it.
    static const auto& signposter = *new const Signposter(Signposter::diarization());
    return signposter;
}

// Reads b up to the length of a, so the caller compares lengths first. The root is left out
// because it would not change which centroid is nearest.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}

std::vector<int> assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                   const std::vector<std::vector<double>>& centroids) {
    // An embedding whose length matches no centroid keeps label 0.
    std::vector<int> labels(embeddings.size(), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t k = 0; k < centroids.size(); ++k) {
            if (centroids[k].size() != embeddings[i].size()) continue;
            const double d = squaredDistance(embeddings[i], centroids[k]);
            // On a tie the lower cluster index wins.
            if (d < best) {
                best = d;
                labels[i] = static_cast<int>(k);
            }
        }
    }
    return labels;
}

std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& embeddings,
                                                 const std::vector<int>& assignments, int k, std::size_t dimension,
                                                 KMeansClustering::SeededRNG& rng) {
    std::vector<std::vector<double>> sums(static_cast<std::size_t>(k), std::vector<double>(dimension, 0.0));
    std::vector<std::size_t> counts(static_cast<std::size_t>(k), 0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto label = static_cast<std::size_t>(assignments[i]);
        const std::size_t used = std::min(dimension, embeddings[i].size());
        vd::dsp::axpy(1.0, embeddings[i].data(), sums[label].data(), used);
        ++counts[label];
    }
    for (std::size_t c = 0; c < sums.size(); ++c) {
        if (counts[c] > 0) {
            vd::dsp::scale(sums[c].data(), 1.0 / static_cast<double>(counts[c]), dimension);
        } else if (!embeddings.empty()) {
            // An empty cluster has no mean, so it restarts at a randomly drawn embedding, which
            // uses up at least one draw.
            sums[c] = embeddings[rng.next(embeddings.size())];
        }
    }
    return sums;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state;
}

std::uint64_t KMeansClustering::SeededRNG::next(std::uint64_t bound) {
    // The high 64 bits of the product scale the draw into [0, bound). With bound 10, a draw of 3 ×
    // 2^62 gives 7.5 × 2^64, hence 7.
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        // Unsigned wrap-around makes this 2^64 mod bound, 6 for bound 10. Redrawing while low is
        // under it leaves every result equally many draws. It is always less than bound, so the
        // outer test can skip the division.
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

std::vector<std::vector<double>> KMeansClustering::normalizeEmbeddings(
    const std::vector<std::vector<double>>& embeddings) {
    std::vector<std::vector<double>> out = embeddings;
    for (auto& row : out) {
        const double norm = std::sqrt(vd::dsp::dot(row.data(), row.data(), row.size()));
        // A row of almost zero length has no usable direction and stays as it is.
        if (norm > 1e-10) vd::dsp::scale(row.data(), 1.0 / norm, row.size());
    }
    return out;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                int numClusters, int maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    // Must stay a named variable: its destructor logs the time when the function returns.
    const auto interval = kmeansSignposter().beginInterval("KMeans Clustering");
    const std::size_t n = embeddings.size();
    if (n == 0) return {};
    const long long k = std::min<long long>(static_cast<long long>(n), numClusters);
    if (embeddings.front().empty() || k <= 0) return {std::vector<int>(n, 0), {}};
    // Has to follow the k <= 0 test, since a negative count would turn into a huge unsigned value
    // here.
    if (static_cast<std::size_t>(numClusters) >= n) {
        Result result{std::vector<int>(n), embeddings};
        std::iota(result.clusters.begin(), result.clusters.end(), 0);
        return result;
    }

    SeededRNG rng{seed.value_or(0)};
    const std::vector<std::vector<double>> normalized = normalizeEmbeddings(embeddings);
    const std::size_t dimension = embeddings.front().size();

    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Shuffles the whole order although only the first k entries are used, so the number of
    // bounded draws depends on n and not on k.
    for (std::size_t i = 0, remaining = n; remaining > 1; ++i, --remaining) {
        const auto j = static_cast<std::size_t>(rng.next(remaining));
        if (j != 0) std::swap(order[i], order[i + j]);
    }
    std::vector<std::vector<double>> centroids;
    for (long long c = 0; c < k; ++c) centroids.push_back(normalized[order[static_cast<std::size_t>(c)]]);

    // Starting from all zeros means that a first assignment of all zeros counts as converged and
    // returns the initial centroids.
    std::vector<int> previous(n, 0);
    for (int i = 0; i < maxIterations; ++i) {
        std::vector<int> labels = assignToCentroids(normalized, centroids);
        if (labels == previous) return {std::move(labels), std::move(centroids)};
        centroids = updateCentroids(normalized, labels, static_cast<int>(k), dimension, rng);
        if (i + 1 >= 82) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
        if (i + 1 == maxIterations) return {std::move(labels), std::move(centroids)};
        previous = std::move(labels);
    }
    // Reached only when maxIterations is 0 or less, as the last pass of the loop always returns.
    return {std::vector<int>(n, 0), std::move(centroids)};
}

}  // namespace vd::speech
