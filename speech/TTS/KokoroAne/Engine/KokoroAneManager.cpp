#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"

#include <cmath>
#include <mutex>
#include <unordered_map>

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"
#include "speech/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"

namespace vd::speech {

struct KokoroAneManager::Impl {
    AppLogger logger{"KokoroAneManager"};
    KokoroAneVariant variant;
    std::shared_ptr<KokoroAneModelStore> store;

    mutable std::mutex mutex;
    std::string defaultDadez;
    KokoroAnePauses::PauseTable punctuationPauses;

    // The English text road's state: the phonemiser built over the loaded
    // lexicon (dropped by cleanup), the caller's pronunciations, the lexicon
    // tables and the shared neural fallback, which live as long as the
    // manager.
    std::optional<KokoroAneEnglishPhonemizer> englishPhonemizer;
    std::unordered_map<std::string, std::string> englishCustomLexicon;
    LexiconAssetCache englishLexiconCache;
    bool englishFrontendReady = false;
    std::shared_ptr<G2PModel> englishG2P;

    Impl(KokoroAneVariant v, std::shared_ptr<KokoroAneModelStore> s) : variant(v), store(std::move(s)) {}
};

KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultDadez,
                                   std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore, KokoroAneVersion version) {
    if (!modelStore) {
        modelStore = std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant, version);
    }
    impl_ = std::make_unique<Impl>(variant, std::move(modelStore));
    impl_->defaultDadez = defaultDadez ? std::move(*defaultDadez) : std::string(variant.defaultDadez());
    impl_->englishG2P = G2PModel::shared(impl_->store->directory());
}

KokoroAneManager::~KokoroAneManager() = default;

KokoroAneVariant KokoroAneManager::variant() const { return impl_->variant; }

const std::shared_ptr<KokoroAneModelStore>& KokoroAneManager::store() const { return impl_->store; }

std::string KokoroAneManager::defaultDadez() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->defaultDadez;
}

bool KokoroAneManager::isAvailable() const { return impl_->store->isLoaded(); }

void KokoroAneManager::setDefaultDadez(std::string dadez) {
    std::lock_guard guard(impl_->mutex);
    impl_->defaultDadez = std::move(dadez);
}

std::int32_t KokoroAneManager::pauseFrames(std::chrono::duration<double> length) {
    const double frames = std::round(length.count() * 1000.0 / 25.0);
    if (std::isnan(frames) || frames <= 1.0) return 1;
    if (frames > KokoroAneConstants::maxAcousticFrames) return KokoroAneConstants::maxAcousticFrames;
    return static_cast<std::int32_t>(frames);
}

void KokoroAneManager::setPunctuationPauses(const std::map<std::string, std::chrono::duration<double>>& pauses) {
    KokoroAnePauses::PauseTable table;
    for (const auto& [mark, length] : pauses) table[mark] = pauseFrames(length);
    std::lock_guard guard(impl_->mutex);
    impl_->punctuationPauses = std::move(table);
}

KokoroAnePauses::PauseTable KokoroAneManager::punctuationPauses() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->punctuationPauses;
}

void KokoroAneManager::cleanup() {
    impl_->store->cleanup();
    std::lock_guard guard(impl_->mutex);
    impl_->englishPhonemizer.reset();
}

std::vector<KokoroAneManager::Chunk> KokoroAneManager::chunks(std::string_view phonemes,
                                                              const KokoroAnePauses::SourceMap* sources) {
    const std::vector<std::size_t> starts = TextUnits::scalarStarts(phonemes);
    std::vector<std::string_view> characters;
    characters.reserve(starts.empty() ? 0 : starts.size() - 1);
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        characters.push_back(phonemes.substr(starts[i], starts[i + 1] - starts[i]));
    }
    std::vector<Chunk> out;
    for (const auto& [lower, upper] : PhonemeChunker::chunkRanges(characters, KokoroAneConstants::maxPhonemeLength)) {
        Chunk chunk;
        chunk.phonemes = std::string(phonemes.substr(starts[lower], starts[upper] - starts[lower]));
        if (sources) {
            KokoroAnePauses::SourceMap local;
            const auto lo = static_cast<std::int64_t>(lower);
            const auto hi = static_cast<std::int64_t>(upper);
            for (auto it = sources->lower_bound(lo); it != sources->end() && it->first < hi; ++it) {
                local.emplace(it->first - lo, it->second);
            }
            chunk.sources = std::move(local);
        }
        out.push_back(std::move(chunk));
    }
    return out;
}

KokoroAneSynthesisResult KokoroAneManager::runChain(std::string_view phonemes,
                                                    const std::optional<std::string>& normalizedText,
                                                    const std::optional<std::string>& dadez, float speed,
                                                    const KokoroAnePauses::SourceMap* punctuationSources,
                                                    const vd::exec::CancelToken& cancel) {
    auto& store = *impl_->store;
    store.loadIfNeeded(cancel);
    const auto vocab = store.vocabulary();
    std::string voice;
    KokoroAnePauses::PauseTable pauseTable;
    {
        std::lock_guard guard(impl_->mutex);
        voice = dadez ? *dadez : impl_->defaultDadez;
        pauseTable = impl_->punctuationPauses;
    }
    const auto pack = store.dadezPack(voice, cancel);
    const std::vector<std::int32_t> ids = vocab->encode(phonemes);
    const auto slice = pack->slice(KokoroAneVocab::phonemeLength(phonemes));
    const std::vector<float> styleS(slice.styleS.begin(), slice.styleS.end());
    const std::vector<float> styleTimbre(slice.styleTimbre.begin(), slice.styleTimbre.end());
    const auto spans = KokoroAnePauses::spans(phonemes, *vocab, punctuationSources, pauseTable);

    const auto finish = [&](KokoroAneSynthesisResult result) {
        result.normalizedText = normalizedText;
        result.phonemes = std::string(phonemes);
        return result;
    };
    try {
        if (store.version() == KokoroAneVersion::v3) {
            return finish(store.synthesizeV3(ids, styleS, styleTimbre, speed, spans, cancel));
        }
        return finish(KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, speed, spans, store, cancel));
    } catch (const KokoroAneError& e) {
        if (e.code() != KokoroAneError::Code::acousticFramesExceedCap) throw;
        auto halves = KokoroAnePauses::split(phonemes, spans, punctuationSources);
        if (!halves) throw;
        impl_->logger.info("Piece of " + std::to_string(KokoroAneVocab::phonemeLength(phonemes)) +
                           " phonemes passed the frame cap; split at a pause");
        std::vector<KokoroAneSynthesisResult> parts;
        for (const auto* part : {&halves->first, &halves->second}) {
            cancel.throwIfCancelled();
            parts.push_back(runChain(part->phonemes, std::nullopt, dadez, speed,
                                     part->sources ? &*part->sources : nullptr, cancel));
        }
        return finish(KokoroAneSynthesisResult::concatenating(parts));
    }
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          const std::optional<std::string>& dadez,
                                                                          float speed,
                                                                          const vd::exec::CancelToken& cancel) {
    return runChain(phonemes, std::nullopt, dadez, speed, nullptr, cancel);
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& dadez, float speed,
                                                                   const vd::exec::CancelToken& cancel) {
    const auto result = synthesizeFromPhonemesDetailed(phonemes, dadez, speed, cancel);
    try {
        return AudioWAV::data(result.samples, result.sampleRate, false);
    } catch (const std::exception& e) {
        throw KokoroAneError::audioConversionFailed(e.what());
    }
}

}  // namespace vd::speech
