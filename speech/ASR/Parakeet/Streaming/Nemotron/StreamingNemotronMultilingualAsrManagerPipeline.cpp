// The multilingual recogniser's audio intake and chunk pipeline: buffering,
// chunking, the level gate, the mel splice, the encoder with its carried
// caches, the next chunk's encoder run ahead, and finish().

#include "speech/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/dsp/VectorOps.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronGreedyStep.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

namespace {

// Consumed chunks kept in front of the offset before the buffer is
// compacted: the copy of what is kept is paid once per this many chunks.
constexpr std::int64_t compactAfterChunks = 16;

// Reads the steady clock, which wall-clock changes don't move, so the difference of two readings
// is a valid elapsed time. One reading alone means nothing outside this process run.
std::uint64_t nowNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Tests presence only. A variable set to "0" still counts as set, unlike the switches below that
// read the value.
bool environmentHas(const char* name) { return std::getenv(name) != nullptr; }

// A float setting: the whole value a number, nothing around it.
std::optional<float> parseFloatSetting(const char* value) {
    // strtof skips leading whitespace by itself, so a value such as " 0.1" has to be refused here.
    // The cast keeps isspace defined for bytes above 127, which may be negative as plain char.
    if (value == nullptr || *value == '\0' || std::isspace(static_cast<unsigned char>(*value))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const float parsed = std::strtof(value, &end);
    // strtof stops at the first character it can't use: "0.1x" leaves end on the x and is refused,
    // and text with no number at all leaves end at the start.
    if (end == value || *end != '\0') return std::nullopt;
    return parsed;
}

// A whole decimal number with at most one leading sign.
std::optional<std::int64_t> parseIntegerSetting(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The limit of 18 digits keeps the loop below from overflowing, since 999999999999999999 still
    // fits in 64 bits. Leading zeros count towards the limit. A lone sign leaves the text empty
    // and is refused.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t parsed = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        // For "-42" the sign is already stripped; parsed goes 0, 4, 42 and is negated on return.
        parsed = parsed * 10 + (ch - '0');
    }
    return negative ? -parsed : parsed;
}

// A chunk the level gate calls quiet: no samples, or a level below the
// threshold (a level of NaN is not below it).
bool isQuiet(std::span<const float> samples, float threshold) {
    if (samples.empty()) return true;
    return vd::dsp::rootMeanSquare(samples.data(), samples.size()) < threshold;
}

// The speculative-blank search, unless the switch says no.
bool smartSpeculativeOn() {
    // Read afresh on each call, so a change of the variable takes effect from the next chunk,
    // unlike the thresholds below that are kept after their first use.
    const char* value = std::getenv("CORVELAUDIO_ENABLE_SMART_SPECULATIVE");
    if (value == nullptr) return true;
    const std::string lowered = vd::unicode::lowercased(value);
    return !(lowered == "0" || lowered == "false" || lowered == "no");
}

// Everything one encoder run leaves behind. The caches and mel frames here already stand past the
// encoded chunk, so they may be adopted only together with encoded; taking one without the other
// would make the stream skip or repeat a chunk.
struct PrefetchResult {
    MultiArray encoded;
    std::optional<MultiArray> encoderProj;
    MultiArray cacheChannel;
    MultiArray cacheTime;
    MultiArray cacheLen;
    MultiArray newMelCache;
};

// What the encoder run ahead works from: values and handles taken when it
// starts, none of them touched by the decode running meanwhile.
struct PrefetchSnapshot {
    std::vector<float> samples;
    MultiArray cacheChannel;
    MultiArray cacheTime;
    MultiArray cacheLen;
    std::optional<MultiArray> melCache;
    // Taken from prefetchMelExtractor, not from the melExtractor that the chunk call uses for its
    // own audio.
    NemotronMelExtractor melExtractor;
    std::int32_t promptId = 0;
    std::int64_t totalMelFrames = 0;
    std::int64_t melFeatures = 0;
    std::int64_t preEncodeCache = 0;
    std::shared_ptr<vd::ml::Model> encoder;
};

// The next chunk's encoder run: queued on the shared executor, and run by
// the waiting chunk call itself when no worker has taken it by then, so a
// busy pool never holds a chunk up. Whoever claims it first runs it.
class PrefetchJob {
public:
    // Submits nothing by itself. start() is the way in, because the queued task needs a shared_ptr
    // to the job.
    explicit PrefetchJob(PrefetchSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

    static std::shared_ptr<PrefetchJob> start(PrefetchSnapshot snapshot) {
        auto job = std::make_shared<PrefetchJob>(std::move(snapshot));
        // The closure holds the job, so it stays alive until the executor has run or dropped the
        // task, even if the chunk call has long returned. A task that comes late finds claimed_
        // set and does nothing. run() never touches done_, so a worker may start before this
        // assignment is finished.
        job->done_ = vd::exec::Executor::shared().submit([job] {
            if (!job->claimed_.exchange(true)) job->run();
        });
        return job;
    }

    // The result (none when the run ahead gave nothing); its error is
    // rethrown. Waits for a run a worker has begun.
    std::optional<PrefetchResult> settle() {
        // exchange returns the old value, so exactly one side sees false and runs the job. When
        // this side wins, done_ must not be waited for: that would mean waiting for a busy pool to
        // reach a task with nothing left to do. When the worker won, done_ becomes ready only
        // after run() has stored its result or error, so both can be read without a lock.
        if (!claimed_.exchange(true)) {
            run();
        } else {
            done_.wait();
        }
        if (error_) std::rethrow_exception(error_);
        // The result is moved out, so settle() is meant to be called once per job.
        return std::move(result_);
    }

    // Stops a run that has not reached the encoder and waits for one that
    // has; the result is dropped.
    void abandon() noexcept {
        // Set before the claim, so a worker that is already running sees it at its next check. If
        // nobody has claimed the job, the claim here keeps the queued task from ever running it,
        // and no wait is needed.
        cancelled_ = true;
        if (claimed_.exchange(true)) done_.wait();
    }

private:
    // Keeps any exception in error_, so nothing escapes into the executor or out of this noexcept
    // method. settle() rethrows it on the chunk's thread; abandon() leaves it unread.
    void run() noexcept {
        try {
            result_ = compute();
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    // Does the same steps as the chunk's own encoder path, but reads only the snapshot and writes
    // no member of the recogniser. The cancel flag is looked at before the mel and again after it;
    // once predict has begun, it runs to its end.
    std::optional<PrefetchResult> compute() {
        const auto& s = snapshot_;
        if (cancelled_) return std::nullopt;
        const auto mel = s.melExtractor.melSpectrogram(s.samples);
        if (cancelled_) return std::nullopt;
        const auto spliced = spliceNemotronMel(mel, s.melCache, s.melFeatures, s.totalMelFrames, s.preEncodeCache);
        const DictionaryFeatureProvider inputs({
            {"mel", spliced},
            {"mel_length", filledInt32Array({1}, static_cast<std::int32_t>(s.totalMelFrames))},
            {"cache_channel", s.cacheChannel},
            {"cache_time", s.cacheTime},
            {"cache_len", s.cacheLen},
            {"prompt_id", filledInt32Array({1}, s.promptId)},
        });
        // Fresh options: the recogniser's own have output arrays the running
        // decode is reading.
        const auto output = s.encoder->predict(inputs, vd::ml::PredictionOptions{});
        auto encoded = output.multiArray("encoded");
        auto channel = output.multiArray("cache_channel_out");
        auto time = output.multiArray("cache_time_out");
        auto length = output.multiArray("cache_len_out");
        // All three caches are required here, whereas the chunk's own path keeps the previous
        // cache when an output is absent. Without them the run gives no result, and the next chunk
        // is encoded in its own call. Only encoder_proj may be missing.
        if (!encoded || !channel || !time || !length) return std::nullopt;
        return PrefetchResult{std::move(*encoded), output.multiArray("encoder_proj"),
                              std::move(*channel), std::move(*time),
                              std::move(*length),  carriedNemotronMel(mel, s.melFeatures, s.preEncodeCache)};
    }

    PrefetchSnapshot snapshot_;
    std::atomic<bool> claimed_{false};
    std::atomic<bool> cancelled_{false};
    std::future<void> done_;
    std::optional<PrefetchResult> result_;
    std::exception_ptr error_;
};

// Waits for (or stops) the run ahead on every way out of a chunk.
struct PrefetchGuard {
    std::shared_ptr<PrefetchJob> job;
    // An empty job means that no run was started or that the chunk has taken it over to settle it.
    // Otherwise the chunk is leaving by an exception, and the run must be over before the chunk's
    // state is wound back.
    ~PrefetchGuard() {
        if (job) job->abandon();
    }
};

// Does nothing when the current context carries no cancel token.
void throwIfCancelled() {
    if (const auto token = vd::exec::CancelToken::current()) token->throwIfCancelled();
}

}  // namespace

// ---- settings ---------------------------------------------------------------------

float StreamingNemotronMultilingualAsrManager::vadRmsThreshold() {
    // The environment is read once, on the first call, and the value then holds for the life of
    // the process. Only values strictly between 0 and 1 count; everything else, NaN included,
    // gives 0, which turns the level gate off.
    static const float threshold = [] {
        const auto value = parseFloatSetting(std::getenv("CORVELAUDIO_VAD_RMS_THRESHOLD"));
        return value && *value > 0.0f && *value < 1.0f ? *value : 0.0f;
    }();
    return threshold;
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
    static const float threshold = [] {
        // Unlike the gate's threshold this one has no range check: 0 or a negative number is kept
        // as it is, and blankRescueActive() then reports the rescue as off. Text that isn't a
        // number falls back to 0.0025.
        return parseFloatSetting(std::getenv("CORVELAUDIO_RESCUE_RMS_THRESHOLD")).value_or(0.0025f);
    }();
    return threshold;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("CORVELAUDIO_DISABLE_BLANK_RESCUE");
        if (value == nullptr) return true;
        const std::string lowered = vd::unicode::lowercased(value);
        // The variable disables, so the sense is inverted: "0", "false" or "no" in any letter case
        // leaves the rescue on, while a value such as "1" turns it off.
        return lowered == "0" || lowered == "false" || lowered == "no";
    }();
    return enabled;
}

bool StreamingNemotronMultilingualAsrManager::blankRescueActive() {
    // A threshold that is not a number is not above 0 either.
    return blankRescueEnabled() && rescueRmsThreshold() > 0.0f;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadHangoverChunks() {
    static const std::int64_t chunks = [] {
        const auto value = parseIntegerSetting(std::getenv("CORVELAUDIO_VAD_HANGOVER_CHUNKS"));
        // The count includes the chunk being judged. With the default of 2, the first quiet chunk
        // in a row is still encoded and the second is skipped; with 1, every quiet chunk is
        // skipped. Values below 1 or unreadable ones give 2.
        return value && *value >= 1 ? *value : std::int64_t{2};
    }();
    return chunks;
}

// ---- views ------------------------------------------------------------------------

std::int64_t StreamingNemotronMultilingualAsrManager::processedChunks() const {
    const auto hold = life_.hold();
    return processedChunks_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::absoluteFrameBase() const {
    const auto hold = life_.hold();
    return absoluteFrameBase_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::firstDetectedLanguage() const {
    const auto hold = life_.hold();
    return firstDetectedLanguage_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::pendingSamples() const {
    const auto hold = life_.hold();
    // Consumed samples stay at the front of the buffer until it is compacted, so they are taken
    // off here. bufferedSamples() below counts them too.
    return static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::bufferedSamples() const {
    const auto hold = life_.hold();
    return static_cast<std::int64_t>(audioBuffer_.size());
}

bool StreamingNemotronMultilingualAsrManager::hasPrefetchedOutput() const {
    const auto hold = life_.hold();
    return prefetchedEncoded_.has_value();
}

std::optional<MultiArray> StreamingNemotronMultilingualAsrManager::melCache() const {
    const auto hold = life_.hold();
    return melCache_;
}

// ---- intake -----------------------------------------------------------------------

bool StreamingNemotronMultilingualAsrManager::readyLocked() const {
    return installed().melExtractor && installed().models.encoder && installed().models.hasDecodePath();
}

// Only buffers: there is no check that models are installed and no decoding. The audio waits for
// the next process() or finish(). The conversion runs before the hold is taken, so its time isn't
// spent inside it.
void StreamingNemotronMultilingualAsrManager::appendAudio(const vd::media::PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    const auto hold = life_.hold();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const vd::media::PcmBuffer& buffer) {
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return process(std::span<const float>(samples));
}

// The returned string is always empty. Text reaches the caller through the partial callback and
// from finish().
std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    const auto hold = life_.hold();
    if (!readyLocked()) throw ASRError::notInitialized();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    // From the callback: the running loop decodes what was added.
    if (chunkDepth_ == 0) drainWholeChunks();
    return "";
}

void StreamingNemotronMultilingualAsrManager::drainWholeChunks() {
    const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
    // The buffer is read afresh for every chunk: a callback may add audio.
    while (audioBuffer_.size() - static_cast<std::size_t>(audioBufferOffset_) >= chunkSamples) {
        throwIfCancelled();
        const auto at = audioBuffer_.begin() + audioBufferOffset_;
        // Copies: a callback that appends may move the buffer mid-chunk.
        const std::vector<float> chunk(at, at + static_cast<std::ptrdiff_t>(chunkSamples));
        std::optional<std::vector<float>> next;
        // A following chunk is offered only when it is complete. With 2.5 chunks waiting, the
        // first pass gets a next chunk, the second pass has 1.5 left and gets none, and the last
        // half stays buffered.
        if (static_cast<std::size_t>(audioBuffer_.end() - at) >= 2 * chunkSamples) {
            next.emplace(at + static_cast<std::ptrdiff_t>(chunkSamples),
                         at + static_cast<std::ptrdiff_t>(2 * chunkSamples));
        }
        processChunkTracked(chunk, next ? std::optional<std::span<const float>>(*next) : std::nullopt);
        audioBufferOffset_ += static_cast<std::int64_t>(chunkSamples);
        // The test is strict, so the erase comes after the 17th consumed chunk, not the 16th. The
        // offset must return to 0 along with it, because it counts from the front of the buffer.
        if (audioBufferOffset_ > compactAfterChunks * static_cast<std::int64_t>(chunkSamples)) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + audioBufferOffset_);
            audioBufferOffset_ = 0;
        }
    }
}

// Decodes what is still buffered, closes an open rescue span, publishes the last partial and then
// hands out the text. The token lists are cleared at the end, while the encoder caches, decoder
// state and frame base are left as they are.
std::string StreamingNemotronMultilingualAsrManager::finish() {
    const auto hold = life_.hold();
    throwIfCancelled();
    refuseInsideChunk("finish()");
    if (!readyLocked() || !installed().tokenizer) throw ASRError::notInitialized();
    const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
    const std::size_t remainder = audioBuffer_.size() - static_cast<std::size_t>(audioBufferOffset_);
    if (remainder > 0) {
        // Every whole chunk still buffered is decoded (audio appended without
        // a process call is not dropped), then the rest padded to a chunk.
        const std::size_t partial = remainder % chunkSamples;
        // The buffer is padded before draining, so its waiting part is a whole number of chunks:
        // with 2 chunks and 100 samples waiting, the 100 are filled up with zeros and three chunks
        // are decoded. If draining throws, a second finish() finds a remainder of 0 and doesn't
        // pad again.
        if (partial != 0) audioBuffer_.resize(audioBuffer_.size() + (chunkSamples - partial), 0.0f);
        drainWholeChunks();
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    if (blankRescueActive()) {
        // A span still open at the end is closed (and maybe decoded again)
        // before the whole transcript is published.
        if (rescueSpanOpen_) {
            // The raised depth makes a process() call from inside a callback append its audio
            // without starting a second drain loop.
            const ChunkDepth depth(chunkDepth_);
            closeSpanAndMaybeRescue();
            tokensBeforeRescue_.reset();
        }
        const ChunkDepth depth(chunkDepth_);
        publishPartialTranscript(partialCallback_, true);
    }
    auto decoded = installed().tokenizer->decode(accumulatedTokenIds_);
    // A language found earlier in the stream wins over the one from this final decode.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    lastFinish_ =
        DecodeStats{static_cast<std::int64_t>(accumulatedTokenIds_.size()), firstDetectedLanguage_, processedChunks_};
    // Copied before the lists are cleared, because finishWithTokenTimings() reads it after this
    // method has returned.
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastDeliveredPartialText_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    if (appendTerminalPunctuation_) return tidyTerminalPunctuation(decoded.text, lastFinish_.detectedLanguage);
    return std::move(decoded.text);
}

StreamingNemotronMultilingualAsrManager::FinishResult
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    // The outer hold spans both the finish and the reading of its timings; finish() takes a nested
    // hold of its own.
    const auto hold = life_.hold();
    std::string text = finish();
    return {std::move(text), lastFinishTokenTimings_};
}

// Trims the text, uppercases its first character and adds a full stop if no terminator ends it: "
// hello world " becomes "Hello world.". Text that is only whitespace comes back unchanged,
// untrimmed.
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(
    std::string_view text, const std::optional<std::string>& language) {
    const std::string trimmed = vd::unicode::trimWhitespace(text);
    if (trimmed.empty()) return std::string(text);
    const std::string first = vd::unicode::firstCharacters(trimmed, 1);
    // The rest is cut by the byte length of the original first character, not of its uppercase
    // form, which may be longer or shorter.
    std::string result = vd::unicode::uppercased(first) + trimmed.substr(first.size());
    static const std::string_view terminators[] = {
        ".", "!", "?", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F", "\xE2\x80\xA6"};
    const std::string last = vd::unicode::lastCharacters(trimmed, 1);
    for (const auto terminator : terminators) {
        if (last == terminator) return result;
    }
    // A prefix match, so tags with a region such as "zh-CN" count as well. With no known language
    // the plain "." is used.
    const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
    return result + (ideographic ? "\xE3\x80\x82" : ".");
}

// ---- the chunk pipeline ---------------------------------------------------------

StreamingNemotronMultilingualAsrManager::ChunkStart StreamingNemotronMultilingualAsrManager::chunkStart() const {
    return ChunkStart{accumulatedTokenIds_.size(),
                      accumulatedTokenTimings_.size(),
                      firstDetectedLanguage_,
                      stream_,
                      melCache_,
                      prefetchedMel_,
                      prefetchedEncoded_,
                      prefetchedEncoderProj_,
                      vadConsecutiveLowChunks_,
                      absoluteFrameBase_,
                      processedChunks_};
}

// Must get the snapshot taken at the start of the same chunk. The min keeps resize from growing a
// list that has become shorter since then, which would fill it with made-up entries.
void StreamingNemotronMultilingualAsrManager::restoreChunkStart(ChunkStart start) {
    // (A model that keeps its caches in its own state cannot be wound back.)
    accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), start.tokenCount));
    accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), start.timingCount));
    firstDetectedLanguage_ = std::move(start.firstDetectedLanguage);
    stream_ = std::move(start.stream);
    melCache_ = std::move(start.melCache);
    prefetchedMel_ = std::move(start.prefetchedMel);
    prefetchedEncoded_ = std::move(start.prefetchedEncoded);
    prefetchedEncoderProj_ = std::move(start.prefetchedEncoderProj);
    vadConsecutiveLowChunks_ = start.vadConsecutiveLowChunks;
    absoluteFrameBase_ = start.absoluteFrameBase;
    processedChunks_ = start.processedChunks;
}

void StreamingNemotronMultilingualAsrManager::processChunk(std::span<const float> chunk,
                                                           std::optional<std::span<const float>> next) {
    const auto hold = life_.hold();
    refuseInsideChunk("processChunk()");
    const ChunkDepth depth(chunkDepth_);
    runChunk(chunk, next);
}

void StreamingNemotronMultilingualAsrManager::runChunk(std::span<const float> chunk,
                                                       std::optional<std::span<const float>> next) {
    // Checked before the snapshot is taken, so a refused call has changed nothing. Caches and
    // decoder states must have been set up beforehand; this pipeline only replaces existing ones.
    if (!installed().melExtractor || !installed().models.encoder || !stream_.cacheChannel || !stream_.cacheTime ||
        !stream_.cacheLen || !stream_.hState || !stream_.cState || !installed().tokenizer) {
        throw ASRError::notInitialized();
    }
    ChunkStart start = chunkStart();
    try {
        processChunkCommitted(chunk, next);
    } catch (...) {
        // Nothing of a failed chunk stays: a retry decodes it once.
        restoreChunkStart(std::move(start));
        throw;
    }
}

// Runs one chunk in a fixed order: level gate, encoder output (run now or taken from the run
// ahead), shape checks, start of the next run ahead, decode, partial transcript, and adoption of
// the run ahead. It may throw at many points with members half updated, so it relies on runChunk()
// to wind them back.
void StreamingNemotronMultilingualAsrManager::processChunkCommitted(std::span<const float> chunk,
                                                                    std::optional<std::span<const float>> next) {
    const auto& config = config_;
    const auto& models = installed().models;
    ++statistics_.chunkCount;

    // The level gate: after the hangover, quiet chunks only move the clock.
    const float threshold = vadRmsThreshold();
    if (threshold > 0.0f) {
        if (!isQuiet(chunk, threshold)) {
            vadConsecutiveLowChunks_ = 0;
        } else if (++vadConsecutiveLowChunks_ >= vadHangoverChunks()) {
            ++statistics_.vadSkipCount;
            absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / samplesPerFrame;
            return;
        }
    }

    const std::uint64_t prepStart = nowNanos();
    std::optional<MultiArray> encoded;
    std::optional<MultiArray> encoderProj;
    // The samples in chunk aren't encoded on this path. A caller that passed a next chunk must
    // therefore pass that same audio as chunk in its following call, or the output will belong to
    // other audio.
    if (prefetchedEncoded_) {
        // Encoded during the previous chunk; caches and carried frames have
        // already moved past it.
        encoded = std::move(prefetchedEncoded_);
        encoderProj = std::move(prefetchedEncoderProj_);
        prefetchedEncoded_.reset();
        prefetchedEncoderProj_.reset();
        prefetchedMel_.reset();
        statistics_.prepNanos += nowNanos() - prepStart;
    } else {
        MultiArray mel = prefetchedMel_ ? *prefetchedMel_ : installed().melExtractor->melSpectrogram(chunk);
        prefetchedMel_.reset();
        const std::uint64_t encoderStart = nowNanos();
        statistics_.prepNanos += encoderStart - prepStart;
        DictionaryFeatureProvider inputs({
            {"mel",
             spliceNemotronMel(mel, melCache_, config.melFeatures, config.totalMelFrames, config.preEncodeCache)},
            {"mel_length", filledInt32Array({1}, static_cast<std::int32_t>(config.totalMelFrames))},
            {"cache_len", *stream_.cacheLen},
            {"prompt_id", filledInt32Array({1}, currentPromptId_)},
        });
        const auto options = installed().options.encoder.value_or(vd::ml::PredictionOptions{});
        vd::ml::DictionaryFeatureProvider output;
        // With encoderState_ the model gets its state object in place of the channel and time
        // caches, and only the length travels through inputs and outputs. Without it, all three go
        // in as inputs and the outputs replace them for the next chunk.
        if (encoderState_) {
            output = models.encoder->predict(inputs, *encoderState_, options);
            if (auto v = output.multiArray("cache_len_out")) stream_.cacheLen = std::move(v);
        } else {
            inputs.set("cache_channel", *stream_.cacheChannel);
            inputs.set("cache_time", *stream_.cacheTime);
            output = models.encoder->predict(inputs, options);
            if (auto v = output.multiArray("cache_channel_out")) stream_.cacheChannel = std::move(v);
            if (auto v = output.multiArray("cache_time_out")) stream_.cacheTime = std::move(v);
            if (auto v = output.multiArray("cache_len_out")) stream_.cacheLen = std::move(v);
        }
        encoded = output.multiArray("encoded");
        if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
        encoderProj = output.multiArray("encoder_proj");
        statistics_.encNanos += nowNanos() - encoderStart;
        // Built from this chunk's own mel, not from the spliced one, and only after the splice
        // above has read the previous carried frames.
        melCache_ = carriedNemotronMel(mel, config.melFeatures, config.preEncodeCache);
    }

    // Outputs the decode would read out of range are refused here.
    if (encoded->rank() != 3 || encoded->shape()[0] < 1 ||
        (installed().stepBuffers.encoderStepBuf && encoded->shape()[1] != config.encoderDim)) {
        throwNemotronBadOutput("encoded", *encoded);
    }
    const std::int64_t frames = encoded->shape()[2];

    const bool speculative = smartSpeculativeOn() && models.jointNoEncProjBatched && models.decoder && encoderProj;
    // The projection's shape matters only if one of the decode paths will read it; otherwise an
    // odd shape is let through.
    if (encoderProj && (speculative || models.decoderJointNoEncProj) &&
        encoderProj->shape() != std::vector<std::int64_t>{1, frames, projectionWidth}) {
        throwNemotronBadOutput("encoder_proj", *encoderProj);
    }

    // The next chunk's encoder run goes ahead while this one decodes.
    PrefetchGuard prefetch;
    // A quiet next chunk isn't run ahead: the gate may skip it, and its waiting output would then
    // be taken for a later chunk. A model with encoderState_ is left out because the job's predict
    // passes the caches as inputs and takes no state.
    if (next && !environmentHas("CORVELAUDIO_DISABLE_TRIPLE_STAGE") && !encoderState_ &&
        installed().prefetchMelExtractor && !(threshold > 0.0f && isQuiet(*next, threshold))) {
        // By now the caches and melCache_ stand right after the current chunk, on either path
        // above, so the snapshot is what the next chunk must start from. Starting it earlier would
        // hand over the caches from before this chunk.
        prefetch.job = PrefetchJob::start(
            PrefetchSnapshot{std::vector<float>(next->begin(), next->end()), *stream_.cacheChannel, *stream_.cacheTime,
                             *stream_.cacheLen, melCache_, *installed().prefetchMelExtractor, currentPromptId_,
                             config.totalMelFrames, config.melFeatures, config.preEncodeCache, models.encoder});
    }

    const std::uint64_t decodeStart = nowNanos();
    MultiArray h = *stream_.hState;
    MultiArray c = *stream_.cState;
    std::int32_t token = stream_.lastToken;
    std::vector<std::int64_t> newTokens;
    if (speculative) {
        runSpeculativeBlankDecode(*encoded, *encoderProj, frames, h, c, token, newTokens);
    } else if (frames > 0) {
        decodeGreedy(*encoded, encoderProj, frames, h, c, token, newTokens);
    }
    statistics_.decNanos += nowNanos() - decodeStart;
    stream_.lastToken = token;
    stream_.hState = std::move(h);
    stream_.cState = std::move(c);
    // Published before waiting for the run ahead, so the new text doesn't have to wait for the
    // next chunk's encoder.
    if (!newTokens.empty()) publishPartialTranscript(partialCallback_, false);

    if (prefetch.job) {
        // Taking the job out of the guard first keeps its destructor from abandoning a job that is
        // being settled here.
        auto job = std::move(prefetch.job);
        try {
            // The result is adopted as a whole: the caches move past the next chunk at the same
            // moment as its encoder output is stored. With no result, nothing changes and the next
            // call takes the ordinary encoder path.
            if (auto result = job->settle()) {
                prefetchedEncoded_ = std::move(result->encoded);
                prefetchedEncoderProj_ = std::move(result->encoderProj);
                stream_.cacheChannel = std::move(result->cacheChannel);
                stream_.cacheTime = std::move(result->cacheTime);
                stream_.cacheLen = std::move(result->cacheLen);
                melCache_ = std::move(result->newMelCache);
            }
        } catch (const std::exception& error) {
            // This chunk is decoded and published; the next call encodes its
            // own chunk instead.
            logger_.warning(std::string("Next-chunk encoding failed; the next chunk is encoded when it comes: ") +
                            error.what());
        }
    }
    // Moves by the frames the encoder really returned, and only after decoding, so the base seen
    // during the decode is that of this chunk's first frame.
    absoluteFrameBase_ += frames;
    ++processedChunks_;
}

}  // namespace vd::speech
