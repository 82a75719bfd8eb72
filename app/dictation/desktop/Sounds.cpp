/*
 * Synthesizes the short dictation cues and plays them. The constructor does the costly part once:
 * notes are mixed into 16-bit samples, wrapped as a WAV in memory and read back as floats. play()
 * then starts a fresh stream on a background thread, so cues may overlap. The mutex guards live_,
 * where each stream has a flag that tells a later play() to drop it.
 */
#include "app/dictation/desktop/Sounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/audio/Playback.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::app {
namespace sounds_local {

// Lowest byte first, as WAV wants it: 36 becomes 24 00 00 00 in hex.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

std::vector<std::int16_t> synthesize(const std::vector<Note>& notes, double volume) {
    constexpr double rate = Chime::sampleRate;
    std::size_t n = 13230;
    if (!notes.empty()) {
        double end = 0;
        // After four ring times exp(-4) leaves about 2 % of a note, so the buffer can end there.
        for (const auto& note : notes) end = std::max(end, note.at + 4 * note.ring);
        n = static_cast<std::size_t>(end * rate);
    }
    std::vector<double> buffer(n, 0.0);
    for (const auto& note : notes) {
        const auto s0 = static_cast<std::size_t>(note.at * rate);
        for (std::size_t i = s0; i < n; ++i) {
            const double t = static_cast<double>(i) / rate - note.at;
            const double phi = 2 * M_PI * note.freq * t;
            // The level rises over 6 ms, as a sudden onset would click.
            const double attack = std::min(t / 0.006, 1.0);
            // The overtones die away sooner than the fundamental. The last partial, 0.4 % sharp,
            // beats slowly against it: about 1.6 times a second at 392 Hz.
            const double v = 1.0 * std::sin(phi) * std::exp(-t / note.ring) +
                             0.45 * std::sin(2 * phi) * std::exp(-t / (0.45 * note.ring)) +
                             0.15 * std::sin(3 * phi) * std::exp(-t / (0.25 * note.ring)) +
                             0.3 * std::sin(1.004 * phi) * std::exp(-t / note.ring);
            buffer[i] += note.level * attack * v;
        }
    }
    double peak = 0;
    for (const double v : buffer) peak = std::max(peak, std::fabs(v));
    // Brings the loudest sample to VOLUME however many notes overlap: 0.36 lands near 11796.
    // Without notes the peak is 0 and the gain stays 0, which avoids a division by zero.
    const double gain = peak > 0 ? volume / peak : 0.0;
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        double x = gain * buffer[i];
        // Fades from 661/661 at i = n - 661 to 1/661 on the last sample, so the end does not
        // click. Written as a sum because n - 661 would wrap for a shorter buffer.
        if (i + 661 >= n) x *= static_cast<double>(n - i) / 661.0;
        out[i] = x >= 1 ? 32767 : static_cast<std::int16_t>(std::max(x, -1.0) * 32767);
    }
    return out;
}

}  // namespace sounds_local

std::string Chime::render(const std::vector<Note>& notes, double volume) {
    const auto samples = sounds_local::synthesize(notes, volume);
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    std::string wav = "RIFF";
    // RIFF does not count its first 8 bytes: the header's 44 less 8 gives 36. The constructor
    // relies on those 44 bytes to find the samples.
    sounds_local::putU32(wav, dataSize + 36);
    wav += "WAVEfmt ";
    sounds_local::putU32(wav, 16);
    sounds_local::putU16(wav, 1);
    sounds_local::putU16(wav, 1);
    sounds_local::putU32(wav, sampleRate);
    sounds_local::putU32(wav, sampleRate * 2);
    sounds_local::putU16(wav, 2);
    sounds_local::putU16(wav, 16);
    wav += "data";
    sounds_local::putU32(wav, dataSize);
    for (const auto s : samples) sounds_local::putU16(wav, static_cast<std::uint16_t>(s));
    return wav;
}

Chime::Chime(const std::vector<Note>& notes, double volume) : wav_(render(notes, volume)) {
    // The player takes floats; the WAV's samples are read back once.
    for (std::size_t i = 44; i + 1 < wav_.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(wav_[i]);
        const auto hi = static_cast<unsigned char>(wav_[i + 1]);
        // The cast to 16 bits restores the sign: bytes 01 80 make 0x8001, which is -32767.
        samples_.push_back(static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32768.0f);
    }
}

Chime::~Chime() {
    std::lock_guard guard(mutex_);
    live_.clear();
}

void Chime::play() {
    Player player{std::make_shared<vd::audio::PlaybackStream>(), std::make_shared<std::atomic<bool>>(false)};
    {
        std::lock_guard guard(mutex_);
        // Finished players are dropped only here, so livePlayers() can still count cues that have
        // ended.
        std::erase_if(live_, [](const Player& p) { return p.finished->load(); });
        live_.push_back(player);
    }
    // Connecting to the sound server takes a few milliseconds: not on the
    // caller's (UI) thread.
    vd::exec::Executor::shared().post([stream = player.stream, finished = player.finished, samples = samples_] {
        try {
            stream->start("", {static_cast<std::uint32_t>(sampleRate), 1}, samples,
                          [finished](vd::audio::PlaybackStream::Outcome) { finished->store(true); });
        } catch (const std::exception&) {
            // No sound server or no output: the cue is simply not heard.
            finished->store(true);
        }
    });
}

std::size_t Chime::livePlayers() const {
    std::lock_guard guard(mutex_);
    return live_.size();
}

namespace Sounds {
// Built on the first call and kept until exit. The pitch rises from 392 to 587 Hz; stop() falls
// the other way.
Chime& start() {
    static Chime chime({{392, 0, 0.035, 0.55}, {587, 0.045, 0.055, 1.0}}, 0.36);
    return chime;
}
Chime& stop() {
    static Chime chime({{587, 0, 0.035, 0.5}, {392, 0.045, 0.06, 1.0}}, 0.3);
    return chime;
}
Chime& error() {
    static Chime chime({{349, 0, 0.04, 0.7}, {247, 0.07, 0.085, 1.0}}, 0.4);
    return chime;
}
}  // namespace Sounds

}  // namespace vd::app
