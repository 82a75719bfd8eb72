/*
 * Turns per-window speaker activity and cluster assignments into a speaker timeline. buildSegments
 * spreads each window's frames over one shared frame grid, settles how many speakers each grid
 * frame holds, gives those places to the clusters with the highest summed votes, and joins
 * consecutive frames into segments. The result then passes through mergeSegments, sanitize and, if
 * configured, excludeOverlaps, in that order. buildSpeakerDatabase works separately, averaging the
 * embeddings of finished segments by speaker. Cluster index c becomes speaker id "S" plus c + 1
 * throughout, so cluster 0 is S1.
 */
#include "speech/Diarizer/Offline/OfflineReconstruction.hpp"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "speech/Diarizer/Clustering/ZeroVoteReembedder.hpp"
#include "speech/Shared/NumberFormat.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech {

namespace {

// One cluster's uninterrupted run of grid frames while it is still growing. scoreSum adds one mean
// activation per frame, so scoreSum / frameCount is the segment's quality; frameCount starts at 1
// when the run opens, which keeps that division defined.
struct Accumulator {
    double start = 0;
    double end = 0;
    double scoreSum = 0;
    long frameCount = 0;
};

float clampUnit(double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); }

// Orders by start, then end, then speaker id, so ties come out the same on every run. Ids compare
// as text: "S10" sorts before "S2".
bool bySegmentOrder(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
    if (a.startTimeSeconds != b.startTimeSeconds) return a.startTimeSeconds < b.startTimeSeconds;
    if (a.endTimeSeconds != b.endTimeSeconds) return a.endTimeSeconds < b.endTimeSeconds;
    return a.speakerId < b.speakerId;
}

}  // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger)
    : config_(std::move(config)), logger_(std::move(logger)) {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(const SegmentationOutput& segmentation,
                                                                      const std::vector<std::vector<int>>& hardClusters,
                                                                      const std::vector<std::vector<double>>& centroids,
                                                                      const SpanEmbedder& spanEmbedder) const {
    const double fd = segmentation.frameDuration;
    // Written as a negated comparison so that a NaN frame duration is rejected along with zero and
    // negative ones; everything below divides by it.
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(fd > 0.0)) return {};

    const std::size_t K = centroids.size();
    // At least one slot exists even without centroids, so a window that names cluster 0 can still
    // vote and yield S1 segments, which then carry an empty embedding.
    const std::size_t clusterSlots = std::max<std::size_t>(1, K);
    const auto chunks = static_cast<std::size_t>(segmentation.numChunks);
    const std::size_t windows = std::min(chunks, segmentation.chunkOffsets.size());
    double lastStart = 0.0;
    for (std::size_t j = 0; j < windows; ++j) lastStart = std::max(lastStart, segmentation.chunkOffsets[j]);
    // The grid reaches the end of the latest-starting window. With a last start of 8.0 s, 0.5 s
    // frames and 20 frames per window, the end is 18.0 s and the grid has 36 frames.
    const double end = std::max(0.0, lastStart + fd * static_cast<double>(segmentation.numFrames));
    const auto frameCount = static_cast<std::size_t>(std::max(1.0, std::ceil(end / fd)));

    std::vector<double> activationSums(frameCount * clusterSlots, 0.0);
    std::vector<long> activationCounts(frameCount * clusterSlots, 0);
    std::vector<double> localActivity(frameCount, 0.0);
    std::vector<long> coverage(frameCount, 0);
    std::vector<double> votes(clusterSlots);

    for (std::size_t j = 0; j < windows; ++j) {
        if (j >= segmentation.activity.size()) break;
        const LocalSpeakerActivity& weights = segmentation.activity[j];
        if (weights.frames == 0) continue;
        // Stands in for a window without cluster assignments. The negative entries cast no votes,
        // yet the window still adds to localActivity and coverage below, so its frames can call
        // for a speaker that no cluster voted for.
        const std::vector<int> missing(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)),
                                       -2);
        const std::vector<int>& clusters = j < hardClusters.size() ? hardClusters[j] : missing;
        const double start = segmentation.chunkOffsets[j];
        for (std::size_t frame = 0; frame < weights.frames; ++frame) {
            // Window starts need not fall on the grid, so each frame goes to the nearest grid
            // position: a start of 1.3 s with 0.5 s frames gives 2.6, hence frame 3. The clamp
            // keeps the index inside the arrays.
            const double position = std::round((start + fd * static_cast<double>(frame)) / fd);
            const auto g = static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(frameCount - 1)));
            std::fill(votes.begin(), votes.end(), 0.0);
            const std::size_t mapped = std::min(clusters.size(), weights.speakers);
            for (std::size_t l = 0; l < mapped; ++l) {
                const int c = clusters[l];
                if (c >= 0 && static_cast<std::size_t>(c) < clusterSlots) {
                    // Local speakers of one window that share a cluster count once, at their
                    // strongest: 0.6 and 0.9 vote 0.9, not 1.5. Otherwise a speaker split in two
                    // by segmentation would outrank others.
                    votes[static_cast<std::size_t>(c)] =
                        std::max(votes[static_cast<std::size_t>(c)], static_cast<double>(weights.at(frame, l)));
                }
            }
            localActivity[g] += weights.count(frame);
            coverage[g] += 1;
            for (std::size_t c = 0; c < clusterSlots; ++c) {
                // Counts only the windows that voted for the cluster, unlike coverage. If three
                // windows cover a frame and two vote 0.8 and 0.6, the mean used for quality later
                // is 1.4 / 2 = 0.7.
                if (votes[c] > 0.0) {
                    activationSums[g * clusterSlots + c] += votes[c];
                    activationCounts[g * clusterSlots + c] += 1;
                }
            }
        }
    }

    // Halves go to the even count (1.5 and 2.5 both give 2).
    const int previousRounding = std::fegetround();
    // nearbyint follows the current rounding mode, whereas std::round above ignores it. The mode
    // belongs to the calling thread, so the previous one is put back after the loop.
    std::fesetround(FE_TONEAREST);
    const auto maxSpeakers =
        static_cast<double>(std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(clusterSlots)));
    std::vector<int> speakerCount(frameCount, 0);
    std::map<int, long> histogram;
    for (std::size_t g = 0; g < frameCount; ++g) {
        if (coverage[g] <= 0) continue;
        const double mean = localActivity[g] / static_cast<double>(coverage[g]);
        // Averages the windows' own speaker counts: 2, 1 and 2 give 1.67, hence 2. The upper limit
        // means a frame never asks for more clusters than there are slots. Frames no window covers
        // stay at 0 and produce no segment.
        speakerCount[g] = static_cast<int>(std::clamp(std::nearbyint(mean), 0.0, std::max(0.0, maxSpeakers)));
        ++histogram[speakerCount[g]];
    }
    std::fesetround(previousRounding);
    if (!histogram.empty()) {
        std::string text;
        for (const auto& [count, frames] : histogram) {
            if (!text.empty()) text += ", ";
            text += std::to_string(count) + ":" + std::to_string(frames);
        }
        logger_.debug("Speaker-count histogram " + text);
    }

    std::vector<std::vector<int>> frameClusters(frameCount);
    std::vector<std::size_t> ranking(clusterSlots);
    for (std::size_t g = 0; g < frameCount; ++g) {
        if (speakerCount[g] <= 0) continue;
        std::iota(ranking.begin(), ranking.end(), 0);
        const double* sums = &activationSums[g * clusterSlots];
        // Ranks by sum, not mean, so agreement among more windows wins. The ranking starts in
        // index order and the sort is stable, so equal sums, including all zeros, go to the lowest
        // cluster index.
        std::stable_sort(ranking.begin(), ranking.end(),
                         [&](std::size_t a, std::size_t b) { return sums[a] > sums[b]; });
        const std::size_t take = std::min(clusterSlots, static_cast<std::size_t>(speakerCount[g]));
        for (std::size_t i = 0; i < take; ++i) frameClusters[g].push_back(static_cast<int>(ranking[i]));
    }

    if (K > 0 && config_.zeroVoteReembed.enabled && spanEmbedder) {
        std::vector<std::vector<double>> perFrameSums(frameCount);
        for (std::size_t g = 0; g < frameCount; ++g) {
            perFrameSums[g].assign(activationSums.begin() + static_cast<std::ptrdiff_t>(g * clusterSlots),
                                   activationSums.begin() + static_cast<std::ptrdiff_t>((g + 1) * clusterSlots));
        }
        for (const auto& run : ZeroVoteReembedder::detectRuns(speakerCount, perFrameSums, fd,
                                                              config_.zeroVoteReembed.minDurationSeconds)) {
            const double a = static_cast<double>(run.start) * fd;
            const double b = static_cast<double>(run.end) * fd;
            const std::string span =
                "Zero-vote re-embed [" + formatFixed(a, 2) + "s\u2013" + formatFixed(b, 2) + "s]: ";
            std::optional<ZeroVoteReembedder::Assignment> assigned;
            // An empty result from either the embedder or the assignment leaves the run with the
            // clusters chosen by the ranking above.
            if (const auto embedding = spanEmbedder(a, b)) {
                assigned = ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()),
                                                          centroids);
            }
            if (!assigned) {
                logger_.warning(span + "embedding failed; keeping tie-break assignment");
                continue;
            }
            // Replaces the frame's whole list, so the run ends up with this one speaker even where
            // speakerCount is higher.
            for (std::size_t g = run.start; g < run.end; ++g) frameClusters[g] = {assigned->clusterIndex};
            std::string cosines;
            for (const double c : assigned->cosines) {
                const std::string text = vd::text::formatC("%.3f", c);
                cosines += (cosines.empty() ? "" : ", ") + std::string(text);
            }
            logger_.info(span + "assigned S" + std::to_string(assigned->clusterIndex + 1) + " (cosines [" + cosines +
                         "])");
        }
    }

    // The embedding is the cluster's centroid, not one computed from the segment's audio. An index
    // outside the centroids gets zeros of the first centroid's length, or nothing when there are
    // no centroids.
    const auto makeSegment = [&](int cluster, double start, double stop, double quality) {
        std::vector<float> embedding;
        if (cluster >= 0 && static_cast<std::size_t>(cluster) < K) {
            const auto& centroid = centroids[static_cast<std::size_t>(cluster)];
            embedding.assign(centroid.begin(), centroid.end());
        } else if (K > 0) {
            embedding.assign(centroids.front().size(), 0.0f);
        }
        return TimedSpeakerSegment({"S" + std::to_string(cluster + 1), std::move(embedding), static_cast<float>(start),
                                    static_cast<float>(stop), clampUnit(quality)});
    };

    std::vector<TimedSpeakerSegment> segments;
    std::map<int, Accumulator> open;
    for (std::size_t g = 0; g < frameCount; ++g) {
        const double t = static_cast<double>(g) * fd;
        std::vector<int> active = frameClusters[g];
        // binary_search below needs sorted input, while the ranking left the clusters in order of
        // votes.
        std::sort(active.begin(), active.end());
        active.erase(std::unique(active.begin(), active.end()), active.end());
        // Runs whose cluster is no longer active are closed before new ones open, ending at the
        // start of this frame. With 0.5 s frames, a cluster active in frames 10 to 12 gives 5.0 to
        // 6.5 s, closed when frame 13 is reached.
        for (auto it = open.begin(); it != open.end();) {
            if (std::binary_search(active.begin(), active.end(), it->first)) {
                ++it;
                continue;
            }
            const Accumulator& acc = it->second;
            if (acc.start < t) {
                segments.push_back(
                    makeSegment(it->first, acc.start, t, acc.scoreSum / static_cast<double>(acc.frameCount)));
            }
            it = open.erase(it);
        }
        for (const int c : active) {
            const std::size_t index = g * clusterSlots + static_cast<std::size_t>(c);
            const double mean = (c >= 0 && static_cast<std::size_t>(c) < clusterSlots && activationCounts[index] > 0)
                                    ? activationSums[index] / static_cast<double>(activationCounts[index])
                                    : 0.0;
            // try_emplace leaves an existing run untouched, so its start survives and only the
            // end, score and count advance.
            auto [it, inserted] = open.try_emplace(c, Accumulator{t, t + fd, mean, 1});
            if (!inserted) {
                it->second.end = t + fd;
                it->second.scoreSum += mean;
                it->second.frameCount += 1;
            }
        }
    }
    // Runs that last to the final frame were never closed in the loop, so they end at their own
    // last frame's end.
    for (const auto& [cluster, acc] : open) {
        if (acc.start < acc.end) {
            segments.push_back(
                makeSegment(cluster, acc.start, acc.end, acc.scoreSum / static_cast<double>(acc.frameCount)));
        }
    }

    const double gap = std::max(config_.segmentation.minDurationOff, config_.postProcessing.minGapDurationSeconds);
    // Merging comes before the length filter so that fragments can pass together: two 0.3 s pieces
    // 0.1 s apart become 0.7 s and survive a 0.5 s minimum that would drop each alone.
    return sanitize(mergeSegments(std::move(segments), gap));
}

// Compares each segment only with the one before it in sorted order, so another speaker's segment
// starting in between prevents a merge: S1 0–2, S2 1–3, S1 2.1–4 stay three segments. Overlapping
// segments of one speaker have a negative gap and merge under any non-negative threshold.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) {
    if (segments.empty()) return {};
    std::stable_sort(segments.begin(), segments.end(), bySegmentOrder);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const TimedSpeakerSegment& next = segments[i];
        const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
        if (next.speakerId != current.speakerId || gap > gapThreshold) {
            merged.push_back(std::move(current));
            current = next;
            continue;
        }
        const double a = current.durationSeconds();
        const double b = next.durationSeconds();
        // Weights quality by duration, the gap left out: 3 s at 0.8 and 1 s at 0.4 give 2.8 / 4 =
        // 0.7. The plain average covers two segments of zero length, where the weights would
        // divide by zero.
        const double quality = a + b > 0 ? (a * current.qualityScore + b * next.qualityScore) / (a + b)
                                         : (current.qualityScore + next.qualityScore) * 0.5;
        // Takes the later end because the next segment may lie wholly inside the current one. The
        // first segment's embedding is kept; segments from buildSegments with the same speaker
        // share a centroid, so nothing is lost there.
        current = TimedSpeakerSegment({current.speakerId, current.embedding, current.startTimeSeconds,
                                       std::max(current.endTimeSeconds, next.endTimeSeconds), clampUnit(quality)});
    }
    merged.push_back(std::move(current));
    return merged;
}

// Sorting matters beyond tidy output: excludeOverlaps trims each segment against the last one kept
// and relies on ascending starts. A segment exactly at the minimum length is kept.
std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    std::stable_sort(segments.begin(), segments.end(), bySegmentOrder);
    const float minimum = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config_.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& segment : segments) {
        if (segment.endTimeSeconds - segment.startTimeSeconds >= minimum) kept.push_back(std::move(segment));
    }
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

// The earlier segment keeps the overlap and the later one loses its beginning, with quality scaled
// by the share that remains. S1 0–4 followed by S2 3–6 at 0.9 gives S2 4–6 at 0.6. A segment lying
// inside the last kept one is dropped, as is one trimmed below the minimum, and a dropped segment
// does not move the boundary.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::vector<TimedSpeakerSegment> out;
    const double minimum = config_.embedding.minSegmentDurationSeconds;
    for (const auto& segment : segments) {
        const float start =
            out.empty() ? segment.startTimeSeconds : std::max(segment.startTimeSeconds, out.back().endTimeSeconds);
        if (segment.endTimeSeconds <= start || segment.endTimeSeconds - start < minimum) continue;
        const float length = segment.endTimeSeconds - segment.startTimeSeconds;
        const double factor = length > 0 ? (segment.endTimeSeconds - start) / length : 1.0;
        out.push_back(TimedSpeakerSegment({segment.speakerId, segment.embedding, start, segment.endTimeSeconds,
                                           clampUnit(segment.qualityScore * factor)}));
    }
    return out;
}

// Averages embeddings per segment, whatever the segments' durations, and does not normalise the
// result. The first segment of a speaker sets the vector length; entries beyond a shorter later
// embedding gain nothing from it but are still divided by the full count. No segments give an
// empty map.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::vector<float>> sums;
    std::map<std::string, int> counts;
    for (const auto& segment : segments) {
        auto [it, inserted] = sums.try_emplace(segment.speakerId, segment.embedding);
        if (!inserted) {
            const std::size_t common = std::min(it->second.size(), segment.embedding.size());
            for (std::size_t i = 0; i < common; ++i) it->second[i] += segment.embedding[i];
        }
        ++counts[segment.speakerId];
    }
    for (auto& [speaker, sum] : sums) {
        const float scale = 1.0f / static_cast<float>(counts[speaker]);
        for (float& v : sum) v *= scale;
    }
    return sums;
}

}  // namespace vd::speech
