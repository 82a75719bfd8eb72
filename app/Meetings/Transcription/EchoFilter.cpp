#include "app/Meetings/Transcription/EchoFilter.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace {

constexpr std::size_t kMinWords = 4;
constexpr double kEchoShare = 0.7;
// The share of a near-side segment's time the far end must have been
// speaking in for it to be an echo. An echo lasts as long as the speech it
// repeats, and with its delay allowed for is covered all but entirely; a
// user's line merely next to the far end's shares its time only where the
// two sides' spans touch or take in a pause. A segment in which the user
// spoke alone for more than a fifth of its time (their own words and an
// echo heard in one breath) is kept: doubled far-end words read better
// than the user's lost.
constexpr double kEchoTimeShare = 0.8;

// The milliseconds of [START, END) during which the far end was speaking or
// its echo could still be heard.
std::int64_t farEndTime(std::int64_t start, std::int64_t end, const std::vector<const LiveSegment*>& farEnd) {
    std::vector<std::pair<std::int64_t, std::int64_t>> heard;
    for (const LiveSegment* far : farEnd) {
        const std::int64_t ringsUntil =
            far->endMs > std::numeric_limits<std::int64_t>::max() - EchoFilter::kEchoDelayMs
                ? std::numeric_limits<std::int64_t>::max()
                : far->endMs + EchoFilter::kEchoDelayMs;
        const std::int64_t from = std::max(start, far->startMs), until = std::min(end, ringsUntil);
        if (from < until) heard.emplace_back(from, until);
    }
    std::sort(heard.begin(), heard.end());
    std::int64_t total = 0, reached = start;
    for (const auto& [from, until] : heard) {
        const std::int64_t begin = std::max(from, reached);
        if (until > begin) {
            total += until - begin;
            reached = until;
        }
    }
    return total;
}

}  // namespace

bool EchoFilter::isNearSide(const std::string& speakerKey) {
    return speakerKey == kMicSpeakerKey || speakerKey.rfind("room_", 0) == 0;
}

std::set<std::string> EchoFilter::words(std::string_view text) {
    std::set<std::string> out;
    for (auto& run : transcript::letterOrNumberRuns(vd::unicode::lowercased(text))) {
        if (vd::unicode::characterCount(run) >= 2) out.insert(std::move(run));
    }
    return out;
}

bool EchoFilter::isEcho(const LiveSegment& segment, const std::vector<const LiveSegment*>& farEnd) {
    const auto own = words(segment.text);
    if (own.size() < kMinWords) return false;
    std::set<std::string> heard;
    for (const LiveSegment* far : farEnd) {
        if (far->startMs < segment.endMs && segment.startMs < far->endMs) heard.merge(words(far->text));
    }
    if (heard.empty()) return false;
    std::size_t shared = 0;
    for (const auto& word : own) shared += heard.count(word);
    if (static_cast<double>(shared) / static_cast<double>(own.size()) < kEchoShare) return false;
    // A segment without length (it overlaps the far end, or it would have
    // no words heard) is judged by its words alone.
    if (segment.endMs <= segment.startMs) return true;
    const double span = static_cast<double>(segment.endMs) - static_cast<double>(segment.startMs);
    return static_cast<double>(farEndTime(segment.startMs, segment.endMs, farEnd)) / span >= kEchoTimeShare;
}

std::vector<LiveSegment> EchoFilter::withoutEchoes(const std::vector<LiveSegment>& segments) {
    std::vector<const LiveSegment*> farEnd;
    for (const auto& segment : segments) {
        if (!isNearSide(segment.speakerKey)) farEnd.push_back(&segment);
    }
    if (farEnd.empty()) return segments;
    std::vector<LiveSegment> kept;
    kept.reserve(segments.size());
    for (const auto& segment : segments) {
        if (!isNearSide(segment.speakerKey) || !isEcho(segment, farEnd)) kept.push_back(segment);
    }
    return kept;
}

}  // namespace vd::app
