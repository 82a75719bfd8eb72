#pragma once

// The three cue sounds (recording started, stopped, something went wrong),
// synthesized at first use and played through the sound server. Playing
// never blocks the caller and never fails visibly: without a sound server
// a cue is simply not heard.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vd::audio {
class PlaybackStream;
}

namespace vd::app {

struct Note {
    double freq;   // hertz
    double at;     // start within the cue, seconds
    double ring;   // decay time constant, seconds
    double level;  // relative loudness
};

class Chime {
public:
    Chime(const std::vector<Note>& notes, double volume);
    ~Chime();
    Chime(const Chime&) = delete;
    Chime& operator=(const Chime&) = delete;

    static constexpr int sampleRate = 44100;

    // The cue as a complete 16-bit mono WAV file at 44.1 kHz: every note with
    // four decaying partials, normalised so the peak is VOLUME of full scale,
    // with a 15 ms fade at the end.
    static std::string render(const std::vector<Note>& notes, double volume);

    const std::string& wav() const { return wav_; }
    // Plays the cue once; plays of the same cue may overlap.
    void play();
    // How many plays may still be sounding (finished ones are dropped at the
    // next play).
    std::size_t livePlayers() const;

private:
    std::string wav_;
    std::vector<float> samples_;
    mutable std::mutex mutex_;
    struct Player {
        std::shared_ptr<vd::audio::PlaybackStream> stream;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Player> live_;
};

namespace Sounds {
Chime& start();
Chime& stop();
Chime& error();
}  // namespace Sounds

}  // namespace vd::app
