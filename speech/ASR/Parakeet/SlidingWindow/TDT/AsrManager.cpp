// The recogniser's lifecycle and the routing of audio to one window or to
// the chunk processor.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "platform/media/AudioFile.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/AudioSourceFactory.hpp"
#include "speech/Shared/MLArrayCache.hpp"

#include <chrono>
#include <cmath>

namespace vd::speech {

// Routes audio by length and looks after the model set, the window handler and the progress
// session around each run. A PCM buffer or a file is brought to float samples at the configured
// rate and handed on to the sample overload; large files may go to a disk-backed source instead.
// Samples that fit one model window are decoded here with the caller's decoder state, and longer
// audio goes to a ChunkProcessor built around the shared decoder. Models must be installed, at
// construction or through loadModels, before audio is accepted. The handler sits behind its own
// mutex because callers may replace it during a run.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)),
      audioConverter_(16000.0),
      decoder_(std::make_shared<TdtWindowDecoder>(config_)),
      progressEmitter_(std::make_shared<ProgressEmitter>()) {
    // Every duration and length rule here counts 16 kHz samples; another
    // rate would silently mix time scales.
    if (config_.sampleRate != 16000) {
        throw ASRError::processingFailed("Unsupported sample rate " + std::to_string(config_.sampleRate) +
                                         " Hz; the recogniser works at 16000 Hz");
    }
    // Runs after the rate check, so a refused configuration never reaches the point of installing
    // models.
    if (models) decoder_->install(*models);
    // One 15 s window, a length input and a two-layer decoder state: the
    // arrays every window asks for first.
    sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, vd::ml::DataType::float32},
                                  {{1}, vd::ml::DataType::int32},
                                  {{2, 1, 640}, vd::ml::DataType::float32}});
    (void)progressEmitter_->ensureSession();
}

void AsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading AsrManager with provided models");
    decoder_->install(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

void AsrManager::setWindowHandler(WindowHandler handler) {
    std::lock_guard lock(handlerMutex_);
    windowHandler_ = std::move(handler);
}

// Returns a copy taken under the lock, so the caller can run the handler without holding the
// mutex, and a later setWindowHandler does not disturb that copy.
AsrManager::WindowHandler AsrManager::windowHandler() const {
    std::lock_guard lock(handlerMutex_);
    return windowHandler_;
}

bool AsrManager::isAvailable() const { return decoder_->isAvailable(); }

// The installed models and the window handler stay in place.
void AsrManager::reset() {
    // Decoder states belong to the callers; only the shared pool is emptied.
    sharedMLArrayCache().clear();
}

// Goes further than reset: the decoder is cleared as well as the array pool.
void AsrManager::cleanup() {
    decoder_->clear();
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

// An explicit override wins. Otherwise the answer is true when no model is installed and for v2
// and tdtCtc110m, and false for the other versions. The empty check must come first, because the
// comparisons after it dereference version.
bool AsrManager::melChunkContext() const {
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    const auto version = modelVersion();
    return !version || *version == AsrModelVersion::v2 || *version == AsrModelVersion::tdtCtc110m;
}

int AsrManager::stableStreamingTokenCount(const std::vector<int>& tokens, const std::vector<int>& timestamps) const {
    // this-> is required: the parameter named tokens hides the member function of the same name.
    return SeamReconciliation::stableTokenCount(this->tokens().piecesOf(tokens), timestamps, modelVersion());
}

// Gives the text of the tokens after the stable prefix. With five tokens and a stable count of 3,
// the last two are converted. The count must lie between 0 and tokens.size() for the iterator
// range to be valid.
std::string AsrManager::trailingWordText(const std::vector<int>& tokens) const {
    const int n = stableStreamingTokenCount(tokens, {});
    return convertTokensToText(std::vector<int>(tokens.begin() + n, tokens.end()));
}

ChunkProcessor::Recogniser AsrManager::longAudioRecogniser() const {
    return ChunkProcessor::Recogniser{config_, decoder_, windowHandler(), melChunkContext()};
}

ChunkProcessor::ProgressHandler AsrManager::makeProgressHandler() {
    // Held weakly so that a stored handler does not keep the emitter alive; once the emitter is
    // gone, later progress reports are dropped.
    std::weak_ptr<ProgressEmitter> emitter = progressEmitter_;
    return [emitter](double fraction) {
        if (auto strong = emitter.lock()) strong->report(fraction);
    };
}

ASRResult AsrManager::transcribe(const vd::media::PcmBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    return transcribe(audioConverter_.resampleBuffer(buffer), decoderState, language);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    if (config_.streamingEnabled) {
        auto audioFile = vd::media::AudioFile::openForReading(file);
        const double fileRate = audioFile.processingFormat().sampleRate();
        const std::int64_t frames = audioFile.length();
        // A header that claims no rate or no frames cannot be measured; it
        // is reported as a file error rather than divided by.
        if (!(fileRate > 0) || frames <= 0) {
            // The test is written as !(fileRate > 0) so that a NaN rate is refused too; fileRate
            // <= 0 would let it through.
            throw ASRError::fileAccessFailed(
                file, fileRate > 0 ? "The file holds no audio frames." : "The file declares no valid sample rate.");
        }
        // Estimates the length after resampling without reading the audio: 80000 frames at 8000 Hz
        // give 16000 / 8000 * 80000 = 160000 samples. An estimate equal to the threshold still
        // takes the in-memory path.
        const double estimate =
            std::ceil(static_cast<double>(config_.sampleRate) / fileRate * static_cast<double>(frames));
        if (estimate > static_cast<double>(config_.streamingThreshold)) {
            return transcribeDiskBacked(file, decoderState, language);
        }
    }
    return transcribe(audioConverter_.resampleAudioFile(file), decoderState, language);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& /*decoderState*/,
                                           std::optional<Language> language) {
    if (!isAvailable()) throw ASRError::notInitialized();
    // The clock starts before the source is made, so the start time given to the processor also
    // covers that preparation.
    const auto start = ChunkProcessor::Clock::now();
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(file, config_.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    const auto n = static_cast<std::int64_t>(source->sampleCount());
    if (n < static_cast<std::int64_t>(static_cast<double>(config_.sampleRate) * 0.3)) {
        // This exit lies before the try block, so it has to clean up the source itself. No
        // progress session has been opened for this run yet.
        source->cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool isLong = n > ASRConstants::maxModelSamples;
    // Only audio longer than one window gets a session, and isLong guards the finish and fail
    // calls in the same way so that they stay paired.
    if (isLong) (void)progressEmitter_->ensureSession();
    try {
        ChunkProcessor processor(source, n, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        ASRResult result = processor.process(longAudioRecogniser(), start, makeProgressHandler(), language);
        source->cleanup();
        if (isLong) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        source->cleanup();
        // std::current_exception is valid here because the handler is still active; progress
        // listeners get the same error that is then rethrown to the caller.
        if (isLong) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language) {
    const bool isLong = samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples);
    if (isLong) (void)progressEmitter_->ensureSession();
    try {
        ASRResult result = transcribeWithState(samples, decoderState, language);
        if (isLong) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (isLong) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

// Does the work without opening or ending a progress session; transcribe does that around this
// call.
ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language) {
    if (!isAvailable()) throw ASRError::notInitialized();
    // 16000 * 0.3 gives 4800 samples: 4799 are refused and 4800 are accepted.
    const auto minimum = static_cast<std::size_t>(static_cast<double>(config_.sampleRate) * 0.3);
    if (samples.size() < minimum) throw ASRError::invalidAudioData();
    const auto start = ChunkProcessor::Clock::now();

    // Exactly maxModelSamples still fits one window. The long branch does not touch decoderState,
    // so the caller's state comes back unchanged.
    if (samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples)) {
        auto source = ArrayAudioSampleSource::borrowing(samples);
        ChunkProcessor processor(source, static_cast<std::int64_t>(samples.size()), AppLogger("ChunkProcessor"), 2.0,
                                 1280, 0);
        return processor.process(longAudioRecogniser(), start, makeProgressHandler(), language);
    }

    auto [aligned, length] = TdtWindowDecoder::frameAlignedAudio(samples, true);
    // The model input has a fixed size, so the rest is filled with zeros. The length from the
    // alignment step travels separately as originalLength.
    aligned.resize(ASRConstants::maxModelSamples, 0.0f);
    const TdtWindowDecoder::InferenceResult inference = decoder_->decode(
        aligned, {.originalLength = length, .position = {.isLastChunk = true, .language = language}}, decoderState);
    const TdtHypothesis& h = inference.hypothesis;
    const TokenPostProcessor tokens = this->tokens();
    // Ids, timestamps, confidences and durations are filtered together so that they stay parallel.
    // Text, timings and confidence below must all be built from kept, not from h.
    const auto kept = tokens.droppingUnknownTokens(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations);
    const std::string text = tokens.convertTokensToText(kept.tokenIds);
    ASRResult result;
    result.tokenTimings =
        tokens.createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, kept.tokenDurations);
    result.confidence = tokens.calculateConfidence(static_cast<int>(kept.tokenIds.size()),
                                                   vd::text::trimWhitespace(text).empty(), kept.confidences);
    result.text = text;
    // Uses the caller's sample count, not the padded window: 48000 samples report 3.0 s.
    result.duration = static_cast<double>(samples.size()) / config_.sampleRate;
    result.processingTime = std::chrono::duration<double>(ChunkProcessor::Clock::now() - start).count();
    return result;
}

}  // namespace vd::speech
