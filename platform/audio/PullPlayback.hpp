#pragma once

// A playback that asks for its samples as the sound server needs them,
// for players of long recordings: the source fills each stretch on the
// stream's audio thread, pausing holds the stream where it is, and the
// frames heard since the start (or the last flush) are the player's clock.
//
// Threading: the methods may be called from any thread and are serialised;
// the source runs on the stream's own audio thread and must not call the
// stream.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/Audio.hpp"

namespace vd::audio {

class PullPlaybackStream {
public:
    // Fills OUT with FRAMES frames, FORMAT.channels interleaved floats each
    // (silence once it has nothing more to play).
    using Source = std::function<void(float* out, std::size_t frames)>;

    PullPlaybackStream();
    ~PullPlaybackStream();  // stops
    PullPlaybackStream(const PullPlaybackStream&) = delete;
    PullPlaybackStream& operator=(const PullPlaybackStream&) = delete;

    // Connects to SINK (empty: the default sink) and starts pulling, paused
    // when PAUSED. Throws AudioError when there is no server or no such sink,
    // std::invalid_argument for a bad format.
    void start(const std::string& sink, StreamFormat format, Source source, bool paused = false);
    void stop();
    bool started() const;
    // Whether the server ended the stream after it started (the sink went,
    // the connection broke): nothing more is heard and the clock stands.
    bool ended() const;

    void setPaused(bool paused);
    // Drops what the server holds but has not played, so the next frames
    // heard come fresh from the source; the clock starts again from 0.
    void flush();
    // Seconds heard since the start or the last flush.
    double playedSeconds() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::audio
