#pragma once

// Removes the far end's echo from a meeting's microphone, with the system
// audio (what the loudspeakers play) as the reference, in 10 ms frames
// through the audio-processing library. The two streams arrive on their
// own in chunks of any size and either may stall, so both sides are
// queued: a reference frame goes in just before the microphone frame of the
// same moment (the library reads anything analysed earlier as a longer
// delay), a microphone frame waits up to 100 frames (one second) for its
// reference, and the reference backlog is capped at 500
// frames (5 s), skipping the oldest. Every call may come from any thread;
// one lock serialises them.
//
// The echo reaches the microphone later than its reference reaches us (a
// loudspeaker's buffer, the room, a loopback: often more than the library
// looks for by itself), so the delay is measured here, from how the two
// streams' loudness moves together (over the last 2 s, over 1 s for the
// first one), up to 1.5 s. A reference that comes up to 1.5 s after its
// echo (a monitor delivering late) is met by holding the microphone back.
// Until the first delay is known, the microphone is held from the far
// end's first sound (up to 2 s); the delay is then told to the library and
// the held frames are run through it three times to teach it the echo
// before they are cleaned for real, so that the call's first words come
// out as clean as its later ones. A later change of delay is met at once
// by holding the reference back, or feeding it ahead, by the difference.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct apm_handle;

namespace vd::app {

class AcousticEchoCanceller {
public:
    // Nothing when the rate is not one the library serves (8, 16, 32 or
    // 48 kHz) or it gives no processor.
    static std::unique_ptr<AcousticEchoCanceller> make(int sampleRate);
    ~AcousticEchoCanceller();
    AcousticEchoCanceller(const AcousticEchoCanceller&) = delete;
    AcousticEchoCanceller& operator=(const AcousticEchoCanceller&) = delete;

    // Queues reference (loudspeaker) samples and feeds what may go in.
    void addReference(const float* samples, std::size_t n);
    void addReference(const std::vector<float>& samples) { addReference(samples.data(), samples.size()); }

    // Queues microphone samples and returns the cleaned samples of every
    // microphone frame that could be processed now: whole frames, in order,
    // possibly of earlier chunks.
    std::vector<float> cancel(const float* samples, std::size_t n);
    std::vector<float> cancel(const std::vector<float>& samples) { return cancel(samples.data(), samples.size()); }

    // Everything still queued on the microphone side: the whole frames
    // processed without waiting for reference, then the last partial frame
    // unprocessed. The microphone queue is empty afterwards.
    std::vector<float> flush();

    // "aec: mic held max <ms>ms, <n> frames without reference, <n> failed".
    std::string summary() const;

    struct Counters {
        std::int64_t referenceFrames = 0;  // consumed (analysed or skipped)
        std::int64_t micFrames = 0;        // processed
        std::int64_t maxHeldMicFrames = 0;
        std::int64_t unreferencedMicFrames = 0;
        std::int64_t failedFrames = 0;
        std::size_t referencePending = 0;  // samples waiting
        std::size_t micPending = 0;        // samples waiting
        // The echo's delay from its reference in use, negative for echo
        // ahead of its reference; none until one is measured.
        std::optional<int> echoDelayMs;
        std::int64_t referenceHeldFrames = 0;  // how far the reference is held back
    };
    Counters counters() const;

    std::size_t frameSize() const { return frame_; }

    // Float to the library's 16 bits and back, as both queues convert.
    static std::int16_t toInt16(float x);
    static float toFloat(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

private:
    AcousticEchoCanceller(apm_handle* handle, std::size_t frame);
    void feedReference();
    void processMicFrame(std::vector<float>& into);
    // Queues N samples on PENDING (consumed up to HEAD) as 16-bit, and for
    // each frame they complete notes its loudness in LOUDNESS_RING, counts it
    // in ARRIVED and calls EACH_FRAME.
    template <typename EachFrame>
    void queue(std::vector<std::int16_t>& pending, std::size_t head, const float* samples, std::size_t n,
               std::vector<float>& loudnessRing, std::int64_t& arrived, EachFrame eachFrame);
    void measureDelay();
    bool firstHold() const;
    bool watching() const;
    void rehearse();

    const std::size_t frame_;
    apm_handle* const handle_;
    mutable std::mutex mutex_;
    std::vector<std::int16_t> micPending_;
    std::size_t micHead_ = 0;  // consumed prefix of micPending_
    std::vector<std::int16_t> refPending_;
    std::size_t refHead_ = 0;
    std::vector<std::int16_t> out_;
    const std::vector<std::int16_t> silence_;  // one frame of it
    std::int64_t referenceFrames_ = 0;
    std::int64_t micFrames_ = 0;
    std::int64_t maxHeldMicFrames_ = 0;
    std::int64_t unreferencedMicFrames_ = 0;
    std::int64_t failedFrames_ = 0;
    // Every reference frame that arrived (analysed, skipped or waiting).
    std::int64_t referenceArrived_ = 0;
    std::int64_t micArrived_ = 0;
    std::int64_t referenceHeld_ = 0;
    std::int64_t referenceAhead_ = 0;
    std::optional<int> lag_;
    std::optional<int> candidateLag_;
    int reportedFrames_ = 0;        // the delay the library is told, in frames
    bool referenceHeard_ = false;   // the far end has made a sound
    bool firstHoldSpent_ = false;   // the first hold ran out without a delay
    bool rehearsing_ = false;       // queues are to be put back: not compacted
    // Loudness of the latest frames of each side, by frame number modulo
    // their length.
    std::vector<float> referenceLoudness_;
    std::vector<float> micLoudness_;
};

}  // namespace vd::app
