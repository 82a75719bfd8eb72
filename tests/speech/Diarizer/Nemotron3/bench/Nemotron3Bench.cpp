// The Nemotron-3 diarizer's own cost, with a model that answers at once
// into its output buffers as the runtime does (16-bit, as an undeclared
// output is): the "offline" preset over an hour (mel frames, chunk slices,
// inputs, read-back, speaker-cache updates, output; target ≤ 2 s), the
// split graph's projection of a 380 × 1024 chunk, and of the split presets'
// chunks, by the 1024 × 512 table beside numpy's product of the same
// matrices (target ≤ 1 ms), and the
// "ultra" preset streamed in 80 ms pieces, per chunk (target ≤ 0.2 ms)
// beside the tone model's prediction for that chunk size. Figures are
// processor time on one core: the first core this process may use (so
// taskset chooses it). Run by hand:
// OPENBLAS_NUM_THREADS=1 diarizer_nemotron3_bench [seconds] (3600 by default;
// the library's threads would only contend for the one core).

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/Model.hpp"
#include "speech/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "tests/speech/Diarizer/Nemotron3/ToneNemotron3Models.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/PythonReference.hpp"

namespace {

using namespace vd::speech;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Answers every call at once: the registered buffers are the outputs.
class InstantModel final : public vd::ml::Model {
public:
    const vd::ml::ModelDescription& description() const override { return description_; }
    const vd::ml::ModelConfiguration& configuration() const override { return configuration_; }
    vd::ml::DictionaryFeatureProvider predict(const vd::ml::FeatureProvider&,
                                              const vd::ml::PredictionOptions& options) override {
        std::map<std::string, vd::ml::FeatureValue> out;
        for (const auto& [name, array] : options.outputBackings) out.emplace(name, vd::ml::FeatureValue(array));
        return vd::ml::DictionaryFeatureProvider(std::move(out));
    }

private:
    vd::ml::ModelDescription description_;
    vd::ml::ModelConfiguration configuration_;
};

std::vector<float> noise(std::size_t count) {
    std::mt19937 random(5);
    std::normal_distribution<float> value(0.0f, 0.1f);
    std::vector<float> out(count);
    for (auto& v : out) v = value(random);
    return out;
}

Nemotron3Models instantModels(const Nemotron3Config& config) {
    auto projection = config.splitGraph ? std::optional(test::toneProjection()) : std::nullopt;
    return Nemotron3Models(config, std::make_shared<InstantModel>(), test::toneSilenceEmbedding(), projection, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof(allowed), &allowed);
    int core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &allowed)) ++core;
    const double load = vd::test::loadAverage();
    std::printf("load average %.1f\n", load);

    // The split projection: the 380-row shape of a 30.4 s chunk, and the
    // chunks of the split presets (32, 128, 192 and 256 encoder frames of
    // core plus 4 of look-ahead), each beside numpy's product of the same
    // shapes with OpenBLAS at as many threads. One core's arithmetic bounds
    // the first: 380 x 1024 x 512 multiply-adds are 0.4 GFLOP, about 4 ms
    // at the 96 GFLOP/s an AVX2 core with two FMA units reaches at 3 GHz,
    // so 1 ms takes about six cores. Wall time, on every core this process
    // may use (before it keeps to one: the executor's threads keep the
    // cores of the thread that started them), at 1, 4, 6 and 8 threads;
    // ours and numpy's in turn.
    {
        std::printf("split projection: the diarizer's thread count here is %d (of %d cores allowed)\n",
                    vd::ml::intraOpThreadCount(), CPU_COUNT(&allowed));
        const std::vector<std::size_t> shapes = {380, 36, 132, 196, 260};
        const auto b = test::toneProjection();
        const bool numpy = vd::test::pythonHas({"numpy"});
        for (const int threads : {1, 4, 6, 8}) {
            std::vector<double> ours;
            for (const std::size_t rows : shapes) {
                const auto a = noise(rows * 1024);
                std::vector<float> c(rows * 512);
                std::vector<double> times;
                for (int i = 0; i < 50; ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    vd::dsp::splitMatrixMultiply(a.data(), b.data(), c.data(), rows, 512, 1024, threads);
                    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                }
                std::sort(times.begin(), times.end());
                ours.push_back(times[times.size() / 2] * 1000);
            }
            std::vector<double> theirs(shapes.size(), 0.0);
            if (numpy) {
                std::vector<std::string> arguments{std::to_string(threads)};
                for (const std::size_t rows : shapes) arguments.push_back(std::to_string(rows));
                const std::string out = vd::test::runPythonSource(R"(
import os, sys, time
os.environ["OPENBLAS_NUM_THREADS"] = sys.argv[1]
import numpy as np
b = np.random.rand(1024, 512).astype(np.float32)
for rows in sys.argv[2:]:
    a = np.random.rand(int(rows), 1024).astype(np.float32)
    times = []
    for _ in range(50):
        start = time.perf_counter()
        a @ b
        times.append(time.perf_counter() - start)
    times.sort()
    print(times[len(times) // 2] * 1000)
)",
                                                                  arguments);
                std::istringstream lines(out);
                for (double& value : theirs) lines >> value;
            }
            for (std::size_t i = 0; i < shapes.size(); ++i) {
                std::printf(
                    "split projection %zux1024 by 1024x512%s, %d thread%s: %.3f ms (target <= 1 ms); numpy %.3f ms; "
                    "ratio %.2f\n",
                    shapes[i], i == 0 ? "" : " (a split preset's chunk)", threads, threads == 1 ? "" : "s", ours[i],
                    theirs[i], theirs[i] > 0 ? ours[i] / theirs[i] : 0.0);
            }
        }
    }

    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core < CPU_SETSIZE ? core : 0, &one);
    sched_setaffinity(0, sizeof(one), &one);
    std::printf("on core %d\n", core);

    // Offline over the recording.
    {
        const auto config = Nemotron3Config::offline();
        Nemotron3Diarizer diarizer(config, instantModels(config));
        const auto audio = noise(static_cast<std::size_t>(seconds * 16000));
        const double start = cpuSeconds();
        const auto result = diarizer.processComplete(audio);
        const double spent = cpuSeconds() - start;
        const auto& p = diarizer.lastProfile();
        std::printf("offline, %.0f s of audio: %.3f s without the model (target <= 2 s for an hour; %.3f s per hour)\n",
                    seconds, spent, spent * 3600.0 / seconds);
        std::printf(
            "  mel %.3f s, slices %.3f s, inputs %.3f s, read-back %.3f s, updates %.3f s, output %.3f s; "
            "%lld chunks, %lld frames\n",
            p.melSeconds, p.chunkSliceSeconds, p.inputPrepSeconds, p.readbackSeconds, p.stateUpdateSeconds,
            p.outputAppendSeconds, static_cast<long long>(p.chunkCount), static_cast<long long>(result.frameCount));
    }

    // Streaming "ultra" in 80 ms pieces.
    {
        const auto config = Nemotron3Config::ultraLow();
        Nemotron3Diarizer diarizer(config, instantModels(config));
        const auto audio = noise(static_cast<std::size_t>(std::min(seconds, 600.0) * 16000));
        std::int64_t chunks = 0;
        const double start = cpuSeconds();
        for (std::size_t at = 0; at < audio.size(); at += 1280) {
            diarizer.appendAudio(
                std::span<const float>(audio).subspan(at, std::min<std::size_t>(1280, audio.size() - at)));
            chunks += static_cast<std::int64_t>(diarizer.processBufferedAudio().size());
        }
        chunks += static_cast<std::int64_t>(diarizer.finishStream().size());
        const double perChunk = (cpuSeconds() - start) / static_cast<double>(std::max<std::int64_t>(chunks, 1)) * 1000;

        // The tone model's prediction for a chunk of this size, for scale.
        const auto folder = std::filesystem::temp_directory_path() / ("nemotron3-bench-" + std::to_string(::getpid()));
        test::writeToneNemotron3(folder, config);
        auto models = Nemotron3Models::load(config, folder, vd::ml::ComputeUnits::cpuOnly);
        Nemotron3StreamingState state(config);
        std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * config.melFeatures()), -5.0f);
        double predict = 0;
        const int runs = 50;
        for (int i = 0; i < runs; ++i)
            predict += models.run(chunk, config.chunkMelFrames(), state, config).predictSeconds;
        std::filesystem::remove_all(folder);
        std::printf(
            "ultra streaming: %.4f ms per chunk without the model over %lld chunks (target <= 0.2 ms); "
            "the tone model's prediction %.3f ms\n",
            perChunk, static_cast<long long>(chunks), predict / runs * 1000);
    }
    return 0;
}
