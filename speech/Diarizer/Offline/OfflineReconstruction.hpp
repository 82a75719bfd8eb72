#pragma once

// The last stage of the offline diarizer: lays every window's local-speaker
// activity onto one global frame grid, decides per frame how many speakers
// talk and which clusters they are, optionally re-embeds stretches nobody
// voted for, and turns the frames into merged, filtered speaker segments
// ("S1" for cluster 0) and a speaker database of mean embeddings.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "speech/Diarizer/Core/DiarizerTypes.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "speech/Diarizer/Offline/OfflineTypes.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class OfflineReconstruction {
public:
    // An embedding of the recording between two times in seconds, or
    // nothing when none could be made.
    using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

    explicit OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger = AppLogger("OfflineReconstruction"));

    // HARD_CLUSTERS: per window, per local speaker, the global cluster (a
    // negative value: none). Segments come back sorted by start time. Never
    // throws.
    std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                   const std::vector<std::vector<int>>& hardClusters,
                                                   const std::vector<std::vector<double>>& centroids,
                                                   const SpanEmbedder& spanEmbedder = {}) const;

    // Speaker id to the mean embedding of that speaker's segments.
    std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments) const;

    static std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                          double gapThreshold);

private:
    std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
    std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

}  // namespace vd::speech
