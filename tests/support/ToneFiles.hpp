#pragma once

// Media files for the playback tests, written by ffmpeg from its own
// sources, and the pitch of what comes back.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/Video.hpp"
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

// Writes OUT as one second of a grey 320 × 180 movie whose display matrix
// turns it a quarter (ffmpeg's command line writes no rotation into a
// QuickTime movie).
inline std::filesystem::path writeQuarterTurnedMovie(const std::filesystem::path& out) {
    vd::media::VideoWriterSettings settings;
    settings.width = 320;
    settings.height = 180;
    settings.displayMatrix = vd::media::DisplayMatrix{0, 65536, 0, -65536, 0, 0, 180 * 65536, 0, 1 << 30};
    const auto writer = vd::media::VideoWriter::create(out, settings);
    std::vector<std::uint8_t> grey(320 * 180 * 4, 128);
    writer->startSession(0);
    for (int i = 0; i < 15; ++i) writer->append({grey.data(), 320, 180, 320 * 4}, i / 15.0);
    writer->endSession(1);
    writer->finish();
    return out;
}

// The pitch of a tone: the rate of its rising zero crossings over the
// frames given (STRIDE floats apart), in Hz; 0 for silence.
inline double toneFrequency(const float* samples, std::size_t frames, int rate, std::size_t stride = 1) {
    // The median period between rising zero crossings: a loaded machine can
    // make the sound server drop or repeat a few blocks, which spoils a plain
    // count of crossings over the whole stretch but moves the median little.
    std::vector<double> periods;
    double last = -1;
    for (std::size_t i = 1; i < frames; ++i) {
        const float before = samples[(i - 1) * stride], now = samples[i * stride];
        if (before < 0 && now >= 0) {
            // Where between the two samples the wave crossed zero.
            const double at = static_cast<double>(i - 1) + before / (before - now);
            if (last >= 0) periods.push_back(at - last);
            last = at;
        }
    }
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
    return rate / periods[periods.size() / 2];
}

}  // namespace vd::test
