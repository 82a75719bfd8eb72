// The Optarix classifier's cost per score (encoding, the model call and
// decoding) with a random-weight classifier of the contract's shape
// (optarix_export.py, needs python3-torch), on one thread, with the full
// 32 options of the largest texts; target ≤ 5 ms; as TorchScript and as a
// Core ML program of the same weights (the published form), beside
// python3-torch running the same model on the same inputs. On a shared machine one
// score's time swings with the neighbours' load, so the median and the best
// of the scores are printed. Run by hand: optarix_bench [scores] (500 by
// default).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Decision/Optarix/OptarixManager.hpp"
#include "tests/support/ProgramTwins.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

double milliseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int scores = argc > 1 ? std::atoi(argv[1]) : 500;
    if (!vd::test::pythonHas({"torch"})) {
        std::printf("Optarix: skipped (python3-torch is missing)\n");
        return 0;
    }
    vd::test::TempDir dir;
    vd::test::runPython(VD_OPTARIX_BENCH_DIR "/optarix_export.py", {(dir / "optarix.mlmodelc").string()});
    vd::ml::ModelConfiguration configuration;
    configuration.threadCount = 1;
    const std::string context(224, 'c');
    std::vector<std::string> options;
    for (int i = 0; i < 32; ++i) options.push_back(std::string(96, static_cast<char>('a' + i % 26)));
    // Median and best of SCORES scores through a manager on FOLDER's model.
    const auto measure = [&](const std::filesystem::path& folder, const char* form) {
        const vd::speech::OptarixManager manager(vd::ml::loadModel(folder, configuration));
        for (int i = 0; i < 10; ++i) manager.score(context, options);
        std::vector<double> times;
        std::size_t picked = 0;
        for (int i = 0; i < scores; ++i) {
            const auto start = std::chrono::steady_clock::now();
            picked += manager.score(context, options).selectedIndex;
            times.push_back(milliseconds(start));
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "Optarix, one score of 32 options (200k weights, one thread, %s): median %.3f ms, best %.3f ms   "
            "target <= 5 ms   (%zu)\n",
            form, times[times.size() / 2], times.front(), picked % 32);
        return times[times.size() / 2];
    };
    const double median = measure(dir / "optarix.mlmodelc", "TorchScript");
    // The published model is a Core ML program: the same weights in that
    // form, run by the model layer's own interpreter.
    vd::ml::test::writeProgramTwin(dir / "optarix.mlmodelc", dir / "optarix-program.mlmodelc");
    measure(dir / "optarix-program.mlmodelc", "the same weights as a Core ML program");

    // The same model.pt on the same inputs in python3-torch, one thread:
    // the model's own cost, which is most of a score.
    const std::string peer =
        vd::test::runPythonSource(R"(
import os, sys
# torch's thread count leaves OpenBLAS's pool at every core allowed.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
import time, torch
torch.set_num_threads(1)
m = torch.jit.load(sys.argv[1]).eval()
context = torch.full([1, 224], ord("c") + 1, dtype=torch.int32)
options = torch.tensor([[[ord("a") + i % 26 + 1] * 96 for i in range(32)]], dtype=torch.int32)
mask = torch.ones([1, 32], dtype=torch.int32)
times = []
with torch.no_grad():
    for _ in range(10):
        m(context, options, mask)
    for _ in range(int(sys.argv[2])):
        start = time.perf_counter()
        m(context, options, mask)
        times.append((time.perf_counter() - start) * 1000)
times.sort()
print(times[len(times) // 2], times[0])
)",
                                  {(dir / "optarix.mlmodelc" / "model.pt").string(), std::to_string(scores)});
    double peerMedian = 0, peerBest = 0;
    std::istringstream(peer) >> peerMedian >> peerBest;
    std::printf(
        "  python3-torch, the same model.pt and inputs (one thread): median %.3f ms, best %.3f ms   "
        "ours / peer %.2f\n",
        peerMedian, peerBest, peerMedian > 0 ? median / peerMedian : 0.0);
    return 0;
}
