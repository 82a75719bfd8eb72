/*
 * Scans frames once for stretches with a single speaker and no votes, and ranks centroids by
 * cosine for one embedding. The two functions share no state, and both answer unusable input with
 * an empty result.
 */
#include "speech/Diarizer/Clustering/ZeroVoteReembedder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dsp/VectorOps.hpp"

namespace vd::speech {

std::vector<ZeroVoteReembedder::Run> ZeroVoteReembedder::detectRuns(
    const std::vector<int>& speakerCountPerFrame, const std::vector<std::vector<double>>& activationSums,
    double frameDuration, double minDurationSeconds) {
    const std::size_t frames = std::min(speakerCountPerFrame.size(), activationSums.size());
    // The negated comparison also turns away a NaN duration.
    if (!(frameDuration > 0.0) || frames == 0) return {};

    std::vector<Run> runs;
    std::optional<std::size_t> open;
    // Ends the open run, if there is one, just before frame end. A run over frames 3 to 7 closes
    // with end 8; at 0.5 s per frame it lasts 2.5 s and is kept for a minimum of 2.5.
    const auto close = [&](std::size_t end) {
        if (open && static_cast<double>(end - *open) * frameDuration >= minDurationSeconds)
            runs.push_back({*open, end});
        open.reset();
    };
    for (std::size_t f = 0; f < frames; ++f) {
        const auto& sums = activationSums[f];
        // A frame with an empty list of sums passes too, since all_of is true for an empty range.
        const bool zeroVote =
            speakerCountPerFrame[f] == 1 && std::all_of(sums.begin(), sums.end(), [](double v) { return v == 0.0; });
        if (zeroVote) {
            if (!open) open = f;
        } else {
            close(f);
        }
    }
    // A run that reaches the last frame has no later frame to close it.
    close(frames);
    return runs;
}

std::optional<ZeroVoteReembedder::Assignment> ZeroVoteReembedder::assignment(
    const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    if (std::any_of(embedding.begin(), embedding.end(), [](double v) { return !std::isfinite(v); })) {
        return std::nullopt;
    }
    const double ownSquares = vd::dsp::dot(embedding.data(), embedding.data(), embedding.size());
    Assignment result;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& centroid = centroids[k];
        // One unsuitable centroid rejects the whole call, so a returned result has a cosine for
        // every centroid.
        if (centroid.size() != embedding.size()) return std::nullopt;
        const double cosine = vd::dsp::dot(embedding.data(), centroid.data(), centroid.size()) /
                              std::sqrt(ownSquares * vd::dsp::dot(centroid.data(), centroid.data(), centroid.size()));
        // An all-zero embedding or centroid gives 0 / 0, which is NaN, and ends here.
        if (!std::isfinite(cosine)) return std::nullopt;
        result.cosines.push_back(cosine);
        if (cosine > best) {
            best = cosine;
            result.clusterIndex = static_cast<int>(k);
        }
    }
    return result;
}

}  // namespace vd::speech
