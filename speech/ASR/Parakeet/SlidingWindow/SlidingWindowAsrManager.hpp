#pragma once

// Live recognition of one audio source (microphone or system audio) in
// overlapping windows. Buffers of any format are handed in; the stream is
// cut into windows of left context, a centre chunk and right context (by
// default 2 + 11 + 2 s, the most the Parakeet models take), and each window
// is decoded by the Parakeet token-and-duration recogniser with the decoder
// state carried from window to window. Two texts are kept: confirmed text,
// which no longer changes, and volatile text, which later windows may
// still revise. After every window an update is published on the
// transcription stream and, for at most one subscriber that joined before
// the first buffer, a token revision on the token stream. A custom
// vocabulary, once configured, rescores every window.
//
// Calls are serialised per object and block their caller; streamAudio()
// only queues. The windows are decoded one at a time by a recognition task
// that runs on the shared executor (no thread of its own); while a window
// is being decoded other calls may run. The input queue is unbounded.

#include "platform/exec/Channel.hpp"
#include "platform/exec/SerialQueue.hpp"
#include "platform/media/AudioFormat.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/ASRTypes.hpp"
#include "speech/Shared/RescoringResult.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyBoostingSession.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowTokenStream.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/AudioSource.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::speech {

class SlidingWindowAsrManager {
public:
    using TranscriptionUpdates = vd::exec::Channel<SlidingWindowTranscriptionUpdate>::Reader;
    using TokenUpdates = vd::exec::Channel<SlidingWindowTokenUpdate>::Reader;

    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    // Stops the recognition task (between windows) and finishes both output
    // streams normally.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // ---- set-up ---------------------------------------------------------------

    // Builds a boosting session over the vocabulary and CTC models; from then
    // on every window is rescored. A failure leaves the previous session.
    void configureVocabularyBoosting(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                                     const std::optional<VocabularyRescorer::Config>& config,
                                     VocabularyBoostingSession::Thresholds thresholds);
    // Installs a session built elsewhere (shared between recognisers).
    void configureVocabularyBoosting(std::shared_ptr<const VocabularyBoostingSession> session);

    // Fetches the Parakeet v3 set (int8 encoder) below DIRECTORY (none: the
    // package's model folder) when it is missing, loads it, and installs it.
    void loadModelsTo(const std::optional<std::filesystem::path>& directory = std::nullopt,
                      const DownloadProgressHandler& progressHandler = {});
    // Installs a loaded set; copies of one set share the loaded models.
    void loadModels(const AsrModels& models);
    // The set loadModelsTo() installs: fetched when missing, then loaded.
    static AsrModels fetchModels(const std::optional<std::filesystem::path>& directory,
                                 const DownloadProgressHandler& progressHandler);

    // ---- output streams ----------------------------------------------------------

    // A new transcription stream; a stream it replaces is finished normally.
    // Without a reader updates are dropped.
    TranscriptionUpdates transcriptionUpdates();
    // The one token-revision stream: only before the first streamAudio()
    // and only once per recogniser; otherwise the stream ends at once with
    // SlidingWindowTokenStreamError multipleSubscribers (a subscriber was
    // admitted before) or unavailableJob.
    TokenUpdates tokenUpdates();

    // ---- streaming ---------------------------------------------------------------

    // Starts the recognition task. Throws SlidingWindowAsrError
    // invalidConfiguration for a configuration validate() refuses,
    // ASRError notInitialized before models are loaded, and, on a recogniser
    // that has started before, ends the token stream with unavailableJob
    // and throws streamAlreadyExists(SOURCE).
    void startStreaming(AudioSource source = AudioSource::microphone);
    // Queues a buffer of any format; never blocks, never fails. Buffers
    // handed in before startStreaming() wait; after finish() or cancel()
    // they are dropped.
    void streamAudio(vd::media::PcmBuffer buffer);
    // Ends the input, decodes what is left and returns the final transcript.
    // Throws the last window error when no window succeeded and one failed.
    std::string finish();
    // Clears both transcripts and the window state (the token stream ends
    // with a cancellation error); audio still arriving is windowed afresh.
    void reset();
    // Stops everything, ends the token stream with a cancellation error and
    // finishes the transcription stream.
    void cancel();
    // cancel(), then releases the decoder.
    void cleanup();

    // ---- state -------------------------------------------------------------------

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    const SlidingWindowAsrConfig& config() const noexcept { return config_; }
    // The job's tokens so far, and the windows decoded and failed.
    std::vector<int> accumulatedTokens() const;
    std::int64_t processedChunks() const;
    std::int64_t failedWindowCount() const;

    // ---- text functions (pure; any UTF-8, invalid bytes repaired) -------------------
    //
    // Words are the pieces between spaces (only " "), runs of spaces acting
    // as one; two words are equal when canonically equivalent.

    // TEXT with each applied replacement (in list order) written over the
    // last occurrence of its original words, re-joined with single spaces.
    static std::string renderingReplacements(const std::string& text, const std::vector<RescoringResult>& replacements);
    // The last word of RAW_TEXT as shown: the replacement word of the last
    // applied replacement whose original is that word, else the last word of
    // RENDERED_TEXT; none when RAW_TEXT has no words.
    static std::optional<std::string> renderedLastWord(const std::string& rawText, const std::string& renderedText,
                                                       const std::vector<RescoringResult>& replacements);
    // PREVIOUS with the leading fragment of WINDOW_TEXT glued on (its letters
    // left out when the previous word was rendered as a replacement), and
    // the rest of WINDOW_TEXT; unchanged when the fragment is not the raw
    // window's.
    static std::pair<std::string, std::string> joiningMidWordStart(const std::string& previous,
                                                                   const std::string& windowText,
                                                                   const std::string& rawWindowText,
                                                                   const std::string& previousRawWord);
    // The non-empty ones of A and B joined by SEPARATOR.
    static std::string appendingVolatile(const std::string& a, const std::string& b, const std::string& separator);
    // FRAMES shifted from window to stream frames (WINDOW_START_SAMPLE / 1280,
    // truncated toward zero).
    static std::vector<int> applyGlobalFrameOffset(const std::vector<int>& frames, std::int64_t windowStartSample);

private:
    // The recognition task: pump() runs on the serial queue whenever buffers
    // or the end of the input wait, until the input is done or the task is
    // cancelled.
    struct RecognitionTask {
        vd::exec::CancelToken cancel;
        std::promise<void> completion;
        std::shared_future<void> done = completion.get_future().share();
        std::atomic<bool> pumpScheduled{false};
        // Touched only on the queue.
        bool announced = false;
        bool completed = false;
    };

    // ---- token stream ----
    bool tokenSubscriberPresent();
    void failTokenStream(std::exception_ptr error);
    void publishUpdate(const SlidingWindowTranscriptionUpdate& update);

    // ---- recognition task ----
    void schedulePump(const std::shared_ptr<RecognitionTask>& task);
    void pump(const std::shared_ptr<RecognitionTask>& task);
    void awaitTask(const std::shared_ptr<RecognitionTask>& task);
    // False when the task must end.
    bool processBuffer(const std::shared_ptr<RecognitionTask>& task, vd::media::PcmBuffer buffer);

    // ---- windows (LOCK held on entry and exit; released while decoding) ----
    void appendSamplesAndProcess(std::unique_lock<std::mutex>& lock, const RecognitionTask& task,
                                 std::vector<float> samples);
    void flushRemaining(std::unique_lock<std::mutex>& lock, const RecognitionTask& task);
    void processWindow(std::unique_lock<std::mutex>& lock, const RecognitionTask& task,
                       const std::vector<float>& samples, std::int64_t windowStartSample, bool isLastChunk);
    void removeSeamText(const std::string& removedText, bool isJa);
    void updateTranscriptionState(const ASRResult& result, const std::string& text, bool shouldConfirm,
                                  const std::string& separator);
    std::string joinMidWordWindow(const std::string& windowText, const std::string& rawWindowText,
                                  const std::string& previousRawWord);
    void trimBuffer();
    std::int64_t receivedEnd() const;

    // ---- failures ----
    void windowFailed(const RecognitionTask& task, std::exception_ptr error);
    void attemptErrorRecovery(std::exception_ptr error);
    void resetDecoderForRecovery();

    AppLogger logger_{"SlidingWindowASR"};
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;

    mutable std::mutex lock_;
    vd::exec::Channel<vd::media::PcmBuffer>::Writer inputWriter_;
    // Read only by the recognition task.
    vd::exec::Channel<vd::media::PcmBuffer>::Reader inputReader_;
    vd::exec::Channel<SlidingWindowTranscriptionUpdate>::Writer updateWriter_;
    vd::exec::Channel<SlidingWindowTokenUpdate>::Writer tokenWriter_;
    std::optional<vd::crypto::Uuid> tokenSubscriberID_;
    SlidingWindowTokenCursor tokenCursor_;
    std::int64_t publishedStableTokenCount_ = 0;
    bool tokenSubscriptionClosed_ = false;
    bool hasAcceptedAudio_ = false;
    bool hasStartedStreaming_ = false;
    std::shared_ptr<AsrManager> asrManager_;
    std::shared_ptr<RecognitionTask> recognizerTask_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::int64_t segmentIndex_ = 0;
    std::int64_t lastProcessedFrame_ = 0;
    std::vector<int> accumulatedTokens_;
    std::vector<int> accumulatedTokenTimestamps_;
    std::optional<std::string> lastWindowRenderedLastWord_;
    std::vector<RescoringResult> lastWindowReplacements_;
    std::int64_t lastWindowTokenStart_ = 0;
    std::vector<float> sampleBuffer_;
    // The window being decoded, kept between windows so that its storage is
    // reused; touched only by the recognition task, also while LOCK is
    // released for decoding.
    std::vector<float> windowSamples_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::optional<std::chrono::steady_clock::time_point> startTime_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::shared_ptr<const VocabularyBoostingSession> vocabularyBoosting_;

    // Declared last: destroyed first, waiting for the recognition task's
    // queued work while the state above still stands.
    vd::exec::SerialQueue queue_;
};

}  // namespace vd::speech
