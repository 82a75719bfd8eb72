#pragma once

// A live transcriber: records the microphone through the audio processor,
// transcribes everything captured so far again and again, and splits the
// result into confirmed segments, which no longer change, and the
// unconfirmed tail. Every change of its state is published as a pair of
// old and new values through one callback.
//
// Its state is guarded and changed one step at a time; capture and
// progress reports reach it from other threads through the executor.

#include "whisper/Core/Audio/AudioProcessing.hpp"
#include "whisper/Core/TranscribeTask.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

class AudioStreamTranscriber {
public:
    struct State {
        bool isRecording = false;
        std::int64_t currentFallbacks = 0;
        // Captured samples the latest pass covered.
        std::int64_t lastBufferSize = 0;
        // Where the confirmed part ends (seconds); the next pass starts there.
        float lastConfirmedSegmentEndSeconds = 0;
        std::vector<float> bufferEnergy;
        std::string currentText;
        std::vector<TranscriptionSegment> confirmedSegments;
        std::vector<TranscriptionSegment> unconfirmedSegments;
        std::vector<std::string> unconfirmedText;
    };
    using StateChangeCallback = std::function<void(const State& oldState, const State& newState)>;

    AudioStreamTranscriber(std::shared_ptr<AudioEncoding> audioEncoder,
                           std::shared_ptr<FeatureExtracting> featureExtractor,
                           std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                           std::shared_ptr<const WhisperTokenizer> tokenizer,
                           std::shared_ptr<AudioProcessing> audioProcessor, DecodingOptions decodingOptions,
                           std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
                           std::int64_t compressionCheckWindow, bool useVAD,
                           StateChangeCallback stateChangeCallback = nullptr);
    ~AudioStreamTranscriber();
    AudioStreamTranscriber(const AudioStreamTranscriber&) = delete;
    AudioStreamTranscriber& operator=(const AudioStreamTranscriber&) = delete;

    // Starts capture and runs the loop until stopStreamTranscription(); an
    // error of a turn ends the loop (logged). A capture that cannot start
    // clears the recording flag and throws its error; a refused permission
    // returns at once.
    void startStreamTranscription();
    void stopStreamTranscription();

    State state() const;

    // Whether a report shows a repetitive or unsure decode: false asks the
    // decoder to stop the attempt; none leaves it going.
    static std::optional<bool> shouldStopEarly(const TranscriptionProgress& progress, const DecodingOptions& options,
                                               std::int64_t compressionCheckWindow);

private:
    template <typename Change>
    void update(Change&& change);
    void onAudioBufferCallback();
    void onProgressCallback(const TranscriptionProgress& progress);
    void transcribeCurrentBuffer();
    TranscriptionResultPtr transcribeAudioSamples(const std::vector<float>& samples);
    // Sleeps up to 100 ms, less when stopped; a cancelled caller throws.
    void pause();

    struct Lifeline {
        std::mutex mutex;
        AudioStreamTranscriber* owner = nullptr;
    };

    mutable std::recursive_mutex mutex_;
    State state_;
    StateChangeCallback stateChangeCallback_;
    std::int64_t requiredSegmentsForConfirmation_;
    bool useVAD_;
    float silenceThreshold_;
    std::int64_t compressionCheckWindow_;
    std::shared_ptr<TranscribeTask> transcribeTask_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    DecodingOptions decodingOptions_;
    std::shared_ptr<Lifeline> lifeline_;
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};

}  // namespace vd::whisper
