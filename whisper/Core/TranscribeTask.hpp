#pragma once

// One transcription run: an array of 16 kHz mono samples becomes one
// result. The audio is walked in windows of at most one model window; each
// is padded, turned into features and embeddings, decoded on a ladder of
// rising temperatures until the quality test passes, cut into segments
// (with word timings when asked), handed to the caller, and the next window
// starts where the seeker says. The task drives the six components it is
// given, strictly one stage at a time.

#include "whisper/Core/Audio/AudioProcessing.hpp"
#include "whisper/Core/FeatureExtractor.hpp"
#include "whisper/Core/Models/DecodingRecords.hpp"
#include "whisper/Core/Models/WhisperTokenizer.hpp"
#include "whisper/Core/Text/SegmentSeeker.hpp"
#include "whisper/Core/TextDecoder.hpp"
#include "whisper/ThessicCore/Progress.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

using SegmentDiscoveryCallback = std::function<void(const std::vector<TranscriptionSegment>& segments)>;

class TranscribeTask {
public:
    // A null PROGRESS makes an empty one; a null AUDIO_PROCESSOR a standard one.
    TranscribeTask(TranscriptionTimings currentTimings, std::shared_ptr<Progress> progress,
                   std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                   std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<SegmentSeeking> segmentSeeker,
                   std::shared_ptr<TextDecoding> textDecoder, std::shared_ptr<const WhisperTokenizer> tokenizer);
    virtual ~TranscribeTask();
    TranscribeTask(const TranscribeTask&) = delete;
    TranscribeTask& operator=(const TranscribeTask&) = delete;

    // Called with each window's final segments, on the run's thread, in
    // window order.
    SegmentDiscoveryCallback segmentDiscoveryCallback;

    // Transcribes the whole array. Throws WhisperError cases, the errors of
    // the components, and vd::exec::CancelledError when the calling work is
    // cancelled (checked before features, encoding and decoding of each
    // window). Options outside the limits (a negative fallback count, a
    // window padding that is not a finite sample count, a largest window
    // seek of zero or less, clip times that are not finite) are refused
    // with WhisperError::transcriptionFailed.
    TranscriptionResultPtr run(const std::vector<float>& audioArray,
                               const std::optional<DecodingOptions>& decodeOptions,
                               const ProgressCallback& callback = nullptr);

    // Hooks around each window: after padding (its time counts as audio
    // processing), and for windows with segments before they are handed on.
    virtual void windowPreprocess(const vd::ml::MultiArray& window, std::int64_t seek, std::int64_t segmentSize);
    virtual std::vector<TranscriptionSegment> windowPostProcess(std::int64_t seek, std::int64_t segmentSize,
                                                                std::vector<TranscriptionSegment> originalSegments);
    // The text of the tokens below the special range (spaces and tabs
    // trimmed at both ends), the segments, the language ("en" when none).
    virtual TranscriptionResultPtr finalizeTranscriptionResult(const std::vector<Token>& tokens,
                                                               const std::vector<TranscriptionSegment>& segments,
                                                               const std::optional<std::string>& language,
                                                               const TranscriptionTimings& timings);

    std::shared_ptr<Progress> progress() const { return progress_; }
    const std::shared_ptr<const WhisperTokenizer>& tokenizer() const { return tokenizer_; }
    void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) { tokenizer_ = std::move(tokenizer); }

private:
    struct Run;
    DecodingResult decodeWithFallback(Run& run, const vd::ml::MultiArray& encoderOutput,
                                      const ProgressCallback& wrapper);
    void updateWindowId();

    // What a progress wrapper holds of the task: cleared when the task goes.
    struct Lifeline {
        std::mutex mutex;
        TranscribeTask* task = nullptr;
    };

    TranscriptionTimings timings_;
    std::shared_ptr<Progress> progress_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    std::shared_ptr<Lifeline> lifeline_;
    // totalDecodingWindows − totalDecodingFallbacks, read by progress wrappers.
    std::atomic<std::int64_t> windowId_{0};
};

}  // namespace vd::whisper
