/*
 * Runs a live transcription loop on the thread that calls startStreamTranscription. Each turn
 * takes the whole captured buffer, waits while too little of it is new or no speech is detected,
 * and otherwise decodes it and divides the segments into confirmed ones and a tail that may still
 * change. Capture and decoding callbacks post their work to the executor, where it reaches this
 * object through the shared Lifeline. State changes all pass through update, which hands the old
 * and new values to the callback under one lock.
 */
#include "whisper/Core/AudioStreamTranscriber.hpp"

#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/Utilities/TextUtilities.hpp"

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"

#include <algorithm>
#include <chrono>

namespace vd::whisper {

// The task gets a copy of audioProcessor before the member takes it by move. This relies on
// transcribeTask_ being declared before audioProcessor_ in the class, since members are
// initialised in declaration order; swapping them would hand the task an empty pointer.
AudioStreamTranscriber::AudioStreamTranscriber(
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<const WhisperTokenizer> tokenizer, std::shared_ptr<AudioProcessing> audioProcessor,
    DecodingOptions decodingOptions, std::int64_t requiredSegmentsForConfirmation, float silenceThreshold,
    std::int64_t compressionCheckWindow, bool useVAD, StateChangeCallback stateChangeCallback)
    : stateChangeCallback_(std::move(stateChangeCallback)),
      requiredSegmentsForConfirmation_(requiredSegmentsForConfirmation),
      useVAD_(useVAD),
      silenceThreshold_(silenceThreshold),
      compressionCheckWindow_(compressionCheckWindow),
      transcribeTask_(std::make_shared<TranscribeTask>(
          TranscriptionTimings{}, Progress::make(), audioProcessor, std::move(audioEncoder),
          std::move(featureExtractor), std::move(segmentSeeker), std::move(textDecoder), std::move(tokenizer))),
      audioProcessor_(std::move(audioProcessor)),
      decodingOptions_(std::move(decodingOptions)),
      lifeline_(std::make_shared<Lifeline>()) {
    lifeline_->owner = this;
}

// Taking the lifeline's mutex waits for a posted job that is already inside this object, and
// clearing owner turns later jobs into no-ops. Those jobs share ownership of the Lifeline, so its
// mutex outlives this object.
AudioStreamTranscriber::~AudioStreamTranscriber() {
    std::lock_guard guard(lifeline_->mutex);
    lifeline_->owner = nullptr;
}

AudioStreamTranscriber::State AudioStreamTranscriber::state() const {
    std::lock_guard guard(mutex_);
    return state_;
}

// The callback runs on the changing thread with mutex_ still held, so observers see changes in
// order, and a slow callback delays every other reader of the state. The mutex is recursive, so
// the callback may call state() on the same thread.
template <typename Change>
void AudioStreamTranscriber::update(Change&& change) {
    std::lock_guard guard(mutex_);
    const State old = state_;
    change(state_);
    if (stateChangeCallback_) stateChangeCallback_(old, state_);
}

void AudioStreamTranscriber::startStreamTranscription() {
    if (state().isRecording) return;
    if (!audioProcessor_->requestRecordPermission()) {
        Logging::error("Microphone access was not granted.");
        return;
    }
    update([](State& s) { s.isRecording = true; });
    try {
        // The samples passed in are ignored, because the loop reads the full buffer from the
        // processor itself. The callback holds the lifeline rather than this, so a job that runs
        // late cannot touch a destroyed object.
        audioProcessor_->startRecordingLive(std::nullopt, [lifeline = lifeline_](const std::vector<float>&) {
            vd::exec::Executor::shared().post([lifeline] {
                std::lock_guard guard(lifeline->mutex);
                if (lifeline->owner) lifeline->owner->onAudioBufferCallback();
            });
        });
    } catch (...) {
        // A capture that never started leaves nothing recording.
        update([](State& s) { s.isRecording = false; });
        throw;
    }
    Logging::info("Realtime transcription has started");
    while (state().isRecording) {
        try {
            transcribeCurrentBuffer();
        } catch (const std::exception& e) {
            Logging::error(std::string("Error: ") + e.what());
            break;
        }
    }
}

void AudioStreamTranscriber::stopStreamTranscription() {
    // The flag is cleared before the wake-up, because a waiting pause tests it again and would
    // otherwise go back to sleep.
    update([](State& s) { s.isRecording = false; });
    audioProcessor_->stopRecording();
    wake_.notify_all();
    Logging::info("Realtime transcription has ended");
}

void AudioStreamTranscriber::onAudioBufferCallback() {
    const auto energy = audioProcessor_->relativeEnergy();
    update([&](State& s) { s.bufferEnergy = energy; });
}

void AudioStreamTranscriber::onProgressCallback(const TranscriptionProgress& progress) {
    const auto fallbacks = static_cast<std::int64_t>(progress.timings.totalDecodingFallbacks);
    update([&](State& s) {
        // Text that got shorter means decoding started over. If "Hello world" is followed by "Hel"
        // with the same fallback count, the longer text is kept in unconfirmedText; if the count
        // changed, it belonged to a dropped attempt and is only logged.
        if (progress.text.size() < s.currentText.size()) {
            if (fallbacks == s.currentFallbacks) s.unconfirmedText.push_back(s.currentText);
            else Logging::info("Fallback occured: " + std::to_string(fallbacks));
        }
        s.currentText = progress.text;
        s.currentFallbacks = fallbacks;
    });
}

void AudioStreamTranscriber::pause() {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !state().isRecording; });
    vd::exec::checkCurrent();
}

void AudioStreamTranscriber::transcribeCurrentBuffer() {
    const auto buffer = audioProcessor_->audioSamples();
    const auto current = state();
    const float newSeconds =
        static_cast<float>(static_cast<std::int64_t>(buffer.size()) - current.lastBufferSize) / 16000.0f;
    // Exactly one second is not enough: with lastBufferSize 16000, a buffer of 32000 samples waits
    // and one of 32001 goes on.
    if (!(newSeconds > 1.0f)) {
        update([](State& s) {
            if (s.currentText.empty()) s.currentText = "Waiting for speech...";
        });
        pause();
        return;
    }
    // A skipped turn leaves lastBufferSize as it was, so the quiet stretch still counts as new
    // audio and is part of the buffer once speech is found.
    if (useVAD_ && !AudioProcessor::isDadezDetected(audioProcessor_->relativeEnergy(), newSeconds, silenceThreshold_)) {
        Logging::debug("No dadez detected, skipping transcribe");
        update([](State& s) {
            if (s.currentText.empty()) s.currentText = "Waiting for speech...";
        });
        pause();
        return;
    }
    // Recorded before the decode and from the snapshot's size, so samples captured while the pass
    // runs count as new on the next turn.
    update([&](State& s) { s.lastBufferSize = static_cast<std::int64_t>(buffer.size()); });
    const auto result = transcribeAudioSamples(buffer);
    const auto segments = result->segments();
    // A negative setting acts as zero, which confirms every segment at once.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(requiredSegmentsForConfirmation_, 0));
    update([&](State& s) {
        s.currentText.clear();
        s.unconfirmedText.clear();
        // With five segments and n = 2, the first three are candidates for confirmation and the
        // last two stay open. With two or fewer, nothing is confirmed. Having more than n segments
        // also guarantees that confirm is not empty, so back() below is valid.
        if (segments.size() > n) {
            const std::vector<TranscriptionSegment> confirm(segments.begin(),
                                                            segments.end() - static_cast<std::ptrdiff_t>(n));
            const std::vector<TranscriptionSegment> remaining(segments.end() - static_cast<std::ptrdiff_t>(n),
                                                              segments.end());
            // The confirmed end only moves forward; a pass that does not get beyond it adds
            // nothing to the confirmed list but still replaces the tail.
            if (confirm.back().end > s.lastConfirmedSegmentEndSeconds) {
                s.lastConfirmedSegmentEndSeconds = confirm.back().end;
                const bool already = std::search(s.confirmedSegments.begin(), s.confirmedSegments.end(),
                                                 confirm.begin(), confirm.end()) != s.confirmedSegments.end();
                if (!already) s.confirmedSegments.insert(s.confirmedSegments.end(), confirm.begin(), confirm.end());
            }
            s.unconfirmedSegments = remaining;
        } else {
            s.unconfirmedSegments = segments;
        }
    });
}

TranscriptionResultPtr AudioStreamTranscriber::transcribeAudioSamples(const std::vector<float>& samples) {
    DecodingOptions options = decodingOptions_;
    options.clipTimestamps = {state().lastConfirmedSegmentEndSeconds};
    const std::int64_t window = compressionCheckWindow_;
    const ProgressCallback callback = [lifeline = lifeline_, options, window](const TranscriptionProgress& progress) {
        // Only the state update is posted; the stop decision is returned directly to the decoder
        // from values captured by copy, so it needs neither this object nor its lock.
        vd::exec::Executor::shared().post([lifeline, progress] {
            std::lock_guard guard(lifeline->mutex);
            if (lifeline->owner) lifeline->owner->onProgressCallback(progress);
        });
        return shouldStopEarly(progress, options, window);
    };
    return transcribeTask_->run(samples, options, callback);
}

std::optional<bool> AudioStreamTranscriber::shouldStopEarly(const TranscriptionProgress& progress,
                                                            const DecodingOptions& options,
                                                            std::int64_t compressionCheckWindow) {
    // The ratio is taken over the newest tokens only, and only once there are more than the window
    // holds: a window of 60 is first checked at 61 tokens. A negative window turns the check off.
    if (compressionCheckWindow >= 0 && static_cast<std::int64_t>(progress.tokens.size()) > compressionCheckWindow) {
        const std::vector<Token> recent(progress.tokens.end() - compressionCheckWindow, progress.tokens.end());
        if (TextUtilities::compressionRatio(recent) > options.compressionRatioThreshold.value_or(0.0f)) return false;
    }
    // Needs both values; an average of -1.2 against a threshold of -1.0 stops the attempt.
    if (progress.avgLogprob && options.logProbThreshold && *progress.avgLogprob < *options.logProbThreshold)
        return false;
    return std::nullopt;
}

}  // namespace vd::whisper
