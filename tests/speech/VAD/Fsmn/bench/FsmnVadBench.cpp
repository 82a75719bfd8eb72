// The FSMN detector's speed over a recording, with random-weight models of
// its real size (fsmn_export.py, needs python3-torch), on 8 threads: audio
// seconds per wall-clock second, target at least 300 times real time. The
// processor time is printed beside it: on a busy machine the wall time
// measures the neighbours too. Run by hand: fsmn_vad_bench [seconds]
// [threads] (600 s and 8 threads by default).

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/VAD/Fsmn/FsmnVadManager.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    if (!vd::test::pythonHas({"torch"})) {
        std::printf("FSMN: skipped (python3-torch is missing)\n");
        return 0;
    }
    vd::test::TempDir dir;
    vd::test::runPython(VD_FSMN_BENCH_DIR "/fsmn_export.py", {dir.path().string()});
    vd::ml::setIntraOpThreadCount(threads);
    const vd::speech::FsmnVadManager manager(vd::speech::FsmnVadModels::load(dir.path()));

    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> audio(static_cast<std::size_t>(seconds * 16000));
    for (auto& v : audio) v = noise(random);
    manager.detect(std::span<const float>(audio).first(16000 * 10));

    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    const auto segments = manager.detect(audio);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    std::printf(
        "FSMN over %.0f s (%zu segments, %d threads): %.0fx real time (wall %.2f s, processor %.2f s)   "
        "target >= 300x\n",
        seconds, segments.size(), threads, seconds / wall, wall, cpu);
    return 0;
}
