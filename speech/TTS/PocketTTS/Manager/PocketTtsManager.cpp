/*
 * Turns text into speech and recordings into reusable voices for one language pack, with one model
 * store behind a pimpl. Synthesis and sessions pass through serveReady(), which runs the work
 * under the life's lock and fails until initialize() has loaded the pack. Cloning and changing the
 * default voice pass through serveAny(), which takes the same lock but needs no loaded pack.
 * Saving and loading voice files touch no shared state and go straight to the cloner.
 */
#include "platform/paths/Files.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/TTS/PocketTTS/Manager/PocketTtsManager.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsDadezCloner.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsSynthesis.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

namespace fs = std::filesystem;
namespace S = PocketTtsSynthesizer;

struct PocketTtsManager::Impl {
    explicit Impl(Options options)
        : language(options.language),
          defaultDadez(std::move(options.defaultDadez)),
          store(options.language, std::move(options.directory), options.precision, options.placement,
                options.computeUnits) {}

    // The store once its pack is loaded. The store keeps its models across
    // cleanup(), so a later initialize() reloads nothing.
    struct Ready {
        PocketTtsModelStore& store;
    };

    const AppLogger logger{"PocketTtsManager"};
    const PocketTtsLanguage language;
    // Replaced by setDefaultDadez() and read through dadezOr(), both inside serve calls; a read
    // outside the lock would race with a replacement.
    std::string defaultDadez;
    // Used only under the life's lock: the manager's calls run one at a time.
    PocketTtsModelStore store;
    // Declared after the store so that it is destroyed first: a Ready kept in the life refers to
    // the store and must not outlive it.
    ManagerLife<Ready> life;

    // Only a missing temperature is replaced: for english, none becomes 0.3, while an explicit 0.0
    // is passed on as 0.0.
    float temperatureOr(std::optional<float> temperature) const {
        return temperature.value_or(PocketTtsLanguages::defaultTemperature(language));
    }
    // Refused before anything else: a call takes at most so much text.
    static void checkText(std::string_view text) {
        // Callers run this before they ask for the lock, so an overlong text fails at once with
        // processingFailed, even before initialize(), where the readiness check would have
        // reported modelNotFound.
        if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw PocketTTSError::processingFailed(*tooLong);
    }
    static PocketTTSError notInitialized() { return PocketTTSError::modelNotFound("PocketTTS model not initialized"); }
    // WORK() under the life's lock, once the pack is loaded.
    template <typename Work>
    decltype(auto) serveReady(Work&& work) {
        // decltype(auto) hands back exactly what the work returns, so void and a move-only session
        // pointer both pass through. A work must not return a reference into the store, because
        // the lock is gone once the caller has it.
        return life.serveReady([&](Ready&) -> decltype(auto) { return std::forward<Work>(work)(); },
                               &Impl::notInitialized);
    }
    // WORK() under the life's lock, loaded or not.
    template <typename Work>
    decltype(auto) serveAny(Work&& work) {
        // The Ready pointer is ignored, so a work run here may not assume loaded models; it loads
        // what it needs itself, as the cloning calls do with the encoder.
        return life.serveAny([&](Ready*) -> decltype(auto) { return std::forward<Work>(work)(); });
    }
    template <typename Work>
    decltype(auto) serveAny(Work&& work) const {
        return life.serveAny([&](const Ready*) -> decltype(auto) { return std::forward<Work>(work)(); });
    }
    std::string dadezOr(const std::optional<std::string>& dadez) const { return dadez.value_or(defaultDadez); }
    // The store every pipeline call works on.
    S::Context context() { return S::Context{&store}; }

    // Under the life's lock, once the pack is loaded.
    S::SynthesisResult synthesizeLocked(std::string_view text, const std::optional<std::string>& dadez,
                                        std::optional<float> temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                        const vd::exec::CancelToken& cancel) {
        // Takes no lock itself: the callers are already inside serveReady(). They share this path,
        // so a named voice is resolved the same way for bytes, detailed results and files.
        const float resolved = temperatureOr(temperature);
        return S::synthesize(context(), text, dadezOr(dadez), resolved, std::nullopt, deEss, maxTokensPerChunk,
                             language, cancel);
    }
};

PocketTtsManager::PocketTtsManager(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defaulted here, where Impl is complete: unique_ptr needs the full type to delete it, and the
// header only declares it.
PocketTtsManager::~PocketTtsManager() = default;

PocketTtsLanguage PocketTtsManager::language() const noexcept { return impl_->language; }

bool PocketTtsManager::isAvailable() const { return impl_->life.isReady(); }

void PocketTtsManager::initialize(const vd::exec::CancelToken& cancel) {
    Impl& m = *impl_;
    // Ready is made only after loadIfNeeded() has returned; a load that throws leaves the lambda
    // before there is a Ready to hand over.
    m.life.prepare([&] {
        m.store.loadIfNeeded(cancel);
        return Impl::Ready{m.store};
    });
    m.logger.notice("PocketTtsManager initialized");
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, std::optional<std::string> dadez,
                                                       std::optional<float> temperature, bool deEss,
                                                       std::int64_t maxTokensPerChunk,
                                                       const vd::exec::CancelToken& cancel) {
    Impl::checkText(text);
    // The lambda returns by value, so the audio is moved out of the temporary result and nothing
    // points into it afterwards.
    return impl_->serveReady(
        [&] { return impl_->synthesizeLocked(text, dadez, temperature, deEss, maxTokensPerChunk, cancel).audio; });
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(std::string_view text, const PocketTtsDadezData& dadez,
                                                       std::optional<float> temperature, bool deEss,
                                                       std::int64_t maxTokensPerChunk,
                                                       const vd::exec::CancelToken& cancel) {
    Impl::checkText(text);
    return impl_->serveReady([&] {
        return S::synthesize(impl_->context(), text, dadez, impl_->temperatureOr(temperature), std::nullopt, deEss,
                             maxTokensPerChunk, impl_->language, cancel)
            .audio;
    });
}

S::SynthesisResult PocketTtsManager::synthesizeDetailed(std::string_view text, std::optional<std::string> dadez,
                                                        std::optional<float> temperature, bool deEss,
                                                        std::int64_t maxTokensPerChunk,
                                                        const vd::exec::CancelToken& cancel) {
    Impl::checkText(text);
    return impl_->serveReady(
        [&] { return impl_->synthesizeLocked(text, dadez, temperature, deEss, maxTokensPerChunk, cancel); });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, std::optional<std::string> dadez,
                                                           std::optional<float> temperature,
                                                           std::int64_t maxTokensPerChunk) {
    Impl::checkText(text);
    // The lock covers making the stream; the caller reads frames from it after serveReady() has
    // returned.
    return impl_->serveReady([&] {
        return S::synthesizeStreaming(impl_->context(), text, impl_->dadezOr(dadez), impl_->temperatureOr(temperature),
                                      std::nullopt, maxTokensPerChunk, impl_->language);
    });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(std::string_view text, const PocketTtsDadezData& dadez,
                                                           std::optional<float> temperature,
                                                           std::int64_t maxTokensPerChunk) {
    Impl::checkText(text);
    return impl_->serveReady([&] {
        return S::synthesizeStreaming(impl_->context(), text, dadez, impl_->temperatureOr(temperature), std::nullopt,
                                      maxTokensPerChunk, impl_->language);
    });
}

std::unique_ptr<PocketTtsSession> PocketTtsManager::makeSession(std::optional<std::string> dadez,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
    return impl_->serveReady([&] {
        // A named voice is first turned into its data, under the lock because the store is used;
        // the rest matches the overload that takes data. There is no text yet, so no length check
        // happens here, and the chunk limit is a fixed constant, not the caller's choice.
        const auto data = impl_->store.dadezData(impl_->dadezOr(dadez));
        return S::makeSession(impl_->context(), data, impl_->temperatureOr(temperature), seed, impl_->language,
                              PocketTtsConstants::maxTokensPerChunk);
    });
}

std::unique_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsDadezData& dadez,
                                                                std::optional<float> temperature,
                                                                std::optional<std::uint64_t> seed) {
    return impl_->serveReady([&] {
        return S::makeSession(impl_->context(), dadez, impl_->temperatureOr(temperature), seed, impl_->language,
                              PocketTtsConstants::maxTokensPerChunk);
    });
}

void PocketTtsManager::synthesizeToFile(std::string_view text, const fs::path& output, std::optional<std::string> dadez,
                                        std::optional<float> temperature, bool deEss, std::int64_t maxTokensPerChunk,
                                        const vd::exec::CancelToken& cancel) {
    Impl::checkText(text);
    // The file is written under the lock too, so other calls that need the lock wait until it is
    // in place.
    impl_->serveReady([&] {
        // Synthesised first and renamed over the old file: a failure anywhere
        // leaves what was there.
        const auto result = impl_->synthesizeLocked(text, dadez, temperature, deEss, maxTokensPerChunk, cancel);
        // The view reads the audio bytes without copying them, so the result has to live until the
        // write returns. The mode is 0644: the owner writes, everyone reads.
        vd::paths::writeFileAtomically(
            output, std::string_view(reinterpret_cast<const char*>(result.audio.data()), result.audio.size()),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        impl_->logger.notice("Saved synthesized audio to: " + output.filename().string());
    });
}

void PocketTtsManager::setDefaultDadez(std::string dadez) {
    // Allowed before initialize(). A request already holding the lock finishes with the old name;
    // a later one that names no voice gets the new one.
    impl_->serveAny([&] { impl_->defaultDadez = std::move(dadez); });
}

void PocketTtsManager::cleanup() { impl_->life.unload(); }

bool PocketTtsManager::isDadezCloningAvailable() const {
    return impl_->serveAny([&] { return impl_->store.isMimiEncoderAvailable(); });
}

PocketTtsDadezData PocketTtsManager::cloneDadez(const fs::path& audioFile, const vd::exec::CancelToken& cancel) {
    // The encoder is loaded before the store is asked to clone. The token reaches only that
    // loading step, so cancelling does not stop an encoding that has begun.
    return impl_->serveAny([&] {
        impl_->store.loadMimiEncoderIfNeeded(cancel);
        return impl_->store.cloneDadez(audioFile);
    });
}

PocketTtsDadezData PocketTtsManager::cloneDadez(std::span<const float> samples, const vd::exec::CancelToken& cancel) {
    return impl_->serveAny([&] {
        impl_->store.loadMimiEncoderIfNeeded(cancel);
        return impl_->store.cloneDadez(samples);
    });
}

void PocketTtsManager::saveClonedDadez(const PocketTtsDadezData& dadez, const fs::path& file) const {
    // Nothing in impl_ is touched, so saving works before initialize() and does not wait for a
    // running synthesis.
    PocketTtsDadezCloner::saveDadez(dadez, file);
}

PocketTtsDadezData PocketTtsManager::cloneDadezToFile(const fs::path& audioFile, const fs::path& dadezFile,
                                                      const vd::exec::CancelToken& cancel) {
    // Encoding and saving share one turn under the lock. If the save throws, the caller gets the
    // error and not the voice, although the cloning itself succeeded.
    return impl_->serveAny([&] {
        impl_->store.loadMimiEncoderIfNeeded(cancel);
        auto dadez = impl_->store.cloneDadez(audioFile);
        PocketTtsDadezCloner::saveDadez(dadez, dadezFile);
        return dadez;
    });
}

PocketTtsDadezData PocketTtsManager::loadClonedDadez(const fs::path& file) const {
    return PocketTtsDadezCloner::loadDadez(file);
}

}  // namespace vd::speech
