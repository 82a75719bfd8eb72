/*
 * Turns English text, or phonemes handed in directly, into audio samples by leading them through
 * the front end, the piece cutter and the two models. synthesize() splits text into sentences,
 * phonemises and cuts each one and gathers the pieces in one list; synthesizeFromPhonemes() enters
 * at the cutting step, and both end in synthesizeChunks(). The store holds the models and the
 * vocabulary, while TextRoad holds the front end, its mutex guarding the ready flag and the kept
 * phonemisers. Text can be phonemised only after initialize() has succeeded. Downloads, lexicon
 * loading and predictions run with that mutex released, so overlapping calls do not wait for them
 * there.
 */
#include "speech/TTS/Quenmar/Engine/QuenmarManager.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/text/Characters.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "speech/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "speech/TTS/KokoroAne/G2P/English/MisakiBritishFallback.hpp"
#include "speech/TTS/Quenmar/Pipeline/QuenmarSynthesizer.hpp"
#include "speech/TTS/Quenmar/QuenmarError.hpp"
#include "speech/TTS/SSML/TextUnits.hpp"
#include "speech/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"

namespace vd::speech {

// The English front end: the shared neural model, one lexicon and one
// phonemiser per dialect (a phonemiser kept only once its lexicon loaded).
struct QuenmarManager::TextRoad {
    AppLogger logger{"QuenmarManager"};
    std::shared_ptr<G2PModel> englishG2P;
    LexiconAssetCache americanLexiconCache;
    LexiconAssetCache britishLexiconCache;
    // Guards the two phonemisers and englishFrontendReady; the G2P model and the lexicon caches
    // are used without it.
    std::mutex mutex;
    std::optional<KokoroAneEnglishPhonemizer> americanPhonemizer;
    std::optional<KokoroAneEnglishPhonemizer> britishPhonemizer;
    // Nothing sets this back to false, so phonemes() still answers after cleanup().
    bool englishFrontendReady = false;

    // Returns a reference into guarded state, so the caller must hold the mutex for as long as it
    // reads or assigns through it.
    std::optional<KokoroAneEnglishPhonemizer>& cached(bool british) {
        return british ? britishPhonemizer : americanPhonemizer;
    }
};

// DIRECTORY is copied into the store, not moved, because the body reads it again to choose the G2P
// model.
QuenmarManager::QuenmarManager(QuenmarVersion version, QuenmarVariant variant,
                               std::optional<std::filesystem::path> directory, vd::ml::ComputeUnits computeUnits)
    : version_(version), store_(version, variant, directory, computeUnits), text_(std::make_unique<TextRoad>()) {
    text_->englishG2P = G2PModel::shared(directory);
}

// Defined here, where TextRoad is complete: the header only declares it, and unique_ptr needs the
// whole type to delete it.
QuenmarManager::~QuenmarManager() = default;

QuenmarVersion QuenmarManager::version() const { return version_; }

const std::vector<QuenmarDadez>& QuenmarManager::voices() const { return version_.voices(); }

QuenmarModelStore& QuenmarManager::store() { return store_; }

// The store is asked on each call, before the ready flag is looked at, so an initialize() after
// cleanup() brings the models back and then returns early.
void QuenmarManager::initialize(const vd::exec::CancelToken& cancel) {
    store_.loadIfNeeded(cancel);
    {
        std::lock_guard guard(text_->mutex);
        if (text_->englishFrontendReady) return;
    }
    // The G2P files must be in place before the model loads. The flag is set after all of these
    // steps, so one that throws leaves it false and the next initialize() tries again. The British
    // lexicon is not fetched here but by the first British voice in phonemesOfReady().
    KokoroAneResourceDownloader::ensureG2PAssets(store_.directory(), {}, cancel);
    text_->englishG2P->loadIfNeeded();
    // Without the lexicon every word goes to the neural model.
    KokoroAneResourceDownloader::ensureEnglishLexicon(store_.directory(), false, cancel);
    std::lock_guard guard(text_->mutex);
    text_->englishFrontendReady = true;
}

// Says nothing of the front end: this can be true while phonemes() still throws notInitialized,
// for example when the G2P download failed after the models had loaded.
bool QuenmarManager::isAvailable() const { return store_.hasModels(); }

// Calls already running keep their own shared pointers to the models and their own copy of the
// phonemiser, so they can finish. The G2P model and the lexicon caches are left alone.
void QuenmarManager::cleanup() {
    store_.unload();
    std::lock_guard guard(text_->mutex);
    text_->americanPhonemizer.reset();
    text_->britishPhonemizer.reset();
}

std::vector<std::string> QuenmarManager::sentences(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    std::string_view previous;
    bool skipping = false;
    const auto isSpace = [](std::string_view character) {
        return vd::text::isWhitespace(TextUnits::firstScalar(character));
    };
    // Ends the current sentence and starts the next. A sentence of nothing but spaces and tabs is
    // dropped, and skipping is switched on so that the white space after a cut does not open the
    // next sentence.
    const auto finish = [&] {
        const auto trimmed = current.find_first_not_of(" \t");
        if (trimmed != std::string::npos) {
            out.push_back(current.substr(trimmed, current.find_last_not_of(" \t") - trimmed + 1));
        }
        current.clear();
        previous = {};
        skipping = true;
    };
    TextUnits::forEachCharacter(text, [&](std::string_view character) {
        // Stands before the switch so that a run of blank lines is swallowed here instead of
        // calling finish() for each break.
        if (skipping && isSpace(character)) return;
        skipping = false;
        switch (TextUnits::firstScalar(character)) {
            case U'\n':
            case U'\v':
            case U'\f':
            case U'\r':
            case 0x85:
            case 0x2028:
            case 0x2029: finish(); return;
            default: break;
        }
        // The mark alone does not cut; white space must follow it. "It is 3.5 m. Go" gives "It is
        // 3.5 m." and "Go": the "." in 3.5 is followed by a digit and stays inside.
        if (isSpace(character) && (previous == "." || previous == "!" || previous == "?" || previous == "\u2026")) {
            finish();
            return;
        }
        current += character;
        previous = character;
    });
    // The last sentence may have no mark or line break after it, so it is pushed here.
    finish();
    return out;
}

std::string QuenmarManager::phonemes(std::string_view text, QuenmarDadez dadez, const vd::exec::CancelToken& cancel) {
    {
        std::lock_guard guard(text_->mutex);
        if (!text_->englishFrontendReady) throw QuenmarError::notInitialized();
    }
    return phonemesOfReady(text, dadez, cancel);
}

std::string QuenmarManager::phonemesOfReady(std::string_view text, QuenmarDadez dadez,
                                            const vd::exec::CancelToken& cancel) {
    const bool british = dadez.isBritish();
    auto& road = *text_;
    // Picks the phonemiser for the dialect: the kept one, or a new one built from the vocabulary
    // and the lexicon. It is returned by value, so no lock is needed while it works and a
    // cleanup() meanwhile does not touch it.
    const auto phonemizer = [&]() -> KokoroAneEnglishPhonemizer {
        {
            std::lock_guard guard(road.mutex);
            if (const auto& kept = road.cached(british)) return *kept;
        }
        const std::string dialect = british ? "British" : "American";
        // A phonemiser without lexicon tables. It is not kept, so the next call tries for the
        // lexicon again.
        const auto bare = [&](std::set<std::string, std::less<>> allowed) {
            return KokoroAneEnglishPhonemizer(nullptr, nullptr, {}, std::move(allowed), british);
        };
        std::shared_ptr<const KokoroAneVocab> vocab;
        try {
            vocab = store_.vocabulary();
        } catch (const QuenmarError& e) {
            // Without the vocabulary nothing tells which punctuation the models know, so the
            // allowed set is empty.
            road.logger.warning(dialect + " English lexicon unavailable (" + e.what() + "); using BART G2P only");
            return bare({});
        }
        std::set<std::string, std::less<>> allowedPunctuation;
        std::set<std::string> allowedTokens;
        // Each vocabulary symbol is an allowed token for the lexicon. Those whose first scalar is
        // no letter, number or white space also count as punctuation: a "," in the vocabulary
        // lands in both sets, an "a" in the tokens alone.
        for (const auto& [symbol, id] : vocab->map()) {
            allowedTokens.insert(symbol);
            const char32_t c = TextUnits::firstScalar(symbol);
            if (!vd::unicode::isLetter(c) && !vd::unicode::isNumeric(c) && !vd::text::isWhitespace(c)) {
                allowedPunctuation.insert(symbol);
            }
        }
        const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon(store_.directory(), british, cancel);
        if (!folder) return bare(std::move(allowedPunctuation));
        auto& cache = british ? road.britishLexiconCache : road.americanLexiconCache;
        try {
            cache.ensureLoaded(*folder, allowedTokens, LexiconAssetCache::englishFileName(british));
        } catch (const std::exception& e) {
            road.logger.warning(dialect + " English lexicon unavailable (" + e.what() + "); using BART G2P only");
            return bare(std::move(allowedPunctuation));
        }
        const auto tables = cache.lexicons();
        KokoroAneEnglishPhonemizer built(tables.word, tables.caseSensitive, {}, std::move(allowedPunctuation), british);
        // The lock is taken only now, so two first calls may both build one; the later assignment
        // replaces the earlier, and each call goes on with its own.
        std::lock_guard guard(road.mutex);
        road.cached(british) = built;
        return built;
    }();
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    const auto g2p = road.englishG2P;
    // The callback holds its own shared pointer to the G2P model. An empty answer is handed back
    // as it is; for a British voice the pieces are joined first, because the conversion takes the
    // word as one string, and come back as a single piece.
    const auto phonemes = phonemizer.phonemize(
        normalized, [g2p, british](const std::string& word) -> std::optional<std::vector<std::string>> {
            auto answer = g2p->phonemize(word);
            // The neural model speaks American English only.
            if (!answer || !british) return answer;
            std::string joined;
            for (const auto& piece : *answer) joined += piece;
            return std::vector<std::string>{MisakiBritishFallback::fromAmerican(joined)};
        });
    return vd::text::replaceAll(vd::text::replaceAll(phonemes, "\u027E", "T"), "\u0294", "t");
}

std::vector<float> QuenmarManager::synthesize(std::string_view text, QuenmarDadez dadez, float speed,
                                              std::uint64_t noiseSeed, const vd::exec::CancelToken& cancel) {
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw QuenmarError::inputProcessingFailed(*tooLong);
    checkDadez(dadez);
    // Models missing end the call before any phonemising: without the
    // vocabulary the phonemiser could only fail on words it cannot filter.
    store_.models();
    std::vector<std::string> pieces;
    std::size_t symbols = 0;
    // The symbol total runs over the whole text and is checked after each sentence, so a text over
    // the limit stops early and before any prediction. Cutting each sentence by itself keeps a
    // piece from spanning two sentences.
    for (const auto& sentence : sentences(text)) {
        cancel.throwIfCancelled();
        const std::string sentencePhonemes = phonemes(sentence, dadez, cancel);
        symbols += TtsInputLimits::characterCount(sentencePhonemes);
        checkSymbols(symbols);
        const auto sentencePieces = chunks(sentencePhonemes);
        pieces.insert(pieces.end(), sentencePieces.begin(), sentencePieces.end());
    }
    return synthesizeChunks(pieces, dadez, speed, noiseSeed, cancel);
}

void QuenmarManager::checkSymbols(std::size_t phonemeCount) {
    if (const auto tooMany = TtsInputLimits::tooManySymbols(phonemeCount, "phonemes")) {
        throw QuenmarError::inputProcessingFailed(*tooMany);
    }
}

// Runs before any phonemising or model work, so a voice the version lacks costs nothing but the
// lookup.
void QuenmarManager::checkDadez(QuenmarDadez dadez) const {
    const auto& voices = version_.voices();
    if (std::find(voices.begin(), voices.end(), dadez) == voices.end()) {
        throw QuenmarError::unsupportedDadez(std::string(dadez.rawValue()), std::string(version_.rawValue()));
    }
}

// The limit of 510 leaves room for the boundary id at each end, which makes the 512 ids the
// synthesizer accepts at most.
std::vector<std::string> QuenmarManager::chunks(std::string_view phonemes) {
    return PhonemeChunker::chunk(phonemes, QuenmarConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

// Needs the store's models and vocabulary but not the front end, so the ready flag is not
// consulted.
std::vector<float> QuenmarManager::synthesizeFromPhonemes(std::string_view phonemes, QuenmarDadez dadez, float speed,
                                                          std::uint64_t noiseSeed,
                                                          const vd::exec::CancelToken& cancel) {
    checkDadez(dadez);
    checkSymbols(TtsInputLimits::characterCount(phonemes));
    return synthesizeChunks(chunks(phonemes), dadez, speed, noiseSeed, cancel);
}

std::vector<float> QuenmarManager::synthesizeChunks(const std::vector<std::string>& pieces, QuenmarDadez dadez,
                                                    float speed, std::uint64_t noiseSeed,
                                                    const vd::exec::CancelToken& cancel) {
    // These shared pointers keep the models and the vocabulary alive through the loop, even if
    // cleanup() runs meanwhile.
    const auto models = store_.models();
    const auto vocab = store_.vocabulary();
    // Version 1.0 speaks one voice and its models take no voice input.
    const std::optional<QuenmarDadez> dadezInput =
        version_ == QuenmarVersion::v1_2 ? std::optional<QuenmarDadez>(dadez) : std::nullopt;
    std::vector<float> out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        cancel.throwIfCancelled();
        const auto ids = vocab->encode(pieces[i]);
        // A piece of symbols the vocabulary lacks is skipped, but keeps its
        // place in the seeds, so the other pieces sound the same.
        if (ids.size() < 3) continue;
        // Seeds count on across sentences: with noiseSeed 7, a first sentence of two pieces uses 7
        // and 8, and the next sentence starts at 9.
        const auto samples =
            QuenmarSynthesizer::synthesize(ids, dadezInput, speed, noiseSeed + i, *models.text, *models.acoustic);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    // Reached with no samples when the text had no sentence or when each piece was skipped above.
    if (out.empty()) throw QuenmarError::inputProcessingFailed("no speakable phonemes in input");
    return out;
}

}  // namespace vd::speech
