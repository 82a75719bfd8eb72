/*
 * Keeps one echo verdict for each transcript line, by position, and two indexes from start time to
 * position, one for the near side and one for the far end. A new near-side line is judged on its
 * own; a new far-end line has the near-side lines it may ring into judged again. The verdict comes
 * from EchoFilter, run on the far-end lines around one near-side line. Positions and start times
 * are stored, so lines may only be appended, with times and sides unchanged, until clear().
 */
#include "app/Meetings/Session/GrowingEchoFilter.hpp"

#include <algorithm>
#include <limits>

#include "app/Meetings/Transcription/TranscriptionInterfaces.hpp"

namespace vd::app {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Sums and differences with a non-negative B that stop at the ends of the
// range instead of wrapping: a line's times come from outside.
std::int64_t plus(std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; }
std::int64_t minus(std::int64_t a, std::int64_t b) { return a < kMin + b ? kMin : a - b; }

std::int64_t length(const LiveSegment& line) {
    // A line that ends at or before its start counts as zero long, so a length is never negative.
    if (line.endMs <= line.startMs) return 0;
    // Subtracted unsigned, because the signed difference can overflow: from kMin to 1 is 2^63 + 1,
    // which is then capped at kMax.
    const auto span = static_cast<std::uint64_t>(line.endMs) - static_cast<std::uint64_t>(line.startMs);
    return span > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(span);
}

}  // namespace

// With a longest line of 5000 ms and FROM at 20000 the walk begins at start 15000; lines that
// ended before FROM are visited too, so callers test the end themselves.
template <typename Visit>
void GrowingEchoFilter::overlapping(const ByStart& index, std::int64_t longest, std::int64_t from,
                                    std::int64_t until, Visit visit) {
    // A line that reaches past FROM starts no further back than the
    // longest line is long.
    for (auto it = index.lower_bound(minus(from, longest)); it != index.end() && it->first < until; ++it)
        visit(it->second);
}

void GrowingEchoFilter::added(const std::vector<LiveSegment>& lines) {
    if (lines.empty()) return;
    const std::size_t index = lines.size() - 1;
    // The new line starts out as no echo; a far-end line keeps that value, as judge() runs for
    // near-side lines alone.
    echo_.resize(lines.size(), false);
    const LiveSegment& line = lines[index];
    if (EchoFilter::isNearSide(line.speakerKey)) {
        nearByStart_.emplace(line.startMs, index);
        nearLongest_ = std::max(nearLongest_, length(line));
        judge(lines, index);
    } else {
        farByStart_.emplace(line.startMs, index);
        farLongest_ = std::max(farLongest_, length(line));
        judgeAround(lines, line);
    }
}

void GrowingEchoFilter::changed(const std::vector<LiveSegment>& lines, std::size_t index) {
    if (index >= lines.size() || index >= echo_.size()) return;
    if (EchoFilter::isNearSide(lines[index].speakerKey)) {
        judge(lines, index);
    } else {
        judgeAround(lines, lines[index]);
    }
}

void GrowingEchoFilter::judge(const std::vector<LiveSegment>& lines, std::size_t index) {
    // The far end's lines heard while this one was spoken, their echo's
    // delay taken in: all the filter looks at for it.
    const LiveSegment& line = lines[index];
    std::vector<LiveSegment> heard;
    overlapping(farByStart_, farLongest_, minus(line.startMs, EchoFilter::kEchoDelayMs), line.endMs,
                [&](std::size_t far) {
                    const LiveSegment& other = lines[far];
                    if (other.startMs < line.endMs && plus(other.endMs, EchoFilter::kEchoDelayMs) > line.startMs)
                        heard.push_back(other);
                });
    const std::size_t farCount = heard.size();
    heard.push_back(line);
    // With three far-end lines heard, four go in; three coming back means the near-side line was
    // dropped. This counts on the filter dropping near-side lines alone.
    echo_[index] = EchoFilter::withoutEchoes(heard).size() == farCount;
}

void GrowingEchoFilter::judgeAround(const std::vector<LiveSegment>& lines, const LiveSegment& far) {
    const std::int64_t ringsUntil = plus(far.endMs, EchoFilter::kEchoDelayMs);
    std::vector<std::size_t> near;
    overlapping(nearByStart_, nearLongest_, far.startMs, ringsUntil, [&](std::size_t index) {
        const LiveSegment& line = lines[index];
        if (line.endMs > far.startMs && line.startMs < ringsUntil) near.push_back(index);
    });
    for (const std::size_t index : near) judge(lines, index);
}

std::vector<LiveSegment> GrowingEchoFilter::kept(const std::vector<LiveSegment>& lines) const {
    std::vector<LiveSegment> out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line past the verdicts told so far is kept.
        if (i >= echo_.size() || !echo_[i]) out.push_back(lines[i]);
    }
    return out;
}

void GrowingEchoFilter::clear() {
    echo_.clear();
    nearByStart_.clear();
    farByStart_.clear();
    nearLongest_ = farLongest_ = 0;
}

}  // namespace vd::app
