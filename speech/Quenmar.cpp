/*
 * Fronts the Quenmar engine: prepare() builds, fills and initialises one manager, and the speaking
 * calls borrow it. Each call resolves its voice first, then passes text or phonemes on with speed,
 * seed and cancel token. The WAV forms wrap the samples of their plain counterparts, so voices,
 * errors and cancellation are the same in both.
 */
#include "speech/Quenmar.hpp"

#include "speech/Shared/AudioWAV.hpp"
#include "speech/Shared/FrontLoading.hpp"
#include "speech/TTS/Quenmar/Engine/QuenmarManager.hpp"
#include "speech/TTS/Quenmar/QuenmarError.hpp"

namespace vd::speech {

struct QuenmarSpeaker::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<QuenmarManager> manager;

    std::shared_ptr<QuenmarManager> prepared() const {
        return manager.get([] { return std::logic_error("The Quenmar speaker is not prepared"); });
    }

    // A voice given with the call wins over the options' voice: with default options and no voice,
    // the name looked up is "af_heart". A name that fromRawValue() does not know throws
    // unsupportedDadez; the version serves only to word that error.
    QuenmarDadez voiceOf(const std::optional<std::string>& voice, QuenmarVersion version) const {
        // Both branches are const lvalues of the same type, so the reference binds to the caller's
        // string or to the options without a copy.
        const std::string& name = voice ? *voice : options.voice;
        const auto dadez = QuenmarDadez::fromRawValue(name);
        if (!dadez) throw QuenmarError::unsupportedDadez(name, std::string(version.rawValue()));
        return *dadez;
    }
};

QuenmarSpeaker::QuenmarSpeaker(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

QuenmarSpeaker::~QuenmarSpeaker() = default;

void QuenmarSpeaker::prepare(const Progress& progress, const vd::exec::CancelToken& cancel) {
    // The lambda holds progress and cancel by reference and is meant to run during this call only.
    impl_->manager.prepare([&] {
        const auto& o = impl_->options;
        const auto version = o.version == Options::Version::v1_0 ? QuenmarVersion::v1_0 : QuenmarVersion::v1_2;
        const auto variant = o.precision == Options::Precision::fp32 ? QuenmarVariant::fp32 : QuenmarVariant::int8;
        auto manager = std::make_shared<QuenmarManager>(version, variant, o.modelsRoot, o.computeUnits);
        // The files must be in place before initialize() loads from them. If either step throws,
        // the half-built manager is dropped here and never returned to the holder.
        manager->store().loadIfNeeded(cancel, downloadFractionsTo(progress));
        manager->initialize(cancel);
        // Comes after initialize(), so this final 1.0 means loaded and not merely downloaded. The
        // test is needed because calling an empty std::function throws.
        if (progress) progress(1.0);
        return manager;
    });
}

bool QuenmarSpeaker::isPrepared() const { return impl_->manager.isPrepared(); }

std::vector<float> QuenmarSpeaker::speak(std::string_view phonemes, const std::optional<std::string>& voice,
                                         float speed, std::uint64_t noiseSeed,
                                         const vd::exec::CancelToken& cancel) const {
    // Held in a local so that the version used for the voice and the synthesis come from the same
    // manager, which stays alive throughout.
    const auto manager = impl_->prepared();
    return manager->synthesizeFromPhonemes(phonemes, impl_->voiceOf(voice, manager->version()), speed, noiseSeed,
                                           cancel);
}

std::vector<std::uint8_t> QuenmarSpeaker::speakWav(std::string_view phonemes, const std::optional<std::string>& voice,
                                                   float speed, std::uint64_t noiseSeed,
                                                   const vd::exec::CancelToken& cancel) const {
    return AudioWAV::data(speak(phonemes, voice, speed, noiseSeed, cancel), QuenmarConstants::sampleRate, false);
}

std::vector<float> QuenmarSpeaker::speakText(std::string_view text, const std::optional<std::string>& voice,
                                             float speed, std::uint64_t noiseSeed,
                                             const vd::exec::CancelToken& cancel) const {
    const auto manager = impl_->prepared();
    return manager->synthesize(text, impl_->voiceOf(voice, manager->version()), speed, noiseSeed, cancel);
}

std::vector<std::uint8_t> QuenmarSpeaker::speakTextWav(std::string_view text, const std::optional<std::string>& voice,
                                                       float speed, std::uint64_t noiseSeed,
                                                       const vd::exec::CancelToken& cancel) const {
    return AudioWAV::data(speakText(text, voice, speed, noiseSeed, cancel), QuenmarConstants::sampleRate, false);
}

std::string QuenmarSpeaker::phonemesOf(std::string_view text, const std::optional<std::string>& voice,
                                       const vd::exec::CancelToken& cancel) const {
    const auto manager = impl_->prepared();
    // The voice is resolved before the engine sees the text, so an unknown name fails without any
    // phoneme work, even though nothing is spoken.
    return manager->phonemes(text, impl_->voiceOf(voice, manager->version()), cancel);
}

}  // namespace vd::speech
