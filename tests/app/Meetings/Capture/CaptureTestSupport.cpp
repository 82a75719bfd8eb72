/*
 * Helpers for checking captured audio from both ends: one side sets up a sound server with a fake
 * microphone and synthesises sine tones, the other reads samples back from a WAV file and measures
 * their pitch and loudness. Samples travel between them as float vectors, nominally within -1 to
 * 1. Separate helpers cap the size of files the process may write and build window descriptions.
 */
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>

#include "tests/support/PulseTestServer.hpp"

namespace vd::test {

PulseTestServer& meetingPulse() {
    static bool prepared = false;
    auto& server = sharedPulse();
    // Runs the setup once per process, since another pass would load a second null sink. The sink
    // comes first because the microphone is fed from its monitor, and the microphone must exist
    // before it becomes the default source.
    if (!prepared) {
        server.pactl("load-module module-null-sink sink_name=room");
        server.addMicrophone("fakemic", "FakeMic", "room.monitor");
        server.pactl("set-default-sink call");
        server.pactl("set-default-source fakemic");
        prepared = true;
    }
    return server;
}

std::vector<float> tone(double hertz, double seconds, float amplitude, int rate) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / rate));
    }
    return out;
}

double frequencyOf(const std::vector<float>& samples, int rate) {
    // From the typical distance between upward zero crossings rather than
    // their count: a sound server starved of CPU drops short stretches of a
    // played tone, and those gaps must not read as a lower pitch.
    std::vector<double> periods;
    std::optional<std::size_t> last;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (!(samples[i - 1] < 0 && samples[i] >= 0)) continue;
        if (last) periods.push_back(static_cast<double>(i - *last));
        last = i;
    }
    // Fewer than two upward crossings give no period, so silence reads as 0 Hz.
    if (periods.empty()) return 0;
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    double sum = 0;
    std::size_t count = 0;
    for (const double period : periods) {
        // Periods 100, 100, 37, 100, 210 have median 100, so 37 and 210 are dropped; at rate 48000
        // the result is 48000 * 3 / 300 = 480 Hz. The median itself always passes, which keeps the
        // sum above zero.
        if (period < 0.5 * median || period > 1.5 * median) continue;
        sum += period;
        ++count;
    }
    return static_cast<double>(rate) * static_cast<double>(count) / sum;
}

double rmsOf(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    // The range is half-open and clamped to the samples present; an empty one yields 0 instead of
    // dividing by zero.
    to = std::min(to, samples.size());
    if (from >= to) return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    // With the signal ignored, a write past the limit fails with an error instead of killing the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    old_ = limit.rlim_cur;
    // Only the soft limit changes, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = old_;
    setrlimit(RLIMIT_FSIZE, &limit);
}

vd::screen::WindowInfo windowInfo(std::uint64_t id, std::string title, std::string app, bool onScreen, int width,
                                  int height) {
    vd::screen::WindowInfo info;
    info.id = id;
    info.title = std::move(title);
    info.applicationName = std::move(app);
    info.pid = 200 + static_cast<std::int64_t>(id);
    info.frame = {0, 0, width, height};
    info.onScreen = onScreen;
    info.normalLevel = true;
    return info;
}

std::uint32_t readU32(const std::filesystem::path& file, std::size_t offset) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    // Zeroed so that bytes a short read fails to deliver count as 0. The value is little-endian:
    // 2C 01 00 00 gives 300.
    unsigned char b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::vector<float> wavSamples(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(44);
    std::vector<float> out;
    unsigned char b[2];
    while (in.read(reinterpret_cast<char*>(b), 2)) {
        // The 16-bit cast restores the sign: bytes 00 80 become -32768, hence -1.0.
        out.push_back(static_cast<float>(static_cast<std::int16_t>(b[0] | b[1] << 8)) / 32768.0f);
    }
    return out;
}

}  // namespace vd::test
