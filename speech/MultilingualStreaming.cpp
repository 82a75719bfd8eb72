/*
 * Wraps the Nemotron streaming manager in two types: a loaded model set that can be shared, and a
 * recogniser that owns one engine. A download yields a folder, loading turns it into a shared set,
 * and use() hands that set to an engine; loadFrom() goes from folder to engine directly. Audio
 * then enters through push() or append(), and finish() returns the utterance. The recogniser's
 * calls pass straight to the engine, apart from turning token times from seconds into whole
 * milliseconds and unpacking vocabularies.
 */
#include "speech/MultilingualStreaming.hpp"

#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/Shared/FrontLoading.hpp"

#include <cmath>

namespace vd::speech {

using Manager = StreamingNemotronMultilingualAsrManager;

std::string MultilingualStreamingModels::languageGroup(std::string_view languageCode) {
    return Manager::languageDirectory(languageCode);
}

// Returns the variant's folder, which is what load() expects. Nothing is loaded yet.
std::filesystem::path MultilingualStreamingModels::download(std::string_view languageCode, std::int64_t chunkMs,
                                                            Options options, const Progress& progress) {
    return Manager::downloadVariant(languageCode, chunkMs, options.modelsRoot, downloadFractionsTo(progress));
}

// The set is held as const behind a shared_ptr, so copies of the result refer to one loaded set
// instead of loading it again.
MultilingualStreamingModels MultilingualStreamingModels::load(const std::filesystem::path& folder) {
    return MultilingualStreamingModels(
        std::make_shared<const SharedNemotronMultilingualModels>(Manager::preloadShared(folder)));
}

MultilingualStreamingModels MultilingualStreamingModels::downloadAndLoad(std::string_view languageCode,
                                                                         std::int64_t chunkMs, Options options,
                                                                         const Progress& progress) {
    // The download has to return before loading starts, since its result is the folder to load; if
    // it throws, nothing is loaded.
    return load(download(languageCode, chunkMs, std::move(options), progress));
}

// SHARED must not be null, because chunkMs() and use() dereference it without a test.
MultilingualStreamingModels::MultilingualStreamingModels(std::shared_ptr<const SharedNemotronMultilingualModels> shared)
    : shared_(std::move(shared)) {}

// Read from the loaded set's own configuration, not from the chunk length asked for at download.
std::int64_t MultilingualStreamingModels::chunkMs() const { return shared_->config().chunkMs; }

// The engine exists from the start but has no models until use() or loadFrom().
MultilingualStreamingRecognizer::MultilingualStreamingRecognizer() : engine_(std::make_unique<Manager>()) {}

MultilingualStreamingRecognizer::~MultilingualStreamingRecognizer() = default;

// MODELS is only read, so one set can be given to several recognisers in turn.
void MultilingualStreamingRecognizer::use(const MultilingualStreamingModels& models) {
    engine_->loadFromShared(*models.shared_);
}

void MultilingualStreamingRecognizer::loadFrom(const std::filesystem::path& folder) { engine_->loadModels(folder); }

bool MultilingualStreamingRecognizer::isReady() const { return engine_->isReady(); }

std::string MultilingualStreamingRecognizer::partialText() { return engine_->getPartialTranscript(); }

std::vector<std::int64_t> MultilingualStreamingRecognizer::tokenTimesMs() {
    std::vector<std::int64_t> times;
    // Rounds to the nearest millisecond instead of truncating: 1.2346 s becomes 1235, not 1234.
    for (const auto& timing : engine_->getTokenTimings()) times.push_back(std::llround(timing.startTime * 1000.0));
    return times;
}

void MultilingualStreamingRecognizer::push(const vd::media::PcmBuffer& buffer) { engine_->process(buffer); }

void MultilingualStreamingRecognizer::push(std::span<const float> samples) { engine_->process(samples); }

void MultilingualStreamingRecognizer::append(const vd::media::PcmBuffer& buffer) { engine_->appendAudio(buffer); }

MultilingualStreamingRecognizer::Utterance MultilingualStreamingRecognizer::finish() {
    // Finishing comes first, so the statistics read next are those left by this call. The times
    // come from the timings it returns, not from a later query of the engine.
    auto [text, timings] = engine_->finishWithTokenTimings();
    Utterance utterance{std::move(text), engine_->lastDecodeStats().detectedLanguage, {}};
    // Same rounding as tokenTimesMs(), so times read during streaming and at the end can be
    // compared.
    for (const auto& timing : timings) utterance.tokenTimesMs.push_back(std::llround(timing.startTime * 1000.0));
    return utterance;
}

void MultilingualStreamingRecognizer::onPartial(TextCallback callback) {
    engine_->setPartialCallback(std::move(callback));
}

void MultilingualStreamingRecognizer::setTerminalPunctuation(bool on) { engine_->setAppendTerminalPunctuation(on); }

void MultilingualStreamingRecognizer::setLanguage(const std::optional<std::string>& code) {
    engine_->setLanguage(code);
}

void MultilingualStreamingRecognizer::setForcedPrefix(bool on) { engine_->setForcedPrefix(on); }

void MultilingualStreamingRecognizer::setPromptId(std::int64_t id) { engine_->setPromptId(id); }

std::int64_t MultilingualStreamingRecognizer::promptId() const { return engine_->promptId(); }

std::optional<std::string> MultilingualStreamingRecognizer::detectedLanguage() const {
    return engine_->detectedLanguage();
}

// Builds a vocabulary that lives only for this call; a caller setting the same terms on several
// recognisers can build one and use the other overload.
void MultilingualStreamingRecognizer::setCustomVocabulary(const std::vector<CustomVocabulary::Term>& terms) {
    setCustomVocabulary(CustomVocabulary(terms));
}

void MultilingualStreamingRecognizer::setCustomVocabulary(const CustomVocabulary& vocabulary) {
    engine_->setCustomVocabulary(vocabulary.context_->terms);
}

void MultilingualStreamingRecognizer::reset() { engine_->reset(); }

void MultilingualStreamingRecognizer::cleanup() { engine_->cleanup(); }

}  // namespace vd::speech
