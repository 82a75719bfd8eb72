/*
 * Refines cluster labels of embeddings by variational Bayes and, as a separate step, brings the
 * number of speakers into bounds. refine flattens the rows into row-major arrays, turns the labels
 * into one-hot responsibilities and lets runVBx alternate between speaker models and
 * responsibilities; the largest responsibility in a row becomes its hard label. applyConstraints
 * takes such an output with the training embeddings and, when the count is out of bounds, replaces
 * labels and centres with k-means ones. Neither step changes the object's state.
 */
#include "speech/Diarizer/Clustering/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Diarizer/Clustering/KMeansClustering.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

namespace {

constexpr double kLog2Pi = 1.8378770664093453;

struct Inference {
    std::vector<double> gamma;  // T x K
    std::vector<double> pi;     // K
    std::vector<double> elbos;
};

void fillUniform(double* row, std::size_t k) { std::fill(row, row + k, 1.0 / static_cast<double>(k)); }

// Throws instead of truncating a size above the 32-bit range; refine catches the exception and
// falls back to the initial responsibilities.
void checkFits(std::size_t value, const char* what) {
    if (value > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw ASRError::processingFailed(std::string(what) + " exceeds supported range");
    }
}

// Matrices are row-major: gamma is T x K, features T x D. gamma is taken by value because it is
// both the starting point and the buffer each pass overwrites. K must be at least 1 and phiIn must
// hold D entries; refine arranges both. If maxIterations is 0 or less, the normalised start comes
// back with uniform weights and no bounds.
Inference runVBx(const std::vector<double>& features, std::size_t frameCount, std::size_t dimension,
                 const std::vector<double>& phiIn, std::vector<double> gamma, std::size_t speakerCount,
                 int maxIterations, double epsilon, double fa, double fb, double initSmoothing) {
    checkFits(frameCount, "VBx frame count");
    checkFits(speakerCount, "VBx speaker count");
    checkFits(dimension, "VBx feature dimension");
    const std::size_t T = frameCount, K = speakerCount, D = dimension;

    for (std::size_t t = 0; t < T; ++t) {
        double* row = &gamma[t * K];
        // A negative initSmoothing skips the softmax and keeps the given proportions. Otherwise a
        // one-hot row with smoothing 7 and K = 2 becomes exp(0) = 1 and exp(-7) = 0.0009, so about
        // 0.999 and 0.001: the start favours the given label but leaves the other cluster
        // reachable. Subtracting the maximum keeps every exponent at or below zero, so exp cannot
        // overflow.
        if (initSmoothing >= 0.0) {
            double maximum = -std::numeric_limits<double>::infinity();
            for (std::size_t k = 0; k < K; ++k) maximum = std::max(maximum, initSmoothing * row[k]);
            double sum = 0.0;
            for (std::size_t k = 0; k < K; ++k) {
                row[k] = std::exp(initSmoothing * row[k] - maximum);
                sum += row[k];
            }
            if (sum > 0.0 && std::isfinite(sum)) {
                vd::dsp::scale(row, 1.0 / sum, K);
            } else {
                fillUniform(row, K);
            }
        }
        // This normalisation matters when the softmax was skipped; after a softmax the sum is
        // already about 1. An all-zero row, as for an embedding without a label, ends up uniform
        // on either path.
        double sum = 0.0;
        for (std::size_t k = 0; k < K; ++k) sum += row[k];
        if (sum > 0.0 && std::isfinite(sum)) {
            vd::dsp::scale(row, 1.0 / sum, K);
        } else {
            fillUniform(row, K);
        }
    }

    Inference result;
    result.pi.assign(K, 1.0 / static_cast<double>(K));

    std::vector<double> phi(D), rho(T * D), G(T);
    // Zero and negative variances are raised to a tiny positive value, so the square root below
    // stays real.
    for (std::size_t d = 0; d < D; ++d) phi[d] = phiIn[d] <= 1e-12 ? 1e-12 : phiIn[d];
    for (std::size_t t = 0; t < T; ++t) {
        double squares = 0.0;
        for (std::size_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            rho[t * D + d] = x * std::sqrt(phi[d]);
            squares += x * x;
        }
        // Log density of the frame under a standard normal. It is the same for every cluster, so
        // it cancels out of gamma, but it stays in ell and hence in the bound.
        G[t] = -0.5 * (squares + static_cast<double>(D) * kLog2Pi);
    }

    const double ratio = fa / fb;
    const std::vector<double> onesT(T, 1.0);
    std::vector<double> counts(K), invL(K * D), stats(K * D), alpha(K * D), c(K), products(T * K), logPi(K), ell(T),
        r(K);
    // The order within a pass matters: speaker models come from the current gamma, new
    // responsibilities from those models and the weights of the previous pass, and new weights
    // from the new responsibilities. In the first pass the weights are the uniform ones set above.
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        // Multiplying the transposed gamma by ones sums its columns, giving each cluster a soft
        // frame count that need not be whole.
        vd::dsp::matrixVectorMultiply(gamma.data(), onesT.data(), counts.data(), T, K, true);
        vd::dsp::matrixMultiply(gamma.data(), rho.data(), stats.data(), K, D, T, true, false);
        for (std::size_t k = 0; k < K; ++k) {
            double ck = 0.0;
            for (std::size_t d = 0; d < D; ++d) {
                // Posterior precision of the speaker model, starting from 1 for the prior. With fa
                // 0.07 and fb 0.8 the ratio is 0.0875, so 10 frames and phi 1 give 1.875 and a
                // variance of 0.533. A cluster without frames keeps variance 1 and mean 0.
                const double denominator = 1.0 + ratio * counts[k] * phi[d];
                const double inv = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
                invL[k * D + d] = inv;
                const double a = ratio * inv * stats[k * D + d];
                alpha[k * D + d] = a;
                // Adds variance plus squared mean, weighted by phi. Half of this total is
                // subtracted from the cluster's score below, so an uncertain or far-out model has
                // to earn its frames.
                ck += (inv + a * a) * phi[d];
            }
            c[k] = ck;
        }
        vd::dsp::matrixMultiply(rho.data(), alpha.data(), products.data(), T, K, D, false, true);
        // The floor keeps a cluster whose weight has fallen to zero at about -18.4 instead of
        // minus infinity.
        for (std::size_t k = 0; k < K; ++k) logPi[k] = std::log(std::max(result.pi[k], 1e-8));

        for (std::size_t t = 0; t < T; ++t) {
            double maximum = -std::numeric_limits<double>::infinity();
            for (std::size_t k = 0; k < K; ++k) {
                r[k] = fa * (products[t * K + k] - 0.5 * c[k] + G[t]) + logPi[k];
                maximum = std::max(maximum, r[k]);
            }
            double sum = 0.0;
            // Shifting by the row maximum makes the largest term 1, so the sum cannot underflow to
            // zero. Scores of -1000 and -1001 give terms 1 and 0.368, hence responsibilities 0.731
            // and 0.269, and ell is -1000 + log(1.368) = -999.687.
            for (std::size_t k = 0; k < K; ++k) sum += std::exp(r[k] - maximum);
            double* row = &gamma[t * K];
            if (sum > 0.0 && std::isfinite(sum)) {
                for (std::size_t k = 0; k < K; ++k) row[k] = std::exp(r[k] - maximum) / sum;
                ell[t] = maximum + std::log(sum);
            } else {
                fillUniform(row, K);
                ell[t] = maximum;
            }
        }

        vd::dsp::matrixVectorMultiply(gamma.data(), onesT.data(), result.pi.data(), T, K, true);
        double total = 0.0;
        for (const double w : result.pi) total += w;
        if (total > 0.0 && std::isfinite(total)) {
            vd::dsp::scale(result.pi.data(), 1.0 / total, K);
        } else {
            std::fill(result.pi.begin(), result.pi.end(), 1.0 / static_cast<double>(K));
        }

        double evidence = 0.0;
        for (const double v : ell) evidence += v;
        double logInv = 0.0, sumInv = 0.0, sumAlpha = 0.0;
        for (std::size_t i = 0; i < K * D; ++i) {
            logInv += std::log(invL[i]);
            sumInv += invL[i];
            sumAlpha += alpha[i] * alpha[i];
        }
        // Frame evidence less fb times the divergence of the speaker models from their standard
        // normal prior. A model still equal to the prior costs nothing: per dimension log(1) - 1 -
        // 0 + 1 = 0.
        const double elbo = evidence + (fb / 2.0) * (logInv - sumInv - sumAlpha + static_cast<double>(K * D));
        result.elbos.push_back(elbo);
        // The new bound has already been appended, so the previous one is at size - 2 and exists
        // only from the second pass on. Stopping here keeps the gamma and weights of the pass just
        // finished.
        if (iteration > 0 && std::abs(elbo - result.elbos[result.elbos.size() - 2]) < epsilon) break;
    }
    result.gamma = std::move(gamma);
    return result;
}

// Labels come out in ascending order because the map is sorted: three 0s and two 1s give "[0: 3,
// 1: 2]", and an empty histogram gives "[:]".
std::string histogramText(const std::map<int, int>& histogram) {
    std::string text = "[";
    bool first = true;
    for (const auto& [label, count] : histogram) {
        if (!first) text += ", ";
        first = false;
        text += std::to_string(label) + ": " + std::to_string(count);
    }
    return text + (histogram.empty() ? ":]" : "]");
}

}  // namespace

VBxClustering::VBxClustering(Settings settings, std::vector<double> psi, AppLogger logger, Signposter signposter)
    : settings_(settings), psi_(std::move(psi)), logger_(std::move(logger)), signposter_(std::move(signposter)) {}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int>& initialClusters) const {
    if (rhoFeatures.empty()) return {};
    if (rhoFeatures.front().empty()) {
        logger_.error("VBx received empty feature vectors");
        return {};
    }
    const auto interval = signposter_.beginInterval("VBx Clustering Algorithm");
    const std::size_t T = rhoFeatures.size();
    const std::size_t D = rhoFeatures.front().size();

    std::vector<double> phi = psi_;
    if (phi.size() != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(psi_.size()) + ") mismatches rho dimension (" +
                        std::to_string(D) + "); falling back to identity");
        phi.assign(D, 1.0);
    }

    std::map<int, int> histogram;
    for (const int label : initialClusters) ++histogram[label];
    // K is the number of distinct labels, not the largest label plus one. Columns therefore match
    // labels only when these run from 0 without gaps; labels 0 and 5 give K = 2, and the clamp
    // below puts 5 in column 1.
    const std::size_t K = std::max<std::size_t>(1, histogram.size());
    logger_.debug("VBx warm start clusters: " + std::to_string(K) + " histogram: " + histogramText(histogram));

    std::vector<double> flat(T * D, 0.0);
    for (std::size_t t = 0; t < T; ++t) {
        // Rows shorter than the first keep zeros in their tail and longer ones are cut, so each
        // row fills exactly D entries.
        std::copy_n(rhoFeatures[t].begin(), std::min(D, rhoFeatures[t].size()), flat.begin() + t * D);
    }

    std::vector<double> initial(T * K, 0.0);
    if (initialClusters.empty()) {
        std::fill(initial.begin(), initial.end(), 1.0 / static_cast<double>(K));
    } else {
        // Surplus labels are ignored. Rows beyond the end of the label list stay all zero here,
        // and runVBx makes them uniform.
        for (std::size_t t = 0; t < std::min(T, initialClusters.size()); ++t) {
            const int column = std::clamp(initialClusters[t], 0, static_cast<int>(K) - 1);
            initial[t * K + static_cast<std::size_t>(column)] = 1.0;
        }
    }

    Inference inference;
    try {
        // initial is copied in rather than moved, because the handler below needs it intact for
        // its fallback.
        inference = runVBx(flat, T, D, phi, initial, K, settings_.maxIterations, settings_.convergenceTolerance,
                           settings_.fa, settings_.fb, settings_.initSmoothing);
    } catch (const std::exception& e) {
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + e.what());
        inference = {initial, std::vector<double>(K, 1.0 / static_cast<double>(K)), {}};
    }

    VBxOutput output;
    output.gamma.reserve(T);
    std::vector<int> labels;
    labels.reserve(T);
    for (std::size_t t = 0; t < T; ++t) {
        std::vector<double> row(inference.gamma.begin() + static_cast<std::ptrdiff_t>(t * K),
                                inference.gamma.begin() + static_cast<std::ptrdiff_t>((t + 1) * K));
        std::size_t best = 0;
        for (std::size_t k = 1; k < row.size(); ++k) {
            // The strict comparison gives a tie to the lower index, the same rule
            // assignedClusterCount uses, so hard labels and that count agree.
            if (row[k] > row[best]) best = k;
        }
        labels.push_back(row.size() < 2 ? 0 : static_cast<int>(best));
        output.gamma.push_back(std::move(row));
    }
    if (inference.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [low, high] = std::minmax_element(inference.pi.begin(), inference.pi.end());
        logger_.debug("VBx mixture weights \u2013 min: " + formatDouble(*low) + ", max: " + formatDouble(*high) +
                      ", count: " + std::to_string(inference.pi.size()));
    }
    output.pi = std::move(inference.pi);
    output.hardClusters = {std::move(labels)};
    // Counts the columns of gamma, including clusters that won no row; the two counting methods of
    // the output tell how many are in use.
    output.numClusters = static_cast<int>(K);
    output.elbos = std::move(inference.elbos);
    return output;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& constraintLogger = *new const AppLogger("OfflineVBx");
    if (!constraints) return output;
    const int low = constraints->minSpeakers;
    const int high = constraints->maxSpeakers;
    const int assigned = output.assignedClusterCount();
    // Both counts have to lie within the bounds. Clusters that win rows are checked first; if they
    // fit, clusters with a noticeable weight decide. With bounds 2 to 3, three winners but five
    // active weights, observed is 5 and the target becomes 3.
    const int observed = (assigned < low || assigned > high) ? assigned : output.activeClusterCount();
    if (observed >= low && observed <= high) return output;

    const int target = observed < low ? low : high;
    constraintLogger.info("Speaker count " + std::to_string(observed) + " outside bounds [" + std::to_string(low) +
                          ", " + std::to_string(high) + "]; re-clustering to " + std::to_string(target));

    KMeansClustering::Result best;
    // Several starts are compared only when there are fewer clusters than embeddings. The seeds
    // are the fixed values 0 to 9, and the run with the smallest summed squared distance wins, the
    // earlier seed on a tie.
    if (static_cast<std::size_t>(target) < trainingEmbeddings.size()) {
        const auto normalized = KMeansClustering::normalizeEmbeddings(trainingEmbeddings);
        double bestInertia = std::numeric_limits<double>::max();
        bool kept = false;
        for (std::uint64_t seed = 0; seed < 10; ++seed) {
            auto run = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, seed);
            double inertia = 0.0;
            for (std::size_t i = 0; i < normalized.size() && i < run.clusters.size(); ++i) {
                const int label = run.clusters[i];
                if (label < 0 || static_cast<std::size_t>(label) >= run.centroids.size()) continue;
                const auto& centroid = run.centroids[static_cast<std::size_t>(label)];
                if (centroid.size() != normalized[i].size()) {
                    // Adding the largest double keeps this run from passing the strict comparison
                    // below, so it cannot be chosen as best.
                    inertia += std::numeric_limits<double>::max();
                    continue;
                }
                for (std::size_t d = 0; d < centroid.size(); ++d) {
                    const double diff = normalized[i][d] - centroid[d];
                    inertia += diff * diff;
                }
            }
            if (inertia < bestInertia) {
                bestInertia = inertia;
                best = std::move(run);
                kept = true;
            }
        }
        // Reached when no run had a sum below the largest double, for instance because centroid
        // lengths differ or distances are NaN. None of the runs was stored, so seed 0 is run again
        // to have labels to return.
        if (!kept) best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, 0);
    } else {
        best = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, 0);
    }

    // gamma, pi and elbos still describe the VBx clusters, while hardClusters, centroids and
    // numClusters describe the k-means ones. Label k therefore need not correspond to column k of
    // gamma, and assignedClusterCount on this result still reports the count before the
    // adjustment.
    VBxOutput adjusted;
    adjusted.gamma = output.gamma;
    adjusted.pi = output.pi;
    adjusted.elbos = output.elbos;
    adjusted.hardClusters = {std::move(best.clusters)};
    adjusted.centroids = std::move(best.centroids);
    adjusted.numClusters = target;
    adjusted.wasAdjusted = true;
    adjusted.originalClusterCount = observed;
    return adjusted;
}

}  // namespace vd::speech
