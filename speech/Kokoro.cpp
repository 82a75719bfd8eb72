#include "speech/Kokoro.hpp"

#include "speech/Shared/FrontLoading.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"

namespace vd::speech {

namespace {

KokoroAneVariant variantOf(KokoroSpeaker::Options::Language language) {
    using L = KokoroSpeaker::Options::Language;
    switch (language) {
        case L::english: return KokoroAneVariant::english;
        case L::mandarin: return KokoroAneVariant::mandarin;
        case L::japanese: return KokoroAneVariant::japanese;
        case L::spanish: return KokoroAneVariant::spanish;
        case L::french: return KokoroAneVariant::french;
    }
    return KokoroAneVariant::english;
}

KokoroAneComputeUnits unitsOf(KokoroSpeaker::Options::ComputeUnits units) {
    using U = KokoroSpeaker::Options::ComputeUnits;
    switch (units) {
        case U::automatic: return KokoroAneComputeUnits::defaultUnits();
        case U::allNeuralEngine: return KokoroAneComputeUnits::allAne();
        case U::cpuAndGpu: return KokoroAneComputeUnits::cpuAndGpu();
        case U::cpuOnly: return KokoroAneComputeUnits::cpuOnly();
        case U::neuralEngineTailGpu: return KokoroAneComputeUnits::aneTailGpu();
        case U::neuralEngineTailCpu: return KokoroAneComputeUnits::aneTailCpu();
    }
    return KokoroAneComputeUnits::defaultUnits();
}

KokoroSpeech frontSpeech(KokoroAneSynthesisResult&& result) {
    KokoroSpeech speech;
    speech.samples = std::move(result.samples);
    speech.sampleRate = result.sampleRate;
    speech.inputIds = std::move(result.inputIds);
    speech.predictedDurations = std::move(result.predictedDurations);
    speech.acousticFrames = result.acousticFrames;
    speech.phonemes = std::move(result.phonemes);
    speech.modelMilliseconds = result.timings.totalMs();
    speech.usedFastVocoder = result.usedFastVocoder;
    return speech;
}

}  // namespace

struct KokoroSpeaker::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<KokoroAneManager> manager;

    std::shared_ptr<KokoroAneManager> prepared() const {
        return manager.get([] { return std::logic_error("The Kokoro speaker is not prepared"); });
    }
};

KokoroSpeaker::KokoroSpeaker(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

KokoroSpeaker::~KokoroSpeaker() = default;

void KokoroSpeaker::prepare(const Progress& progress, const vd::exec::CancelToken& cancel) {
    impl_->manager.prepare([&] {
        const auto& o = impl_->options;
        const auto variant = variantOf(o.language);
        const auto version = o.version == Options::Version::v3 ? KokoroAneVersion::v3 : KokoroAneVersion::legacy;
        // The legacy set is fetched here, where the download's progress can
        // be told; the store then finds it whole.
        if (version == KokoroAneVersion::legacy) {
            KokoroAneResourceDownloader::ensureModels(variant, o.modelsRoot, downloadFractionsTo(progress), cancel);
        }
        auto manager = std::make_shared<KokoroAneManager>(variant, o.voice, o.modelsRoot, unitsOf(o.computeUnits),
                                                          nullptr, version);
        manager->setPunctuationPauses(o.punctuationPauses);
        manager->store()->loadIfNeeded(cancel);
        manager->store()->dadezPack(manager->defaultDadez(), cancel);
        if (progress) progress(1.0);
        return manager;
    });
}

bool KokoroSpeaker::isPrepared() const { return impl_->manager.isPrepared(); }

KokoroSpeech KokoroSpeaker::speakDetailed(std::string_view phonemes, const std::optional<std::string>& voice,
                                          float speed, const vd::exec::CancelToken& cancel) const {
    return frontSpeech(impl_->prepared()->synthesizeFromPhonemesDetailed(phonemes, voice, speed, cancel));
}

std::vector<float> KokoroSpeaker::speak(std::string_view phonemes, const std::optional<std::string>& voice, float speed,
                                        const vd::exec::CancelToken& cancel) const {
    return speakDetailed(phonemes, voice, speed, cancel).samples;
}

std::vector<std::uint8_t> KokoroSpeaker::speakWav(std::string_view phonemes, const std::optional<std::string>& voice,
                                                  float speed, const vd::exec::CancelToken& cancel) const {
    return impl_->prepared()->synthesizeFromPhonemes(phonemes, voice, speed, cancel);
}

}  // namespace vd::speech
