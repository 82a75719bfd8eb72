#include "platform/ml/RuntimeThreads.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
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

std::atomic<int> overrideCount{0};

thread_local double countedWork = 0;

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

int threadsForWork(double flops) {
    if (!(flops >= kWorkPerThread)) return 1;
    const double wanted = flops / kWorkPerThread;
    return static_cast<int>(std::min<double>(physicalCoreCount(), wanted));
}

int spareCores() {
    // The processes running right now (the fourth field of /proc/loadavg,
    // "running/total"), the caller among them. A parallel region waits for
    // its slowest thread: on cores other programs keep busy each one waits
    // for a time slice, and an encoder at eight threads ran ten times
    // slower than at one.
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    std::string counts;
    if (!(in >> one >> five >> fifteen >> counts)) return physicalCoreCount();
    const auto slash = counts.find('/');
    const int running = std::atoi(counts.substr(0, slash).c_str());
    return std::clamp(physicalCoreCount() - std::max(0, running - 1), 1, physicalCoreCount());
}

int predictionThreads(const ModelConfiguration& configuration, double flops) {
    countedWork = flops;
    if (configuration.threadCount) return std::max(1, *configuration.threadCount);
    if (const int chosen = overrideCount.load(); chosen > 0) return chosen;
    const int wanted = threadsForWork(flops);
    return wanted > 1 ? std::min(wanted, spareCores()) : 1;
}

double lastCountedWork() { return countedWork; }

void setThreadOverride(int threads) { overrideCount.store(std::max(1, threads)); }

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
