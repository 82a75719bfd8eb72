/*
 * Turns text into speech: resolveFrontend normalises the text and makes phonemes of it by the
 * variant's language, chunks cuts these into pieces, and runChain encodes each piece, takes the
 * voice's style vectors and runs the synthesiser, after which the pieces are joined. The entry
 * points for ready phonemes start at runChain. Models, voice packs and the language pipelines
 * other than English come from the store; initialize does their loading ahead of the first
 * synthesis. The mutex in Impl is let go before anything is downloaded, loaded or synthesised, so
 * a slow call does not hold up the setters.
 */
#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"

#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "speech/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "speech/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "speech/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "speech/TTS/KokoroAne/KokoroAneError.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"
#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/TTS/Shared/NemoTextNormalizer.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

namespace {

// Text that is not UTF-8 has each bad byte replaced, so every front end
// reads well-formed text.
std::string repairedUtf8(std::string_view text) {
    if (vd::text::isValidUtf8(text)) return std::string(text);
    return vd::text::encodeUtf8(vd::text::codePoints(text));
}

char32_t firstScalar(std::string_view character) {
    // Empty text gives U+0000, because front() on an empty vector is undefined.
    const auto scalars = vd::text::codePoints(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

}  // namespace

// The mutex guards the default voice, the pause table, the English phonemiser, the custom lexicon
// and the ready flag. The variant, the store and the neural model are set during construction and
// not replaced afterwards, so they are read without it. Methods copy what they need under the lock
// and work on the copy.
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
    // A store that is passed in wins: directory, computeUnits and version then go unused, since
    // the store brings its own. The variant still chooses the front end and the default voice
    // here, so it has to agree with the store's.
    if (!modelStore) {
        modelStore = std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant, version);
    }
    impl_ = std::make_unique<Impl>(variant, std::move(modelStore));
    impl_->defaultDadez = defaultDadez ? std::move(*defaultDadez) : std::string(variant.defaultDadez());
    // Reads the directory through impl_ because modelStore was moved from above and is null by
    // now.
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
    // Milliseconds are divided by 25 and rounded: 0.4 s gives 400 / 25 = 16 frames. The result
    // stays within 1 and maxAcousticFrames: zero, negative and NaN lengths give 1, and infinity
    // gives the maximum. The range is settled before the cast, because casting a double that does
    // not fit an int32 is undefined.
    const double frames = std::round(length.count() * 1000.0 / 25.0);
    if (std::isnan(frames) || frames <= 1.0) return 1;
    if (frames > KokoroAneConstants::maxAcousticFrames) return KokoroAneConstants::maxAcousticFrames;
    return static_cast<std::int32_t>(frames);
}

void KokoroAneManager::setPunctuationPauses(const std::map<std::string, std::chrono::duration<double>>& pauses) {
    // The new table replaces the old one whole, so marks missing from the argument lose their
    // earlier setting. A length of zero does not remove a pause; pauseFrames makes it one frame.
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
    // The store does its cleanup before the lock is taken. The custom pronunciations, pauses and
    // default voice survive, so the next English call can rebuild the phonemiser with the same
    // settings.
    impl_->store->cleanup();
    std::lock_guard guard(impl_->mutex);
    impl_->englishPhonemizer.reset();
}

void KokoroAneManager::initialize(const std::vector<std::string>& preloadVoices, const vd::exec::CancelToken& cancel) {
    // The other platform warns here about a system release whose math
    // library crashes the engine; no system here has that fault.
    auto& store = *impl_->store;
    // The models come first for every variant, then what its front end needs; the results are
    // dropped, as the calls are made for what they load. Mandarin and Japanese prepare nothing
    // more here, and their pipelines are asked for by resolveFrontend. An error ends the call and
    // leaves the remaining voices unloaded.
    store.loadIfNeeded(cancel);
    switch (impl_->variant) {
        case KokoroAneVariant::english: prepareEnglishFrontend(cancel); break;
        case KokoroAneVariant::mandarin:
        case KokoroAneVariant::japanese: break;
        case KokoroAneVariant::spanish: store.spanishLexicon(cancel); break;
        case KokoroAneVariant::french:
            store.frenchG2PPipeline(cancel);
            KokoroAneResourceDownloader::ensureMultilingualG2PAssets(store.directory(), {}, cancel);
            break;
    }
    for (const auto& voice : preloadVoices) store.dadezPack(voice, cancel);
}

void KokoroAneManager::prepareEnglishFrontend(const vd::exec::CancelToken& cancel) {
    {
        // The flag is set only once all steps have returned, so a failed attempt is repeated by
        // the next call. The lock is not held over the downloads, so two first callers may both go
        // through the steps and set the same flag. The neural model's files must be on disk before
        // loadIfNeeded.
        std::lock_guard guard(impl_->mutex);
        if (impl_->englishFrontendReady) return;
    }
    const auto& directory = impl_->store->directory();
    KokoroAneResourceDownloader::ensureG2PAssets(directory, {}, cancel);
    impl_->englishG2P->loadIfNeeded();
    // Without the lexicon the neural model speaks every word.
    KokoroAneResourceDownloader::ensureEnglishLexicon(directory, false, cancel);
    std::lock_guard guard(impl_->mutex);
    impl_->englishFrontendReady = true;
}

void KokoroAneManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    std::lock_guard guard(impl_->mutex);
    impl_->englishCustomLexicon = std::move(lexicon);
    // A built phonemiser holds the pronunciations it was given, so it is dropped and the next call
    // builds one with the new lexicon.
    impl_->englishPhonemizer.reset();
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    impl_->store->setMandarinCustomLexicon(std::move(lexicon));
}

KokoroAneEnglishPhonemizer KokoroAneManager::ensureEnglishPhonemizer(const vd::exec::CancelToken& cancel) {
    std::unordered_map<std::string, std::string> custom;
    {
        std::lock_guard guard(impl_->mutex);
        // Handed out as a copy, so a cleanup or a new lexicon arriving during a phonemisation does
        // not take it away from the caller.
        if (impl_->englishPhonemizer) return *impl_->englishPhonemizer;
        custom = impl_->englishCustomLexicon;
    }
    // Fallback phonemisers are not kept: a lexicon that turns up later is
    // picked up by the next build.
    const auto withoutLexicon = [&](std::set<std::string, std::less<>> allowed) {
        return KokoroAneEnglishPhonemizer(nullptr, nullptr, custom, std::move(allowed), false);
    };
    const auto unavailable = [&](const std::string& why) {
        impl_->logger.warning("English lexicon unavailable (" + why + "); using BART G2P only");
    };
    auto& store = *impl_->store;
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        store.loadIfNeeded(cancel);
        vocab = store.vocabulary();
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        unavailable(e.what());
        // Without the vocabulary it is unknown which punctuation the model has symbols for, so the
        // allowed set is empty.
        return withoutLexicon({});
    }
    std::set<std::string, std::less<>> allowedPunctuation;
    std::set<std::string> allowedTokens;
    // Sorts the vocabulary by each symbol's first code point: "," goes into both sets, "a" into
    // the tokens alone. The tokens are handed to the lexicon loader, the punctuation to the
    // phonemiser, so neither list has to be kept by hand when a vocabulary changes.
    for (const auto& [symbol, id] : vocab->map()) {
        allowedTokens.insert(symbol);
        const char32_t c = firstScalar(symbol);
        if (!vd::unicode::isLetter(c) && !vd::unicode::isNumeric(c) && !vd::text::isWhitespace(c)) {
            allowedPunctuation.insert(symbol);
        }
    }
    // A missing lexicon has already been logged by ensureEnglishLexicon, hence no call of
    // unavailable here.
    const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon(store.directory(), false, cancel);
    if (!folder) return withoutLexicon(std::move(allowedPunctuation));
    try {
        impl_->englishLexiconCache.ensureLoaded(*folder, allowedTokens, LexiconAssetCache::englishFileName(false));
    } catch (const std::exception& e) {
        unavailable(e.what());
        return withoutLexicon(std::move(allowedPunctuation));
    }
    const auto tables = impl_->englishLexiconCache.lexicons();
    KokoroAneEnglishPhonemizer built(tables.word, tables.caseSensitive, custom, std::move(allowedPunctuation), false);
    std::lock_guard guard(impl_->mutex);
    impl_->englishPhonemizer = built;
    return built;
}

std::string KokoroAneManager::phonemizeEnglish(const std::string& text, const vd::exec::CancelToken& cancel) {
    const auto phonemizer = ensureEnglishPhonemizer(cancel);
    const auto g2p = impl_->englishG2P;
    return phonemizer.phonemize(text, [g2p](const std::string& word) { return g2p->phonemize(word); });
}

// normalizedText stays unset when the input is taken as ready phonemes, which the Mandarin and
// Japanese cases allow. punctuationSources is filled by the Mandarin pipeline alone; the other
// roads leave it unset, and the pauses are then worked out without a source map.
KokoroAneManager::Frontend KokoroAneManager::resolveFrontend(std::string_view given,
                                                             const vd::exec::CancelToken& cancel) {
    using Nemo = NemoTextNormalizer::Language;
    const std::string text = repairedUtf8(given);
    auto& store = *impl_->store;
    Frontend out;
    switch (impl_->variant) {
        case KokoroAneVariant::english: {
            out.normalizedText = EnglishTextNormalizer::normalizeForFrontend(text);
            // The voices have no flap: it is spoken as the "T" symbol.
            out.phonemes = vd::text::replaceAll(phonemizeEnglish(*out.normalizedText, cancel), "\u027E", "T");
            return out;
        }
        case KokoroAneVariant::mandarin: {
            store.loadIfNeeded(cancel);
            // Normalising comes before the test for Han characters, so any that the normaliser
            // writes, say for a number, also send the text through the G2P.
            std::string normalized = NemoTextNormalizer::normalize(text, Nemo::mandarin);
            // Text without a Han character is taken, as normalised, as
            // ready phonemes.
            if (!MandarinG2P::looksLikeHanzi(normalized)) {
                out.phonemes = std::move(normalized);
                return out;
            }
            auto traced = store.mandarinG2PPipeline(cancel).phonemizeTracingPunctuation(normalized);
            out.normalizedText = std::move(normalized);
            out.phonemes = std::move(traced.phonemes);
            out.punctuationSources =
                KokoroAnePauses::SourceMap(traced.punctuationSources.begin(), traced.punctuationSources.end());
            return out;
        }
        case KokoroAneVariant::japanese: {
            // The emptiness test is needed because looksLikePrecomputedJapaneseIPA finds nothing
            // to object to in empty text and returns true.
            if (!text.empty() && looksLikePrecomputedJapaneseIPA(text)) {
                out.phonemes = text;
                return out;
            }
            const std::string folded = JapaneseCutlet::foldingHalfWidthForms(text);
            out.normalizedText = NemoTextNormalizer::normalize(folded, Nemo::japanese);
            out.phonemes = store.japaneseG2PPipeline(cancel)->phonemize(*out.normalizedText);
            return out;
        }
        case KokoroAneVariant::spanish: {
            out.normalizedText = NemoTextNormalizer::normalize(text, Nemo::spanish);
            const KokoroAneLexicon lexicon = store.spanishLexicon(cancel);
            // The caller's text, not the normalised one, goes into the error message should no
            // letter come out.
            out.phonemes = nonEmpty(SpanishG2P::phonemize(*out.normalizedText, lexicon), text);
            return out;
        }
        case KokoroAneVariant::french: {
            out.normalizedText = NemoTextNormalizer::normalize(text, Nemo::french);
            const auto french = store.frenchG2PPipeline(cancel);
            out.phonemes = nonEmpty(french->phonemize(*out.normalizedText), text);
            return out;
        }
    }
    return out;
}

std::string KokoroAneManager::phonemes(std::string_view text, const vd::exec::CancelToken& cancel) {
    return resolveFrontend(text, cancel).phonemes;
}

std::string KokoroAneManager::englishPhonemes(std::string_view text, const vd::exec::CancelToken& cancel) {
    // Takes the English road whatever the variant is, so it prepares that front end itself;
    // initialize does so for the English variant only.
    prepareEnglishFrontend(cancel);
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(repairedUtf8(text));
    return vd::text::replaceAll(phonemizeEnglish(normalized, cancel), "\u027E", "T");
}

bool KokoroAneManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
    // One code point outside the ranges decides against. "/kaɴ/" passes, since ɴ (U+0274) lies
    // between U+00C0 and U+03FF, while "か" (U+304B) does not. ASCII digits and line breaks are
    // left out too: "Tokyo" counts as ready phonemes, but "Tokyo 3" goes through the normaliser
    // and the G2P.
    for (const char32_t c : vd::text::codePoints(text)) {
        const bool inSet = (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                           (c >= 0x7B && c <= 0x7E) || (c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) ||
                           c == 0xAB || c == 0xBB || (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) ||
                           (c >= 0x2010 && c <= 0x2027) || (c >= 0x2039 && c <= 0x203A);
        if (!inSet) return false;
    }
    return true;
}

std::string KokoroAneManager::nonEmpty(std::string phonemes, std::string_view text) {
    // One letter is enough. A result of only punctuation or spaces, such as "?!", throws, so
    // Spanish and French text without a speakable word ends in an error and not in silence.
    for (const char32_t c : vd::text::codePoints(phonemes)) {
        if (vd::unicode::isLetter(c)) return phonemes;
    }
    throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(text) + "'.");
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& dadez, float speed,
                                                              const vd::exec::CancelToken& cancel) {
    // Two limits at two stages: the raw text is measured before any model is loaded for it, the
    // phonemes once the front end has shown how many there are.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw KokoroAneError::inputProcessingFailed(*tooLong);
    const Frontend front = resolveFrontend(text, cancel);
    if (const auto tooMany =
            TtsInputLimits::tooManySymbols(KokoroAneVocab::phonemeLength(front.phonemes), "phonemes")) {
        throw KokoroAneError::inputProcessingFailed(*tooMany);
    }
    const auto* sources = front.punctuationSources ? &*front.punctuationSources : nullptr;
    const auto pieces = chunks(front.phonemes, sources);
    // With one piece or none the uncut phonemes are run, and their source map fits as it stands
    // because its positions count from the start of the whole string.
    if (pieces.size() < 2) return runChain(front.phonemes, front.normalizedText, dadez, speed, sources, cancel);
    std::vector<KokoroAneSynthesisResult> parts;
    parts.reserve(pieces.size());
    for (const auto& piece : pieces) {
        cancel.throwIfCancelled();
        parts.push_back(
            runChain(piece.phonemes, std::nullopt, dadez, speed, piece.sources ? &*piece.sources : nullptr, cancel));
    }
    // The pieces ran without normalised text, as none of them knows its share of it, so the joined
    // result gets the text and phonemes of the whole input.
    auto joined = KokoroAneSynthesisResult::concatenating(parts);
    joined.normalizedText = front.normalizedText;
    joined.phonemes = front.phonemes;
    return joined;
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(std::string_view text, const std::optional<std::string>& dadez,
                                                       float speed, const vd::exec::CancelToken& cancel) {
    return wav(synthesizeDetailed(text, dadez, speed, cancel));
}

std::vector<std::uint8_t> KokoroAneManager::wav(const KokoroAneSynthesisResult& result) {
    try {
        return AudioWAV::data(result.samples, result.sampleRate, false);
    } catch (const std::exception& e) {
        throw KokoroAneError::audioConversionFailed(e.what());
    }
}

std::vector<KokoroAneManager::Chunk> KokoroAneManager::chunks(std::string_view phonemes,
                                                              const KokoroAnePauses::SourceMap* sources) {
    // Holds the byte offset at which each character begins, with the end of the string as its last
    // entry. For "aɪ," that is 0, 1, 3, 4, because ɪ takes two bytes. The character range [1, 3)
    // therefore covers bytes 1 to 4, and no cut can fall inside a character.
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
            // Keys are character positions in the whole string and are rebased to the piece: in
            // the range [40, 90) key 57 becomes 17, while key 90 belongs to the next piece.
            for (auto it = sources->lower_bound(lo); it != sources->end() && it->first < hi; ++it) {
                local.emplace(it->first - lo, it->second);
            }
            // Set even when no mark fell into the piece, so an empty map stays distinct from
            // having no source map.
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
        // Voice and pauses are copied at the start of each run. When no voice is passed, a new
        // default set during a long text therefore reaches the pieces not yet begun.
        voice = dadez ? *dadez : impl_->defaultDadez;
        pauseTable = impl_->punctuationPauses;
    }
    const auto pack = store.dadezPack(voice, cancel);
    const std::vector<std::int32_t> ids = vocab->encode(phonemes);
    // The style vectors are chosen by the number of phonemes, counted as for the input limit, and
    // not by the number of encoded ids.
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
        // A piece within the phoneme limit can still need more acoustic frames than the cap
        // allows. That error alone leads to a split; any other is passed on unchanged.
        if (e.code() != KokoroAneError::Code::acousticFramesExceedCap) throw;
        // With no pause to split at, the bare throw passes on the original cap error. Otherwise
        // each half goes through runChain again and may be split further, until it fits or cannot
        // be split.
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
        // finish puts the full phonemes and the normalised text back, so the caller cannot tell
        // from these fields that the piece was split.
        return finish(KokoroAneSynthesisResult::concatenating(parts));
    }
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          const std::optional<std::string>& dadez,
                                                                          float speed,
                                                                          const vd::exec::CancelToken& cancel) {
    // The phonemes go in as one piece: the front end, the input limits and the cutting by chunks
    // are all passed over. The split at the frame cap still applies, as it sits in runChain.
    return runChain(phonemes, std::nullopt, dadez, speed, nullptr, cancel);
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& dadez, float speed,
                                                                   const vd::exec::CancelToken& cancel) {
    return wav(synthesizeFromPhonemesDetailed(phonemes, dadez, speed, cancel));
}

}  // namespace vd::speech
