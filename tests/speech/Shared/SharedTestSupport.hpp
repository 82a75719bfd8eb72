#pragma once

// Fixtures of the shared-utilities tests: signals, audio files made with the
// ffmpeg command, and a capture of the standard error stream.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "platform/paths/Files.hpp"

namespace vd::test {

// A sine of `frequency` Hz at `amplitude`.
inline std::vector<float> sine(double frequency, double sampleRate, std::size_t count, double amplitude = 0.5) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate));
    }
    return out;
}

// Runs the ffmpeg command line quietly; true on success.
inline bool ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Energy of a signal at one frequency (the magnitude of one DFT bin,
// normalised so that a sine of amplitude a gives about a / 2).
inline double toneMagnitude(const std::vector<float>& x, double frequency, double sampleRate) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(n) / sampleRate;
        re += x[n] * std::cos(phase);
        im -= x[n] * std::sin(phase);
    }
    return std::sqrt(re * re + im * im) / static_cast<double>(x.size());
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    const std::string bytes = vd::paths::readFileIfReadable(path).value_or(std::string());
    return {bytes.begin(), bytes.end()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Sends standard error to a file while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }

    // Everything written so far; standard error goes back to normal.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, n);
        return out;
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace vd::test
