// The sliding-window recogniser's lifecycle: construction, model loading,
// vocabulary boosting, the input queue and the recognition task that
// consumes it, both output streams, and finish, reset, cancel and cleanup.

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"

#include "platform/exec/Executor.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowSupport.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

using slidingwindow::cancellationError;
using slidingwindow::isCancellation;
using TokenError = SlidingWindowTokenStreamError;

namespace {

// The slice size that processBuffer passes to the converter, 2^20 frames.
constexpr std::uint32_t kConversionSliceFrames = 1048576;

}  // namespace

SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config) : config_(std::move(config)) {
    // The input channel exists from construction, so streamAudio can be called before
    // startStreaming. The configuration is only stored and logged here; startStreaming validates
    // it.
    auto [writer, reader] = vd::exec::Channel<vd::media::PcmBuffer>::open();
    inputWriter_ = writer;
    inputReader_ = std::move(reader);
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" + formatDouble(config_.chunkSeconds) +
                 "s left=" + formatDouble(config_.leftContextSeconds) +
                 "s right=" + formatDouble(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    std::shared_ptr<RecognitionTask> task;
    {
        std::lock_guard guard(lock_);
        task = recognizerTask_;
        // Cancelled before the input is closed, so that a pump running now does not take this end
        // of input for a normal finish and flush the remaining audio.
        if (task) task->cancel.cancel();
        inputWriter_.finish();
        // Readers of either stream are not left waiting for a recogniser
        // that is gone.
        if (updateWriter_) updateWriter_.finish();
        updateWriter_ = {};
        if (tokenWriter_) tokenWriter_.finish();
        tokenWriter_ = {};
    }
    // The queue, destroyed first, waits for the task to see the end.
    if (task) schedulePump(task);
}

// ---- set-up -------------------------------------------------------------------

void SlidingWindowAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                          const CtcModels& ctcModels,
                                                          const std::optional<VocabularyRescorer::Config>& config,
                                                          VocabularyBoostingSession::Thresholds thresholds) {
    // The session is built before the other overload takes the lock.
    configureVocabularyBoosting(
        std::make_shared<const VocabularyBoostingSession>(vocabulary, ctcModels, config, thresholds));
}

void SlidingWindowAsrManager::configureVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session) {
    // A null session is ignored and leaves an earlier one in place, so boosting cannot be switched
    // off this way.
    if (!session) return;
    const std::size_t terms = session->vocabulary().terms.size();
    std::lock_guard guard(lock_);
    // From here on finish takes its text from the transcripts instead of decoding the accumulated
    // ids.
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                 " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

void SlidingWindowAsrManager::loadModelsTo(const std::optional<std::filesystem::path>& directory,
                                           const DownloadProgressHandler& progressHandler) {
    logger_.info("Loading ASR models...");
    // Download and reading run without lock_, so the state getters are not held up by them.
    loadModels(fetchModels(directory, progressHandler));
}

AsrModels SlidingWindowAsrManager::fetchModels(const std::optional<std::filesystem::path>& directory,
                                               const DownloadProgressHandler& progressHandler) {
    // Version, precision and compute units are repeated in the load below and have to stay the
    // same in both calls, or the load would ask for other models than were downloaded. The
    // progress handler is given to both steps.
    const auto folder = AsrModels::download(directory, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                            vd::ml::ComputeUnits::cpuAndNeuralEngine, progressHandler);
    return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                           vd::ml::ComputeUnits::cpuAndNeuralEngine, progressHandler);
}

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    std::shared_ptr<AsrManager> asr;
    {
        std::lock_guard guard(lock_);
        logger_.info("Loading SlidingWindowAsrManager with provided models");
        // The local pointer keeps this manager alive while its models load without lock_, even if
        // cleanup drops asrManager_ meanwhile.
        asr = std::make_shared<AsrManager>(config_.asrConfig());
        asrManager_ = asr;
    }
    asr->loadModels(models);
    std::lock_guard guard(lock_);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

// ---- output streams ---------------------------------------------------------------

SlidingWindowAsrManager::TranscriptionUpdates SlidingWindowAsrManager::transcriptionUpdates() {
    auto [writer, reader] = vd::exec::Channel<SlidingWindowTranscriptionUpdate>::open();
    std::lock_guard guard(lock_);
    // The stream it replaces gets nothing more: it ends rather than waiting.
    if (updateWriter_) updateWriter_.finish();
    updateWriter_ = writer;
    // The move is needed: a name from a structured binding is not moved implicitly on return.
    return std::move(reader);
}

SlidingWindowAsrManager::TokenUpdates SlidingWindowAsrManager::tokenUpdates() {
    auto [writer, reader] = vd::exec::Channel<SlidingWindowTokenUpdate>::open();
    std::lock_guard guard(lock_);
    // Refusals are not thrown but arrive as the error of the returned stream. The id stays set
    // through finish, reset and cancel, so a second call gets multipleSubscribers even after the
    // first stream has ended.
    if (tokenSubscriberID_) {
        writer.fail(TokenError::make(TokenError::Code::multipleSubscribers));
    } else if (tokenSubscriptionClosed_ || hasAcceptedAudio_) {
        writer.fail(TokenError::make(TokenError::Code::unavailableJob));
    } else {
        // Accepted only before the first streamAudio, so a subscriber cannot join after audio has
        // already gone by.
        tokenSubscriberID_ = vd::crypto::Uuid::random();
        tokenWriter_ = writer;
    }
    return std::move(reader);
}

bool SlidingWindowAsrManager::tokenSubscriberPresent() {
    // A subscriber that stopped reading is let go: the stream closes for good.
    if (tokenWriter_ && tokenWriter_.isTerminated()) {
        tokenWriter_ = {};
        tokenSubscriptionClosed_ = true;
    }
    return static_cast<bool>(tokenWriter_);
}

void SlidingWindowAsrManager::failTokenStream(std::exception_ptr error) {
    // Callers hold lock_. The flag is set even without a subscriber, so that a later tokenUpdates
    // is refused. The first error is the one the reader gets, since the writer is dropped and
    // further calls find nothing to fail.
    tokenSubscriptionClosed_ = true;
    if (tokenWriter_) tokenWriter_.fail(std::move(error));
    tokenWriter_ = {};
}

void SlidingWindowAsrManager::publishUpdate(const SlidingWindowTranscriptionUpdate& update) {
    // A send that returns false drops the writer, and later updates are skipped. No lock is taken
    // here, so the caller must hold lock_, which guards updateWriter_ elsewhere.
    if (updateWriter_ && !updateWriter_.send(update)) updateWriter_ = {};
}

// ---- streaming ----------------------------------------------------------------------

void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    // Throws before the lock is taken or any state is touched, so a refused configuration leaves
    // the token stream open.
    config_.validate();
    std::shared_ptr<RecognitionTask> task;
    {
        std::lock_guard guard(lock_);
        const std::shared_ptr<AsrManager> asr = asrManager_;
        if (!asr) throw ASRError::notInitialized();
        logger_.info("Starting sliding-window ASR engine for source: " + SlidingWindowAsrError::sourceName(source) +
                     "...");
        // The refusal also ends the token stream of the run in progress, while its recognition
        // task goes on. The flag survives reset, so one manager can be started only once.
        if (hasStartedStreaming_) {
            // One input has one consumer: a second start is refused.
            failTokenStream(TokenError::make(TokenError::Code::unavailableJob));
            throw SlidingWindowAsrError::streamAlreadyExists(source);
        }
        // Throws ASRError processingFailed "Failed to allocate decoder state:
        // …" before anything has changed.
        TdtDecoderState state = TdtDecoderState::make(asr->decoderLayerCount());
        hasStartedStreaming_ = true;
        audioSource_ = source;
        decoderState_ = std::move(state);

        // Only the cursor and its count start afresh; tokenWriter_ is left alone because a
        // subscriber has to join before audio arrives and may already be waiting.
        tokenCursor_ = SlidingWindowTokenCursor();
        publishedStableTokenCount_ = 0;
        segmentIndex_ = 0;
        lastProcessedFrame_ = 0;
        lastWindowTokenStart_ = 0;
        failedWindowCount_ = 0;
        accumulatedTokens_.clear();
        accumulatedTokenTimestamps_.clear();
        lastWindowReplacements_.clear();
        lastWindowRenderedLastWord_.reset();
        lastWindowError_.reset();
        startTime_ = std::chrono::steady_clock::now();

        task = std::make_shared<RecognitionTask>();
        recognizerTask_ = task;
        logger_.info("Sliding-window ASR engine started successfully");
    }
    // Scheduled even if no audio has come yet: buffers sent before the start had no task to
    // schedule and are picked up by this first pump.
    schedulePump(task);
}

void SlidingWindowAsrManager::streamAudio(vd::media::PcmBuffer buffer) {
    std::shared_ptr<RecognitionTask> task;
    {
        std::lock_guard guard(lock_);
        // Set under the same lock that tokenUpdates takes, so a subscriber is either registered
        // before the first buffer or refused.
        hasAcceptedAudio_ = true;
        inputWriter_.send(std::move(buffer));
        task = recognizerTask_;
    }
    // Without a task the buffer just stays queued until startStreaming schedules the first pump.
    if (task) schedulePump(task);
}

std::string SlidingWindowAsrManager::finish() {
    std::shared_ptr<RecognitionTask> task;
    {
        std::lock_guard guard(lock_);
        logger_.info("Finishing sliding-window ASR...");
        // Closing the input lets the pump tell a queue that is empty for now from one that has
        // ended; only the second leads to the final flush.
        inputWriter_.finish();
        task = recognizerTask_;
    }
    if (task) {
        // An idle task has no pump pending, and only a pump fulfils its future, so without this
        // call the wait below might never end. Both run without lock_, which the pump itself
        // needs.
        schedulePump(task);
        awaitTask(task);
    }

    std::lock_guard guard(lock_);
    // An error is thrown only if no window succeeded. With three failed windows and none processed
    // the last error is thrown; with three failed and one processed the caller gets the partial
    // text and a warning is logged.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an empty transcript");
        failTokenStream(std::make_exception_ptr(*lastWindowError_));
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0) {
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    }
    // Transcript parts are joined without a space for the tdtJa model, and with one for the
    // others.
    const bool isJa = asrManager_ && asrManager_->modelVersion() == AsrModelVersion::tdtJa;
    const std::string separator = isJa ? "" : " ";
    std::string text;
    // All ids are decoded in one go when possible. With boosting, no ids or no manager left after
    // cleanup, the text is the confirmed transcript followed by the volatile one.
    if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && asrManager_) {
        text = asrManager_->convertTokensToText(accumulatedTokens_);
    } else {
        text = appendingVolatile(confirmedTranscript_, volatileTranscript_, separator);
    }
    if (tokenSubscriberPresent()) {
        SlidingWindowTokenUpdate terminal;
        try {
            // If the cursor throws, the subscriber's stream fails with the same error that the
            // caller of finish receives.
            terminal = tokenCursor_.finish();
        } catch (...) {
            failTokenStream(std::current_exception());
            throw;
        }
        // The closing update has to be sent before the stream is finished, or the reader would see
        // the end without it.
        tokenWriter_.send(std::move(terminal));
        tokenWriter_.finish();
        tokenWriter_ = {};
    }
    tokenSubscriptionClosed_ = true;
    logger_.info("Final transcription: " + std::to_string(vd::unicode::characterCount(text)) + " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    // Clears the results but neither stops the task nor empties the input queue: audio still
    // queued or sent later is recognised as if from the start.
    std::lock_guard guard(lock_);
    // Throws before anything has changed when the state cannot be made.
    std::optional<TdtDecoderState> fresh;
    if (asrManager_) fresh = TdtDecoderState::make(asrManager_->decoderLayerCount());
    // The token stream does not come back after a reset, since this closes subscription for good;
    // the stream of transcription updates stays open.
    failTokenStream(std::make_exception_ptr(vd::exec::CancelledError()));
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = std::chrono::steady_clock::now();
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    // Without a manager there is no layer count to build a state from, so the old one stays.
    if (fresh) decoderState_ = std::move(*fresh);
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    lastWindowTokenStart_ = 0;
    accumulatedTokens_.clear();
    accumulatedTokenTimestamps_.clear();
    lastWindowReplacements_.clear();
    lastWindowRenderedLastWord_.reset();
    logger_.info("SlidingWindowAsrManager reset for source: " + SlidingWindowAsrError::sourceName(audioSource_));
}

void SlidingWindowAsrManager::cancel() {
    std::shared_ptr<RecognitionTask> task;
    {
        std::lock_guard guard(lock_);
        // Token readers see a CancelledError, while the update stream below simply ends.
        failTokenStream(std::make_exception_ptr(vd::exec::CancelledError()));
        inputWriter_.finish();
        task = recognizerTask_;
        if (task) task->cancel.cancel();
        if (updateWriter_) updateWriter_.finish();
        updateWriter_ = {};
    }
    if (task) {
        // As in finish, an idle task needs one more pump to notice the cancellation and complete.
        // Waiting for it means that the task no longer uses the manager's state when cancel
        // returns.
        schedulePump(task);
        awaitTask(task);
    }
    std::lock_guard guard(lock_);
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    // Comes first so that the recognition task has ended before its AsrManager is released, and
    // outside the lock because cancel takes lock_ itself.
    cancel();
    std::lock_guard guard(lock_);
    if (asrManager_) asrManager_->cleanup();
    asrManager_.reset();
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

// ---- state ------------------------------------------------------------------------

std::string SlidingWindowAsrManager::volatileTranscript() const {
    // Like the getters below, returns a copy made under the lock, so the caller's value does not
    // change while recognition goes on.
    std::lock_guard guard(lock_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard guard(lock_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard guard(lock_);
    return audioSource_;
}

std::vector<int> SlidingWindowAsrManager::accumulatedTokens() const {
    std::lock_guard guard(lock_);
    return accumulatedTokens_;
}

std::int64_t SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard guard(lock_);
    return processedChunks_;
}

std::int64_t SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard guard(lock_);
    return failedWindowCount_;
}

// ---- the recognition task -------------------------------------------------------------

void SlidingWindowAsrManager::schedulePump(const std::shared_ptr<RecognitionTask>& task) {
    // At most one pump waits in the queue: ten buffers sent before it starts cause one post, and
    // that pump reads all ten.
    if (task->pumpScheduled.exchange(true)) return;
    // The task is shared with the closure but the manager is held as a bare pointer, so the queue
    // must be drained before the other members are destroyed.
    queue_.post([this, task] { pump(task); });
}

void SlidingWindowAsrManager::awaitTask(const std::shared_ptr<RecognitionTask>& task) {
    const std::shared_future<void> done = task->done;
    // Helps the executor while waiting, so that the task itself may run here.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // runPending may run work on this thread, including a pump that takes lock_, so callers
        // must not hold that lock. With nothing to run, the wait lasts at most 2 ms before looking
        // again and ends early on completion.
        if (!vd::exec::Executor::shared().runPending()) done.wait_for(std::chrono::milliseconds(2));
    }
}

void SlidingWindowAsrManager::pump(const std::shared_ptr<RecognitionTask>& task) {
    // Cleared before the queue is read. If it were cleared at the end, a buffer arriving after the
    // last empty read would find the flag still set, schedule nothing and be left unread.
    task->pumpScheduled = false;
    // Later pumps of a finished task stop here; fulfilling the promise a second time would throw.
    // This flag and the reader are used without lock_, so two pumps must not run at once.
    if (task->completed) return;
    const auto complete = [&task] {
        task->completed = true;
        task->completion.set_value();
    };
    if (!task->announced) {
        task->announced = true;
        logger_.info("Recognition task started, waiting for audio...");
    }
    while (true) {
        // Looked at before each buffer, so cancelling drops whatever is still queued.
        if (task->cancel.isCancelled()) return complete();
        std::optional<vd::media::PcmBuffer> buffer = inputReader_.tryNext();
        if (!buffer) {
            // Returning without completing frees the worker while the stream is idle, instead of
            // blocking it until audio comes.
            if (!inputReader_.isDone()) return;  // more audio will schedule the task again
            if (!task->cancel.isCancelled()) {
                std::unique_lock lock(lock_);
                // Reached once in a task's life, after the last buffer, since completion follows
                // directly.
                flushRemaining(lock, *task);
                logger_.info("Recognition task completed");
            }
            return complete();
        }
        if (!processBuffer(task, std::move(*buffer))) return complete();
    }
}

// Returns false only on cancellation, which ends the task; a buffer that fails for another reason
// still gives true. Conversion runs before lock_ is taken, so streamAudio and the getters need not
// wait for it.
bool SlidingWindowAsrManager::processBuffer(const std::shared_ptr<RecognitionTask>& task, vd::media::PcmBuffer buffer) {
    std::vector<float> samples;
    std::exception_ptr failure;
    try {
        const vd::exec::CancelScope scope(task->cancel);
        // Audio already in the target format skips the converter and is copied from its first
        // channel.
        if (buffer.format() == audioConverter_.targetFormat()) {
            samples = buffer.copyFirstChannel();
        } else {
            samples = audioConverter_.convertBuffer(buffer, audioConverter_.targetFormat(), kConversionSliceFrames);
        }
    } catch (...) {
        // Kept for later because handling it changes shared state, which needs the lock taken
        // below.
        failure = std::current_exception();
    }
    std::unique_lock lock(lock_);
    if (failure) {
        // Once the task is cancelled, any error counts as a cancellation, whatever its type, and
        // is not logged as a lost buffer.
        if (isCancellation(failure) || task->cancel.isCancelled()) {
            failTokenStream(cancellationError(failure));
            return false;
        }
        // The buffer's audio is lost; later buffers go on.
        failTokenStream(failure);
        // The token stream has received the bare error; the log and the recovery get it wrapped
        // with its kind. Transcription can go on after this, but the token stream has ended.
        const auto wrapped = SlidingWindowAsrError::audioBufferProcessingFailed(failure);
        logger_.error("Audio buffer processing error: " + wrapped.errorDescription());
        attemptErrorRecovery(std::make_exception_ptr(wrapped));
        return true;
    }
    appendSamplesAndProcess(lock, *task, std::move(samples));
    return true;
}

}  // namespace vd::speech
