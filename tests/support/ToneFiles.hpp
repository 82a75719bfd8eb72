#pragma once

// Media files for the playback tests, written by ffmpeg from its own
// sources, and the pitch of what comes back.

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"

namespace vd::test {

// Runs ffmpeg quietly: INPUTS (its "-f lavfi -i …" arguments and filters)
// then OPTIONS, writing OUT.
inline std::filesystem::path ffmpegWrite(const std::string& inputs, const std::string& options,
                                         const std::filesystem::path& out) {
    runCommand("ffmpeg -nostdin -loglevel error -y " + inputs + " " + options + " '" + out.string() + "'");
    return out;
}

// Writes OUT (its extension picks the format): FIRST Hz for SWITCH_AT
// seconds, then SECOND Hz up to SECONDS, mono at RATE.
inline std::filesystem::path writeSwitchingTone(const std::filesystem::path& out, double first, double second,
                                                double switchAt, double seconds, int rate = 48000) {
    const auto n = [](double v) { return std::to_string(v); };
    return ffmpegWrite("-f lavfi -i sine=frequency=" + n(first) + ":sample_rate=" + std::to_string(rate) +
                           ":duration=" + n(switchAt) + " -f lavfi -i sine=frequency=" + n(second) +
                           ":sample_rate=" + std::to_string(rate) + ":duration=" + n(seconds - switchAt),
                       "-filter_complex '[0:a][1:a]concat=n=2:v=0:a=1' -ac 1", out);
}

// The pitch of a tone: the rate of its rising zero crossings over the
// frames given (STRIDE floats apart), in Hz; 0 for silence.
inline double toneFrequency(const float* samples, std::size_t frames, int rate, std::size_t stride = 1) {
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < frames; ++i) {
        if (samples[(i - 1) * stride] < 0 && samples[i * stride] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

}  // namespace vd::test
