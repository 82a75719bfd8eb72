/*
 * Runs the engine from text or IPA to samples. initialize() builds an Engine of model store,
 * synthesizer and English front end and hands it to ManagerLife, through which later calls reach
 * it. synthesize() turns text into IPA and meets synthesizeIpa() in Impl::speak(), which cuts the
 * IPA into chunks, maps each to symbol ids, synthesises them in order and joins the samples with
 * silences. The options are set at construction and stay fixed.
 */
#include <set>

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelStore.hpp"
#include "speech/TTS/Lorvane/LorvaneConstants.hpp"
#include "speech/TTS/Lorvane/LorvaneManager.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSymbols.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSynthesizer.hpp"
#include "speech/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "speech/TTS/Shared/TtsEngineParts.hpp"
#include "speech/TTS/Shared/TtsInputLimits.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ModelFiles.hpp"
#include "speech/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "speech/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "speech/TTS/StyleTTS2/StyleTTS2Types.hpp"

namespace vd::speech {
namespace {

namespace fs = std::filesystem;
namespace C = LorvaneConstants;

// The closure owns a share of MODEL, so the G2P model lives at least as long as the closure does.
StyleTTS2Phonemizer::WordG2P wordG2P(std::shared_ptr<G2PModel> model) {
    return [model = std::move(model)](const std::string& word) { return model->phonemize(word); };
}

}  // namespace

// Only these six ASCII marks are told apart, by exact match: a chunk ending in a letter or in the
// one-character ellipsis, or an empty one, gets 1,920.
int LorvaneConstants::pauseSamples(std::string_view chunk) {
    const auto characters = vd::unicode::characters(vd::unicode::trimSpacesAndTabs(chunk));
    const std::string last = characters.empty() ? std::string() : characters.back();
    if (last == "?") return 6720;
    if (last == "!") return 5760;
    if (last == ".") return 5280;
    if (last == ";") return 3840;
    if (last == ":") return 3120;
    if (last == ",") return 2160;
    return 1920;
}

struct LorvaneManager::Impl {
    // The loaded engine, with the English front end that reads its text.
    struct Engine : TtsEngineParts<LorvaneModelStore, LorvaneSynthesizer> {
        std::optional<StyleTTS2Phonemizer> phonemizer;
    };

    Options options;
    AppLogger logger{"LorvaneManager"};
    ManagerLife<Engine> engine;

    // IPA spoken by ENGINE (none: not initialised, once the input is judged).
    std::vector<float> speak(const Engine* engine, const std::string& ipa, std::uint64_t seed,
                             const vd::exec::CancelToken& cancel) const;
    // Fills PHONEMIZER once the G2P model and the lexicon are loaded; a throw before that leaves
    // it empty for initialize() to fill.
    void loadFrontEnd(std::optional<StyleTTS2Phonemizer>& phonemizer, const vd::exec::CancelToken& cancel) const;
};

LorvaneManager::LorvaneManager(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

// Defaulted here, where Impl is complete, as the unique_ptr must be able to delete it.
LorvaneManager::~LorvaneManager() = default;

std::unique_ptr<LorvaneManager> LorvaneManager::downloadAndCreate(LorvaneVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  vd::ml::ComputeUnits computeUnits) {
    Options options;
    options.variant = variant;
    options.directory = std::move(directory);
    options.computeUnits = computeUnits;
    auto manager = std::make_unique<LorvaneManager>(std::move(options));
    // A failure throws from here and the manager is freed with its unique_ptr, so the caller gets
    // an initialised one or none.
    manager->initialize();
    return manager;
}

LorvaneVariant LorvaneManager::variant() const { return impl_->options.variant; }

void LorvaneManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                                const vd::exec::CancelToken& cancel) {
    const Impl& m = *impl_;
    impl_->engine.prepare([&] {
        // Built in a local and returned whole: when a model load throws, no partly loaded engine
        // is handed over.
        Impl::Engine engine;
        engine.store = std::make_unique<LorvaneModelStore>(m.options.variant, m.options.directory,
                                                           m.options.computeUnits, m.options.modelLoader);
        engine.store->loadIfNeeded(progressHandler, cancel);
        // The synthesizer keeps a reference to the store, which lives on the heap, so the
        // reference stays valid when the Engine is moved out.
        engine.synthesizer = std::make_unique<LorvaneSynthesizer>(*engine.store, m.options.variant);
        try {
            m.loadFrontEnd(engine.phonemizer, cancel);
        } catch (const vd::exec::CancelledError&) {
            // Not ready without a front end: the next initialize() starts over.
            throw;
        } catch (const std::exception& e) {
            // Text still goes through the phonemiser below: with no lexicon
            // and a G2P model that may not load, a word it cannot read is
            // passed on as its letters, which the symbol table then speaks.
            m.logger.warning(std::string("English frontend load failed (") + e.what() +
                             "); text is spoken without the lexicon: words the G2P model cannot read are spoken "
                             "letter by letter as written; use synthesizeIpa() for their pronunciation. Detail: " +
                             e.what());
            // One empty table serves as both the word and the case-sensitive lexicon.
            const auto empty = std::make_shared<const StyleTTS2Phonemizer::Lexicon>();
            engine.phonemizer.emplace(empty, empty, wordG2P(G2PModel::shared()));
        }
        return engine;
    });
}

void LorvaneManager::Impl::loadFrontEnd(std::optional<StyleTTS2Phonemizer>& phonemizer,
                                        const vd::exec::CancelToken& cancel) const {
    const auto& directory = options.directory;
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory, {}, cancel);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory, cancel);
    auto g2p = G2PModel::shared(directory);
    // Loaded now so that a G2P model that fails is noticed during initialize() and not at the
    // first word that needs it.
    g2p->loadIfNeeded();
    // The lexicon loader gets the engine's own symbols, one UTF-8 string each; the set folds the
    // repeated apostrophe, so 178 positions give 177 strings.
    std::set<std::string> allowed;
    for (const char32_t symbol : LorvaneSymbols::symbols())
        allowed.insert(vd::text::encodeUtf8(std::u32string(1, symbol)));
    LexiconAssetCache lexicon;
    lexicon.ensureLoaded(lexiconFolder, allowed, std::string(ModelNames::StyleTTS2::lexiconCacheFile));
    const auto tables = lexicon.lexicons();
    phonemizer.emplace(tables.word, tables.caseSensitive, wordG2P(std::move(g2p)));
    logger.info("Lorvane " + std::string(lorvaneVariantName(options.variant)) + " ready \u2014 lexicon " +
                std::to_string(tables.word->size()) + " entries, compute " +
                std::string(vd::ml::computeUnitsName(options.computeUnits)));
}

bool LorvaneManager::isAvailable() const { return impl_->engine.isReady(); }

void LorvaneManager::cleanup() { impl_->engine.unload(); }

std::vector<float> LorvaneManager::synthesize(const std::string& text, std::uint64_t noiseSeed,
                                              const vd::exec::CancelToken& cancel) {
    // Measured before the engine is asked for, so an overlong text gets this error even when
    // nothing is loaded.
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw LorvaneError::inputProcessingFailed(*tooLong);
    const Impl& m = *impl_;
    return impl_->engine.serveReady(
        [&](const Impl::Engine& engine) {
            std::string ipa;
            try {
                ipa = engine.phonemizer->phonemize(text);
            } catch (const vd::exec::CancelledError&) {
                // Cancellation keeps its type; other failures of the front end become
                // phonemizationFailed.
                throw;
            } catch (const std::exception& e) {
                throw LorvaneError::phonemizationFailed(e.what());
            }
            return m.speak(&engine, ipa, noiseSeed, cancel);
        },
        [] { return LorvaneError::notInitialized(); });
}

std::vector<float> LorvaneManager::synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed,
                                                 const vd::exec::CancelToken& cancel) {
    // serveAny() and not serveReady(), because speak() takes a null engine and judges the length
    // of the input first.
    return impl_->engine.serveAny(
        [&](const Impl::Engine* engine) { return impl_->speak(engine, ipa, noiseSeed, cancel); });
}

std::vector<float> LorvaneManager::Impl::speak(const Engine* engine, const std::string& ipa, std::uint64_t seed,
                                               const vd::exec::CancelToken& cancel) const {
    if (const auto tooMany = TtsInputLimits::tooManySymbols(TtsInputLimits::characterCount(ipa), "phonemes")) {
        throw LorvaneError::inputProcessingFailed(*tooMany);
    }
    if (!engine) throw LorvaneError::notInitialized();
    const auto chunks = PhonemeChunker::chunk(ipa, C::maxPhonemeChunkChars);
    if (chunks.empty()) throw LorvaneError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // synthesize() takes no cancel token, so a cancel is looked for here, between chunks.
        cancel.throwIfCancelled();
        // Blanks double the length: 240 known symbols give 481 ids, which fits the encoder's 512.
        const auto ids = LorvaneSymbols::intersperse(LorvaneSymbols::sequence(chunks[i]));
        // A lone blank means that no character of the chunk has an id. The chunk then adds neither
        // audio nor the pause before it, but its index still counts towards the later seeds.
        if (ids.size() <= 1) continue;
        // The pause goes before a chunk and not after it, so none follows the last one.
        if (i > 0) out.resize(out.size() + static_cast<std::size_t>(C::pauseSamples(chunks[i - 1])), 0.0f);
        // Wraps around: the seed 2^64 - 1 gives chunk 1 the seed 0.
        const auto samples = engine->synthesizer->synthesize(ids, options.noiseScale, options.speed, seed + i);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    // Reached when no chunk had a known symbol or the model returned no samples, so callers never
    // get an empty result.
    if (out.empty()) throw LorvaneError::inputProcessingFailed("synthesis produced no audio");
    return out;
}

}  // namespace vd::speech
