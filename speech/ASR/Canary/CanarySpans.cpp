/*
 * Does the arithmetic for audio longer than one window, on sample ranges and token ids alone. One
 * route cuts the audio into overlapping windows and later joins their token streams at the seams.
 * The other turns speech segments into ordered, non-empty sample ranges, which are then packed
 * into spans; the packing relies on that order.
 */
#include "speech/ASR/Canary/CanarySpans.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vd::speech::canary {

std::vector<SampleRange> overlappingWindows(std::int64_t sampleCount, std::int64_t maxSamples,
                                            std::int64_t overlapSamples) {
    if (sampleCount <= maxSamples) return {{0, std::max<std::int64_t>(sampleCount, 0)}};
    // At least 1, so the loop advances even when the overlap is as long as the window. With
    // windows of 240000 samples and an overlap of 48000 the step is 192000, and 500000 samples
    // give [0, 240000), [192000, 432000) and [384000, 500000).
    const std::int64_t step = std::max<std::int64_t>(maxSamples - overlapSamples, 1);
    std::vector<SampleRange> windows;
    for (std::int64_t start = 0;; start += step) {
        const std::int64_t end = std::min(start + maxSamples, sampleCount);
        windows.emplace_back(start, end);
        if (end >= sampleCount) break;
    }
    return windows;
}

std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix, std::size_t windowTokens,
                                   std::size_t minMatch) {
    if (prefix.empty()) return {suffix.begin(), suffix.end()};
    std::vector<int> merged(prefix.begin(), prefix.end());
    if (suffix.empty()) return merged;
    // Only the tokens next to the seam are compared, so a phrase repeated far from it cannot
    // match, and the cost stays bounded by the square of the token window.
    const std::span<const int> tail = prefix.last(std::min(windowTokens, prefix.size()));
    const std::span<const int> head = suffix.first(std::min(windowTokens, suffix.size()));
    // Longest common run by dynamic programming: run[j + 1] is the length of
    // the run ending at tail[i] and head[j].
    std::vector<std::size_t> previous(head.size() + 1, 0);
    std::vector<std::size_t> current(head.size() + 1, 0);
    std::size_t best = 0;
    std::size_t bestHeadEnd = 0;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        for (std::size_t j = 0; j < head.size(); ++j) {
            // A mismatch resets the run to 0, so runs are contiguous. Column 0 is never written
            // and stays 0, which lets a run begin at head[0].
            current[j + 1] = tail[i] == head[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > best) {
                best = current[j + 1];
                bestHeadEnd = j + 1;
            }
        }
        // The old row can be reused without clearing, because the next pass overwrites its columns
        // from 1 on.
        std::swap(previous, current);
    }
    // For prefix 5 6 7 8 9, suffix 1 6 7 8 9 10 and a minimum of 4, the run 6 7 8 9 ends at head
    // position 5, so five suffix tokens are dropped and 10 is appended. The test for best above 0
    // covers a minimum of 0.
    const std::size_t dropped = best >= minMatch && best > 0 ? bestHeadEnd : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(dropped), suffix.end());
    return merged;
}

std::vector<SampleRange> packSegments(std::span<const SampleRange> ranges, std::int64_t maxSamples) {
    std::vector<SampleRange> spans;
    std::optional<SampleRange> open;
    for (const auto& range : ranges) {
        if (range.second <= range.first) continue;
        if (!open) {
            // Measured from the open span's start, so silence between ranges counts. With a limit
            // of 240000, [0, 100000) and [120000, 200000) join, while [210000, 300000) would
            // stretch the span to 300000 and opens a new one.
            open = range;
        } else if (range.second - open->first > maxSamples) {
            spans.push_back(*open);
            open = range;
        } else {
            open->second = range.second;
        }
    }
    if (open) spans.push_back(*open);
    return spans;
}

std::vector<SampleRange> segmentRanges(std::span<const VadSegment> segments, std::int64_t sampleCount, int sampleRate) {
    std::vector<VadSegment> kept;
    for (const auto& segment : segments) {
        // Must come before the sort: a NaN start would break the ordering the comparison has to
        // provide.
        if (std::isfinite(segment.startTime) && std::isfinite(segment.endTime)) kept.push_back(segment);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const VadSegment& a, const VadSegment& b) { return a.startTime < b.startTime; });
    std::vector<SampleRange> ranges;
    for (const auto& segment : kept) {
        const std::int64_t lo = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, sampleCount);
        const std::int64_t hi = std::min(segment.endSample(sampleRate), sampleCount);
        // Also drops a segment lying wholly before the audio, whose start is raised to 0 while its
        // end stays negative, and one wholly after it, where both ends meet at the sample count.
        if (lo < hi) ranges.emplace_back(lo, hi);
    }
    return ranges;
}

}  // namespace vd::speech::canary
