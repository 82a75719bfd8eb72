#include <mutex>
#include <set>

#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelStore.hpp"
#include "speech/TTS/Lorvane/LorvaneConstants.hpp"
#include "speech/TTS/Lorvane/LorvaneManager.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSymbols.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSynthesizer.hpp"
#include "speech/TTS/Shared/ComputeUnitsName.hpp"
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

StyleTTS2Phonemizer::WordG2P wordG2P(std::shared_ptr<G2PModel> model) {
    return [model = std::move(model)](const std::string& word) { return model->phonemize(word); };
}

}  // namespace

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

struct LorvaneManager::Impl : TtsEngineParts<LorvaneModelStore, LorvaneSynthesizer> {
    Options options;
    AppLogger logger{"LorvaneManager"};
    std::mutex mutex;
    std::optional<StyleTTS2Phonemizer> phonemizer;

    std::vector<float> speak(const std::string& ipa, std::uint64_t seed, const vd::exec::CancelToken& cancel) const;
    void loadFrontEnd(const vd::exec::CancelToken& cancel);
};

LorvaneManager::LorvaneManager(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

LorvaneManager::~LorvaneManager() = default;

std::unique_ptr<LorvaneManager> LorvaneManager::downloadAndCreate(LorvaneVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  vd::ml::ComputeUnits computeUnits) {
    Options options;
    options.variant = variant;
    options.directory = std::move(directory);
    options.computeUnits = computeUnits;
    auto manager = std::make_unique<LorvaneManager>(std::move(options));
    manager->initialize();
    return manager;
}

LorvaneVariant LorvaneManager::variant() const { return impl_->options.variant; }

void LorvaneManager::initialize(const std::function<void(const DownloadProgress&)>& progressHandler,
                                const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    if (m.synthesizer) return;
    auto store = std::make_unique<LorvaneModelStore>(m.options.variant, m.options.directory, m.options.computeUnits,
                                                     m.options.modelLoader);
    store->loadIfNeeded(progressHandler, cancel);
    m.store = std::move(store);
    m.synthesizer = std::make_unique<LorvaneSynthesizer>(*m.store, m.options.variant);
    try {
        m.loadFrontEnd(cancel);
    } catch (const vd::exec::CancelledError&) {
        // Not ready without a front end: the next initialize() starts over.
        m.synthesizer.reset();
        m.store.reset();
        throw;
    } catch (const std::exception& e) {
        // Text still goes through the phonemiser below: with no lexicon
        // and a G2P model that may not load, a word it cannot read is
        // passed on as its letters, which the symbol table then speaks.
        m.logger.warning(std::string("English frontend load failed (") + e.what() +
                         "); text is spoken without the lexicon: words the G2P model cannot read are spoken letter "
                         "by letter as written; use synthesizeIpa() for their pronunciation. Detail: " +
                         e.what());
        const auto empty = std::make_shared<const StyleTTS2Phonemizer::Lexicon>();
        m.phonemizer.emplace(empty, empty, wordG2P(G2PModel::shared()));
    }
}

void LorvaneManager::Impl::loadFrontEnd(const vd::exec::CancelToken& cancel) {
    const auto& directory = options.directory;
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory, {}, cancel);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory, cancel);
    auto g2p = G2PModel::shared(directory);
    g2p->loadIfNeeded();
    std::set<std::string> allowed;
    for (const char32_t symbol : LorvaneSymbols::symbols())
        allowed.insert(vd::text::encodeUtf8(std::u32string(1, symbol)));
    LexiconAssetCache lexicon;
    lexicon.ensureLoaded(lexiconFolder, allowed, std::string(ModelNames::StyleTTS2::lexiconCacheFile));
    const auto tables = lexicon.lexicons();
    phonemizer.emplace(tables.word, tables.caseSensitive, wordG2P(std::move(g2p)));
    logger.info("Lorvane " + std::string(lorvaneVariantName(options.variant)) + " ready \u2014 lexicon " +
                std::to_string(tables.word->size()) + " entries, compute " +
                std::string(computeUnitsName(options.computeUnits)));
}

bool LorvaneManager::isAvailable() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ready();
}

void LorvaneManager::cleanup() {
    std::lock_guard lock(impl_->mutex);
    impl_->unloadEngine();
    impl_->phonemizer.reset();
}

std::vector<float> LorvaneManager::synthesize(const std::string& text, std::uint64_t noiseSeed,
                                              const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    Impl& m = *impl_;
    if (const auto tooLong = TtsInputLimits::textTooLong(text)) throw LorvaneError::inputProcessingFailed(*tooLong);
    if (!m.phonemizer) throw LorvaneError::notInitialized();
    std::string ipa;
    try {
        ipa = m.phonemizer->phonemize(text);
    } catch (const vd::exec::CancelledError&) {
        throw;
    } catch (const std::exception& e) {
        throw LorvaneError::phonemizationFailed(e.what());
    }
    return m.speak(ipa, noiseSeed, cancel);
}

std::vector<float> LorvaneManager::synthesizeIpa(const std::string& ipa, std::uint64_t noiseSeed,
                                                 const vd::exec::CancelToken& cancel) {
    std::lock_guard lock(impl_->mutex);
    return impl_->speak(ipa, noiseSeed, cancel);
}

std::vector<float> LorvaneManager::Impl::speak(const std::string& ipa, std::uint64_t seed,
                                               const vd::exec::CancelToken& cancel) const {
    if (const auto tooMany = TtsInputLimits::tooManySymbols(TtsInputLimits::characterCount(ipa), "phonemes")) {
        throw LorvaneError::inputProcessingFailed(*tooMany);
    }
    if (!synthesizer) throw LorvaneError::notInitialized();
    const auto chunks = PhonemeChunker::chunk(ipa, C::maxPhonemeChunkChars);
    if (chunks.empty()) throw LorvaneError::inputProcessingFailed("no speakable phonemes in input");
    std::vector<float> out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        cancel.throwIfCancelled();
        const auto ids = LorvaneSymbols::intersperse(LorvaneSymbols::sequence(chunks[i]));
        if (ids.size() <= 1) continue;
        if (i > 0) out.resize(out.size() + static_cast<std::size_t>(C::pauseSamples(chunks[i - 1])), 0.0f);
        // Wraps around: the seed 2^64 - 1 gives chunk 1 the seed 0.
        const auto samples = synthesizer->synthesize(ids, options.noiseScale, options.speed, seed + i);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    if (out.empty()) throw LorvaneError::inputProcessingFailed("synthesis produced no audio");
    return out;
}

}  // namespace vd::speech
