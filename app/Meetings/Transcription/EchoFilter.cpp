#include "app/Meetings/Transcription/EchoFilter.hpp"

#include "app/Meetings/MeetingInterfaces.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"
#include "platform/text/UnicodeText.hpp"

namespace vd::app {
namespace {

constexpr std::size_t kMinWords = 4;
constexpr double kEchoShare = 0.7;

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
    return static_cast<double>(shared) / static_cast<double>(own.size()) >= kEchoShare;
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
