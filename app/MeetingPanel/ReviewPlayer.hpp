#pragma once

// Plays a meeting's recorded tracks together, in step, through one output:
// the tracks are decoded as they play, mixed, and pulled by the sound
// server; the frames heard are the clock. A seek puts every track at the
// same time (a shorter one waits at its end). Used from the UI thread.

#include <memory>
#include <string>
#include <vector>

namespace vd::app::panel {

class ReviewPlayer {
public:
    static constexpr unsigned kRate = 48000;

    // SINK: where to play (empty: the default output).
    explicit ReviewPlayer(std::string sink = {});
    ~ReviewPlayer();
    ReviewPlayer(const ReviewPlayer&) = delete;
    ReviewPlayer& operator=(const ReviewPlayer&) = delete;

    // Opens every path that reads as audio, in order; returns how many did.
    std::size_t load(const std::vector<std::string>& paths);
    // Stops and forgets the tracks.
    void unload();
    std::size_t trackCount() const;
    // The longest track, in seconds.
    double duration() const;

    // From the start again when every track is at its end. False when the
    // output cannot be opened.
    bool play();
    void pause();
    bool isPlaying() const;
    // Whether some track still has audio ahead of where playback stands.
    bool audioAhead() const;
    void seek(double seconds);
    // Where playback stands, and where each track does, in seconds.
    double position() const;
    std::vector<double> trackPositions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::app::panel
