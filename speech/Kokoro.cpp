/*
 * Puts a small public speaker in front of the Kokoro manager. prepare() translates the options,
 * builds the manager, gives it the pronunciations and initializes it with its voices; the speaking
 * members then fetch that manager and forward to it, and throw while there is none. Pronunciations
 * may be set before, during or after preparation: they are stored under a lock first and then
 * handed to the manager if it exists. Members that return samples go through the detailed ones,
 * while the byte-returning ones call the manager directly.
 */
#include "speech/Kokoro.hpp"

#include <mutex>
#include <unordered_map>

#include "speech/Shared/FrontLoading.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"
#include "speech/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"

namespace vd::speech {

namespace {

// Each language has its own case; the return after the switch covers a value outside the
// enumeration and falls back to English.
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

// A value outside the enumeration is treated like automatic.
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

// Takes the result as an rvalue so that the samples and the other buffers are moved, not copied.
// The stage timings are reduced to their total.
KokoroSpeech frontSpeech(KokoroAneSynthesisResult&& result) {
    KokoroSpeech speech;
    speech.samples = std::move(result.samples);
    speech.sampleRate = result.sampleRate;
    speech.inputIds = std::move(result.inputIds);
    speech.predictedDurations = std::move(result.predictedDurations);
    speech.acousticFrames = result.acousticFrames;
    speech.normalizedText = std::move(result.normalizedText);
    speech.phonemes = std::move(result.phonemes);
    speech.modelMilliseconds = result.timings.totalMs();
    speech.usedFastVocoder = result.usedFastVocoder;
    return speech;
}

}  // namespace

// Holds the options, the manager once it is made, and the latest pronunciations. LOCK guards the
// two lexicons; the manager has its own synchronization in LoadedOnce.
struct KokoroSpeaker::Impl {
    explicit Impl(Options chosen) : options(std::move(chosen)) {}

    Options options;
    LoadedOnce<KokoroAneManager> manager;

    // The caller's pronunciations, kept to hand to a manager made later.
    std::mutex lock;
    std::unordered_map<std::string, std::string> english;
    MandarinCustomLexicon mandarin;

    // Throws std::logic_error before preparation. The returned pointer shares ownership, so the
    // manager outlives the call that uses it.
    std::shared_ptr<KokoroAneManager> prepared() const {
        return manager.get([] { return std::logic_error("The Kokoro speaker is not prepared"); });
    }
    // Hands the kept pronunciations to the manager, once there is one. The
    // manager is reached outside LOCK: prepare() takes LOCK while it holds
    // the manager's.
    void applyPronunciations() {
        // Before preparation there is nothing to update; prepare() reads the stored lexicons
        // itself.
        if (!manager.isPrepared()) return;
        const auto loaded = prepared();
        // Both lexicons are read and handed over under one lock. When two setters race, whichever
        // applies last passes on the newest stored values, not the ones it was called with, so the
        // manager cannot end up with an older set.
        std::lock_guard guard(lock);
        loaded->setEnglishCustomLexicon(english);
        loaded->setMandarinCustomLexicon(mandarin);
    }
};

KokoroSpeaker::KokoroSpeaker(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

KokoroSpeaker::~KokoroSpeaker() = default;

// The manager is made inside the holder's prepare and becomes visible to the other members only
// when the function returns it, after initialize has succeeded.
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
        {
            // The inner block frees the lock before initialize, so a setter need not wait for the
            // models to load just to store its values.
            std::lock_guard guard(impl_->lock);
            manager->setEnglishCustomLexicon(impl_->english);
            manager->setMandarinCustomLexicon(impl_->mandarin);
        }
        // The manager's default voice comes first, followed by the voices to warm. With a default
        // "a" and warm voices "b" and "c", initialize receives a, b, c.
        std::vector<std::string> voices{manager->defaultDadez()};
        voices.insert(voices.end(), o.warmVoices.begin(), o.warmVoices.end());
        manager->initialize(voices, cancel);
        // Progress may be empty, and calling an empty std::function throws.
        if (progress) progress(1.0);
        return manager;
    });
    // Pronunciations given while the manager was being made reach it here.
    impl_->applyPronunciations();
}

// Replaces the whole stored set, so an empty map removes earlier pronunciations.
void KokoroSpeaker::setEnglishPronunciations(std::map<std::string, std::string> pronunciations) {
    {
        // The block must end before applyPronunciations, which takes the same non-recursive mutex;
        // holding it across that call would deadlock.
        std::lock_guard guard(impl_->lock);
        impl_->english = std::unordered_map<std::string, std::string>(pronunciations.begin(), pronunciations.end());
    }
    impl_->applyPronunciations();
}

void KokoroSpeaker::setMandarinPronunciations(const std::map<std::string, std::vector<std::string>>& pronunciations) {
    // Converted before the lock is taken: if the conversion throws, the stored lexicon and the
    // manager keep their earlier values.
    auto lexicon = MandarinCustomLexicon::fromTokenTexts(pronunciations);
    {
        std::lock_guard guard(impl_->lock);
        impl_->mandarin = std::move(lexicon);
    }
    impl_->applyPronunciations();
}

KokoroSpeech KokoroSpeaker::speakTextDetailed(std::string_view text, const std::optional<std::string>& voice,
                                              float speed, const vd::exec::CancelToken& cancel) const {
    return frontSpeech(impl_->prepared()->synthesizeDetailed(text, voice, speed, cancel));
}

// Runs the full detailed synthesis and keeps only the samples, so it costs the same as
// speakTextDetailed.
std::vector<float> KokoroSpeaker::speakText(std::string_view text, const std::optional<std::string>& voice, float speed,
                                            const vd::exec::CancelToken& cancel) const {
    return speakTextDetailed(text, voice, speed, cancel).samples;
}

// Returns the bytes made by the manager's synthesize; nothing is converted here.
std::vector<std::uint8_t> KokoroSpeaker::speakTextWav(std::string_view text, const std::optional<std::string>& voice,
                                                      float speed, const vd::exec::CancelToken& cancel) const {
    return impl_->prepared()->synthesize(text, voice, speed, cancel);
}

std::string KokoroSpeaker::phonemesOf(std::string_view text, const vd::exec::CancelToken& cancel) const {
    return impl_->prepared()->phonemes(text, cancel);
}

bool KokoroSpeaker::isPrepared() const { return impl_->manager.isPrepared(); }

// The counterpart of speakTextDetailed for callers that already have phonemes, such as the output
// of phonemesOf.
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
