// The Halvik enhancer's cost with random-weight models of the v1.3 size
// (about 4.6 million weights: reference/halvik_parity.py, needs
// python3-torch), on one thread. Prints:
//  - 16 ms blocks: processor time per model call through the stream,
//    target ≤ 4 ms;
//  - 256 ms blocks: a 10-minute two-track clip (microphone with the far
//    end's echo, and the far end) through the manager, as a multiple of
//    real time, target ≥ 40×, beside webrtc-audio-processing's echo
//    canceller (the meeting recorder's, 10 ms frames of 16-bit samples at
//    16 kHz) on the same clip, and beside python3-torch running the same
//    model over the same length of audio (so the model's own cost shows);
//    the clip runs twice, through the TorchScript export and through the
//    same weights written as a Core ML program (the published form).
// On a shared machine one call's time swings with the neighbours' load:
// the 16 ms figure is the median and the best of the calls, the clip's the
// processor time of the whole clip (one thread).
// Run by hand: halvik_bench [seconds] (600 by default).

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/ml/Model.hpp"
#include "shims/EchoCanceller/EchoCanceller.h"
#include "speech/Enhancement/Halvik/HalvikManager.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

fs::path exportModel(const vd::test::TempDir& dir, int block) {
    const fs::path folder = dir / ("halvik-" + std::to_string(block) + ".mlmodelc");
    vd::test::runPython(vd::test::sourceRoot() / "tests/speech/Enhancement/Halvik/reference/halvik_parity.py",
                        {"export", folder.string(), "8", std::to_string(block), "512", "768", "2"});
    return folder;
}

std::shared_ptr<vd::ml::Model> oneThread(const fs::path& folder) {
    vd::ml::ModelConfiguration configuration;
    configuration.threadCount = 1;
    return vd::ml::loadModel(folder, configuration);
}

// A far end that comes and goes like speech, and a microphone holding its
// echo (late and softened) over a near talker and noise.
struct Clip {
    std::vector<float> mic;
    std::vector<float> far;
};

Clip twoTracks(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * 16000);
    std::mt19937 random(6);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    Clip clip{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const float farEnvelope = static_cast<float>(0.5 + 0.5 * std::sin(2 * M_PI * 0.3 * t));
        const float nearEnvelope = static_cast<float>(0.5 + 0.5 * std::sin(2 * M_PI * 0.17 * t + 1.0));
        clip.far[i] = 0.2f * farEnvelope * noise(random);
        const float echo = i >= 480 ? 0.5f * clip.far[i - 480] : 0.0f;
        clip.mic[i] = echo + 0.15f * nearEnvelope * noise(random) + 0.005f * noise(random);
    }
    return clip;
}

double webrtcSeconds(const Clip& clip) {
    apm_handle* apm = apm_create(16000);
    if (!apm) return -1;
    std::vector<std::int16_t> mic(clip.mic.size());
    std::vector<std::int16_t> far(clip.far.size());
    const auto toShort = [](float v) { return static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f); };
    std::transform(clip.mic.begin(), clip.mic.end(), mic.begin(), toShort);
    std::transform(clip.far.begin(), clip.far.end(), far.begin(), toShort);
    std::vector<std::int16_t> out(160);
    const double start = cpuSeconds();
    for (std::size_t at = 0; at + 160 <= mic.size(); at += 160) {
        apm_analyze_reverse(apm, far.data() + at);
        apm_process(apm, mic.data() + at, out.data());
    }
    const double elapsed = cpuSeconds() - start;
    apm_destroy(apm);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vd::speech;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    if (!vd::test::pythonHas({"torch"})) {
        std::printf("Halvik: skipped (python3-torch is missing)\n");
        return 0;
    }
    // The Python reference runs on one thread too.
    setenv("OMP_NUM_THREADS", "1", 1);
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    vd::test::TempDir dir;
    const Clip clip = twoTracks(seconds);

    {
        HalvikStream stream(oneThread(exportModel(dir, 256)), 256);
        const int calls = 2000;
        std::vector<double> times;
        for (int i = 0; i < calls + 20; ++i) {
            const auto start = std::chrono::steady_clock::now();
            stream.enhance(std::span<const float>(clip.mic).subspan(static_cast<std::size_t>(i) * 256, 256),
                           std::span<const float>(clip.far).subspan(static_cast<std::size_t>(i) * 256, 256));
            if (i >= 20)
                times.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "Halvik 16 ms blocks (v1.3 size, one thread): median %.3f ms, best %.3f ms per call   "
            "target <= 4 ms\n",
            times[times.size() / 2], times.front());
    }
    {
        const fs::path torchFolder = exportModel(dir, 4096);
        // The published models are Core ML programs: the same weights in that
        // form, run by the model layer's own interpreter.
        const fs::path programFolder = dir / "halvik-4096-program.mlmodelc";
        vd::ml::test::writeProgramTwin(torchFolder, programFolder);
        const auto clipSeconds = [&](const fs::path& folder) {
            const HalvikManager manager(HalvikConfig::defaults(), oneThread(folder));
            manager.process(std::span<const float>(clip.mic).first(16000),
                            std::span<const float>(clip.far).first(16000));
            const double start = cpuSeconds();
            const auto enhanced = manager.process(clip.mic, clip.far);
            const double spent = cpuSeconds() - start;
            if (enhanced.size() != clip.mic.size()) std::printf("(output length %zu differs)\n", enhanced.size());
            return spent;
        };
        const double halvik = clipSeconds(torchFolder);
        const double program = clipSeconds(programFolder);
        const double webrtc = webrtcSeconds(clip);
        const double python = std::stod(
            vd::test::runPython(vd::test::sourceRoot() / "tests/speech/Enhancement/Halvik/reference/halvik_parity.py",
                                {"bench", (dir / "halvik-4096.mlmodelc").string(), "4096", std::to_string(seconds)}));
        std::printf(
            "Halvik 256 ms blocks over a %.0f s two-track clip (one thread): %.0fx real time (TorchScript), "
            "%.0fx (the same weights as a Core ML program)   target >= 40x"
            "   beside webrtc-audio-processing's echo canceller: %.0fx real time, and python3-torch on the "
            "same model: %.0fx real time\n",
            seconds, seconds / halvik, seconds / program, webrtc > 0 ? seconds / webrtc : 0.0, seconds / python);
    }
    return 0;
}
