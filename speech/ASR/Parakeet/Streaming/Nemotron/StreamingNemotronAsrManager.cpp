/*
 * Transcribes streamed audio in chunks of a fixed length. Buffers are resampled and collected in
 * audioBuffer_; each whole chunk becomes a mel spectrogram, goes through the encoder with the
 * caches the previous chunk left, and is decoded greedily, frame by frame, into token ids and
 * timings. Caches, mel tail, decoder state and last token carry over, so chunks must be decoded in
 * order. Models have to be loaded before decoding; finish() flushes the remainder and returns the
 * text, and reset() starts a new stream. Access to the models and the stream state goes through
 * life_.
 */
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

// Never returns, so code after a failed shape check can rely on the shape.
[[noreturn]] void badOutput(const std::string& name, const MultiArray& array) {
    throwNemotronBadOutput(name.c_str(), array);
}

}  // namespace

// Loads nothing. A given configuration replaces the defaults as a whole instead of being merged
// with them, and the requested chunk size matters only when loadModelsTo() picks a build.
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

// May be null, so callers test the result. It is also called from inside other life_ calls, as
// when finishLocked() looks for the tokenizer, so life_ must allow a nested call. The pointer
// holds only until the models are replaced or unloaded, which a callback can cause in the middle
// of a chunk.
StreamingNemotronAsrManager::Models* StreamingNemotronAsrManager::held() const {
    return life_.serveAny([](Models* models) { return models; });
}

// Returns a copy, so a later load does not change what the caller holds.
NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    return life_.serveAny([&](const Models*) { return config_; });
}

vd::ml::ModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    return life_.serveAny([&](const Models*) { return mlConfiguration_; });
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    return life_.serveAny([&](const Models*) { return processedChunks_; });
}

// The encoder outputs that are fed back as the next chunk's caches. processChunk() keeps them out
// of what the encoder callback receives.
const std::vector<std::string>& StreamingNemotronAsrManager::encoderCacheOutputNames() {
    static const std::vector<std::string> names = {"cache_channel_out", "cache_time_out", "cache_len_out"};
    return names;
}

std::string StreamingNemotronAsrManager::displayName() const {
    return life_.serveAny([&](const Models*) { return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)"; });
}

// ---- loading ------------------------------------------------------------------

void StreamingNemotronAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
    life_.replace([&] { return loadLocked(folder); });
}

// The configuration comes first because the mel extractor, the caches and the probe input all take
// their sizes from it. The models are returned to life_ and not stored here, while config_ and the
// stream state are written directly. Audio already in audioBuffer_ is left alone, so samples
// appended before a load are still there afterwards.
StreamingNemotronAsrManager::Models StreamingNemotronAsrManager::loadLocked(const std::filesystem::path& folder) {
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    const auto metadata = folder / ModelNames::NemotronStreaming::metadata;
    // Without a metadata file config_ keeps the values it has. A file that is there is read and
    // checked in a local first, so a refused one does not replace them.
    if (std::filesystem::exists(metadata)) {
        auto read = NemotronStreamingConfig::fromFile(metadata);
        read.requireRunnable();
        config_ = std::move(read);
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    }
    Models models;
    models.melExtractor = NemotronMelExtractor::make(config_.melFeatures);
    models.encoder = vd::ml::loadModel(folder / ModelNames::NemotronStreaming::encoderInt8File, mlConfiguration_);
    models.decoder = vd::ml::loadModel(folder / ModelNames::NemotronStreaming::decoderFile, mlConfiguration_);
    models.joint = vd::ml::loadModel(folder / ModelNames::NemotronStreaming::jointFile, mlConfiguration_);
    // The fused model is an extra: the separate decoder and joint are loaded regardless, and
    // requireDecodingModels() insists on them even when the fused one does the decoding.
    if (std::filesystem::exists(folder / ModelNames::NemotronStreaming::decoderJointFile)) {
        models.decoderJoint =
            vd::ml::loadModel(folder / ModelNames::NemotronStreaming::decoderJointFile, mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) \xE2\x80\x94 merged inner-loop path enabled");
    }
    models.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::NemotronStreaming::tokenizer);
    // The probe below feeds the encoder these caches, so they must exist in the shapes of the
    // configuration just read.
    resetStates();
    if (!encoderProducesNonZeroOutput(models)) {
        // Names carried over from the model's original platform: "ANE" here
        // means the encoder failed to run.
        throw ASRError::encoderInstantiationFailed(
            "Nemotron int8 encoder returned all-zero output on a load-time probe \xE2\x80\x94 the ANE program did "
            "not instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS "
            "cold-start failure in issue #739; re-download or update the encoder model.");
    }
    // The stream starts from newly made state, not from the arrays that were handed to the probe.
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
    return models;
}

void StreamingNemotronAsrManager::loadModelsTo(const std::optional<std::filesystem::path>& directory,
                                               const std::optional<vd::ml::ModelConfiguration>& configuration,
                                               const DownloadProgressHandler& progressHandler) {
    // No requested size takes the 2240 ms build.
    NemotronChunkSize size = NemotronChunkSize::ms2240;
    // Settings are read and stored in a short life_ call, and the download runs after it has
    // returned. A configuration given here is kept for later loads too, and has to be stored
    // before loadLocked() reads it.
    life_.serveAny([&](const Models*) {
        if (configuration) mlConfiguration_ = *configuration;
        if (requestedChunkSize_) size = *requestedChunkSize_;
    });
    const ModelSet set(nemotron::modelFamily(size), directory);
    set.downloadAndLoad(ModelNames::NemotronStreaming::loadRequiredModels(), std::nullopt, progressHandler,
                        [&] { loadModelsFrom(set.folder()); });
}

void StreamingNemotronAsrManager::loadModels() { loadModelsTo(std::nullopt); }

// Covers only what the models carry from chunk to chunk. Audio, collected tokens and frame counts
// belong to resetLocked(). The shapes come from config_, so this must run again whenever config_
// changes.
void StreamingNemotronAsrManager::resetStates() {
    const auto caches = EncoderCacheManager::createInitialCaches(
        EncoderCacheManager::CacheConfig(config_.cacheChannelShape, config_.cacheTimeShape, {1}));
    cacheChannel_ = caches.channel;
    cacheTime_ = caches.time;
    cacheLen_ = caches.len;
    // The length starts at 1, not 0, after each reset, so the probe and the first chunk both send
    // 1.
    cacheLen_->set(std::int64_t{0}, 1.0);
    // Having no mel cache marks the next chunk as the first of a stream.
    melCache_.reset();
    hState_ =
        EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden}, DataType::float32);
    cState_ =
        EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden}, DataType::float32);
    // At the start no token has been emitted, so blank stands in as the previous one for the first
    // decoder step.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

// Takes the models as an argument because they are not yet held by life_ while loading. The output
// caches are ignored, so the probe does not move the stream on.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput(Models& models) {
    if (!models.encoder || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
    MultiArray mel({1, config_.melFeatures, config_.totalMelFrames}, DataType::float32);
    float* values = mel.dataAs<float>();
    // A repeating ramp that is never zero: index 0 gives 0.10, index 16 gives 0.26 and index 17
    // starts again at 0.10. An all-zero result can then not be put down to an all-zero input.
    for (std::int64_t i = 0; i < mel.count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    const DictionaryFeatureProvider input(
        {{"mel", mel},
         {"mel_length", filledInt32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
         {"cache_channel", *cacheChannel_},
         {"cache_time", *cacheTime_},
         {"cache_len", *cacheLen_}});
    const auto output = models.encoder->predict(input);
    const auto encoded = output.multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    // Stops at the first value other than zero. An output with no elements counts as all zero and
    // makes the load fail.
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        if (encoded->get(i) != 0.0) return true;
    }
    return false;
}

// ---- audio --------------------------------------------------------------------

std::vector<float> StreamingNemotronAsrManager::convert(const vd::media::PcmBuffer& buffer) const {
    return audioConverter_.resampleBuffer(buffer);
}

// Needs no models: samples can be collected before loading and decoded later. Resampling happens
// before life_ is entered, so only the append runs inside it.
void StreamingNemotronAsrManager::appendAudio(const vd::media::PcmBuffer& buffer) {
    const auto samples = convert(buffer);
    life_.serveAny([&](const Models*) { audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end()); });
}

// The tokenizer is not asked for here, because decoding into ids works without one; finishLocked()
// checks it separately.
StreamingNemotronAsrManager::Models& StreamingNemotronAsrManager::requireDecodingModels() const {
    Models* models = held();
    if (!models || !models->melExtractor || !models->encoder || !models->decoder || !models->joint) {
        throw ASRError::notInitialized();
    }
    return *models;
}

// Leaves less than one chunk behind: with 100 samples to a chunk, 250 buffered samples give two
// chunks and keep 50 for later. The samples are erased only after processChunk() returns, so they
// are still in the buffer if it throws.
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
    life_.serveAny([&](const Models*) {
        requireDecodingModels();
        decodeWholeChunks();
    });
}

// The returned string is always empty; text comes from the partial callback,
// getPartialTranscript() or finish(). The models are checked before the samples are stored, so a
// call without them adds no audio.
std::string StreamingNemotronAsrManager::process(const vd::media::PcmBuffer& buffer) {
    life_.serveAny([&](const Models*) {
        requireDecodingModels();
        const auto samples = convert(buffer);
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
        decodeWholeChunks();
    });
    return "";
}

std::string StreamingNemotronAsrManager::finish() {
    return life_.serveAny([&](const Models*) { return finishLocked(); });
}

// Kept apart from finish() so that finishWithTokenTimings() can run it and read the timings in one
// life_ call. It leaves the caches, the last token and the frame count as they are: audio given
// afterwards continues the same stream with later times until reset() is called.
std::string StreamingNemotronAsrManager::finishLocked() {
    // Checked before any audio is used up, since the ids could not be turned into text without a
    // tokenizer.
    if (const Models* models = held(); !models || !models->tokenizer) throw ASRError::notInitialized();
    requireDecodingModels();
    // Every whole chunk first: audio handed in without processBufferedAudio()
    // is decoded, not dropped.
    decodeWholeChunks();
    if (!audioBuffer_.empty()) {
        // The encoder input has a fixed width, so the remainder is filled with silence: 50 samples
        // left of a 100-sample chunk get 50 zeros. It is shorter than a chunk by now, so resizing
        // never cuts audio off.
        audioBuffer_.resize(static_cast<std::size_t>(config_.chunkSamples()), 0.0f);
        processChunk(audioBuffer_);
        audioBuffer_.clear();
    }
    // Decoded before the ids are cleared below, as transcript() reads them.
    const std::string text = transcript();
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    // A moved-from vector may hold anything, so it is cleared explicitly.
    accumulatedTokenTimings_.clear();
    accumulatedTokenIds_.clear();
    return text;
}

StreamingNemotronAsrManager::FinishResult StreamingNemotronAsrManager::finishWithTokenTimings() {
    return life_.serveAny([&](const Models*) {
        std::string text = finishLocked();
        return FinishResult{std::move(text), lastFinishTokenTimings_};
    });
}

// Keeps the models, the configuration and the callbacks. Making new state arrays can throw, so the
// failure is logged here: both this method and cleanup() are noexcept.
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
    life_.serveAny([&](const Models*) { resetLocked(); });
}

void StreamingNemotronAsrManager::cleanup() noexcept {
    life_.unload([&] {
        resetLocked();
        // Dropped after resetLocked(), which has just made them anew. Without them processChunk()
        // reports that nothing is initialised, and the next load creates them again.
        cacheChannel_.reset();
        cacheTime_.reset();
        cacheLen_.reset();
        melCache_.reset();
        hState_.reset();
        cState_.reset();
        logger_.info("StreamingNemotronAsrManager resources cleaned up");
    });
}

void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    life_.serveAny([&](const Models*) { partialCallback_ = std::move(callback); });
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

void StreamingNemotronAsrManager::setEncoderOutputCallback(EncoderOutputCallback callback) {
    life_.serveAny([&](const Models*) { onEncoderOutput_ = std::move(callback); });
}

// Decodes all ids collected since the last finish() or reset(), so each partial result is the
// whole text so far, not just the new part. Empty when there is no tokenizer.
std::string StreamingNemotronAsrManager::transcript() const {
    const Models* models = held();
    return models && models->tokenizer ? models->tokenizer->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingNemotronAsrManager::getPartialTranscript() {
    return life_.serveAny([&](const Models*) { return transcript(); });
}

// The timings of the text in progress. They are empty after finish(), which moves them to
// lastFinishTokenTimings_.
std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() {
    return life_.serveAny([&](const Models*) { return accumulatedTokenTimings_; });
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
    // The rank is tested first, as the shape reads after it rely on three dimensions. Frames lie
    // along the last one: for a shape of {1, 8, 7}, t may be 0 to 6.
    if (encoded.rank() != 3 || encoded.shape()[0] < 1 || t < 0 || t >= encoded.shape()[2]) badOutput(name, encoded);
    return frameStep(encoded, t);
}

MultiArray StreamingNemotronAsrManager::sliceDecoderOutput(const MultiArray& decoderOut) {
    return nemotronDecoderStep(decoderOut);
}

// Runs one chunk through mel, encoder and decoder. The order is fixed: the old mel tail is used
// before it is replaced, and the encoder caches are taken over as soon as the encoder has run,
// while the decoder state is stored only after the last frame.
void StreamingNemotronAsrManager::processChunk(const std::vector<float>& chunk) {
    Models* models = held();
    if (!models || !models->melExtractor || !models->encoder || !models->decoder || !models->joint || !cacheChannel_ ||
        !cacheTime_ || !cacheLen_ || !hState_ || !cState_) {
        throw ASRError::notInitialized();
    }
    const auto mel = models->melExtractor->melSpectrogram(chunk);
    const auto melInput = prependMelCache(mel, melCache_, config_);
    const DictionaryFeatureProvider input(
        {{"mel", melInput},
         {"mel_length", filledInt32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
         {"cache_channel", *cacheChannel_},
         {"cache_time", *cacheTime_},
         {"cache_len", *cacheLen_}});
    const auto output = models->encoder->predict(input);
    // A cache missing from the output leaves the previous one in use.
    if (auto v = output.multiArray("cache_channel_out")) cacheChannel_ = *v;
    if (auto v = output.multiArray("cache_time_out")) cacheTime_ = *v;
    if (auto v = output.multiArray("cache_len_out")) cacheLen_ = *v;
    const auto encoded = output.multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    if (encoded->rank() != 3 || encoded->shape()[0] < 1) badOutput("encoded", *encoded);
    // Taken from this chunk's own spectrogram, not from the spliced input, and only after the
    // splice has used the previous tail.
    melCache_ = extractMelCache(mel, config_);
    const std::int64_t frames = encoded->shape()[2];
    // Called before this chunk's tokens are decoded. The last argument is the number of encoder
    // frames in earlier chunks, so frame t of the arrays is frame absoluteFrameBase_ + t of the
    // stream. Features that are not arrays are left out.
    if (onEncoderOutput_) {
        std::map<std::string, MultiArray> arrays;
        const auto& cacheNames = encoderCacheOutputNames();
        for (const auto& [name, value] : output.features()) {
            if (std::find(cacheNames.begin(), cacheNames.end(), name) != cacheNames.end()) continue;
            if (auto array = value.multiArrayValue()) arrays.emplace(name, *array);
        }
        onEncoderOutput_(arrays, 0, frames, absoluteFrameBase_);
        // The callback may have unloaded the models.
        models = &requireDecodingModels();
    }

    // Token and decoder state advance in locals and go back to the members after the last frame.
    std::int32_t token = lastToken_;
    MultiArray h = *hState_;
    MultiArray c = *cState_;
    // Both state outputs are held to this shape, so a malformed state is refused before it can
    // feed the next step.
    const auto stateShape = hState_->shape();
    bool emitted = false;
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto frame = extractEncoderStep(*encoded, t);
        // One frame may yield several tokens. The count rises only when a token is emitted, and
        // the limit moves decoding on to the next frame even if blank never wins.
        for (int symbols = 0; symbols < maxSymbolsPerFrame;) {
            const auto tokenArray = filledInt32Array({1, 1}, token);
            const auto tokenLength = filledInt32Array({1}, 1);
            const NemotronStepInputs inputs{tokenArray, tokenLength, h, c};
            // Both ways return the same kind of step, logits and new state, so the code below need
            // not know which one ran.
            auto step = models->decoderJoint ? runNemotronFusedStep(*models->decoderJoint, inputs, "encoder", frame,
                                                                    false, {}, "Fused decoder_joint failed")
                                             : runNemotronBareStep(*models->decoder, *models->joint, inputs, frame, {},
                                                                   {}, "Decoder failed", "Joint failed");
            const auto& logits = step.logits;
            // Logits that cannot hold the blank would never end a frame.
            if (logits->count() <= config_.blankIdx) badOutput("logits", *logits);
            const std::int64_t k =
                requireNemotronVocabularyToken(nemotronArgmax(*logits), config_.vocabSize, config_.blankIdx, "logits");
            // Blank ends the frame and its new state is dropped: token, h and c stay those of the
            // last emitted token, and the next frame starts from them.
            if (k == config_.blankIdx) break;
            const auto* hOut = &step.hOut;
            const auto* cOut = &step.cOut;
            if (hOut->shape() != stateShape) badOutput("h_out", *hOut);
            if (cOut->shape() != stateShape) badOutput("c_out", *cOut);
            accumulatedTokenIds_.push_back(k);
            // Times count from the start of the stream. With 56 frames in earlier chunks and t at
            // 3, the token starts at 59 * frameSeconds and ends one frame later. Tokens from the
            // same frame share both times.
            const double start = static_cast<double>(absoluteFrameBase_ + t) * frameSeconds;
            std::string piece;
            // An id without a piece still gets a timing, with empty text, so ids and timings stay
            // in step.
            if (models->tokenizer) piece = models->tokenizer->piece(k).value_or("");
            accumulatedTokenTimings_.push_back(
                TokenTiming{std::move(piece), static_cast<int>(k), start, start + frameSeconds, 1.0f});
            token = static_cast<std::int32_t>(k);
            h = *hOut;
            c = *cOut;
            emitted = true;
            ++symbols;
        }
    }
    // Moved on only after the loop, because the timings above need the value from before this
    // chunk. The frames of a padded last chunk count as well.
    absoluteFrameBase_ += frames;
    lastToken_ = token;
    hState_ = h;
    cState_ = c;
    // At most one call per chunk, and none for a chunk that yielded only blanks. The stream state
    // is already stored by now, but processedChunks_ does not yet include this chunk.
    if (emitted && partialCallback_ && models->tokenizer) partialCallback_(transcript());
    ++processedChunks_;
}

}  // namespace vd::speech
