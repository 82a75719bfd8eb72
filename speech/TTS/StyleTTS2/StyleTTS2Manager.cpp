/*
 * Runs StyleTTS2 from text, IPA or ready-made ids to audio samples in the voice of a reference
 * clip. initialize() builds a complete engine (model store, phonemizer, mel extractor,
 * synthesizer) and hands it to a ManagerLife, through which the calls then reach it. Text is
 * phonemized, split if long, encoded to ids and synthesized together with the clip's mel; the IPA
 * and id entry points join that path further down. Synthesis needs initialize() first, while
 * referenceMel() works without it.
 */
#include <set>

#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "speech/TTS/Shared/TtsEngineParts.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelFiles.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Manager.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace C = StyleTTS2Constants;

}  // namespace

// Holds what outlives a single engine: the options stay after cleanup(), so a later initialize()
// loads with the same directory, compute units and loader.
struct StyleTTS2Manager::Impl {
    // The loaded engine, with the English front end that reads its text and
    // the mel of a reference clip.
    struct Engine : TtsEngineParts<StyleTTS2ModelStore, StyleTTS2Synthesizer> {
        // Both optionals are empty until initialize() fills them. They are dereferenced without a
        // check, so an engine must not be handed over before both are set.
        std::optional<StyleTTS2Phonemizer> phonemizer;
        std::optional<StyleTTS2MelExtractor> melExtractor;

        StyleTTS2MelExtractor::Mel melOf(const fs::path& path) {
            return melExtractor->compute(Impl::loadReference(path));
        }

        // Shared by the entry points that start from a clip. It takes a finished mel rather than a
        // path, so that several chunks can use one extraction.
        std::vector<float> run(const std::vector<std::int32_t>& ids, const StyleTTS2MelExtractor::Mel& mel, float alpha,
                               float beta, std::uint64_t seed, const vd::exec::CancelToken& cancel) const {
            return synthesizer->synthesize(ids, mel.values, mel.frames, alpha, beta, seed, cancel);
        }
    };

    Options options;
    AppLogger logger{"StyleTTS2Manager"};
    ManagerLife<Engine> engine;

    // The clip at 24 kHz mono; any failure to read it is the caller's.
    static std::vector<float> loadReference(const fs::path& path) {
        try {
            // Resampling to the engine's 24 kHz happens here, so the mel extractor gets the same
            // rate whatever the file's own rate is.
            return AudioConverter(static_cast<double>(C::sampleRate)).resampleAudioFile(path);
        } catch (const vd::exec::CancelledError&) {
            // Caught ahead of the general handler so that a cancelled call is not reported as an
            // unreadable clip.
            throw;
        } catch (const std::exception& e) {
            throw StyleTTS2Error::unsupportedReferenceAudio(e.what());
        }
    }
};

namespace {

// What a call before initialize() or after cleanup() meets.
StyleTTS2Error engineNotReady() { return StyleTTS2Error::notInitialized(); }

}  // namespace

StyleTTS2Manager::StyleTTS2Manager(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
StyleTTS2Manager::~StyleTTS2Manager() = default;

// Takes no cancel token, so initialize() runs with its default one. If it throws, the half-ready
// manager is destroyed and the exception reaches the caller.
std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(Options options) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(options));
    manager->initialize();
    return manager;
}

void StyleTTS2Manager::initialize(const vd::exec::CancelToken& cancel) {
    const Impl& m = *impl_;
    // The engine is built in a local and returned only when complete, so an exception at any step
    // leaves without handing over a partial one.
    impl_->engine.prepare([&] {
        const auto& directory = m.options.directory;
        m.logger.info(
            "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass "
            "IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
        // A fresh store per attempt: a failed load may leave part of one behind.
        Impl::Engine engine;
        engine.store = std::make_unique<StyleTTS2ModelStore>(directory, m.options.computeUnits, m.options.modelLoader);
        engine.store->loadIfNeeded(cancel);

        StyleTTS2ResourceDownloader::ensureG2PAssets(directory, {}, cancel);
        // Outside the try block below, so a failure to fetch the lexicon ends initialize(); only a
        // failure to load the fetched file is downgraded to a warning.
        const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory, cancel);
        auto g2p = G2PModel::shared(directory);
        g2p->loadIfNeeded();

        // The lexicon loader is given the text cleaner's own symbols, which ties its entries to
        // what encode() can turn into ids.
        std::set<std::string> allowed;
        for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
        LexiconAssetCache lexicon;
        // Starts with empty tables, not null pointers. They are replaced only after ensureLoaded()
        // succeeds, so after a failure the phonemizer still gets two valid tables that match no
        // word.
        LexiconAssetCache::Lexicons tables{std::make_shared<const LexiconAssetCache::WordTable>(),
                                           std::make_shared<const LexiconAssetCache::WordTable>()};
        try {
            lexicon.ensureLoaded(lexiconFolder, allowed, std::string(ModelNames::StyleTTS2::lexiconCacheFile));
            tables = lexicon.lexicons();
            m.logger.info("Loaded Misaki lexicon cache: " + std::to_string(tables.word->size()) + " lower entries, " +
                          std::to_string(tables.caseSensitive->size()) + " case-sensitive entries");
        } catch (const vd::exec::CancelledError&) {
            throw;
        } catch (const std::exception& e) {
            m.logger.warning(std::string("Lexicon cache load failed (") + e.what() +
                             "); falling back to G2P-only path");
        }

        // The callback captures g2p by value, so it keeps its own handle to the model after this
        // function has returned.
        engine.phonemizer.emplace(tables.word, tables.caseSensitive,
                                  [g2p](const std::string& word) { return g2p->phonemize(word); });
        // referenceMel() uses a default-constructed extractor when no engine is loaded, so these
        // values and that constructor's defaults must agree for a clip to give the same mel both
        // ways.
        engine.melExtractor.emplace(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels, C::melFilterSampleRate,
                                    C::melLogMean, C::melLogStd, C::melLogEpsilon);
        // Built last because it works on the loaded store. The store is a heap object behind a
        // pointer, so its address stays the same when the engine is moved out of this function.
        engine.synthesizer = std::make_unique<StyleTTS2Synthesizer>(*engine.store);
        m.logger.info(std::string("StyleTTS2 ready (compute units: ") +
                      std::string(vd::ml::computeUnitsName(m.options.computeUnits)) + ")");
        return engine;
    });
}

bool StyleTTS2Manager::isAvailable() const { return impl_->engine.isReady(); }

void StyleTTS2Manager::cleanup() { impl_->engine.unload(); }

std::vector<float> StyleTTS2Manager::synthesize(const std::string& text, const fs::path& referenceAudio, float alpha,
                                                float beta, std::uint64_t noiseSeed,
                                                const vd::exec::CancelToken& cancel) {
    // Checked before the engine is asked for, so overlong text fails with textTooLong even when
    // the manager is not initialized.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw StyleTTS2Error::textTooLong(*tooLong);
    return impl_->engine.serveReady(
        [&](Impl::Engine& engine) {
            const std::string ipa = engine.phonemizer->phonemize(text);
            // A second limit is needed because the phoneme string can be longer than the text it
            // came from.
            if (const auto tooMany = TtsInputLimits::tooManySymbols(TtsInputLimits::characterCount(ipa), "phonemes")) {
                throw StyleTTS2Error::textTooLong(*tooMany);
            }
            // The limit is 255, not 256, because encode() puts a pad in front of every chunk: 255
            // symbols + 1 pad = 256 ids, the largest bucket.
            const auto chunks = PhonemeChunker::chunk(ipa, C::maxPhonemeChunkChars);
            // With no chunk or just one, the whole IPA string is encoded. Empty IPA therefore
            // still gives one id, the pad.
            if (chunks.size() < 2) {
                const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
                return engine.run(ids, engine.melOf(referenceAudio), alpha, beta, noiseSeed, cancel);
            }
            // Extracted once ahead of the loop, since all chunks share the same voice and the clip
            // need not be read again for each.
            const auto mel = engine.melOf(referenceAudio);
            std::vector<float> out;
            for (const auto& chunk : chunks) {
                cancel.throwIfCancelled();
                // Every chunk gets the same seed, so a repeated call starts each chunk from the
                // same seed as before. The parts are then joined end to end in text order, with
                // nothing inserted or blended between them.
                const auto part =
                    engine.run(StyleTTS2TextCleaner::encode(chunk, true), mel, alpha, beta, noiseSeed, cancel);
                out.insert(out.end(), part.begin(), part.end());
            }
            return out;
        },
        engineNotReady);
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(const std::string& ipa, const fs::path& referenceAudio, float alpha,
                                                   float beta, std::uint64_t noiseSeed,
                                                   const vd::exec::CancelToken& cancel) {
    // serveAny passes a null pointer when no engine is loaded, so readiness is tested inside.
    // Neither the text limits nor the chunker apply here: the whole string becomes one run, and
    // its pad counts towards the bucket size.
    return impl_->engine.serveAny([&](Impl::Engine* engine) {
        const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
        if (!engine) throw engineNotReady();
        return engine->run(ids, engine->melOf(referenceAudio), alpha, beta, noiseSeed, cancel);
    });
}

std::vector<float> StyleTTS2Manager::synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                                        const fs::path& referenceAudio, float alpha, float beta,
                                                        std::uint64_t noiseSeed, const vd::exec::CancelToken& cancel) {
    // The ids skip the text cleaner, so a caller who wants the leading pad that the text path adds
    // must put the 0 in front.
    return impl_->engine.serveReady(
        [&](Impl::Engine& engine) {
            return engine.run(tokenIds, engine.melOf(referenceAudio), alpha, beta, noiseSeed, cancel);
        },
        engineNotReady);
}

// Skips the clip entirely, which suits many calls in one voice: take the mel once from
// referenceMel() and pass it each time. Its values and frames must stay a matching pair, as both
// go to the synthesizer unchanged.
std::vector<float> StyleTTS2Manager::synthesizeTokenIds(const std::vector<std::int32_t>& tokenIds,
                                                        const StyleTTS2ReferenceMel& referenceMel, float alpha,
                                                        float beta, std::uint64_t noiseSeed,
                                                        const vd::exec::CancelToken& cancel) {
    return impl_->engine.serveReady(
        [&](Impl::Engine& engine) {
            return engine.synthesizer->synthesize(tokenIds, referenceMel.values, referenceMel.frames, alpha, beta,
                                                  noiseSeed, cancel);
        },
        engineNotReady);
}

// Usable before initialize() and after cleanup(). An unreadable clip gives the same
// unsupportedReferenceAudio error with or without an engine, because both branches read it through
// loadReference().
StyleTTS2ReferenceMel StyleTTS2Manager::referenceMel(const fs::path& referenceAudio) {
    return impl_->engine.serveAny([&](Impl::Engine* engine) {
        // The extractor is pure: a clip's mel needs no models.
        auto mel = engine ? engine->melOf(referenceAudio)
                          : StyleTTS2MelExtractor().compute(Impl::loadReference(referenceAudio));
        return StyleTTS2ReferenceMel{std::move(mel.values), mel.frames};
    });
}

}  // namespace vd::speech
