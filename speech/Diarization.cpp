#include "speech/Diarization.hpp"

#include <algorithm>

#include "speech/Diarizer/Core/DiarizerManager.hpp"
#include "speech/Diarizer/Core/DiarizerModels.hpp"
#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"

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

// The streaming end-to-end diarizer.

namespace {

SortformerConfig presetConfig(StreamingDiarizer::Preset preset) {
    switch (preset) {
        case StreamingDiarizer::Preset::fast: return SortformerConfig::fastV2_1();
        case StreamingDiarizer::Preset::balanced: return SortformerConfig::balancedV2_1();
        case StreamingDiarizer::Preset::efficient: return SortformerConfig::efficientV2_1();
        case StreamingDiarizer::Preset::highContext: return SortformerConfig::highContextV2_1();
    }
    return SortformerConfig::fastV2_1();
}

}  // namespace

// Segments named after the speaker of their slot: its enrolled name, else
// "Speaker N".
std::vector<DiarizedSegment> namedSegments(const std::vector<DiarizerSegment>& segments,
                                           const DiarizerTimeline::SpeakerMap& speakers) {
    std::vector<DiarizedSegment> out;
    out.reserve(segments.size());
    for (const auto& s : segments) {
        const auto found = speakers.find(s.speakerIndex);
        out.push_back({found != speakers.end() ? found->second->description() : s.speakerLabel(),
                       s.startTime(),
                       s.endTime(),
                       {}});
    }
    return out;
}

struct StreamingDiarizer::Impl {
    SortformerDiarizer diarizer;
    explicit Impl(Preset preset) : diarizer(presetConfig(preset)) {}

    Update updateOf(const std::optional<DiarizerTimelineUpdate>& update) const {
        Update out;
        if (!update) {
            // Nothing ran: the provisional set stands as it was.
            const auto timeline = diarizer.timeline();
            std::vector<DiarizerSegment> tentative;
            for (const auto& [slot, speaker] : timeline->speakers()) {
                const auto list = speaker->tentativeSegments();
                tentative.insert(tentative.end(), list.begin(), list.end());
            }
            std::sort(tentative.begin(), tentative.end());
            out.tentative = namedSegments(tentative, timeline->speakers());
            return out;
        }
        const auto speakers = diarizer.timeline()->speakers();
        out.finalized = namedSegments(update->finalizedSegments, speakers);
        out.tentative = namedSegments(update->tentativeSegments, speakers);
        return out;
    }
};

StreamingDiarizer::StreamingDiarizer(Options options) : impl_(std::make_unique<Impl>(options.preset)) {}
StreamingDiarizer::~StreamingDiarizer() = default;

void StreamingDiarizer::prepare() {
    impl_->diarizer.initialize(SortformerModels::loadFromHuggingFace(impl_->diarizer.config()));
}

void StreamingDiarizer::prepare(const std::filesystem::path& modelFolder) { impl_->diarizer.initialize(modelFolder); }

bool StreamingDiarizer::isPrepared() const { return impl_->diarizer.isAvailable(); }

void StreamingDiarizer::addAudio(std::span<const float> samples, double sampleRate) {
    impl_->diarizer.addAudio(samples, sampleRate);
}

StreamingDiarizer::Update StreamingDiarizer::process() { return impl_->updateOf(impl_->diarizer.process()); }

StreamingDiarizer::Update StreamingDiarizer::finish() {
    auto update = impl_->updateOf(impl_->diarizer.finalizeSession());
    // Finalizing moved the provisional segments to the final ones.
    for (auto& s : update.tentative) update.finalized.push_back(std::move(s));
    update.tentative.clear();
    return update;
}

bool StreamingDiarizer::enroll(std::span<const float> samples, double sampleRate, const std::string& name) {
    return impl_->diarizer.enrollSpeaker(samples, sampleRate, name) != nullptr;
}

std::vector<DiarizedSegment> StreamingDiarizer::segments() const {
    const auto timeline = impl_->diarizer.timeline();
    const auto speakers = timeline->speakers();
    std::vector<DiarizerSegment> all;
    for (const auto& [slot, speaker] : speakers) {
        for (const auto& list : {speaker->finalizedSegments(), speaker->tentativeSegments()}) {
            all.insert(all.end(), list.begin(), list.end());
        }
    }
    std::sort(all.begin(), all.end());
    return namedSegments(all, speakers);
}

void StreamingDiarizer::reset() { impl_->diarizer.reset(); }

}  // namespace vd::speech
