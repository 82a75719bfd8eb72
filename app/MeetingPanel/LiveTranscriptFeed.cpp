#include "app/MeetingPanel/LiveTranscriptFeed.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace vd::app::panel {

bool LiveTranscriptFeed::feed(const std::vector<LiveSegment>& segments, bool releaseAll,
                              const std::optional<std::string>& accountName) {
    bool cleared = false;
    if (segments.size() < mergedThrough_) {
        cleared = !blocks_.empty();
        reset();
    }
    if (segments.empty() || mergedThrough_ == segments.size()) return cleared;

    std::optional<std::int64_t> farEndUntil;
    for (const auto& segment : segments) {
        if (segment.speakerKey != kMicSpeakerKey)
            farEndUntil = std::max(farEndUntil.value_or(segment.endMs), segment.endMs);
    }

    // The latest end among the lines after each unmerged one, so a held line
    // knows whether the conversation has moved on far enough past it.
    const std::size_t first = mergedThrough_;
    std::vector<std::int64_t> laterEnd(segments.size() - first, std::numeric_limits<std::int64_t>::min());
    for (std::size_t i = segments.size() - 1; i > first; --i)
        laterEnd[i - 1 - first] = std::max(laterEnd[i - first], segments[i].endMs);

    std::unordered_set<std::int64_t> survivors;
    for (const auto& segment : EchoFilter::withoutEchoes(segments)) survivors.insert(segment.seq);

    std::vector<LiveSegment> kept;
    std::size_t index = first;
    for (; index < segments.size(); ++index) {
        const auto& segment = segments[index];
        const bool ahead = segment.speakerKey == kMicSpeakerKey && farEndUntil && segment.endMs > *farEndUntil;
        if (ahead && !releaseAll && laterEnd[index - first] < segment.endMs + kHoldLimitMs) break;
        if (survivors.count(segment.seq)) kept.push_back(segment);
    }
    if (index == first) return cleared;
    mergedThrough_ = index;
    blocks_ = TranscriptBlocks::merge(blocks_, kept, TranscriptBlocks::kLivePanelMax, TranscriptBlocks::kChunkMs,
                                      accountName);
    return true;
}

void LiveTranscriptFeed::reset() {
    blocks_.clear();
    mergedThrough_ = 0;
}

std::vector<TranscriptLine> LiveTranscriptFeed::lines() const {
    std::vector<TranscriptLine> out;
    out.reserve(blocks_.size());
    for (const auto& block : blocks_) out.push_back({block.speakerKey, block.speaker, block.text, block.atMs});
    return out;
}

}  // namespace vd::app::panel
