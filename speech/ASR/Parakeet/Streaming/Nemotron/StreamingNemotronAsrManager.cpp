#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "speech/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronGreedyStep.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronModelFiles.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vd::speech {

namespace {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

[[noreturn]] void badOutput(const std::string& name, const MultiArray& array) {
    throwNemotronBadOutput(name.c_str(), array);
}

}  // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<vd::ml::ModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize) {
    if (configuration) {
        mlConfiguration_ = *configuration;
    } else {
        mlConfiguration_.computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
        mlConfiguration_.allowLowPrecisionAccumulationOnGPU = true;
    }
}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard guard(lock_);
    return config_;
}

vd::ml::ModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard guard(lock_);
    return mlConfiguration_;
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard guard(lock_);
    return processedChunks_;
}

const std::vector<std::string>& StreamingNemotronAsrManager::encoderCacheOutputNames() {
    static const std::vector<std::string> names = {"cache_channel_out", "cache_time_out", "cache_len_out"};
    return names;
}

std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard guard(lock_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

// ---- loading ------------------------------------------------------------------

void StreamingNemotronAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    const auto metadata = folder / ModelNames::NemotronStreaming::metadata;
    if (std::filesystem::exists(metadata)) {
        auto read = NemotronStreamingConfig::fromFile(metadata);
        read.requireRunnable();
        config_ = std::move(read);
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    }
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures);
    encoder_ = vd::ml::loadModel(folder / ModelNames::NemotronStreaming::encoderInt8File, mlConfiguration_);
    decoder_ = vd::ml::loadModel(folder / ModelNames::NemotronStreaming::decoderFile, mlConfiguration_);
    joint_ = vd::ml::loadModel(folder / ModelNames::NemotronStreaming::jointFile, mlConfiguration_);
    if (std::filesystem::exists(folder / ModelNames::NemotronStreaming::decoderJointFile)) {
        decoderJoint_ = vd::ml::loadModel(folder / ModelNames::NemotronStreaming::decoderJointFile, mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) \xE2\x80\x94 merged inner-loop path enabled");
    }
    tokenizer_ = std::make_shared<const Tokenizer>(folder / ModelNames::NemotronStreaming::tokenizer);
    resetStates();
    if (!encoderProducesNonZeroOutput()) {
        // Names carried over from the model's original platform: "ANE" here
        // means the encoder failed to run.
        throw ASRError::encoderInstantiationFailed(
            "Nemotron int8 encoder returned all-zero output on a load-time probe \xE2\x80\x94 the ANE program did "
            "not instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS "
            "cold-start failure in issue #739; re-download or update the encoder model.");
    }
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

void StreamingNemotronAsrManager::loadModelsTo(const std::optional<std::filesystem::path>& directory,
                                               const std::optional<vd::ml::ModelConfiguration>& configuration,
                                               const DownloadProgressHandler& progressHandler) {
    // No requested size takes the 2240 ms build.
    NemotronChunkSize size = NemotronChunkSize::ms2240;
    {
        std::lock_guard guard(lock_);
        if (configuration) mlConfiguration_ = *configuration;
        if (requestedChunkSize_) size = *requestedChunkSize_;
    }
    const ModelSet set(nemotron::modelFamily(size), directory);
    set.downloadAndLoad(ModelNames::NemotronStreaming::loadRequiredModels(), std::nullopt, progressHandler,
                        [&] { loadModelsFrom(set.folder()); });
}

void StreamingNemotronAsrManager::loadModels() { loadModelsTo(std::nullopt); }

void StreamingNemotronAsrManager::resetStates() {
    const auto caches = EncoderCacheManager::createInitialCaches(
        EncoderCacheManager::CacheConfig(config_.cacheChannelShape, config_.cacheTimeShape, {1}));
    cacheChannel_ = caches.channel;
    cacheTime_ = caches.time;
    cacheLen_ = caches.len;
    cacheLen_->set(std::int64_t{0}, 1.0);
    melCache_.reset();
    hState_ =
        EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden}, DataType::float32);
    cState_ =
        EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden}, DataType::float32);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
    MultiArray mel({1, config_.melFeatures, config_.totalMelFrames}, DataType::float32);
    float* values = mel.dataAs<float>();
    for (std::int64_t i = 0; i < mel.count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    const DictionaryFeatureProvider input(
        {{"mel", mel},
         {"mel_length", filledInt32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
         {"cache_channel", *cacheChannel_},
         {"cache_time", *cacheTime_},
         {"cache_len", *cacheLen_}});
    const auto output = encoder_->predict(input);
    const auto encoded = output.multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        if (encoded->get(i) != 0.0) return true;
    }
    return false;
}

// ---- audio --------------------------------------------------------------------

std::vector<float> StreamingNemotronAsrManager::convert(const vd::media::PcmBuffer& buffer) const {
    return audioConverter_.resampleBuffer(buffer);
}

void StreamingNemotronAsrManager::appendAudio(const vd::media::PcmBuffer& buffer) {
    const auto samples = convert(buffer);
    std::lock_guard guard(lock_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void StreamingNemotronAsrManager::requireDecodingModels() const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::decodeWholeChunks() {
    const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
    while (audioBuffer_.size() >= chunkSamples) {
        const std::vector<float> chunk(audioBuffer_.begin(),
                                       audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
        processChunk(chunk);
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
    }
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard guard(lock_);
    requireDecodingModels();
    decodeWholeChunks();
}

std::string StreamingNemotronAsrManager::process(const vd::media::PcmBuffer& buffer) {
    std::lock_guard guard(lock_);
    requireDecodingModels();
    const auto samples = convert(buffer);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    decodeWholeChunks();
    return "";
}

std::string StreamingNemotronAsrManager::finish() {
    std::lock_guard guard(lock_);
    if (!tokenizer_) throw ASRError::notInitialized();
    requireDecodingModels();
    // Every whole chunk first: audio handed in without processBufferedAudio()
    // is decoded, not dropped.
    decodeWholeChunks();
    if (!audioBuffer_.empty()) {
        audioBuffer_.resize(static_cast<std::size_t>(config_.chunkSamples()), 0.0f);
        processChunk(audioBuffer_);
        audioBuffer_.clear();
    }
    const std::string text = transcript();
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenTimings_.clear();
    accumulatedTokenIds_.clear();
    return text;
}

StreamingNemotronAsrManager::FinishResult StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::lock_guard guard(lock_);
    std::string text = finish();
    return {std::move(text), lastFinishTokenTimings_};
}

void StreamingNemotronAsrManager::resetLocked() noexcept {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard guard(lock_);
    resetLocked();
}

void StreamingNemotronAsrManager::cleanup() noexcept {
    std::lock_guard guard(lock_);
    resetLocked();
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    std::lock_guard guard(lock_);
    partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

void StreamingNemotronAsrManager::setEncoderOutputCallback(EncoderOutputCallback callback) {
    std::lock_guard guard(lock_);
    onEncoderOutput_ = std::move(callback);
}

std::string StreamingNemotronAsrManager::transcript() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingNemotronAsrManager::getPartialTranscript() {
    std::lock_guard guard(lock_);
    return transcript();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() {
    std::lock_guard guard(lock_);
    return accumulatedTokenTimings_;
}

// ---- the chunk pipeline -------------------------------------------------------

MultiArray StreamingNemotronAsrManager::prependMelCache(const MultiArray& mel,
                                                        const std::optional<MultiArray>& melCache,
                                                        const NemotronStreamingConfig& config) {
    return spliceNemotronMel(mel, melCache, config.melFeatures, config.totalMelFrames, config.preEncodeCache);
}

MultiArray StreamingNemotronAsrManager::extractMelCache(const MultiArray& mel, const NemotronStreamingConfig& config) {
    return carriedNemotronMel(mel, config.melFeatures, config.preEncodeCache);
}

MultiArray StreamingNemotronAsrManager::extractEncoderStep(const MultiArray& encoded, std::int64_t t,
                                                           const std::string& name) {
    if (encoded.rank() != 3 || encoded.shape()[0] < 1 || t < 0 || t >= encoded.shape()[2]) badOutput(name, encoded);
    return frameStep(encoded, t);
}

MultiArray StreamingNemotronAsrManager::sliceDecoderOutput(const MultiArray& decoderOut) {
    return nemotronDecoderStep(decoderOut);
}

void StreamingNemotronAsrManager::processChunk(const std::vector<float>& chunk) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_) {
        throw ASRError::notInitialized();
    }
    const auto mel = melExtractor_->melSpectrogram(chunk);
    const auto melInput = prependMelCache(mel, melCache_, config_);
    const DictionaryFeatureProvider input(
        {{"mel", melInput},
         {"mel_length", filledInt32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
         {"cache_channel", *cacheChannel_},
         {"cache_time", *cacheTime_},
         {"cache_len", *cacheLen_}});
    const auto output = encoder_->predict(input);
    if (auto v = output.multiArray("cache_channel_out")) cacheChannel_ = *v;
    if (auto v = output.multiArray("cache_time_out")) cacheTime_ = *v;
    if (auto v = output.multiArray("cache_len_out")) cacheLen_ = *v;
    const auto encoded = output.multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    if (encoded->rank() != 3 || encoded->shape()[0] < 1) badOutput("encoded", *encoded);
    melCache_ = extractMelCache(mel, config_);
    const std::int64_t frames = encoded->shape()[2];
    if (onEncoderOutput_) {
        std::map<std::string, MultiArray> arrays;
        const auto& cacheNames = encoderCacheOutputNames();
        for (const auto& [name, value] : output.features()) {
            if (std::find(cacheNames.begin(), cacheNames.end(), name) != cacheNames.end()) continue;
            if (auto array = value.multiArrayValue()) arrays.emplace(name, *array);
        }
        onEncoderOutput_(arrays, 0, frames, absoluteFrameBase_);
    }

    std::int32_t token = lastToken_;
    MultiArray h = *hState_;
    MultiArray c = *cState_;
    const auto stateShape = hState_->shape();
    bool emitted = false;
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto frame = extractEncoderStep(*encoded, t);
        for (int symbols = 0; symbols < maxSymbolsPerFrame;) {
            const auto tokenArray = filledInt32Array({1, 1}, token);
            const auto tokenLength = filledInt32Array({1}, 1);
            const NemotronStepInputs inputs{tokenArray, tokenLength, h, c};
            auto step = decoderJoint_ ? runNemotronFusedStep(*decoderJoint_, inputs, "encoder", frame, false, {},
                                                             "Fused decoder_joint failed")
                                      : runNemotronBareStep(*decoder_, *joint_, inputs, frame, {}, {}, "Decoder failed",
                                                            "Joint failed");
            const auto& logits = step.logits;
            // Logits that cannot hold the blank would never end a frame.
            if (logits->count() <= config_.blankIdx) badOutput("logits", *logits);
            const std::int64_t k = nemotronArgmax(*logits);
            if (k == config_.blankIdx) break;
            const auto* hOut = &step.hOut;
            const auto* cOut = &step.cOut;
            if (hOut->shape() != stateShape) badOutput("h_out", *hOut);
            if (cOut->shape() != stateShape) badOutput("c_out", *cOut);
            accumulatedTokenIds_.push_back(k);
            const double start = static_cast<double>(absoluteFrameBase_ + t) * frameSeconds;
            std::string piece;
            if (tokenizer_) piece = tokenizer_->piece(k).value_or("");
            accumulatedTokenTimings_.push_back(
                TokenTiming{std::move(piece), static_cast<int>(k), start, start + frameSeconds, 1.0f});
            token = static_cast<std::int32_t>(k);
            h = *hOut;
            c = *cOut;
            emitted = true;
            ++symbols;
        }
    }
    absoluteFrameBase_ += frames;
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    if (emitted && partialCallback_ && tokenizer_) partialCallback_(transcript());
    ++processedChunks_;
}

}  // namespace vd::speech
