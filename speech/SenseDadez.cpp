/*
 * Fronts the SenseDadez engine: prepare() loads the models for the chosen precision and builds the
 * manager with the language and text-normalisation ids. Sample input goes straight to the manager,
 * while an audio file is first resampled into memory and then takes the same path. Detailed
 * results are rebuilt in the public types.
 */
#include "speech/SenseDadez.hpp"

#include <stdexcept>

#include "speech/ASR/SenseDadez/SenseDadezManager.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/FrontLoading.hpp"

namespace vd::speech {

namespace {

// Keeps the engine's order, so the falling order the header promises has to come from the engine.
std::vector<SenseDadezResult::Score> frontScores(const std::vector<SenseDadezTagScore>& scores) {
    std::vector<SenseDadezResult::Score> out;
    for (const auto& s : scores) out.push_back({s.tag, s.probability});
    return out;
}

SenseDadezEncoderPrecision precisionOf(SenseDadezRecognizer::Options::Precision precision) {
    switch (precision) {
        case SenseDadezRecognizer::Options::Precision::int8: return SenseDadezEncoderPrecision::int8;
        case SenseDadezRecognizer::Options::Precision::fp32: return SenseDadezEncoderPrecision::fp32;
        // fp16 leaves the switch for the return below, which also covers a value outside the
        // enumerators.
        case SenseDadezRecognizer::Options::Precision::fp16: break;
    }
    return SenseDadezEncoderPrecision::fp16;
}

}  // namespace

struct SenseDadezRecognizer::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<SenseDadezManager> manager;

    std::shared_ptr<SenseDadezManager> prepared() const {
        return manager.get([] { return std::logic_error("The SenseDadez recogniser is not prepared"); });
    }
};

SenseDadezRecognizer::SenseDadezRecognizer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SenseDadezRecognizer::~SenseDadezRecognizer() = default;

void SenseDadezRecognizer::prepare(const Progress& progress) {
    impl_->manager.prepare([&] {
        return std::make_shared<SenseDadezManager>(
            SenseDadezModels::downloadAndLoad(precisionOf(impl_->options.precision), downloadFractionsTo(progress),
                                              impl_->options.modelsRoot),
            impl_->options.language, impl_->options.textNorm);
    });
}

bool SenseDadezRecognizer::isPrepared() const { return impl_->manager.isPrepared(); }

SenseDadezResult SenseDadezRecognizer::transcribeDetailed(std::span<const float> samples) const {
    const SenseDadezTranscription t = impl_->prepared()->transcribeDetailed(samples);
    // The braces fill SenseDadezResult in declaration order. The three score lists share one type,
    // so swapping two of them would still compile and mislabel the scores.
    return {t.text,
            t.language,
            t.tags,
            frontScores(t.scores.language),
            frontScores(t.scores.emotion),
            frontScores(t.scores.event)};
}

SenseDadezResult SenseDadezRecognizer::transcribeDetailed(const std::filesystem::path& audioFile) const {
    // Fetched before the file is touched, so an unprepared recogniser fails without decoding any
    // audio. The overload called below fetches the manager again for itself.
    const auto manager = impl_->prepared();
    // The vector needs a name: the span passed on only points into it and owns nothing.
    const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
    return transcribeDetailed(std::span<const float>(samples));
}

std::string SenseDadezRecognizer::transcribe(std::span<const float> samples) const {
    return impl_->prepared()->transcribe(samples);
}

}  // namespace vd::speech
