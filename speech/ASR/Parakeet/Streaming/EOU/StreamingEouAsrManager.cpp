/*
 * Turns a stream of audio into text by buffering 16 kHz samples, cutting them into chunks and
 * running each through mel features, a cached encoder and a token decoder. Shared state is worked
 * on inside life_, and the helpers ending in Locked, like the chunk functions, expect to be called
 * from there. The encoder caches, the decoder's own state and the chunk count link each chunk to
 * the one before, so order matters and reset() has to separate two streams. Models must be loaded
 * before the first chunk is decoded. Text comes out through the callbacks, getPartialTranscript()
 * or finish().
 */
#include "speech/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "speech/ASR/Parakeet/Streaming/EOU/EouModelFiles.hpp"
#include "speech/Shared/Download/ModelFamily.hpp"
#include "speech/Shared/ModelSet/ModelSet.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vd::speech {

namespace {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

constexpr std::int64_t kSampleRate = 16000;
// Largest silence one call appends: an hour.
constexpr double kMaxSilenceSeconds = 3600.0;

// The 128 mel bins must agree with the audio_signal array and the pre-encode cache, whose shapes
// are written out with the same number.
AudioMelSpectrogram::Config melConfig() {
    AudioMelSpectrogram::Config config = AudioMelSpectrogram::Config::defaults();
    config.nMels = 128;
    config.windowPeriodic = false;
    config.padTo = 1;
    return config;
}

// Stream formatting keeps very small and very large values readable in the log, where
// std::to_string would show -1e-9 as -0.000000.
std::string numberText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

StreamingEouAsrManager::StreamingEouAsrManager(vd::ml::ModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               int eouDebounceMs, bool debugFeatures)
    : melProcessor_(melConfig()),
      chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
    logger_.info("Initialized with chunk size: " + std::to_string(eou::geometry(chunkSize_).durationMs) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

// Divides the time a chunk advances by the encoder frames decoded from it: 1280 samples and 2
// frames give 40 ms, 5120 and 4 give 80 ms, 20480 and 16 give 80 ms. The shift is used, not the
// chunk length, because overlapping samples add no new time.
std::int64_t StreamingEouAsrManager::frameDurationMs(StreamingChunkSize size) {
    const auto g = eou::geometry(size);
    const float ms = static_cast<float>(g.shiftSamples) * 1000.0f / static_cast<float>(g.validOutputLen * kSampleRate);
    return static_cast<std::int64_t>(std::lround(ms));
}

// Returns null while no models are loaded. It is called from work already running inside life_, so
// serveAny has to accept nested calls. The pointer must not be kept across a user callback, which
// may unload the models.
StreamingEouAsrManager::Models* StreamingEouAsrManager::held() const {
    return life_.serveAny([](Models* models) { return models; });
}

bool StreamingEouAsrManager::eouDetected() const {
    return life_.serveAny([&](const Models*) { return eouDetected_; });
}

int StreamingEouAsrManager::eouDebounceMs() const {
    return life_.serveAny([&](const Models*) { return eouDebounceMs_; });
}

// A pending end stores its start, not a deadline, so a new value also applies to a wait already
// under way, from the next chunk on.
void StreamingEouAsrManager::setEouDebounceMs(int milliseconds) {
    life_.serveAny([&](const Models*) { eouDebounceMs_ = milliseconds; });
}

vd::ml::ModelConfiguration StreamingEouAsrManager::configuration() const {
    return life_.serveAny([&](const Models*) { return configuration_; });
}

std::int64_t StreamingEouAsrManager::processedChunks() const {
    return life_.serveAny([&](const Models*) { return processedChunks_; });
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(eou::geometry(chunkSize_).durationMs) + "ms)";
}

// ---- loading ------------------------------------------------------------------

void StreamingEouAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
    life_.replace([&] { return loadLocked(folder); });
}

StreamingEouAsrManager::Models StreamingEouAsrManager::loadLocked(const std::filesystem::path& folder) {
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    Models models;
    models.streamingEncoder = vd::ml::loadModel(folder / ModelNames::ParakeetEOU::encoderFile, configuration_);
    models.decoder = vd::ml::loadModel(folder / ModelNames::ParakeetEOU::decoderFile, configuration_);
    models.joint = vd::ml::loadModel(folder / ModelNames::ParakeetEOU::jointFile, configuration_);
    models.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);
    // Read at every load, so a process can switch paths between loads.
    const char* fusedFlag = std::getenv("CORVEL_EOU_FUSED");
    std::shared_ptr<vd::ml::Model> fused;
    // Only the exact value 1 selects the fused model; anything else, or a missing file, leaves the
    // pointer null and the decoder works with the two separate models.
    if (fusedFlag && std::strcmp(fusedFlag, "1") == 0) {
        if (std::filesystem::exists(folder / ModelNames::ParakeetEOU::fusedFile)) {
            fused = vd::ml::loadModel(folder / ModelNames::ParakeetEOU::fusedFile, configuration_);
            logger_.info("CORVEL_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("CORVEL_EOU_FUSED=1 set but " + std::string(ModelNames::ParakeetEOU::fusedFile) +
                            " not found in " + folder.string() + "; using reference decoder+joint path");
        }
    }
    models.rnntDecoder = std::make_unique<RnntDecoder>(models.decoder, models.joint, fused);
    // Stream state is touched only after every model has loaded, so a load that throws leaves the
    // caches and the buffered audio as they were.
    resetStates();
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
    return models;
}

void StreamingEouAsrManager::loadModelsTo(const std::optional<std::filesystem::path>& directory,
                                          const std::optional<vd::ml::ModelConfiguration>& configuration,
                                          const DownloadProgressHandler& progressHandler) {
    // The configuration is stored first because loadLocked reads it from the member. life_ is not
    // held during the download; loadModelsFrom enters it again for the swap.
    life_.serveAny([&](const Models*) {
        if (configuration) configuration_ = *configuration;
    });
    const ModelSet set(eou::modelFamily(chunkSize_),
                       directory.value_or(ModelLocation::defaultRoot() / "parakeet-eou-streaming"));
    // The fused model is not among the required files, so its absence does not fail the load.
    set.downloadAndLoad(ModelNames::ParakeetEOU::requiredModels(), std::nullopt, progressHandler,
                        [&] { loadModelsFrom(set.folder()); });
}

void StreamingEouAsrManager::loadModels() { loadModelsTo(std::nullopt); }

// Sets the encoder caches to their start-of-stream values. Only the pre-encode cache depends on
// the chunk size, with 16, 9 or 16 mel frames; the other shapes are the same for the three builds.
void StreamingEouAsrManager::resetStates() {
    preCache_ =
        EncoderCacheManager::createZeroArray({1, 128, eou::geometry(chunkSize_).preCacheSize}, DataType::float32);
    const auto caches = EncoderCacheManager::createInitialCaches(
        EncoderCacheManager::CacheConfig({17, 1, 70, 512}, {17, 1, 512, 8}, {1}));
    cacheLastChannel_ = caches.channel;
    cacheLastTime_ = caches.time;
    cacheLastChannelLen_ = caches.len;
}

// ---- audio --------------------------------------------------------------------

void StreamingEouAsrManager::appendAudio(const vd::media::PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    life_.serveAny([&](const Models*) { audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end()); });
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    life_.serveAny([&](const Models*) { injectSilenceLocked(seconds); });
}

void StreamingEouAsrManager::injectSilenceLocked(double seconds) {
    // The range check comes before the cast below, since converting NaN, a negative or a huge
    // double to an unsigned size is undefined. Zero passes and appends nothing.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kMaxSilenceSeconds) {
        logger_.warning("Ignoring silence of " + numberText(seconds) + " seconds");
        return;
    }
    // The fraction of a sample is cut off: 0.5 seconds gives 8000 zeros.
    const auto count = static_cast<std::size_t>(seconds * static_cast<double>(kSampleRate));
    audioBuffer_.insert(audioBuffer_.end(), count, 0.0f);
}

// Decodes as long as a full chunk is buffered, then advances by the shift, which may be shorter
// than the chunk. In the 320 ms build a chunk is 10080 samples and the shift 5120, so the last
// 4960 are seen again at the start of the next chunk.
void StreamingEouAsrManager::decodeWholeChunks() {
    const auto g = eou::geometry(chunkSize_);
    const auto chunkSamples = static_cast<std::size_t>(g.chunkSamples);
    while (audioBuffer_.size() >= chunkSamples) {
        // The chunk is a copy because a callback run during decoding may clear the buffer, for
        // instance through reset().
        const std::vector<float> chunk(audioBuffer_.begin(),
                                       audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
        processChunkAndDecode(chunk);
        // Taken after decoding and limited to what is left, as a callback may have emptied the
        // buffer meanwhile. If the chunk throws, its samples stay at the front.
        const auto drop = std::min(audioBuffer_.size(), static_cast<std::size_t>(g.shiftSamples));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

void StreamingEouAsrManager::processBufferedAudio() {
    life_.serveAny([&](const Models*) { decodeWholeChunks(); });
}

std::string StreamingEouAsrManager::process(const vd::media::PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    life_.serveAny([&](const Models*) {
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
        decodeWholeChunks();
    });
    // The result is always empty; new text is delivered through the partial callback or read with
    // getPartialTranscript().
    return "";
}

std::string StreamingEouAsrManager::finish() {
    return life_.serveAny([&](const Models*) { return finishLocked(); });
}

// Ends the text of a stream but not its state: the token lists are emptied, while the chunk count,
// encoder caches and end-of-utterance flags remain until reset(). A second call with no new audio
// returns an empty string.
std::string StreamingEouAsrManager::finishLocked() {
    // Every whole chunk first: audio appended without processBufferedAudio()
    // is decoded, not dropped.
    decodeWholeChunks();
    // The overlap of the last chunk counts as a remainder too. In the 160 ms build one chunk of
    // 2560 samples leaves 1280 behind, so one more chunk, filled up with zeros, is decoded here.
    if (!audioBuffer_.empty()) {
        audioBuffer_.resize(static_cast<std::size_t>(eou::geometry(chunkSize_).chunkSamples), 0.0f);
        processChunkAndDecode(audioBuffer_);
        audioBuffer_.clear();
    }
    // Looked up after decoding, because a callback may have unloaded the models. The text has to
    // be built before the token ids are cleared.
    const Models* models = held();
    if (!models || !models->tokenizer) return "";
    const std::string text = transcript();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    totalSamplesProcessed_ = 0;
    // A failed allocation must not stop the reset, since the decoder below still has to be cleared
    // and cleanup() calls this from a noexcept function.
    try {
        resetStates();
    } catch (const std::exception&) {
        // The next chunk reports the missing caches.
    }
    // The decoder carries state from chunk to chunk, so it is reset together with the encoder
    // caches; otherwise a new stream would continue from the last tokens of the old one.
    if (Models* models = held(); models && models->rnntDecoder) models->rnntDecoder->resetState();
}

void StreamingEouAsrManager::reset() {
    life_.serveAny([&](const Models*) { resetLocked(); });
}

void StreamingEouAsrManager::cleanup() noexcept {
    life_.unload([&] {
        // This has to come before the four releases below, because it creates fresh caches that
        // would otherwise stay allocated after the unload.
        resetLocked();
        preCache_.reset();
        cacheLastChannel_.reset();
        cacheLastTime_.reset();
        cacheLastChannelLen_.reset();
        logger_.info("StreamingEouAsrManager resources cleaned up");
    });
}

void StreamingEouAsrManager::setEouCallback(PartialTranscriptCallback callback) {
    life_.serveAny([&](const Models*) { eouCallback_ = std::move(callback); });
}

void StreamingEouAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    life_.serveAny([&](const Models*) { partialCallback_ = std::move(callback); });
}

// Sets the same slot as setPartialCallback, so the later of the two calls wins.
void StreamingEouAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::string StreamingEouAsrManager::transcript() const {
    const Models* models = held();
    return models && models->tokenizer ? models->tokenizer->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() {
    return life_.serveAny([&](const Models*) { return transcript(); });
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() {
    return life_.serveAny([&](const Models*) { return accumulatedTokenTimestampsMs_; });
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() {
    return life_.serveAny([&](const Models*) { return accumulatedRawTokenStrings_; });
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() {
    return life_.serveAny([&](const Models*) { return accumulatedEouTimestampsMs_; });
}

void StreamingEouAsrManager::saveDebugFeatures(const std::filesystem::path& file) {
    life_.serveAny([&](const Models*) { saveDebugFeaturesLocked(file); });
}

// Features are gathered only when debugFeatures was set at construction; without it the file holds
// an empty list and a count of 0. The count is of single values, not of mel frames.
void StreamingEouAsrManager::saveDebugFeaturesLocked(const std::filesystem::path& file) {
    nlohmann::json json;
    json["mel_features"] = debugFeatureBuffer_;
    json["count"] = debugFeatureBuffer_.size();
    vd::paths::writeFileAtomically(file, vd::json::prettyPrinted(json));
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

// ---- one chunk ----------------------------------------------------------------

void StreamingEouAsrManager::processChunkAndDecode(const std::vector<float>& chunk) {
    Models* models = held();
    // Everything the chunk needs is checked before any state changes. The caches can be missing
    // even with models loaded, if creating them failed during a reset.
    if (!models || !models->streamingEncoder || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ ||
        !cacheLastChannelLen_ || !models->rnntDecoder) {
        throw ASRError::notInitialized();
    }
    const auto g = eou::geometry(chunkSize_);
    const auto features = melProcessor_.computeFlat(chunk, 0.0f);
    MultiArray audioSignal({1, 128, features.numFrames}, DataType::float32);
    // The values are copied as one block, so the flat features must already be in the array's
    // order and number 128 times numFrames.
    std::memcpy(audioSignal.data(), features.mel.data(), features.mel.size() * sizeof(float));
    MultiArray audioLength({1}, DataType::int32);
    audioLength.set(std::int64_t{0}, features.melLength);
    if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.mel.begin(), features.mel.end());

    const auto output = models->streamingEncoder->predict(
        DictionaryFeatureProvider({{"audio_signal", audioSignal},
                                   {"audio_length", audioLength},
                                   {"pre_cache", *preCache_},
                                   {"cache_last_channel", *cacheLastChannel_},
                                   {"cache_last_time", *cacheLastTime_},
                                   {"cache_last_channel_len", *cacheLastChannelLen_}}));
    // Each new cache becomes an input of the next chunk. An output the model does not return
    // leaves the previous cache in place.
    if (auto v = output.multiArray("new_pre_cache")) preCache_ = *v;
    if (auto v = output.multiArray("new_cache_last_channel")) cacheLastChannel_ = *v;
    if (auto v = output.multiArray("new_cache_last_time")) cacheLastTime_ = *v;
    if (auto v = output.multiArray("new_cache_last_channel_len")) cacheLastChannelLen_ = *v;
    const auto encoded = output.multiArray("encoded_output");
    if (!encoded) throw ASRError::processingFailed("Missing encoder output");
    if (encoded->rank() != 3 || encoded->shape()[0] < 1) throw unusableOutputShape("encoded_output", *encoded);

    // Decoding stops at validOutputLen frames, the same number the timestamps below assume for
    // each chunk.
    const auto result = models->rnntDecoder->decodeWithEOU(*encoded, 0, 0, g.validOutputLen);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
    if (models->tokenizer) {
        for (const auto id : result.tokenIds) {
            // An id without a piece gets a placeholder with its number, so this list gains exactly
            // one entry per token.
            accumulatedRawTokenStrings_.push_back(
                models->tokenizer->piece(id).value_or("<id:" + std::to_string(id) + ">"));
        }
    }
    const std::int64_t frameMs = frameDurationMs(chunkSize_);
    // Frames from the decoder count within the chunk, so the frames of earlier chunks are added:
    // chunk 3 of the 160 ms build, frame 1, is (3 * 2 + 1) * 40 = 280 ms.
    const std::int64_t baseFrame = processedChunks_ * g.validOutputLen;
    for (const auto frame : result.tokenFrames) accumulatedTokenTimestampsMs_.push_back((baseFrame + frame) * frameMs);
    // The callback receives the whole text so far, not only the new tokens, and is skipped for a
    // chunk without tokens.
    if (partialCallback_ && models->tokenizer && !result.tokenIds.empty()) partialCallback_(transcript());
    // The callback may have unloaded the models.
    models = nullptr;
    // Counts stream time by the shift, and is raised before the end check so that the current
    // chunk is included.
    totalSamplesProcessed_ += g.shiftSamples;

    // The utterance-end rule: a token cancels a pending end (and drops an
    // end signalled after it); otherwise a signalled end waits for the
    // debounce and is confirmed once per stream.
    if (!result.tokenIds.empty()) {
        eouFirstDetectedAt_.reset();
    } else if (result.eouDetected || eouFirstDetectedAt_) {
        const std::int64_t start = eouFirstDetectedAt_.value_or(totalSamplesProcessed_);
        eouFirstDetectedAt_ = start;
        // The wait is measured in audio, not clock time. With a debounce of 1000 ms in the 320 ms
        // build, the chunk that signals the end counts 0, the next ones 320, 640, 960 and 1280, so
        // the fourth chunk after it confirms. A debounce of 0 confirms at once.
        if (!eouDetected_ && (totalSamplesProcessed_ - start) * 1000 / kSampleRate >= eouDebounceMs_) {
            eouDetected_ = true;
            const std::int64_t endMs = totalSamplesProcessed_ * 1000 / kSampleRate;
            logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(endMs) +
                         "ms)");
            accumulatedEouTimestampsMs_.push_back(endMs);
            // The models are looked up again because the partial callback above ran in between.
            if (const Models* now = held(); eouCallback_ && now && now->tokenizer) eouCallback_(transcript());
        }
    }
    // Raised last, so during a chunk the count is that chunk's zero-based index, as the timestamps
    // and the log line expect.
    ++processedChunks_;
}

}  // namespace vd::speech
