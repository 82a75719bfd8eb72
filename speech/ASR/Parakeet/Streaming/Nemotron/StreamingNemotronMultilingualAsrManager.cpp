/*
 * Loads, swaps, resets and unloads the model set of the multilingual recogniser, and sets the
 * language prompt its stream runs with. Both load paths build a complete candidate set and a
 * matching fresh stream state in local variables, then hand them to install(), so a load that
 * fails before that point leaves the working set in place. The public calls take the life's hold
 * first, and they nest: reset() holds it while resetStates() takes it again on the same thread. A
 * depth counter separately turns away loads and resets that arrive from the partial-transcript
 * callback in the middle of a chunk. Reads of the set go through installed(), which yields an
 * empty set when nothing is loaded.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/ml/MultiArrayOps.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronGreedyStep.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualFiles.hpp"

#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <set>
#include <system_error>

namespace vd::speech {

namespace fs = std::filesystem;
namespace names = ModelNames::NemotronMultilingualStreaming;

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::ModelConfiguration;
using vd::ml::MultiArray;

namespace {

std::optional<std::string> environmentValue(const std::string& name) {
    // The pointer returned by getenv belongs to the environment, so the text is copied out at
    // once. An unset variable gives nullopt, which callers keep apart from a variable that is set
    // to something unrecognised.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The outputs that come back as inputs of the next call: they always arrive
// in arrays of their own.
const std::set<std::string>& loopbackOutputNames() {
    static const std::set<std::string> names = {"h_out",          "c_out",         "cache_channel_out",
                                                "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

// K from a batched joint's declared "encoder_proj" input: its dimension 1
// when the shape has at least two and that one is fixed and positive.
std::optional<std::int64_t> batchedK(const std::shared_ptr<vd::ml::Model>& batched) {
    if (!batched) return std::nullopt;
    const auto* input = batched->description().input("encoder_proj");
    // A missing input, an undeclared shape and a flexible second extent all end in nullopt, and
    // the caller then keeps its default K. A declared shape of {1, 4, 640}, for example, gives 4.
    if (input == nullptr || !input->shape || input->shape->size() < 2) return std::nullopt;
    const std::int64_t k = (*input->shape)[1];
    if (k < 1) return std::nullopt;
    return k;
}

std::string describe(const std::exception& error) { return error.what(); }

// Copies the freshly compiled folder TEMPORARY to TARGET through a staging
// name beside it, so TARGET either appears whole or not at all.
void placeAtomically(const fs::path& temporary, const fs::path& target) {
    // The random suffix keeps two loaders working on the same folder from sharing a staging name.
    // A target "a.mlmodelc" is staged as ".a.mlmodelc.staging-123" in the same parent, so the
    // rename below stays within one directory and needs no second copy.
    std::random_device seed;
    const fs::path staging =
        target.parent_path() / ("." + target.filename().string() + ".staging-" + std::to_string(seed()));
    try {
        // Copied rather than moved, because the temporary folder may lie on another file system,
        // where a rename would fail. The slow part is done under the staging name, before the
        // target is touched.
        fs::copy(temporary, staging, fs::copy_options::recursive);
        std::error_code ignored;
        // A directory can't be renamed onto one that has contents, so whatever stands at the
        // target has to go first.
        if (fs::exists(target, ignored)) fs::remove_all(target);
        fs::rename(staging, target);
    } catch (...) {
        // The error_code overload keeps a failed clean-up from replacing the exception in flight.
        // The rethrow carries the first error to locateAndLoad(), which logs it and goes on with
        // the model it already has.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
}

}  // namespace

StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<ModelConfiguration> configuration) {
    if (configuration) {
        mlConfiguration_ = *configuration;
    } else {
        mlConfiguration_.computeUnits = vd::ml::ComputeUnits::cpuAndNeuralEngine;
        mlConfiguration_.allowLowPrecisionAccumulationOnGPU = true;
    }
    // Gives the object usable ids before any load, taken from the default configuration.
    // makeFreshState() and install() set both again from the loaded metadata, whose blank and
    // default prompt may differ.
    stream_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId);
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// ---- read access ----------------------------------------------------------------

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    // The accessors in this section return by value while the hold lasts. Handing out a reference
    // instead would let the caller read a member after the lock is released, while another thread
    // is replacing it.
    const auto hold = life_.hold();
    return config_;
}

ModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    const auto hold = life_.hold();
    return mlConfiguration_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    const auto hold = life_.hold();
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool on) {
    const auto hold = life_.hold();
    appendTerminalPunctuation_ = on;
}

StreamingNemotronMultilingualAsrManager::Statistics StreamingNemotronMultilingualAsrManager::statistics() const {
    const auto hold = life_.hold();
    return statistics_;
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    const auto hold = life_.hold();
    return lastFinish_;
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    const auto hold = life_.hold();
    // Without a loaded set, installed() gives an empty one whose tokenizer is null, so this single
    // test covers both "never loaded" and "cleaned up".
    if (!installed().tokenizer) return "";
    // Decodes all the ids gathered so far on each call, so the cost grows with the utterance.
    auto decoded = installed().tokenizer->decode(accumulatedTokenIds_);
    // Reading the transcript also records the detected language, which is why this method isn't
    // const. The first language found stays until resetLocked() clears it; a later tag in the same
    // stream doesn't replace it.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return std::move(decoded.text);
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    const auto hold = life_.hold();
    return accumulatedTokenTimings_;
}

std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::tokenIds() const {
    const auto hold = life_.hold();
    return accumulatedTokenIds_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    const auto hold = life_.hold();
    return currentPromptId_;
}

bool StreamingNemotronMultilingualAsrManager::isReady() const {
    const auto hold = life_.hold();
    // Needs the front end, the encoder and some way to decode. The tokenizer isn't part of the
    // test, and neither is the prefetch extractor, which hasMelExtractors() reports.
    return installed().melExtractor && installed().models.encoder && installed().models.hasDecodePath();
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    const auto hold = life_.hold();
    partialCallback_ = std::move(callback);
}

NemotronMultilingualModelSlots StreamingNemotronMultilingualAsrManager::models() const {
    const auto hold = life_.hold();
    // Copies the slots, and each slot is a shared pointer: a caller that keeps the result keeps
    // those models alive even after cleanup() or another load.
    return installed().models;
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    const auto hold = life_.hold();
    return installed().jointNoEncProjBatchedK;
}

std::shared_ptr<vd::ml::ModelState> StreamingNemotronMultilingualAsrManager::encoderState() const {
    const auto hold = life_.hold();
    return encoderState_;
}

std::optional<fs::path> StreamingNemotronMultilingualAsrManager::modelDirectory() const {
    const auto hold = life_.hold();
    return modelDirectory_;
}

StreamingNemotronMultilingualAsrManager::PredictionOptionSet
StreamingNemotronMultilingualAsrManager::predictionOptions() const {
    const auto hold = life_.hold();
    return installed().options;
}

StreamingNemotronMultilingualAsrManager::StepBuffers StreamingNemotronMultilingualAsrManager::stepBuffers() const {
    const auto hold = life_.hold();
    return installed().stepBuffers;
}

StreamingNemotronMultilingualAsrManager::StreamState StreamingNemotronMultilingualAsrManager::streamState() const {
    const auto hold = life_.hold();
    return stream_;
}

bool StreamingNemotronMultilingualAsrManager::hasMelExtractors() const {
    const auto hold = life_.hold();
    return installed().melExtractor.has_value() && installed().prefetchMelExtractor.has_value();
}

bool StreamingNemotronMultilingualAsrManager::hasTokenizer() const {
    const auto hold = life_.hold();
    return installed().tokenizer != nullptr;
}

// ---- static helpers -------------------------------------------------------------

ModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                const ModelConfiguration& base,
                                                                                const AppLogger& logger) {
    const auto value = environmentValue(name);
    if (!value) return base;
    // Makes the match independent of case: "cpu_and_ne" becomes "CPU_AND_NE", selects
    // cpuAndNeuralEngine and is logged as MLComputeUnits.3.
    const std::string upper = vd::unicode::uppercased(*value);
    struct Choice {
        const char* text;
        vd::ml::ComputeUnits units;
        int raw;
    };
    // The texts must stay in upper case, since they are compared with the upper-cased value. The
    // raw number serves only the log line.
    static const Choice choices[] = {
        {"CPU", vd::ml::ComputeUnits::cpuOnly, 0},
        {"CPU_ONLY", vd::ml::ComputeUnits::cpuOnly, 0},
        {"CPU_AND_GPU", vd::ml::ComputeUnits::cpuAndGPU, 1},
        {"ALL", vd::ml::ComputeUnits::all, 2},
        {"CPU_AND_NE", vd::ml::ComputeUnits::cpuAndNeuralEngine, 3},
    };
    for (const auto& choice : choices) {
        if (upper != choice.text) continue;
        // A configuration of its own: nothing else of BASE reaches it.
        ModelConfiguration chosen;
        chosen.computeUnits = choice.units;
        logger.info(name + "=" + upper + " \xE2\x86\x92 MLComputeUnits." + std::to_string(choice.raw));
        return chosen;
    }
    // A mistyped value is reported and the base configuration used, so an environment variable
    // can't make a load fail.
    logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
    return base;
}

std::optional<vd::ml::PredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const std::shared_ptr<vd::ml::Model>& model) {
    if (!model) return std::nullopt;
    vd::ml::PredictionOptions options;
    for (const auto& output : model->description().outputs) {
        // A backing array is written again at each call made with these options. If h_out were
        // backed, the stream would hold that same array as its state and pass it back as h_in, so
        // the model would be reading and writing one piece of memory in a single call.
        if (loopbackOutputNames().contains(output.name)) continue;
        if (!output.shape || !output.dataType) continue;
        bool fixed = true;
        // Only a fully fixed shape can be allocated ahead of time. {1, 640, 1} gets a backing
        // array, while {1, -1, 640} is left for the model to allocate on each call.
        for (const auto extent : *output.shape) fixed = fixed && extent >= 1;
        if (!fixed) continue;
        try {
            options.outputBackings.insert_or_assign(output.name, MultiArray(*output.shape, *output.dataType));
        } catch (const std::exception&) {
            // An array that cannot be made leaves that output unbacked.
        }
    }
    // Nullopt stands for "nothing to back", whether the model is absent, has only loopback or
    // flexible outputs, or the arrays could not be made. A user of the result has to supply plain
    // options in that case, as warmupModels() does with value_or.
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

StreamingNemotronMultilingualAsrManager::PredictionOptionSet
StreamingNemotronMultilingualAsrManager::makeAllPredictionOptions(const NemotronMultilingualModelSlots& models) {
    // Slots that hold no model simply give nullopt, so the result can be built for any mix of
    // loaded models.
    return {
        .encoder = makePredictionOptions(models.encoder),
        .decoder = makePredictionOptions(models.decoder),
        .joint = makePredictionOptions(models.joint),
        .decoderJoint = makePredictionOptions(models.decoderJoint),
        .decoderJointArgmax = makePredictionOptions(models.decoderJointArgmax),
        .decoderJointNoEncProj = makePredictionOptions(models.decoderJointNoEncProj),
        .jointNoEncProjBatched = makePredictionOptions(models.jointNoEncProjBatched),
    };
}

StreamingNemotronMultilingualAsrManager::StepBuffers StreamingNemotronMultilingualAsrManager::makeStepBuffers(
    const NemotronMultilingualStreamingConfig& config, const StepBuffers& previous) {
    // Each array has a try block of its own, so one failed allocation leaves the others usable and
    // doesn't fail the load. An entry can therefore be empty, and users of the buffers must allow
    // for that.
    StepBuffers buffers;
    try {
        // There is no fallback to the previous buffer here: its size follows encoderDim, and an
        // array from a set with another dimension would have the wrong shape.
        buffers.encoderStepBuf = MultiArray({1, config.encoderDim, 1}, DataType::float32);
    } catch (const std::exception&) {
    }
    try {
        buffers.encoderProjStepBuf = MultiArray({1, 1, projectionWidth}, DataType::float32);
    } catch (const std::exception&) {
    }
    try {
        buffers.tokenInputBuf = MultiArray({1, 1}, DataType::int32);
    } catch (const std::exception&) {
        // The earlier array can stand in because the token shape {1, 1} is the same for every
        // configuration; the same holds for the {1} length array below.
        buffers.tokenInputBuf = previous.tokenInputBuf;
    }
    try {
        buffers.tokenLenBuf = filledInt32Array({1}, 1);
    } catch (const std::exception&) {
        buffers.tokenLenBuf = previous.tokenLenBuf;
    }
    return buffers;
}

// ---- states ---------------------------------------------------------------------

StreamingNemotronMultilingualAsrManager::FreshState StreamingNemotronMultilingualAsrManager::makeFreshState(
    const NemotronMultilingualStreamingConfig& config, const std::shared_ptr<vd::ml::Model>& encoder) {
    // Everything goes into a local value and no member is written, so an exception at any step
    // leaves the running stream alone. Callers pass the result to installFreshState() once nothing
    // else can fail.
    FreshState fresh;
    const auto caches = EncoderCacheManager::createInitialCaches(
        EncoderCacheManager::CacheConfig(config.cacheChannelShape, config.cacheTimeShape, {1}));
    fresh.stream.cacheChannel = caches.channel;
    fresh.stream.cacheTime = caches.time;
    fresh.stream.cacheLen = caches.len;
    // An encoder that keeps its caches inside the model gets a state of its
    // own per stream.
    if (encoder && encoder->description().isStateful()) fresh.encoderState = encoder->makeState();
    fresh.stream.cacheLen->set(std::int64_t{0}, 1.0);
    // The shape both LSTM states must have, as layers, batch, hidden size: 2 layers of 640 units
    // give {2, 1, 640}. applyForcedPrefixIfNeeded() holds the decoder's returned states to this
    // same shape.
    const std::vector<std::int64_t> stateShape = {config.decoderLayers, 1, config.decoderHidden};
    fresh.stream.hState = EncoderCacheManager::createZeroArray(stateShape, DataType::float32);
    fresh.stream.cState = EncoderCacheManager::createZeroArray(stateShape, DataType::float32);
    // A new stream has emitted nothing yet, so blank stands in for the previous token.
    fresh.stream.lastToken = static_cast<std::int32_t>(config.blankIdx);
    return fresh;
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() noexcept {
    // The cursor and the span marks count frames of one stream, so they go back to zero together
    // with it. Keeping any of them would make a span opened in the old stream continue into the
    // new one.
    rescueFrameCursor_ = 0;
    rescueSpanOpen_ = false;
    rescueSpanStartFrame_ = 0;
    rescueSpanLastSpeechFrame_ = 0;
    rescueSpanSpeechWindows_ = 0;
    rescueSpanPreRollFrames_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanAudio_.clear();
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    inBlankRescue_ = false;
    // Only the two rescue counters restart here; the other statistics are left as they are.
    statistics_.detectedBlankSpanCount = 0;
    statistics_.blankRescueCount = 0;
}

void StreamingNemotronMultilingualAsrManager::installFreshState(FreshState fresh) {
    lastDeliveredPartialText_.reset();
    // From here on the function only moves and clears. Whatever can fail was done by
    // makeFreshState() beforehand.
    stream_ = std::move(fresh.stream);
    // Without a stateful encoder an earlier stream's model state is of no
    // use; it goes with the set it was made for.
    encoderState_ = std::move(fresh.encoderState);
    // These are left over from audio of the old stream: carried mel frames and results computed
    // ahead from the old caches. Used with the new caches, they would mix two streams in the first
    // chunk.
    melCache_.reset();
    prefetchedMel_.reset();
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
    resetRescueState();
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
    const auto hold = life_.hold();
    // Throws while a chunk is running, because that chunk is still working with the caches and
    // decoder states which would be replaced under it.
    refuseInsideChunk("resetStates()");
    // Built whole before anything changes, so a failure leaves the stream
    // state as it was.
    installFreshState(makeFreshState(config_, installed().models.encoder));
}

// ---- lifecycle ------------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::resetLocked() noexcept {
    // The transcript and its clock are cleared before the model state is rebuilt, so the text is
    // gone even when the rebuild below fails.
    lastDeliveredPartialText_.reset();
    audioBuffer_.clear();
    audioBufferOffset_ = 0;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    firstDetectedLanguage_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    // Caught and logged here because an exception that leaves a noexcept function ends the
    // process.
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger_.error("Failed to reset states: " + describe(error));
    }
    // Seeding has to follow resetStates(), which installs zeroed h and c and would wipe an earlier
    // seed. It also has to follow the clearing of firstDetectedLanguage_, so that the seed can
    // record the language again.
    if (useForcedPrefix_) {
        try {
            applyForcedPrefixIfNeeded();
        } catch (const std::exception& error) {
            logger_.error("Forced prefix seeding failed: " + describe(error));
        }
    }
}

// ---- language -----------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& code) noexcept {
    const auto hold = life_.hold();
    // Loading refused ids outside 32 bits.
    currentPromptId_ = static_cast<std::int32_t>(config_.promptId(code));
    // Must be set before the prefix is applied, since applyForcedPrefixIfNeeded() takes the
    // language from this member and not from an argument. Without a code it returns early and
    // leaves the decoder state as it is.
    currentLanguageCode_ = code;
    logger_.info("Prompt id set to " + std::to_string(currentPromptId_) + " for language " + code.value_or("auto"));
    // The change works on the stream in progress: audio, caches and tokens stay, and with the
    // forced prefix on, the decoder is stepped from its present state.
    if (!useForcedPrefix_) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger_.error("Forced prefix seeding failed: " + describe(error));
    }
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool on) noexcept {
    const auto hold = life_.hold();
    useForcedPrefix_ = on;
    logger_.info(std::string("Forced prefix ") + (on ? "enabled" : "disabled"));
    // Switching off only stops later seeding. A tag already fed to the decoder stays in h and c
    // until the next reset, whereas switching on seeds the current stream at once.
    if (!on) return;
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger_.error("Forced prefix seeding failed: " + describe(error));
    }
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    const auto hold = life_.hold();
    return useForcedPrefix_;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t id) {
    // Checked before the narrowing cast, which would otherwise turn a large id into a different
    // one: 2147483647 is accepted and 2147483648 is refused. Nothing has changed when this throws.
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        throw std::out_of_range("Prompt id " + std::to_string(id) + " does not fit in 32 bits");
    }
    const auto hold = life_.hold();
    // Changes the prompt alone. Unlike setLanguage(), it leaves the language code as it was and
    // never seeds the decoder.
    currentPromptId_ = static_cast<std::int32_t>(id);
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    const auto hold = life_.hold();
    return firstDetectedLanguage_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::languageCode() const {
    const auto hold = life_.hold();
    return currentLanguageCode_;
}

// Runs the decoder once on the language-tag token and keeps the resulting state, so decoding goes
// on as if the model had just emitted that tag itself. No token is added to the transcript.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    const auto hold = life_.hold();
    const auto& decoder = installed().models.decoder;
    // Any missing piece makes this a silent no-op, which lets callers invoke it before a load or
    // without a language. Only the separate decoder model is used, so a set without one is never
    // seeded.
    if (!useForcedPrefix_ || !currentLanguageCode_ || !installed().tokenizer || !decoder || !stream_.hState ||
        !stream_.cState) {
        return;
    }
    const auto tag = installed().tokenizer->langTagTokenId(*currentLanguageCode_);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + *currentLanguageCode_ + "; skipping seed");
        return;
    }
    // Fresh options: the stored ones back outputs a running chunk may hold.
    const auto output = decoder->predict(
        DictionaryFeatureProvider({{"token", filledInt32Array({1, 1}, static_cast<std::int32_t>(*tag))},
                                   {"token_length", filledInt32Array({1}, 1)},
                                   {"h_in", *stream_.hState},
                                   {"c_in", *stream_.cState}}),
        vd::ml::PredictionOptions{});
    auto h = output.multiArray("h_out");
    auto c = output.multiArray("c_out");
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    // The state goes back in at the next step: one of another shape would
    // be refused there.
    requireNemotronShape(*h, stream_.hState->shape(), "h_out");
    // Both shapes are checked before either state is assigned. A wrong c_out therefore can't leave
    // a new h paired with an old c.
    requireNemotronShape(*c, stream_.cState->shape(), "c_out");
    stream_.hState = std::move(h);
    stream_.cState = std::move(c);
    // Has to match the state just stored, because h and c now reflect the tag as the latest token.
    stream_.lastToken = static_cast<std::int32_t>(*tag);
    // With a forced prefix, detectedLanguage() reports the requested language unless one was
    // already recorded.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = currentLanguageCode_;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " +
                 *currentLanguageCode_);
}

void StreamingNemotronMultilingualAsrManager::refuseInsideChunk(const char* operation) const {
    // The lock can't give this protection: it lets its own thread in again, and the callback runs
    // on the thread that is decoding. Calls from other threads wait at the hold and find the depth
    // back at zero.
    if (chunkDepth_ > 0) {
        throw ASRError::processingFailed(std::string(operation) + " cannot run inside the partial-transcript callback");
    }
}

void StreamingNemotronMultilingualAsrManager::reset() noexcept {
    const auto hold = life_.hold();
    if (chunkDepth_ > 0) {
        // Logged instead of thrown because the method is noexcept; the chunk in progress carries
        // on with its state untouched.
        logger_.error("reset() ignored inside the partial-transcript callback");
        return;
    }
    resetLocked();
}

void StreamingNemotronMultilingualAsrManager::cleanup() noexcept {
    const auto hold = life_.hold();
    if (chunkDepth_ > 0) {
        logger_.error("cleanup() ignored inside the partial-transcript callback");
        return;
    }
    // Done while the models are still held, since resetStates() may ask the encoder for a new
    // state. The arrays this creates are dropped again just below.
    resetLocked();
    // Every model goes, whatever arrangement loaded it, with everything made
    // for them: nothing of this set can be mixed with a later one.
    life_.unload([&] {
        // Emptying these also turns warmupModels() and applyForcedPrefixIfNeeded() into no-ops
        // until the next load. The configuration, prompt id and language code are not cleared
        // here.
        stream_.cacheChannel.reset();
        stream_.cacheTime.reset();
        stream_.cacheLen.reset();
        stream_.hState.reset();
        stream_.cState.reset();
        encoderState_.reset();
        melCache_.reset();
        encProjBatchReusable_.reset();
        modelDirectory_.reset();
    });
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

const StreamingNemotronMultilingualAsrManager::Installed& StreamingNemotronMultilingualAsrManager::installed() const {
    // The shared empty set spares callers a null check on the set itself; they test the model or
    // tokenizer they need. The reference is good only under the hold and until the next install or
    // unload, so it must not be kept across either.
    static const Installed none;
    const Installed* held = heldSet();
    return held ? *held : none;
}

StreamingNemotronMultilingualAsrManager::Installed* StreamingNemotronMultilingualAsrManager::heldSet() const {
    // Passes the pointer out as it is, null when nothing is held. It points into the life, so it
    // must be used only while the caller's hold lasts.
    return life_.serveAny([](Installed* held) { return held; });
}

void StreamingNemotronMultilingualAsrManager::install(Installed next, FreshState fresh) {
    // Both values are read before the set is moved away below. Every load puts the prompt id back
    // to the new configuration's default, replacing an id chosen earlier.
    currentPromptId_ = static_cast<std::int32_t>(next.config.defaultPromptId);
    config_ = next.config;
    life_.replace([&] { return std::move(next); });
    encProjBatchReusable_.reset();
    // Comes after the models are replaced, so the stream and any encoder state stand beside the
    // set they were made for.
    installFreshState(std::move(fresh));
}

// ---- loading --------------------------------------------------------------------

std::shared_ptr<vd::ml::Model> StreamingNemotronMultilingualAsrManager::locateAndLoad(
    const fs::path& folder, std::string_view name, const std::function<ModelConfiguration()>& configuration) {
    const std::string compiled = names::compiledFile(name);
    const std::string package = names::packageFile(name);
    const fs::path compiledPath = folder / compiled;
    // A compiled folder wins over a package, which saves compiling again. The configuration is
    // asked for only when a model is about to be loaded, so an override is logged just for models
    // that exist.
    if (names::entryExists(compiledPath)) return vd::ml::loadModel(compiledPath, configuration());
    const fs::path packagePath = folder / package;
    if (!names::entryExists(packagePath)) {
        throw ASRError::processingFailed("Could not find " + compiled + " or " + package + " in " + folder.string());
    }
    logger_.info("Compiling " + package + " to .mlmodelc (first run only)...");
    const fs::path temporary = vd::ml::compileModel(packagePath);
    // Removes the compiler's output on every way out, including a model that fails to load. The
    // destructor ignores errors because throwing during unwinding would end the process.
    struct RemoveTemporary {
        fs::path path;
        ~RemoveTemporary() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeTemporary{temporary};
    // Only a compiled folder that loads is kept for later loads.
    auto model = vd::ml::loadModel(temporary, configuration());
    try {
        placeAtomically(temporary, compiledPath);
    } catch (const std::exception& error) {
        // A read-only folder: this load used the private copy, and the next
        // one compiles again.
        logger_.warning("Could not cache compiled model next to .mlpackage (" + describe(error) +
                        "); using temp path.");
    }
    return model;
}

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& folder) {
    const auto hold = life_.hold();
    refuseInsideChunk("loadModels()");
    logger_.info("Loading Nemotron multilingual CoreML models from " + folder.string() + "...");
    const fs::path metadata = folder / names::metadata;
    // The metadata is looked for, parsed and checked before the first model is loaded, so an
    // unusable folder is refused before any slow compiling.
    if (!names::entryExists(metadata)) {
        throw ASRError::processingFailed(
            "metadata.json not found at " + metadata.string() +
            ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    }
    Installed next;
    next.config = NemotronMultilingualStreamingConfig::fromFile(metadata);
    next.config.requireRunnable();
    const auto& c = next.config;
    logger_.info("Loaded multilingual config: " + std::to_string(c.chunkMs) +
                 "ms chunks, vocab=" + std::to_string(c.vocabSize) + ", " + std::to_string(c.numPrompts) +
                 " prompts, default=" + std::to_string(c.defaultPromptId));
    next.melExtractor = NemotronMelExtractor::make(c.melFeatures);
    next.prefetchMelExtractor = NemotronMelExtractor::make(c.melFeatures);

    const auto withOverride = [this](const char* variable) {
        return [this, variable] { return computeUnitOverride(variable, mlConfiguration_, logger_); };
    };
    const auto plain = [this] { return mlConfiguration_; };
    auto& m = next.models;
    // The encoder is the one model that must exist: locateAndLoad() throws without it, while the
    // models in the table below are skipped when absent.
    m.encoder = locateAndLoad(folder, names::encoder, withOverride("CORVELAUDIO_ENCODER_CU"));
    if (m.encoder->description().isStateful()) {
        logger_.info("Loaded stateful encoder (MLState cache) \xE2\x80\x94 using ANE-resident cache path");
    }

    struct Optional {
        std::string_view name;
        std::shared_ptr<vd::ml::Model> NemotronMultilingualModelSlots::*slot;
        std::function<ModelConfiguration()> configuration;
        const char* loadedLine;
    };
    // The order of the rows matters. The loop decides on a fused model by looking at the slots
    // filled so far, so decoderJointArgmax must come before decoderJointNoEncProj, and that before
    // decoderJoint. A row ties a file name to its slot through a member pointer, so a further
    // model needs only a row.
    const Optional optionals[] = {
        {names::decoder, &NemotronMultilingualModelSlots::decoder, withOverride("CORVELAUDIO_DECODER_CU"), nullptr},
        {names::joint, &NemotronMultilingualModelSlots::joint, withOverride("CORVELAUDIO_JOINT_CU"), nullptr},
        {names::decoderJointArgmax, &NemotronMultilingualModelSlots::decoderJointArgmax,
         withOverride("CORVELAUDIO_DECODERJOINT_CU"),
         "Loaded decoder_joint_argmax \xE2\x80\x94 using triple-fusion inner-loop path"},
        {names::decoderJointNoEncProj, &NemotronMultilingualModelSlots::decoderJointNoEncProj, plain,
         "Loaded decoder_joint_noencproj \xE2\x80\x94 using B3+B1 inner-loop path"},
        {names::decoderJoint, &NemotronMultilingualModelSlots::decoderJoint, plain,
         "Loaded decoder_joint \xE2\x80\x94 using merged inner-loop path"},
        {names::jointNoEncProjBatched, &NemotronMultilingualModelSlots::jointNoEncProjBatched,
         withOverride("CORVELAUDIO_JOINT_BATCHED_CU"),
         "Loaded joint_noencproj_batched \xE2\x80\x94 smart speculative-blank path available"},
    };
    for (const auto& optional : optionals) {
        // At most one fused model, the first in order of preference; only
        // this folder's models count.
        if (optional.name == names::decoderJointNoEncProj && m.decoderJointArgmax) continue;
        // With all three fused models in the folder, only the argmax one is loaded; with the last
        // two, only decoderJointNoEncProj. The plain decoder and joint are loaded beside either
        // whenever they exist.
        if (optional.name == names::decoderJoint && (m.decoderJointArgmax || m.decoderJointNoEncProj)) continue;
        // Absence is tested here because locateAndLoad() treats it as an error. A model that is
        // present but can't be loaded still fails the whole load.
        if (!names::entryExists(folder / names::compiledFile(optional.name)) &&
            !names::entryExists(folder / names::packageFile(optional.name)))
            continue;
        m.*optional.slot = locateAndLoad(folder, optional.name, optional.configuration);
        if (optional.loadedLine) logger_.info(optional.loadedLine);
    }

    if (const auto k = batchedK(m.jointNoEncProjBatched)) {
        next.jointNoEncProjBatchedK = *k;
        logger_.info("Smart-spec K = " + std::to_string(*k) +
                     " (from joint_noencproj_batched encoder_proj input shape)");
    }

    const auto smartSwitch = environmentValue("CORVELAUDIO_ENABLE_SMART_SPECULATIVE");
    const std::string lowered = smartSwitch ? vd::unicode::lowercased(*smartSwitch) : std::string();
    if (smartSwitch && (lowered == "0" || lowered == "false" || lowered == "no")) {
        logger_.info("Smart-spec: explicitly disabled via CORVELAUDIO_ENABLE_SMART_SPECULATIVE=" + *smartSwitch);
    } else if (!m.jointNoEncProjBatched) {
        const std::string line = "Smart-spec: assets missing (" + names::packageFile(names::jointNoEncProjBatched) +
                                 "); falling back to legacy inner loop";
        // Missing assets are worth a warning only when the variable was set, since the user then
        // expressed a wish about this path; otherwise their absence is ordinary.
        if (smartSwitch) {
            logger_.warning(line);
        } else {
            logger_.info(line);
        }
    } else {
        logger_.info(
            "Smart-spec: enabled (default-on; assets present; K=" + std::to_string(next.jointNoEncProjBatchedK) + ")");
    }

    next.tokenizer =
        std::make_shared<const NemotronMultilingualTokenizer>(folder / names::tokenizer, c.langTagTokenIds);
    FreshState fresh = makeFreshState(next.config, m.encoder);
    next.options = makeAllPredictionOptions(m);
    // Reads the buffers of the set still in place as a fallback, so it has to run before install()
    // replaces that set.
    next.stepBuffers = makeStepBuffers(next.config, installed().stepBuffers);

    // Everything is in hand: only now does the recogniser change.
    const std::int64_t chunkMs = next.config.chunkMs;
    install(std::move(next), std::move(fresh));
    modelDirectory_ = folder;
    // Needs the new tokenizer and configuration installed, as does the warm-up after it, which
    // reads the installed models and the fresh stream.
    rebuildVocabularyBias();
    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(chunkMs) + "ms chunks).");
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& shared) {
    const auto hold = life_.hold();
    refuseInsideChunk("loadFromShared()");
    Installed next;
    next.config = shared.config();
    // The record was checked when it was loaded; a record is immutable, but
    // the check is cheap and keeps 32-bit ids honest whatever made it.
    next.config.requireRunnable();
    next.melExtractor = NemotronMelExtractor::make(next.config.melFeatures);
    next.prefetchMelExtractor = NemotronMelExtractor::make(next.config.melFeatures);
    // Copies the slots but not the models, so several recognisers can run on one loaded set. The
    // stream state, output arrays and step buffers made below belong to this one.
    next.models = shared.models();
    next.tokenizer = shared.sharedTokenizer();
    if (const auto k = batchedK(next.models.jointNoEncProjBatched)) next.jointNoEncProjBatchedK = *k;
    // Passing null for an encoder without internal state makes makeFreshState() skip makeState();
    // the explicit cache arrays are created either way.
    FreshState fresh = makeFreshState(next.config, shared.encoderIsStateful() ? next.models.encoder : nullptr);
    // Output arrays of this recogniser's own: recognisers sharing a model
    // never write into one another's outputs.
    next.options = makeAllPredictionOptions(next.models);
    next.stepBuffers = makeStepBuffers(next.config, installed().stepBuffers);
    const std::int64_t chunkMs = next.config.chunkMs;
    // Changed only after the steps above that can throw, so a failed call doesn't leave the old
    // models paired with the new configuration.
    mlConfiguration_ = shared.mlConfiguration();
    install(std::move(next), std::move(fresh));
    // The record names no folder: a folder of an earlier load would be
    // another set's.
    modelDirectory_.reset();
    // A bias built on an earlier set's vocabulary would boost ids that mean
    // other pieces here.
    if (vocabularyBias_ || !vocabularyTerms_.empty()) rebuildVocabularyBias();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(chunkMs) +
                 "ms chunks).");
}

// ---- warm-up ------------------------------------------------------------------

void StreamingNemotronMultilingualAsrManager::warmupModels() noexcept {
    const auto encoder = installed().models.encoder;
    // The runs borrow the stream's own arrays as inputs, so all of them must exist. Their outputs
    // are dropped, so stream_ still holds its starting caches and states afterwards.
    if (!encoder || !stream_.cacheChannel || !stream_.cacheTime || !stream_.cacheLen || !stream_.hState ||
        !stream_.cState) {
        return;
    }
    const auto& c = config_;
    // Each run's failure costs only that run: outputs and errors are dropped.
    const auto run = [](const std::shared_ptr<vd::ml::Model>& model,
                        const std::function<DictionaryFeatureProvider()>& inputs,
                        const vd::ml::PredictionOptions& options) {
        try {
            (void)model->predict(inputs(), options);
        } catch (const std::exception&) {
        }
    };
    run(encoder,
        [&] {
            // Built inside the lambda so that a failed allocation falls within run's try block,
            // like a failed prediction.
            return DictionaryFeatureProvider({
                {"mel", MultiArray({1, c.melFeatures, c.totalMelFrames}, DataType::float32)},
                {"mel_length", filledInt32Array({1}, static_cast<std::int32_t>(c.totalMelFrames))},
                {"cache_channel", *stream_.cacheChannel},
                {"cache_time", *stream_.cacheTime},
                {"cache_len", *stream_.cacheLen},
                {"prompt_id", filledInt32Array({1}, currentPromptId_)},
            });
        },
        {});

    std::optional<MultiArray> token, tokenLength, frame;
    // Guarded separately because these arrays are made outside run(), and an exception here would
    // leave a noexcept function.
    try {
        token = filledInt32Array({1, 1}, static_cast<std::int32_t>(c.blankIdx));
        tokenLength = filledInt32Array({1}, 1);
        frame = MultiArray({1, c.encoderDim, 1}, DataType::float32);
    } catch (const std::exception&) {
        return;
    }
    const auto& m = installed().models;
    const auto fusedInputs = [&] {
        return DictionaryFeatureProvider({{"token", *token},
                                          {"token_length", *tokenLength},
                                          {"h_in", *stream_.hState},
                                          {"c_in", *stream_.cState},
                                          {"encoder", *frame}});
    };
    // Warms one decoding route, fused models first. The two fused calls share a lambda because
    // they take the same five inputs.
    if (m.decoderJointArgmax) {
        run(m.decoderJointArgmax, fusedInputs, {});
    } else if (m.decoderJoint) {
        run(m.decoderJoint, fusedInputs, {});
    } else if (m.decoder && m.joint) {
        run(m.decoder,
            [&] {
                return DictionaryFeatureProvider({{"token", *token},
                                                  {"token_length", *tokenLength},
                                                  {"h_in", *stream_.hState},
                                                  {"c_in", *stream_.cState}});
            },
            {});
        run(m.joint,
            [&] {
                return DictionaryFeatureProvider(
                    {{"encoder", *frame}, {"decoder", MultiArray({1, projectionWidth, 1}, DataType::float32)}});
            },
            {});
    }
    // Outside the chain above because this joint is loaded in addition to the other decoding
    // models, not in place of them.
    if (m.jointNoEncProjBatched) {
        run(
            m.jointNoEncProjBatched,
            [&] {
                // The projection input is sized for a full batch: with K = 4 it is {1, 4,
                // projectionWidth}, matched with a single decoder output.
                return DictionaryFeatureProvider(
                    {{"encoder_proj",
                      MultiArray({1, installed().jointNoEncProjBatchedK, projectionWidth}, DataType::float32)},
                     {"decoder", MultiArray({1, projectionWidth, 1}, DataType::float32)}});
            },
            installed().options.jointNoEncProjBatched.value_or(vd::ml::PredictionOptions{}));
    }
    logger_.info("Model warm-up complete");
}

}  // namespace vd::speech
