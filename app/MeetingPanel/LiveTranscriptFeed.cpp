#include "app/MeetingPanel/LiveTranscriptFeed.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace vd::app::panel {

namespace {

// What the echo filter needs to judge the segments from FIRST on: those
// segments, and the far-end ones before them that overlap their near-side
// ones in time, or end less than an echo's delay before them (a segment's
// verdict depends on nothing else, and far-end segments are never dropped).
// Keeps the cost of a new segment flat however long the meeting.
std::vector<LiveSegment> judged(const std::vector<LiveSegment>& segments, std::size_t first) {
    std::int64_t from = std::numeric_limits<std::int64_t>::max();
    std::int64_t until = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = first; i < segments.size(); ++i) {
        if (!EchoFilter::isNearSide(segments[i].speakerKey)) continue;
        from = std::min(from, segments[i].startMs);
        until = std::max(until, segments[i].endMs);
    }
    std::vector<LiveSegment> out;
    for (std::size_t i = 0; i < first && from < until; ++i) {
        const auto& segment = segments[i];
        if (!EchoFilter::isNearSide(segment.speakerKey) && segment.startMs < until &&
            from - EchoFilter::kEchoDelayMs < segment.endMs)
            out.push_back(segment);
    }
    out.insert(out.end(), segments.begin() + static_cast<std::ptrdiff_t>(first), segments.end());
    return out;
}

}  // namespace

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
    for (const auto& segment : EchoFilter::withoutEchoes(judged(segments, first))) survivors.insert(segment.seq);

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
