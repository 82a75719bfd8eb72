#include "platform/ml/kernels/RuntimeThreads.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <dlfcn.h>
#include <sched.h>

namespace vd::ml::detail {

namespace {

// Below this much work a second thread costs more in hand-offs than it
// saves (a Whisper-sized decoder step is about 0.1 GFLOP); each further
// thread needs as much again.
constexpr double kWorkPerThread = 2.5e8;
// Weight values a product of few rows reads that are worth a thread: half a
// million, 1 MB as float16, which one thread reads in about 50 us. With the
// helpers waiting between a decode loop's steps, a Parakeet joint step (5.9
// million values) takes a third of its one-thread time at four threads, and
// 5 s of speech decodes in 18 ms rather than 55 ms (AMD EPYC Zen 5, eight
// lanes); a Whisper-base-shaped decoder step takes 4.8 ms rather than 9.2.
constexpr double kFewRowValuesPerThread = 524288;

std::atomic<int> overrideCount{0};

thread_local double countedWork = 0;
thread_local int threadLimit = 0;

Runtime::MakeWay hooks;

int workThreads(double flops, int most) {
    if (!(flops >= kWorkPerThread)) return 1;
    return std::max(1, static_cast<int>(std::min<double>(most, flops / kWorkPerThread)));
}

int chosenThreads(const ModelConfiguration& configuration, double flops, double fewRowWeightValues = 0) {
    if (configuration.threadCount) return std::max(1, *configuration.threadCount);
    if (const int chosen = overrideCount.load(); chosen > 0) return chosen;
    if (hooks.interactiveHere && hooks.interactiveHere())
        return workThreads(std::max(flops, fewRowWeightValues / kFewRowValuesPerThread * kWorkPerThread),
                           physicalCoreCount());
    if (hooks.interactiveRunning && hooks.interactiveRunning()) return 1;
    if (hooks.everyCoreHere && hooks.everyCoreHere()) return workThreads(flops, physicalCoreCount());
    return threadsForWork(flops);
}

int readNumber(const std::string& path) {
    std::ifstream in(path);
    int value = -1;
    in >> value;
    return in ? value : -1;
}

}  // namespace

int physicalCoreCount() {
    static const int count = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const bool haveMask = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
        std::set<std::pair<int, int>> cores;
        int logical = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (haveMask && !CPU_ISSET(cpu, &allowed)) continue;
            const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
            const int core = readNumber(base + "core_id");
            if (core < 0) {
                if (!haveMask) break;
                ++logical;
                continue;
            }
            ++logical;
            cores.emplace(readNumber(base + "physical_package_id"), core);
        }
        int found = static_cast<int>(cores.size());
        if (found == 0) found = logical > 0 ? logical : static_cast<int>(std::thread::hardware_concurrency());
        return std::max(1, found);
    }();
    return count;
}

int defaultThreadCount() {
    const int cores = physicalCoreCount();
    return cores > 2 ? cores - 1 : cores;
}

int threadsForWork(double flops) { return workThreads(flops, defaultThreadCount()); }

void setMakeWay(const Runtime::MakeWay& makeWay) { hooks = makeWay; }

const Runtime::MakeWay& makeWayHooks() { return hooks; }

int predictionThreads(const ModelConfiguration& configuration, double flops, double fewRowWeightValues) {
    countedWork = flops;
    const int chosen = chosenThreads(configuration, flops, fewRowWeightValues);
    return threadLimit > 0 ? std::min(chosen, threadLimit) : chosen;
}

int largePredictionThreads() {
    const int chosen = chosenThreads(ModelConfiguration{}, std::numeric_limits<double>::infinity());
    return threadLimit > 0 ? std::min(chosen, threadLimit) : chosen;
}

int limitThreadsOnThisThread(int threads) { return std::exchange(threadLimit, std::max(0, threads)); }

double lastCountedWork() { return countedWork; }

void setThreadOverride(int threads) { overrideCount.store(std::max(1, threads)); }

int exchangeThreadOverride(int threads) { return overrideCount.exchange(std::max(0, threads)); }

std::optional<int> threadOverride() {
    const int chosen = overrideCount.load();
    if (chosen > 0) return chosen;
    return std::nullopt;
}

void limitBlasThreads() {
    // Looked up rather than linked: libtorch brings OpenBLAS in through the
    // system's BLAS, and another BLAS would have no such call.
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(1);
}

}  // namespace vd::ml::detail
