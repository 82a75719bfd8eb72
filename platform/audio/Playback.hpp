#pragma once

// Playing a buffer of samples through the sound server: cue sounds, a
// microphone preview, anything the program wants heard. The samples are
// 32-bit float, interleaved, at the rate and channel count given; the server
// converts them to the sink's own format.
//
// Threading: a stream may be used from any thread; its calls are
// serialised. The stream plays on its own audio thread; start() returns as
// soon as the stream is connected.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/Audio.hpp"

namespace vd::audio {

class PlaybackStream {
public:
    // How one playback ended.
    enum class Outcome {
        played,   // every sample was handed to the sink and has been heard
        stopped,  // stop(), a new start() or the destructor cut it short
        failed,   // the server dropped the stream (it went away, the sink vanished)
    };
    // Called once per playback. `played` and `failed` arrive on the stream's
    // audio thread (a buffer heard before start() returns reports `played`
    // from start()), `stopped` on the thread that stopped it. It must not
    // call any method of its own stream.
    using Completion = std::function<void(Outcome)>;

    // With ANSWER_TIME, start() waits at most that long for each answer of
    // the server and then throws AudioError with serverTimedOut(); without,
    // as long as libpulse waits (half a minute).
    explicit PlaybackStream(std::optional<std::chrono::milliseconds> answerTime = std::nullopt);
    ~PlaybackStream();  // stops
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    // Connects to SINK (empty: the server's default sink) and starts playing
    // SAMPLES, FORMAT.channels values per frame. A running playback is
    // stopped first. Throws AudioError when there is no server, no such sink
    // or the stream fails, and std::invalid_argument for a bad format or a
    // buffer that does not hold whole frames.
    void start(const std::string& sink, StreamFormat format, std::vector<float> samples, Completion onDone = {});

    // Ends the current playback at once (its completion gets `stopped`).
    // Safe to repeat; once it returns no callback of this stream runs.
    void stop();

    // Blocks until the current playback has ended and returns how; returns
    // `stopped` at once when nothing was started.
    Outcome wait();

    // Whether a playback was started and has not ended yet. A playback that
    // was heard in full leaves the server at once.
    bool playing() const;
    // The sink actually played to (set by start).
    std::string sinkName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Plays SAMPLES to SINK and returns once they have been heard. Throws as
// PlaybackStream::start does, and AudioError(connectionLost) when the server
// drops the stream before the end.
void playAndWait(const std::string& sink, StreamFormat format, std::vector<float> samples);

}  // namespace vd::audio
