// The recogniser's lifecycle, the routing of audio to one window or to the
// chunk processor, and token-id rendering.

#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "platform/media/AudioFile.hpp"
#include "platform/text/Text.hpp"
#include "speech/Shared/ASRConstants.hpp"
#include "speech/Shared/StringUtils.hpp"
#include "speech/Shared/AudioSourceFactory.hpp"
#include "speech/Shared/MLArrayCache.hpp"

#include <chrono>
#include <cmath>

namespace vd::speech {

namespace {

}  // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)),
      audioConverter_(16000.0),
      vocabulary_(std::make_shared<Vocabulary>()),
      progressEmitter_(std::make_shared<ProgressEmitter>())
{
    // Every duration and length rule here counts 16 kHz samples; another
    // rate would silently mix time scales.
    if (config_.sampleRate != 16000) {
        throw ASRError::processingFailed("Unsupported sample rate " + std::to_string(config_.sampleRate) +
                                         " Hz; the recogniser works at 16000 Hz");
    }
    if (models) {
        std::lock_guard lock(stateMutex_);
        asrModels_ = std::move(models);
        vocabulary_ = std::make_shared<Vocabulary>(asrModels_->vocabulary);
        const auto ids = ASRConstants::punctuationTokenIds(*vocabulary_);
        punctuationTokenIds_ = std::unordered_set<int>(ids.begin(), ids.end());
    }
    // One 15 s window, a length input and a two-layer decoder state: the
    // arrays every window asks for first.
    sharedMLArrayCache().prewarm({{{1, ASRConstants::maxModelSamples}, vd::ml::DataType::float32},
                                  {{1}, vd::ml::DataType::int32},
                                  {{2, 1, 640}, vd::ml::DataType::float32}});
    (void)progressEmitter_->ensureSession();
}

void AsrManager::loadModels(const AsrModels& models)
{
    logger_.info("Loading AsrManager with provided models");
    {
        std::lock_guard lock(stateMutex_);
        asrModels_ = models;
        vocabulary_ = std::make_shared<Vocabulary>(models.vocabulary);
        const auto ids = ASRConstants::punctuationTokenIds(*vocabulary_);
        punctuationTokenIds_ = std::unordered_set<int>(ids.begin(), ids.end());
    }
    logger_.info("AsrManager loaded successfully with provided models");
}

void AsrManager::setWindowHandler(WindowHandler handler)
{
    std::lock_guard lock(stateMutex_);
    windowHandler_ = std::move(handler);
}

bool AsrManager::isAvailable() const
{
    std::lock_guard lock(stateMutex_);
    if (!asrModels_ || !asrModels_->decoder || !asrModels_->joint || !asrModels_->preprocessor) return false;
    return asrModels_->version == AsrModelVersion::tdtCtc110m || asrModels_->encoder != nullptr;
}

void AsrManager::reset()
{
    // Decoder states belong to the callers; only the shared pool is emptied.
    sharedMLArrayCache().clear();
}

void AsrManager::cleanup()
{
    {
        std::lock_guard lock(stateMutex_);
        asrModels_.reset();
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

std::optional<AsrModels> AsrManager::asrModels() const
{
    std::lock_guard lock(stateMutex_);
    return asrModels_;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const
{
    std::lock_guard lock(stateMutex_);
    if (!asrModels_) return std::nullopt;
    return asrModels_->version;
}

std::shared_ptr<const Vocabulary> AsrManager::vocabulary() const
{
    std::lock_guard lock(stateMutex_);
    return vocabulary_;
}

std::unordered_set<int> AsrManager::punctuationTokenIds() const
{
    std::lock_guard lock(stateMutex_);
    return punctuationTokenIds_;
}

AsrManager::WindowHandler AsrManager::windowHandler() const
{
    std::lock_guard lock(stateMutex_);
    return windowHandler_;
}

int AsrManager::decoderLayerCount() const
{
    const auto version = modelVersion();
    return version ? decoderLayers(*version) : 2;
}

std::vector<double> AsrManager::encoderLadderSeconds() const
{
    std::lock_guard lock(stateMutex_);
    std::vector<double> out;
    if (asrModels_)
        for (const auto& f : asrModels_->encoderLadder) out.push_back(f.seconds);
    return out;
}

std::size_t AsrManager::encoderLadderCount() const
{
    std::lock_guard lock(stateMutex_);
    return asrModels_ ? asrModels_->encoderLadder.size() : 0;
}

bool AsrManager::melChunkContext() const
{
    if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
    const auto version = modelVersion();
    return !version || *version == AsrModelVersion::v2 || *version == AsrModelVersion::tdtCtc110m;
}

std::string AsrManager::convertTokensToText(const std::vector<int>& tokenIds) const
{
    if (tokenIds.empty()) return "";
    const auto vocabulary = this->vocabulary();
    std::string joined;
    for (int id : tokenIds) {
        auto it = vocabulary->find(id);
        if (it == vocabulary->end() || it->second.empty() || it->second == "<unk>") continue;
        joined += it->second;
    }
    return std::string(vd::text::trimBlanks(vd::text::replaceAll(joined, ASRConstants::sentencePieceWordBoundary, " ")));
}

std::vector<std::string> AsrManager::piecesOf(const std::vector<int>& tokens) const
{
    const auto vocabulary = this->vocabulary();
    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    for (int id : tokens) {
        auto it = vocabulary->find(id);
        pieces.push_back(it == vocabulary->end() ? std::string() : it->second);
    }
    return pieces;
}

ChunkProcessor::ProgressHandler AsrManager::makeProgressHandler()
{
    std::weak_ptr<ProgressEmitter> emitter = progressEmitter_;
    return [emitter](double fraction) {
        if (auto strong = emitter.lock()) strong->report(fraction);
    };
}

ASRResult AsrManager::transcribe(const vd::media::PcmBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language)
{
    return transcribe(audioConverter_.resampleBuffer(buffer), decoderState, language);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& decoderState,
                                 std::optional<Language> language)
{
    if (config_.streamingEnabled) {
        auto audioFile = vd::media::AudioFile::openForReading(file);
        const double fileRate = audioFile.processingFormat().sampleRate();
        const std::int64_t frames = audioFile.length();
        // A header that claims no rate or no frames cannot be measured; it
        // is reported as a file error rather than divided by.
        if (!(fileRate > 0) || frames <= 0) {
            throw ASRError::fileAccessFailed(file, fileRate > 0 ? "The file holds no audio frames."
                                                                : "The file declares no valid sample rate.");
        }
        const double estimate = std::ceil(static_cast<double>(config_.sampleRate) / fileRate * static_cast<double>(frames));
        if (estimate > static_cast<double>(config_.streamingThreshold)) {
            return transcribeDiskBacked(file, decoderState, language);
        }
    }
    return transcribe(audioConverter_.resampleAudioFile(file), decoderState, language);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& /*decoderState*/,
                                           std::optional<Language> language)
{
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto start = ChunkProcessor::Clock::now();
    AudioSourceFactory factory;
    auto made = factory.makeDiskBackedSource(file, config_.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    const auto n = static_cast<std::int64_t>(source->sampleCount());
    if (n < static_cast<std::int64_t>(static_cast<double>(config_.sampleRate) * 0.3)) {
        source->cleanup();
        throw ASRError::invalidAudioData();
    }
    const bool isLong = n > ASRConstants::maxModelSamples;
    if (isLong) (void)progressEmitter_->ensureSession();
    try {
        ChunkProcessor processor(source, n, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
        ASRResult result = processor.process(*this, start, makeProgressHandler(), language);
        source->cleanup();
        if (isLong) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        source->cleanup();
        if (isLong) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language)
{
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

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language)
{
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto minimum = static_cast<std::size_t>(static_cast<double>(config_.sampleRate) * 0.3);
    if (samples.size() < minimum) throw ASRError::invalidAudioData();
    const auto start = ChunkProcessor::Clock::now();

    if (samples.size() > static_cast<std::size_t>(ASRConstants::maxModelSamples)) {
        auto source = std::make_shared<ArrayAudioSampleSource>(samples);
        ChunkProcessor processor(source, static_cast<std::int64_t>(samples.size()), AppLogger("ChunkProcessor"), 2.0,
                                 1280, 0);
        return processor.process(*this, start, makeProgressHandler(), language);
    }

    auto [aligned, length] = frameAlignedAudio(samples, true);
    aligned.resize(ASRConstants::maxModelSamples, 0.0f);
    const InferenceResult inference =
        executeMLInferenceWithTimings(aligned, length, std::nullopt, decoderState, 0, true, 0, language);
    const TdtHypothesis& h = inference.hypothesis;
    const TokenArrays kept = droppingUnknownTokens(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations);
    const std::string text = convertTokensToText(kept.tokenIds);
    ASRResult result;
    result.tokenTimings = createTokenTimings(kept.tokenIds, kept.timestamps, kept.confidences, kept.tokenDurations);
    result.confidence = calculateConfidence(static_cast<int>(kept.tokenIds.size()),
                                            vd::text::trimWhitespace(text).empty(), kept.confidences);
    result.text = text;
    result.duration = static_cast<double>(samples.size()) / config_.sampleRate;
    result.processingTime = std::chrono::duration<double>(ChunkProcessor::Clock::now() - start).count();
    return result;
}

}  // namespace vd::speech
