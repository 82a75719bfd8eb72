// The Silero detector's cost. Prints:
//  - one 256 ms chunk through the manager (state carried, pooled inputs)
//    with a random-weight model of the detector's real size
//    (silero_export.py, needs python3-torch) on one thread; target ≤ 1 ms;
//  - the batch segmentation of an hour of probabilities; target ≤ 5 ms.
// On a shared machine one call's time swings with the neighbours' load, so
// the median and the best of the calls are printed.
// Run by hand: vad_bench [chunks] (2,000 by default).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/VAD/VadManager.hpp"
#include "speech/VAD/VadSegmentation.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

double milliseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// "median X ms, best Y ms" of TIMES (sorted here).
void printSpread(const char* what, std::vector<double> times, const char* target) {
    std::sort(times.begin(), times.end());
    std::printf("%s: median %.3f ms, best %.3f ms   %s\n", what, times[times.size() / 2], times.front(), target);
}

void chunks(int count) {
    vd::test::TempDir dir;
    vd::test::runPython(VD_VAD_BENCH_DIR "/silero_export.py", {(dir / "silero.mlmodelc").string()});
    vd::ml::ModelConfiguration configuration;
    configuration.threadCount = 1;
    vd::speech::VadManager manager(vd::speech::VadConfig::defaults(),
                                   vd::ml::loadModel(dir / "silero.mlmodelc", configuration));
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(static_cast<std::size_t>(count + 20) * 4096);
    for (auto& v : audio) v = noise(random);
    vd::speech::VadState state = vd::speech::VadState::initial();
    const auto chunk = [&](int i) {
        auto result = manager.processChunk(
            std::span<const float>(audio).subspan(static_cast<std::size_t>(i) * 4096, 4096), state);
        state = std::move(result.outputState);
    };
    for (int i = 0; i < 20; ++i) chunk(i);
    std::vector<double> times;
    for (int i = 20; i < count + 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        chunk(i);
        times.push_back(milliseconds(start));
    }
    printSpread("Silero, one 256 ms chunk (310k weights, one thread)", times, "target <= 1 ms");
}

void segmentation() {
    // An hour of chunks in runs of speech, silence and doubt.
    const std::size_t count = 3600 * 16000 / 4096;
    std::mt19937 random(2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> probabilities;
    while (probabilities.size() < count) {
        const float level = unit(random) < 0.5f ? 0.95f : 0.05f;
        const std::size_t run = 1 + random() % 60;
        for (std::size_t i = 0; i < run && probabilities.size() < count; ++i) {
            probabilities.push_back(std::clamp(level + 0.2f * (unit(random) - 0.5f), 0.0f, 1.0f));
        }
    }
    const auto total = static_cast<std::int64_t>(count) * 4096;
    std::vector<double> times;
    std::size_t segments = 0;
    for (int round = 0; round < 30; ++round) {
        const auto start = std::chrono::steady_clock::now();
        segments =
            vd::speech::vad::speechSegments(probabilities, total, vd::speech::VadSegmentationConfig::defaults(), 0.85f)
                .size();
        times.push_back(milliseconds(start));
    }
    const std::string what = "Silero segmentation of an hour (" + std::to_string(count) + " chunks, " +
                             std::to_string(segments) + " segments)";
    printSpread(what.c_str(), times, "target <= 5 ms");
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (!vd::test::pythonHas({"torch"})) {
        std::printf("Silero chunk: skipped (python3-torch is missing)\n");
    } else {
        chunks(count);
    }
    segmentation();
    return 0;
}
