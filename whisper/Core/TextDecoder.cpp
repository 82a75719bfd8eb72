/*
 * Turns one window of encoder output into text by running a decoder model one position at a time,
 * with its keys and values kept in a fixed-size cache between passes. The inputs are built by
 * prepareDecoderInputs, given a prompt and perhaps a precomputed cache start by
 * prefillDecoderInputs, and then consumed by decodeText, which overwrites them as it goes. A pass
 * runs predictLogits, the logits filters and the sampler, then stores the cache update and moves
 * both masks on, so cache, masks and token position must advance together. detectLanguage makes a
 * single such pass and stores no cache update.
 */
#include "whisper/Core/TextDecoder.hpp"

#include "whisper/Core/Models/Constants.hpp"
#include "whisper/Core/Models/ModelRecords.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/ThessicCore/Stopwatch.hpp"
#include "whisper/ThessicCore/MLModelExtensions.hpp"
#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"
#include "whisper/ThessicCore/ModelUtilities.hpp"
#include "whisper/Utilities/Extensions.hpp"
#include "whisper/Utilities/TextUtilities.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/ml/DataType.hpp"
#include "platform/text/CFormat.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

namespace vd::whisper {

using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {

std::string tokenText(const WhisperTokenizer& tokenizer, Token token) { return tokenizer.decode({token}); }

// The model's probability of TOKEN among all of LOGITS (none filtered out).
float probabilityOf(const MultiArray& logits, Token token) {
    // This is a softmax for a single entry. Subtracting the peak first keeps exp() in range: two
    // logits of 1000 would each overflow, but shifted they become exp(0) = 1, the sum is 2 and the
    // result 0.5.
    const std::int64_t n = logits.count();
    // A token outside the vocabulary counts as impossible rather than as an error, so a model
    // without that entry yields 0.
    if (token < 0 || token >= n) return 0.0f;
    double peak = -INFINITY;
    for (std::int64_t i = 0; i < n; ++i) peak = std::max(peak, logits.get(i));
    // An infinite peak (empty input, every score at minus infinity, or a plus infinity) would make
    // the division meaningless, so it is reported as 0.
    if (!std::isfinite(peak)) return 0.0f;
    double sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum += std::exp(logits.get(i) - peak);
    return static_cast<float>(std::exp(logits.get(token) - peak) / sum);
}

// Writes VALUE at position I of a [1, L] mask.
void setMask(MultiArray& mask, std::int64_t position, double value) { mask.set(position, value); }

// Every shape rule in this code goes through here, so a mismatch surfaces as a
// prepareDecoderInputsFailed error before raw memory is indexed with it.
void requireShape(bool condition, const std::string& message) {
    if (!condition) throw WhisperError::prepareDecoderInputsFailed(message);
}

// Prints the first positions of the caches and masks side by side, up to four past the prefilled
// part. With 3 prefilled positions, rows 0 to 6 are shown.
void debugCaches(const DecodingInputs& inputs, std::int64_t prefillSize) {
    if (!Logging::enabled(Logging::LogLevel::debug)) return;
    Logging::debug("--------------- DECODER INPUTS DEBUG ---------------");
    const std::string line =
        vd::text::formatC("Cache Length: %2.0f Input Token: %4.0f", inputs.cacheLength.get(0), inputs.inputIds.get(0));
    Logging::debug(std::string(line));
    Logging::debug("Key Cache | Val Cache | Align Cache | Update Mask | Decoder Mask | Position");
    const std::int64_t end = std::min<std::int64_t>(prefillSize + 4, 224);
    for (std::int64_t i = 0; i < end; ++i) {
        // Positions beyond an array's end print as 0, so arrays of different lengths can share one
        // table.
        auto at = [](const MultiArray& a, std::int64_t k) { return k < a.count() ? a.get(k) : 0.0; };
        Logging::debug(vd::text::formatC("%9.6f | %9.6f | %9.6f | %11.0f | %12.0f | %lld", at(inputs.keyCache, i),
                                         at(inputs.valueCache, i), at(inputs.alignmentWeights, i * 1500),
                                         at(inputs.kvCacheUpdateMask, i), at(inputs.decoderKeyPaddingMask, i),
                                         static_cast<long long>(i)));
    }
}

// Progress callbacks run on the executor, so they never hold up the decoding
// loop; but they reach whatever the caller gave them, so the decoding call
// does not return (or throw) before the last one it started has run.
class PendingCallbacks {
public:
    // Posted tasks keep a pointer to this object, so it can be neither copied nor assigned.
    PendingCallbacks() = default;
    PendingCallbacks(const PendingCallbacks&) = delete;
    PendingCallbacks& operator=(const PendingCallbacks&) = delete;

    ~PendingCallbacks() {
        // Helps the executor meanwhile, as the loop itself may run on it.
        std::unique_lock lock(mutex_);
        // The lock is dropped while a pending task runs, because that task may be one of ours and
        // needs the mutex to lower the count. If nothing was pending, the wait is cut off after 2
        // ms and the executor is tried again, since new work arriving there does not signal this
        // condition variable.
        while (running_ != 0) {
            lock.unlock();
            const bool ran = vd::exec::Executor::shared().runPending();
            lock.lock();
            if (!ran && running_ != 0) finished_.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    void post(std::function<void()> callback) {
        {
            // Counted before the task is handed over; counted inside the task instead, a
            // destructor running in between would see zero and return too early.
            std::lock_guard lock(mutex_);
            ++running_;
        }
        vd::exec::Executor::shared().post([this, callback = std::move(callback)]() mutable {
            // Lowering the count in a destructor makes it happen even when the callback throws.
            // The notification is sent under the lock, so the waiting destructor cannot see zero
            // and destroy the condition variable while it is still being signalled.
            struct Done {
                PendingCallbacks& pending;
                ~Done() {
                    std::lock_guard lock(pending.mutex_);
                    --pending.running_;
                    pending.finished_.notify_all();
                }
            } done{*this};
            // Released before the count drops: nothing of it outlives the call.
            auto run = std::move(callback);
            // Locals are destroyed in reverse order, so run, with everything the callback
            // captured, goes before done lowers the count.
            run();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    int running_ = 0;
};

}  // namespace

// ---- shared defaults ----

std::shared_ptr<DecodingInputs> TextDecoding::prepareDecoderInputs(const std::vector<Token>& prompt) {
    // The sizes come from the loaded model's own input description, so each of these lookups fails
    // when no dimension can be read, and nothing is allocated until all three are known.
    const auto embed = kvCacheEmbedDim();
    if (!embed) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim");
    const auto length = kvCacheMaxSequenceLength();
    if (!length) throw WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheMaxSequenceLength");
    const auto window = windowSize();
    if (!window) throw WhisperError::prepareDecoderInputsFailed("Unable to determine encoderOutputDim");
    // A cache shorter than one window's tokens would be written past its end.
    if (*embed <= 0 || *window <= 0 || *length <= Constants::maxTokenContext - 1)
        throw WhisperError::prepareDecoderInputsFailed("The decoder's key-value cache (" + std::to_string(*length) +
                                                       " positions of width " + std::to_string(*embed) +
                                                       ") cannot hold a window of " +
                                                       std::to_string(Constants::maxTokenContext) + " tokens");
    // Keys and values share the layout [1, E, 1, L], with E the width and L the number of
    // positions. The alignment weights are [L, W], one row per position over the W encoder frames,
    // and both masks are [1, L].
    const std::vector<std::int64_t> cacheShape{1, *embed, 1, *length};
    auto inputs = std::make_shared<DecodingInputs>(
        prompt, makeMultiArray({1}, DataType::int32, 0.0), makeMultiArray({1}, DataType::int32, 0.0),
        makeMultiArray(cacheShape, DataType::float16, 0.0), makeMultiArray(cacheShape, DataType::float16, 0.0),
        makeMultiArray({*length, *window}, DataType::float16, 0.0), makeMultiArray({1, *length}, DataType::int32, 0.0),
        makeMultiArray({1, *length}, DataType::float16, kHalfMinusTenThousand),
        MultiArray(cacheShape, DataType::float16), MultiArray(cacheShape, DataType::float16));
    // Decoding starts at position 0: the update mask holds a single 1 at the position being
    // written, and the padding mask holds 0 at visible positions and a large negative value at
    // hidden ones. decodeText relies on this state and shifts it by one position per pass.
    inputs->kvCacheUpdateMask.set(0, 1.0);
    inputs->decoderKeyPaddingMask.set(0, 0.0);
    return inputs;
}

// Builds the forced prompt and, where possible, loads the cache entries for its start so that the
// loop can skip those passes. Expects inputs fresh from prepareDecoderInputs; it does not clear
// masks or caches left over from an earlier window.
void TextDecoding::prefillDecoderInputs(DecodingInputsType& inputsType, const std::optional<DecodingOptions>& options) {
    const auto tokenizerPtr = tokenizer();
    if (!tokenizerPtr) throw WhisperError::tokenizerUnavailable();
    auto* inputs = dynamic_cast<DecodingInputs*>(&inputsType);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("Unable to cast decoderInputs to DecodingInputs");
    const auto& special = tokenizerPtr->specialTokens();

    // Without options the prompt is just the start token. With them, a multilingual model gets
    // start, language, task and timestamp mode, four tokens, while a single-language model gets
    // only start and timestamp mode.
    std::vector<Token> tokens{special.startOfTranscriptToken};
    Token languageToken = special.englishToken;
    Token taskToken = special.transcribeToken;
    if (options) {
        if (isModelMultilingual()) {
            const std::string code = options->language.value_or(std::string(Constants::defaultLanguageCode));
            // A language code the tokenizer cannot map falls back to the English token instead of
            // failing.
            languageToken = tokenizerPtr->convertTokenToId("<|" + code + "|>").value_or(special.englishToken);
            tokens.push_back(languageToken);
            taskToken = tokenizerPtr->convertTokenToId("<|" + std::string(description(options->task)) + "|>")
                            .value_or(special.transcribeToken);
            tokens.push_back(taskToken);
        }
        tokens.push_back(options->withoutTimestamps ? special.noTimestampsToken : special.timeTokenBegin);
        if (options->promptTokens) {
            const auto& prompt = *options->promptTokens;
            // Only the latest 111 tokens of earlier text are used: for 150 tokens the copy starts
            // at index 39. Special tokens are dropped after this cut, so fewer than 111 may
            // remain.
            const std::size_t from = prompt.size() > 111 ? prompt.size() - 111 : 0;
            std::vector<Token> previous{special.startOfPreviousToken};
            for (std::size_t i = from; i < prompt.size(); ++i)
                if (prompt[i] < special.specialTokenBegin) previous.push_back(prompt[i]);
            // Earlier text goes in front of the start-of-transcript token, which then no longer
            // sits at index 0. That is why the prefill below is skipped when there are prompt
            // tokens, and why decodeText searches for the start token before cutting its result.
            tokens.insert(tokens.begin(), previous.begin(), previous.end());
        }
        if (options->prefixTokens) {
            const auto& prefix = *options->prefixTokens;
            // The prefix is the beginning of this window's own transcript, so it follows the
            // timestamp token. It is cut to its last 112 tokens in the same way, for example from
            // index 8 when there are 120.
            const std::size_t from = prefix.size() > 112 ? prefix.size() - 112 : 0;
            for (std::size_t i = from; i < prefix.size(); ++i)
                if (prefix[i] < special.specialTokenBegin) tokens.push_back(prefix[i]);
        }
    }
    inputs->initialPrompt = tokens;

    const auto prefill = prefillData();
    // The precomputed entries are counted from position 0 of the cache, so they fit only a prompt
    // that begins with the start token. When this returns early, the cache length stays as it was
    // and the loop forces the prompt tokens one by one.
    if (!(options && options->usePrefillCache && prefill && !options->promptTokens)) return;
    // The prefill model takes the task as a number: 0 for transcribing, 1 for anything else.
    const MultiArray task = multiArrayFrom({taskToken == special.transcribeToken ? 0 : 1});
    const MultiArray language = multiArrayFrom({languageToken});
    const auto cache = prefillKVCache(task, language);
    if (!cache || !cache->keyCache || !cache->valueCache) {
        // A missing prefill costs time but not correctness, as the full prompt is already stored
        // and the masks are untouched. Decoding then begins at position 0.
        Logging::error("Unable to prefill cache");
        return;
    }
    inputs->prefillKeyCache = *cache->keyCache;
    inputs->prefillValueCache = *cache->valueCache;
    std::int64_t insertAt = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == special.startOfTranscriptToken) {
            insertAt = static_cast<std::int64_t>(i);
            break;
        }
    }
    updateKVCache(inputs->keyCache, *cache->keyCache, inputs->valueCache, *cache->valueCache, insertAt);
    requireShape(cache->keyCache->rank() == 4, "The prefill model's keys are not [1, E, 1, P]");
    const std::int64_t prefilled = cache->keyCache->shape()[3];
    // The loop below also touches the position just after the prefilled ones, so that one must
    // exist in the masks too.
    requireShape(prefilled < inputs->maskLength(), "The prefill model fills more positions than the cache holds");
    inputs->cacheLength.set(0, static_cast<double>(prefilled));
    // With 3 prefilled positions, 0 to 3 become visible and the only update mark ends up at 3, the
    // first position decodeText will write. The cache length of 3 makes its loop start there as
    // well.
    for (std::int64_t j = 0; j <= prefilled; ++j) {
        setMask(inputs->kvCacheUpdateMask, j, 0.0);
        setMask(inputs->decoderKeyPaddingMask, j, 0.0);
    }
    setMask(inputs->kvCacheUpdateMask, prefilled, 1.0);
}

// Returns nothing when no prefill model is loaded, which the caller treats as a cue to go without.
// A loaded model that lacks either output is an error and throws.
std::optional<DecodingCache> TextDecoding::prefillKVCache(const MultiArray& task, const MultiArray& language) {
    const auto holder = prefillData();
    const auto model = holder ? holder->model() : nullptr;
    if (!model) return std::nullopt;
    vd::exec::checkCurrent();
    const auto output = asyncPrediction(*model, TextDecoderCachePrefillInput(task, language));
    const auto keys = output.multiArray("key_cache_prefill");
    const auto values = output.multiArray("value_cache_prefill");
    if (!keys || !values)
        throw WhisperError::prefillFailed(
            "The prefill model gave no \"key_cache_prefill\" and \"value_cache_prefill\"");
    return DecodingCache{keys, values, std::nullopt};
}

// Copies the slice's positions into the cache starting at insertAtIndex and leaves the other
// positions alone. Used both for the prefill block and for the update of each decoding pass.
void TextDecoding::updateKVCache(MultiArray& keyTensor, const MultiArray& keySlice, MultiArray& valueTensor,
                                 const MultiArray& valueSlice, std::int64_t insertAtIndex) {
    auto check = [&](const MultiArray& tensor, const MultiArray& slice, const char* what) {
        // The ranks are checked first because the following checks read dimensions 1 and 3.
        requireShape(tensor.rank() == 4 && slice.rank() == 4,
                     std::string("The ") + what + " cache is not [1, E, 1, L]");
        requireShape(slice.shape()[1] == tensor.shape()[1], std::string("The ") + what + " update is " +
                                                                std::to_string(slice.shape()[1]) + " wide, the cache " +
                                                                std::to_string(tensor.shape()[1]));
        requireShape(
            insertAtIndex >= 0 && insertAtIndex + slice.shape()[3] <= tensor.shape()[3],
            std::string("The ") + what + " update does not fit the cache at position " + std::to_string(insertAtIndex));
    };
    // Both pairs are checked before either is copied, so a bad value update cannot leave the keys
    // already changed.
    check(keyTensor, keySlice, "key");
    check(valueTensor, valueSlice, "value");
    auto copy = [&](MultiArray& tensor, const MultiArray& slice) {
        // Elements are located through the strides, as an array's rows may be padded and the two
        // arrays may be laid out differently. Row 2, position 5 of the cache is element 2 * ts[1]
        // + 5 * ts[3]; the first and third indices are always 0.
        const auto& ts = tensor.strides();
        const auto& ss = slice.strides();
        const std::int64_t rows = tensor.shape()[1];
        const std::int64_t positions = slice.shape()[3];
        if (tensor.dataType() == DataType::float16 && slice.dataType() == DataType::float16) {
            // Half-precision values are moved as raw 16-bit patterns, which needs no conversion
            // and keeps them exact. Other type combinations take the slower element-wise path
            // below, which converts through get and set.
            auto* to = tensor.dataAs<std::uint16_t>();
            const auto* from = slice.dataAs<std::uint16_t>();
            for (std::int64_t j = 0; j < rows; ++j)
                for (std::int64_t k = 0; k < positions; ++k)
                    to[j * ts[1] + (insertAtIndex + k) * ts[3]] = from[j * ss[1] + k * ss[3]];
        } else {
            for (std::int64_t j = 0; j < rows; ++j)
                for (std::int64_t k = 0; k < positions; ++k)
                    tensor.set({0, j, 0, insertAtIndex + k}, slice.get({0, j, 0, k}));
        }
    };
    copy(keyTensor, keySlice);
    copy(valueTensor, valueSlice);
}

// Stores one pass's alignment weights as a row of the [L, W] table. Only the first W columns of
// the slice are read, so it may be wider than the table but not narrower.
void TextDecoding::updateAlignmentWeights(MultiArray& alignmentTensor, const MultiArray& alignmentSlice,
                                          std::int64_t insertAtIndex) {
    requireShape(alignmentTensor.rank() == 2 && alignmentSlice.rank() >= 2, "The alignment weights are not [L, W]");
    const std::int64_t width = alignmentTensor.shape()[1];
    requireShape(alignmentSlice.shape()[1] >= width, "The alignment weights of a step are narrower than the window");
    // The pass at position t predicts the token at t + 1, and the weights are filed under that
    // predicted token: the pass at 4 fills row 5. Row 0 is therefore never written here.
    const std::int64_t row = insertAtIndex + 1;
    requireShape(row >= 0 && row < alignmentTensor.shape()[0], "The alignment weights have no row for this position");
    const auto& ts = alignmentTensor.strides();
    const auto& ss = alignmentSlice.strides();
    if (alignmentTensor.dataType() == DataType::float16 && alignmentSlice.dataType() == DataType::float16) {
        auto* to = alignmentTensor.dataAs<std::uint16_t>();
        const auto* from = alignmentSlice.dataAs<std::uint16_t>();
        for (std::int64_t i = 0; i < width; ++i) to[row * ts[0] + i * ts[1]] = from[i * ss[1]];
    } else {
        // The slice may have more than two dimensions; all indices except the second stay at 0.
        std::vector<std::int64_t> index(alignmentSlice.rank(), 0);
        for (std::int64_t i = 0; i < width; ++i) {
            index[1] = i;
            alignmentTensor.set({row, i}, alignmentSlice.get(std::span<const std::int64_t>(index)));
        }
    }
}

// ---- TextDecoder ----

TextDecoder::TextDecoder() : earlyStopActor_(std::make_shared<EarlyStopActor>()) {}

std::shared_ptr<const WhisperTokenizer> TextDecoder::tokenizer() const { return tokenizer_.get(); }

void TextDecoder::setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) {
    tokenizer_.set(std::move(tokenizer));
}

std::shared_ptr<WhisperMLModel> TextDecoder::prefillData() const { return prefillData_.get(); }

void TextDecoder::setPrefillData(std::shared_ptr<WhisperMLModel> prefill) { prefillData_.set(std::move(prefill)); }

bool TextDecoder::isModelMultilingual() const { return isModelMultilingual_.get(); }

void TextDecoder::setModelMultilingual(bool multilingual) { isModelMultilingual_.set(multilingual); }

std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::logitsFilters() const { return logitsFilters_.get(); }

void TextDecoder::setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>> filters) {
    logitsFilters_.set(std::move(filters));
}

// Word timestamps need the model to give alignment weights, so the presence of that output
// decides.
bool TextDecoder::supportsWordTimestamps() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "alignment_heads_weights", 0).has_value();
}

// Logits are laid out as [1, 1, V], so the vocabulary size is the third dimension.
std::optional<std::int64_t> TextDecoder::logitsSize() const {
    return ModelUtilities::getModelOutputDimension(model().get(), "logits", 2);
}

std::optional<std::int64_t> TextDecoder::kvCacheEmbedDim() const {
    return ModelUtilities::getModelInputDimension(model().get(), "key_cache", 1);
}

std::optional<std::int64_t> TextDecoder::kvCacheMaxSequenceLength() const {
    return ModelUtilities::getModelInputDimension(model().get(), "key_cache", 3);
}

std::optional<std::int64_t> TextDecoder::windowSize() const {
    return ModelUtilities::getModelInputDimension(model().get(), "encoder_output_embeds", 3);
}

std::optional<std::int64_t> TextDecoder::embedSize() const {
    return ModelUtilities::getModelInputDimension(model().get(), "encoder_output_embeds", 1);
}

// The prefill model and the cached language filter go along with the main model, the filter
// because it was built for that model's vocabulary size. The tokenizer and the configured logits
// filters are kept.
void TextDecoder::unloadModel() {
    WhisperMLModel::unloadModel();
    prefillData_.set(nullptr);
    languageLogitsFilter_.set(nullptr);
}

// Runs the model once and changes no decoding state itself. Without a loaded model it returns an
// output with no logits, which decodeText and detectLanguage both turn into an error.
std::optional<TextDecoderMLMultiArrayOutputType> TextDecoder::predictLogits(
    const TextDecoderMLMultiArrayInputType& input) {
    const auto loaded = model();
    if (!loaded) return TextDecoderMLMultiArrayOutputType{};
    const TextDecoderInput features(input.inputIds, input.cacheLength, input.keyCache, input.valueCache,
                                    input.kvCacheUpdateMask, input.encoderOutputEmbeds, input.decoderKeyPaddingMask);
    vd::exec::checkCurrent();
    const auto output = asyncPrediction(*loaded, features);
    TextDecoderMLMultiArrayOutputType result;
    result.logits = output.multiArray("logits");
    const auto keys = output.multiArray("key_cache_updates");
    const auto values = output.multiArray("value_cache_updates");
    // The cache is set only when both halves are there, so a caller never gets keys without
    // values. The alignment weights are optional and stay empty for models without that output.
    if (keys && values) result.cache = DecodingCache{keys, values, output.multiArray("alignment_heads_weights")};
    return result;
}

// Assembles the filters in the order they are applied: the configured ones first, then blank
// suppression, token suppression and the timestamp rules. The result is a new list, so the
// configured one does not grow from window to window.
std::vector<std::shared_ptr<LogitsFiltering>> TextDecoder::createLogitsFilters(
    const DecodingOptions& options, std::int64_t prefilledIndex, std::int64_t initialPromptIndex,
    const WhisperTokenizer& tokenizer) const {
    auto filters = logitsFilters();
    const auto& special = tokenizer.specialTokens();
    if (options.suppressBlank) filters.push_back(std::make_shared<SuppressBlankFilter>(special, prefilledIndex));
    if (!options.supressTokens.empty()) {
        std::vector<Token> kept;
        // Only ordinary text tokens can be suppressed this way; special tokens in the list are
        // ignored, which keeps the end-of-text and timestamp tokens available.
        for (const Token t : options.supressTokens)
            if (t < special.specialTokenBegin) kept.push_back(t);
        filters.push_back(std::make_shared<SuppressTokensFilter>(std::move(kept)));
    }
    if (options.withoutTimestamps) return filters;
    std::optional<std::int64_t> maxInitial;
    if (options.maxInitialTimestamp) {
        // The limit in seconds becomes a count of 0.02 s timestamp steps, so 1.0 s gives 50.
        // Infinite, NaN or huge values would be undefined when cast to an integer, so they leave
        // the limit unset.
        const float steps = *options.maxInitialTimestamp / 0.02f;
        if (std::isfinite(steps) && std::fabs(steps) < 9.0e18f) maxInitial = static_cast<std::int64_t>(steps);
    }
    filters.push_back(
        std::make_shared<TimestampRulesFilter>(special, initialPromptIndex, maxInitial, isModelMultilingual()));
    return filters;
}

// Decodes one window from the position stored in cacheLength. It returns when the sampler reports
// completion, a length bound is reached, the first log-probability is too low or a callback asks
// to stop; the inputs are left modified.
DecodingResult TextDecoder::decodeText(const MultiArray& encoderOutput, DecodingInputsType& inputsType,
                                       TokenSampling& sampler, const DecodingOptions& options,
                                       const ProgressCallback& callback) {
    const auto tokenizerPtr = tokenizer();
    if (!tokenizerPtr) throw WhisperError::tokenizerUnavailable();
    const WhisperTokenizer& tok = *tokenizerPtr;
    auto* inputs = dynamic_cast<DecodingInputs*>(&inputsType);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    const auto& special = tok.specialTokens();

    const auto prefilledIndex = static_cast<std::int64_t>(inputs->cacheLength.get(0));
    const std::vector<Token> initialPrompt = inputs->initialPrompt;
    const auto initialPromptIndex = static_cast<std::int64_t>(initialPrompt.size());
    if (initialPrompt.empty()) throw WhisperError::prepareDecoderInputsFailed("The initial prompt is empty");
    std::vector<Token> currentTokens = initialPrompt;
    Token nextToken = initialPrompt.back();
    // Prompt tokens are given, not chosen, so each starts with log-probability 0. This list must
    // stay as long as currentTokens, since the two are indexed together when the result is cut.
    std::vector<float> logProbs(initialPrompt.size(), 0.0f);

    const auto filters = createLogitsFilters(options, prefilledIndex, initialPromptIndex, tok);
    // Declared ahead of the loop so that its destructor waits for the posted callbacks on every
    // way out, exceptions included.
    PendingCallbacks pendingCallbacks;
    // A pass at tokenIndex also writes the masks and the alignment row at tokenIndex + 1, so the
    // last pass reaches position loopBound itself. The check below therefore demands that
    // loopBound be a valid index, not merely a valid count.
    const std::int64_t loopBound = std::min<std::int64_t>(options.sampleLength, Constants::maxTokenContext - 1);
    if (prefilledIndex < loopBound) {
        // Every position the loop writes (up to the bound) must lie in the cache.
        requireShape(prefilledIndex >= 0 && loopBound < inputs->maskLength() &&
                         loopBound < inputs->keyCache.shape().back() && loopBound < inputs->alignmentWeights.shape()[0],
                     "The decoder inputs hold fewer positions than a window needs");
    }
    Logging::debug("Running main loop for a maximum of " + std::to_string(loopBound) +
                   " iterations, starting at index " + std::to_string(prefilledIndex));

    // The stop flags are shared by all windows of this decoder, so a random id keeps a callback
    // from stopping a window other than its own.
    const Uuid window = Uuid::random();
    const auto actor = earlyStopActor_;
    actor->set(false, window);

    TranscriptionTimings timings;
    double firstTokenTime = DBL_MAX;
    double loopTime = 0, predictionTime = 0, filteringTime = 0, samplingTime = 0, kvCachingTime = 0,
           nonPredictionTime = 0;
    double loops = 0, kvUpdates = 0;
    bool hasAlignment = false;
    bool isFirstTokenLogProbTooLow = false;
    // None when the start of the transcript lay in the cache already.
    std::optional<float> noSpeechProb;
    std::vector<float> sampledLogProbs;
    const bool debug = Logging::enabled(Logging::LogLevel::debug);

    // A pass feeds the token at position tokenIndex and predicts the one at tokenIndex + 1. With a
    // prompt of 4 tokens and nothing prefilled, passes 0 to 2 only fill the cache and pass 3 gives
    // the first token that is kept. With 3 positions prefilled, the first pass is already that
    // one.
    for (std::int64_t tokenIndex = prefilledIndex; tokenIndex < loopBound; ++tokenIndex) {
        const auto iterationStart = StageClock::now();
        const bool promptStep = tokenIndex < initialPromptIndex - 1;
        if (tokenIndex < initialPromptIndex) {
            const Token promptToken = initialPrompt[static_cast<std::size_t>(tokenIndex)];
            // If the prompt ends in a timestamp and the previous pass predicted a timestamp as
            // well, the predicted one replaces it, letting the model choose where the transcript
            // starts. On a first pass nextToken is still the prompt's own last token, so nothing
            // changes.
            const bool skip = tokenIndex == initialPromptIndex - 1 && promptToken >= special.timeTokenBegin &&
                              nextToken >= special.timeTokenBegin;
            if (skip) currentTokens[static_cast<std::size_t>(tokenIndex)] = nextToken;
            else nextToken = promptToken;
            if (debug)
                Logging::debug(std::string(skip ? "Skipping prompt tokenIndex: " : "Forcing prompt tokenIndex: ") +
                               std::to_string(tokenIndex) + ", token: " + std::to_string(nextToken) +
                               ", text: " + tokenText(tok, nextToken));
        }
        // Both inputs must be set before the prediction: the token to feed, and the number of
        // positions already cached, which equals its index.
        inputs->inputIds.set(0, static_cast<double>(nextToken));
        inputs->cacheLength.set(0, static_cast<double>(tokenIndex));
        if (debug && tokenIndex <= prefilledIndex + 3) debugCaches(*inputs, prefilledIndex);

        const auto predictionStart = StageClock::now();
        const auto output = predictLogits(TextDecoderMLMultiArrayInputType{
            inputs->inputIds, inputs->cacheLength, inputs->keyCache, inputs->valueCache, inputs->kvCacheUpdateMask,
            encoderOutput, inputs->decoderKeyPaddingMask});
        predictionTime += secondsSince(predictionStart);

        const auto nonPredictionStart = StageClock::now();
        if (!output || !output->logits) throw WhisperError::decodingLogitsFailed("Unable to decode logits");
        // What the model says right after the start of the transcript, before
        // any filter: how likely it is that the window holds no speech.
        if (nextToken == special.startOfTranscriptToken && !noSpeechProb)
            noSpeechProb = probabilityOf(*output->logits, special.noSpeechToken);
        MultiArray logits = *output->logits;
        for (const auto& filter : filters) logits = filter->filterLogits(logits, currentTokens);
        filteringTime += secondsSince(nonPredictionStart);

        const auto samplingStart = StageClock::now();
        const SamplingResult sampled = sampler.update(currentTokens, logits, logProbs);
        nextToken = sampled.tokens.back();
        const float nextLogProb = sampled.logProbs.back();
        samplingTime += secondsSince(samplingStart);
        if (debug)
            Logging::debug("Predicted next tokenIndex: " + std::to_string(tokenIndex + 1) +
                           ", token: " + std::to_string(nextToken) + ", text: " + tokenText(tok, nextToken));

        // The window's confidence counts what the model chose, the token that
        // ends the window included, never the forced prompt.
        if (!promptStep) sampledLogProbs.push_back(nextLogProb);
        // Only the first pass can set this, and doing so ends the loop below, so the value still
        // holds when the fallback is decided after the loop.
        isFirstTokenLogProbTooLow = tokenIndex == prefilledIndex && options.firstTokenLogProbThreshold &&
                                    nextLogProb < *options.firstTokenLogProbThreshold;
        // Leaving here skips the append, so the token just sampled is not part of currentTokens.
        // An end token comes back through finalize, while its real log-probability has already
        // been counted in sampledLogProbs.
        if (sampled.completed || static_cast<std::int64_t>(currentTokens.size()) >= Constants::maxTokenContext - 1 ||
            isFirstTokenLogProbTooLow) {
            nonPredictionTime += secondsSince(nonPredictionStart);
            loopTime += secondsSince(iterationStart);
            loops += 1;
            break;
        }

        // Predictions made during the prompt are discarded, because the next pass feeds the prompt
        // token for that position instead.
        if (!promptStep) {
            currentTokens.push_back(nextToken);
            logProbs.push_back(nextLogProb);
        }

        // Checked only after the exits above, as a pass that ends the window has no further use
        // for cache updates.
        if (!output->cache || !output->cache->keyCache || !output->cache->valueCache)
            throw WhisperError::decodingFailed("The decoder gave no key and value updates");
        const auto cacheStart = StageClock::now();
        updateKVCache(inputs->keyCache, *output->cache->keyCache, inputs->valueCache, *output->cache->valueCache,
                      tokenIndex);
        // After the pass at position 3, position 4 becomes visible and the update mark moves from
        // 3 to 4. Leaving the old mark set would give the next pass two positions marked for
        // writing.
        setMask(inputs->decoderKeyPaddingMask, tokenIndex + 1, 0.0);
        setMask(inputs->kvCacheUpdateMask, tokenIndex, 0.0);
        setMask(inputs->kvCacheUpdateMask, tokenIndex + 1, 1.0);
        if (output->cache->alignmentWeights) {
            updateAlignmentWeights(inputs->alignmentWeights, *output->cache->alignmentWeights, tokenIndex);
            hasAlignment = true;
        }
        kvCachingTime += secondsSince(cacheStart);
        kvUpdates += 1;

        if (callback) {
            std::vector<Token> shown;
            if (options.skipSpecialTokens) {
                for (const Token t : currentTokens)
                    if (t < special.specialTokenBegin) shown.push_back(t);
            } else {
                shown = currentTokens;
            }
            TranscriptionProgress progress;
            progress.timings = timings;
            progress.text = tok.decode(shown);
            progress.tokens = currentTokens;
            double sum = 0;
            for (const float lp : logProbs) sum += lp;
            // This average includes the zeros of the prompt, unlike the final one: four prompt
            // tokens and one sampled token at -1.0 give -0.2 here, but -1.0 in the finished
            // result. The divisor is never 0, as the prompt is not empty.
            progress.avgLogprob = static_cast<float>(sum / static_cast<double>(logProbs.size()));
            progress.compressionRatio = TextUtilities::compressionRatio(currentTokens);
            // The callback runs on its own, never holding up the loop; it can
            // stop the window only through the stop flags.
            pendingCallbacks.post([callback, progress = std::move(progress), actor, window, promptStep] {
                const auto answer = callback(progress);
                if (answer && !*answer && !promptStep) {
                    Logging::debug("Early stopping");
                    actor->set(true, window);
                }
            });
        }

        nonPredictionTime += secondsSince(nonPredictionStart);
        loopTime += secondsSince(iterationStart);
        if (tokenIndex == prefilledIndex) {
            if (debug) Logging::debug("Found first token at: " + std::to_string(absoluteTimeNow()));
            firstTokenTime = absoluteTimeNow();
        }
        loops += 1;
        // Callbacks run on their own schedule, so a stop request may take effect some passes after
        // the progress that triggered it.
        if (actor->get(window)) break;
    }

    if (!actor->remove(window)) Logging::error("Early stop flag not found for window: " + window.toString());

    DecodingCache cache{inputs->keyCache, inputs->valueCache,
                        hasAlignment ? std::optional<MultiArray>(inputs->alignmentWeights) : std::nullopt};

    // Ensures the tokens end with the end-of-text token, which was not appended in the loop.
    const SamplingResult finalised = sampler.finalize(currentTokens, logProbs);
    // Cuts the result to run from the start-of-transcript token through the first end token. For
    // two tokens of earlier text, the start, three more prompt tokens, one word and the end, first
    // is 2 and last is 8, giving six tokens. If either marker is absent, that side is not cut.
    std::size_t first = 0;
    for (std::size_t i = 0; i < finalised.tokens.size(); ++i) {
        if (finalised.tokens[i] == special.startOfTranscriptToken) {
            first = i;
            break;
        }
    }
    std::size_t last = finalised.tokens.size();
    for (std::size_t i = first; i < finalised.tokens.size(); ++i) {
        if (finalised.tokens[i] == special.endToken) {
            last = i + 1;
            break;
        }
    }
    DecodingResult result;
    result.tokens.assign(finalised.tokens.begin() + static_cast<std::ptrdiff_t>(first),
                         finalised.tokens.begin() + static_cast<std::ptrdiff_t>(last));
    std::vector<float> keptLogProbs;
    // Shifted by the same offset as the tokens, so index i refers to the same token in both lists.
    // Tokens without a matching entry get 0 below.
    for (std::size_t i = first; i < last && i < finalised.logProbs.size(); ++i)
        keptLogProbs.push_back(finalised.logProbs[i]);
    for (std::size_t i = 0; i < result.tokens.size(); ++i)
        result.tokenLogProbs.push_back({{result.tokens[i], i < keptLogProbs.size() ? keptLogProbs[i] : 0.0f}});
    std::vector<Token> textTokens;
    for (const Token t : result.tokens)
        if (t < special.specialTokenBegin) textTokens.push_back(t);
    result.compressionRatio = TextUtilities::compressionRatio(textTokens);
    result.temperature = options.temperature;
    // A half cannot hold most decimals exactly: 0.2 is stored as about 0.19995, and rounding to
    // three places restores 0.2.
    if (const auto* greedy = dynamic_cast<const GreedyTokenSampler*>(&sampler))
        result.temperature = rounded(greedy->temperature().toFloat(), 3);

    // A language set in the options is reported as it stands, with log-probability 0. Otherwise
    // the first language token in the result decides, and without one the language is "en".
    if (options.language) {
        result.language = *options.language;
        result.languageProbs[*options.language] = 0.0f;
    } else {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < result.tokens.size(); ++i) {
            if (tok.allLanguageTokens().contains(result.tokens[i])) {
                found = i;
                break;
            }
        }
        if (found) {
            result.language = trimmingSpecialTokenCharacters(tokenText(tok, result.tokens[*found]));
            result.languageProbs[result.language] = *found < keptLogProbs.size() ? keptLogProbs[*found] : 0.0f;
        } else {
            result.language = "en";
            result.languageProbs["en"] = 0.0f;
        }
    }
    result.text = tok.decode(result.tokens);
    Logging::debug("Completed window: " + result.text);
    double sum = 0;
    for (const float lp : sampledLogProbs) sum += lp;
    // Averages only the passes that were not prompt steps, including the one that ended the
    // window. If the loop never ran, there is nothing to average and 0 is reported.
    result.avgLogProb =
        sampledLogProbs.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(sampledLogProbs.size()));
    result.noSpeechProb = noSpeechProb.value_or(0.0f);
    // Made last because it weighs the no-speech probability, compression ratio and average
    // log-probability computed above.
    result.fallback = DecodingFallback::make(options, isFirstTokenLogProbTooLow, result.noSpeechProb,
                                             result.compressionRatio, result.avgLogProb);
    timings.firstTokenTime = firstTokenTime;
    timings.decodingLoop = loopTime;
    timings.decodingPredictions = predictionTime;
    timings.decodingFiltering = filteringTime;
    timings.decodingSampling = samplingTime;
    timings.decodingKvCaching = kvCachingTime;
    timings.decodingNonPrediction = nonPredictionTime;
    timings.totalDecodingLoops = loops;
    timings.totalKVUpdateRuns = kvUpdates;
    result.timings = timings;
    result.cache = cache;
    return result;
}

// Feeds only the start token at position 0 and lets the sampler choose among the language tokens.
// The inputs must still have their position 0 masks, as set by prepareDecoderInputs, since nothing
// is reset here except the token and the cache length.
DecodingResult TextDecoder::detectLanguage(const MultiArray& encoderOutput, DecodingInputsType& inputsType,
                                           TokenSampling& sampler, const DecodingOptions&, Half) {
    const auto tokenizerPtr = tokenizer();
    if (!tokenizerPtr) throw WhisperError::tokenizerUnavailable();
    const WhisperTokenizer& tok = *tokenizerPtr;
    const auto vocabulary = logitsSize();
    if (!vocabulary) throw WhisperError::modelsUnavailable("Failed to read logits size from model");
    const std::vector<Token> tokens{tok.specialTokens().startOfTranscriptToken};
    const std::vector<float> logProbs{0.0f};
    // The filter is kept between calls and rebuilt only when there is none yet or the vocabulary
    // size differs. The check and the replacement happen inside one call on the holder.
    const auto filter = languageLogitsFilter_.with([&](std::shared_ptr<LanguageLogitsFilter>& kept) {
        if (!kept || kept->logitsDim() != *vocabulary)
            kept = std::make_shared<LanguageLogitsFilter>(tok.allLanguageTokens(), *vocabulary, 0);
        return kept;
    });
    auto* inputs = dynamic_cast<DecodingInputs*>(&inputsType);
    if (!inputs) throw WhisperError::prepareDecoderInputsFailed("DecodingInputsType must be DecodingInputs");
    inputs->inputIds.set(0, static_cast<double>(tokens[0]));
    inputs->cacheLength.set(0, 0.0);
    const auto predictionStart = StageClock::now();
    Logging::debug("Detecting language...");
    const auto output = predictLogits(
        TextDecoderMLMultiArrayInputType{inputs->inputIds, inputs->cacheLength, inputs->keyCache, inputs->valueCache,
                                         inputs->kvCacheUpdateMask, encoderOutput, inputs->decoderKeyPaddingMask});
    const double predictionTime = secondsSince(predictionStart);
    if (!output || !output->logits) {
        Logging::error("Unable to decode logits");
        throw WhisperError::decodingLogitsFailed("Unable to decode logits from the model output");
    }
    const MultiArray logits = filter->filterLogits(*output->logits, tokens);
    const auto samplingStart = StageClock::now();
    const SamplingResult sampled = sampler.update(tokens, logits, logProbs);
    const double samplingTime = secondsSince(samplingStart);

    DecodingResult result;
    // The sampled list still begins with the start token, so only entries that are language tokens
    // are recorded. The stored values are log-probabilities, despite the name languageProbs.
    for (std::size_t i = 0; i < sampled.tokens.size(); ++i) {
        if (tok.allLanguageTokens().contains(sampled.tokens[i]))
            result.languageProbs[trimmingSpecialTokenCharacters(tokenText(tok, sampled.tokens[i]))] =
                sampled.logProbs[i];
    }
    // The newly sampled token is last. Its text, stripped of the special-token characters, must be
    // a known language code; otherwise English is reported, while languageProbs may still hold the
    // entry that was sampled.
    const std::string code = trimmingSpecialTokenCharacters(tokenText(tok, sampled.tokens.back()));
    if (Constants::languageCodes().contains(code)) {
        Logging::debug("Detected language: " + code);
        result.language = code;
    } else {
        Logging::error("Detected language " + code + " is not supported, defaulting to en");
        result.language = "en";
    }
    TranscriptionTimings timings;
    timings.decodingPredictions = predictionTime;
    timings.decodingSampling = samplingTime;
    result.timings = timings;
    return result;
}

}  // namespace vd::whisper
