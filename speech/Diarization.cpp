#include "speech/Diarization.hpp"

#include "speech/Diarizer/Core/DiarizerManager.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"

namespace vd::speech {

std::vector<DiarizedSegment> diarizedSegments(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<DiarizedSegment> out;
    out.reserve(segments.size());
    for (const auto& s : segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds, s.embedding});
    return out;
}

struct LiveDiarizer::Impl {
    DiarizerManager manager{DiarizerConfig::defaults()};
};

LiveDiarizer::LiveDiarizer() : impl_(std::make_unique<Impl>()) {}
LiveDiarizer::~LiveDiarizer() = default;

void LiveDiarizer::prepare() { impl_->manager.initialize(DiarizerModels::download()); }

bool LiveDiarizer::isPrepared() const { return impl_->manager.isAvailable(); }

std::vector<DiarizedSegment> LiveDiarizer::diarize(const std::vector<float>& samples) {
    return diarizedSegments(impl_->manager.performCompleteDiarization(samples, 16000, 0.0).segments);
}

}  // namespace vd::speech
