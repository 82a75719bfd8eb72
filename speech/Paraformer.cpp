/*
 * Fronts the Paraformer engine with the public recogniser's own types. prepare() turns the options
 * into a model load and leaves the manager in Impl, and each transcription borrows that manager,
 * forwards its input and returns the text or the converted segments. prepare() therefore has to
 * succeed before the first transcription.
 */
#include "speech/Paraformer.hpp"

#include <stdexcept>

#include "speech/ASR/Paraformer/ParaformerManager.hpp"
#include "speech/Shared/Download/ModelHub.hpp"
#include "speech/Shared/FrontLoading.hpp"

namespace vd::speech {

namespace {

// Copies field by field in the engine's order, so the public header needs no engine type; no
// segments give an empty vector.
std::vector<ParaformerSegment> frontSegments(const std::vector<TimestampedSegment>& segments) {
    std::vector<ParaformerSegment> out;
    out.reserve(segments.size());
    for (const auto& s : segments) out.push_back({s.startTime, s.endTime, s.text});
    return out;
}

}  // namespace

struct ParaformerRecognizer::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<ParaformerManager> manager;

    // Callers use the returned shared_ptr within one expression, and that temporary keeps the
    // manager alive until the forwarded call has returned.
    std::shared_ptr<ParaformerManager> prepared() const {
        return manager.get([] { return std::logic_error("The Paraformer recogniser is not prepared"); });
    }
};

ParaformerRecognizer::ParaformerRecognizer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because unique_ptr can only delete Impl where the type is complete.
ParaformerRecognizer::~ParaformerRecognizer() = default;

void ParaformerRecognizer::prepare(const Progress& progress) {
    impl_->manager.prepare([&] {
        // Anything but int8 becomes fp16, so a precision added to Options needs its own case here.
        const auto precision = impl_->options.precision == Options::Precision::int8 ? ParaformerPrecision::int8
                                                                                    : ParaformerPrecision::fp16;
        return std::make_shared<ParaformerManager>(
            ParaformerModels::downloadAndLoad(precision, downloadFractionsTo(progress), impl_->options.modelsRoot));
    });
}

bool ParaformerRecognizer::isPrepared() const { return impl_->manager.isPrepared(); }

std::string ParaformerRecognizer::transcribe(std::span<const float> samples) const {
    return impl_->prepared()->transcribe(samples);
}

std::string ParaformerRecognizer::transcribe(const std::filesystem::path& audioFile) const {
    return impl_->prepared()->transcribe(audioFile);
}

std::vector<ParaformerSegment> ParaformerRecognizer::transcribeWithTimestamps(std::span<const float> samples) const {
    return frontSegments(impl_->prepared()->transcribeWithTimestamps(samples));
}

std::vector<ParaformerSegment> ParaformerRecognizer::transcribeWithTimestamps(
    const std::filesystem::path& audioFile) const {
    return frontSegments(impl_->prepared()->transcribeWithTimestamps(audioFile));
}

}  // namespace vd::speech
