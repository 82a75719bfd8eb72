#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/screen/Screen.hpp"

namespace vd::test {

class PulseTestServer;

// The executable's private sound server, started on first use: a sink
// "call" (the default output, whose monitor is the system audio) and a sink
// "room" whose monitor is the fake microphone "fakemic" (the default
// input). PULSE_SERVER points at it from then on.
PulseTestServer& meetingPulse();

// A sine tone at RATE.
std::vector<float> tone(double hertz, double seconds, float amplitude, int rate);

// The frequency of a tone in SAMPLES at RATE, from the spacing of its upward
// zero crossings; stretches of silence inside it do not lower it.
double frequencyOf(const std::vector<float>& samples, int rate);

// Root-mean-square of SAMPLES[from, to).
double rmsOf(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX);

// Lowers the file-size limit of this process for the life of the object:
// writes past it fail (EFBIG) as they would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t old_ = 0;
};

// A window as the desktop would list it: an ordinary window of another
// running application (process 200 + ID unless given), 400 × 300.
vd::screen::WindowInfo windowInfo(std::uint64_t id, std::string title, std::string app, bool onScreen = true,
                                  int width = 400, int height = 300);

// Reads a little-endian 32-bit field of a file.
std::uint32_t readU32(const std::filesystem::path& file, std::size_t offset);

// The 16-bit samples of a WAV file written by WavWriter, as floats.
std::vector<float> wavSamples(const std::filesystem::path& file);

}  // namespace vd::test
