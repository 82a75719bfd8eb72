#include "platform/ml/Runtime.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "platform/exec/Interactive.hpp"
#include "platform/ml/VectorPath.hpp"
#include "platform/sys/ProgramModule.hpp"

namespace vd::ml {
namespace {

using detail::Runtime;

#ifndef VD_ML_RUNTIME_BUILD_PATH
#define VD_ML_RUNTIME_BUILD_PATH nullptr
#endif

Runtime& runtime() {
    static std::once_flag once;
    static Runtime* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        const bool settled = detail::settleThreadPoolWaiting();
        detail::followVectorPathInLibtorch();
        auto entry = reinterpret_cast<detail::RuntimeEntry>(vd::sys::openProgramModule(
            detail::kRuntimeModuleName, VD_ML_RUNTIME_BUILD_PATH, detail::kRuntimeEntryName, problem));
        // libgomp has read it while the module loaded: the programs this
        // one starts get the environment it was given.
        if (settled) ::unsetenv(detail::kSpinCountVariable);
        if (entry) loaded = entry(detail::kRuntimeInterfaceVersion);
        if (loaded)
            loaded->setMakeWay({[] { return vd::exec::makingWayInside(); }, [] { return vd::exec::makeWayInside(); },
                                [](std::function<void()> putDown, std::function<void()> takeUp) {
                                    vd::exec::holdWhileMakingWay(std::move(putDown), std::move(takeUp));
                                },
                                [] { vd::exec::letGoOfHold(); },
                                [] { return vd::exec::interactiveOnThisThread(); },
                                [] { return vd::exec::interactiveWorkRunning(); },
                                [] { return vd::exec::everyCoreOnThisThread(); }});
        if (entry && !loaded)
            problem = std::string(detail::kRuntimeModuleName) + " is not a model runtime of this build";
    });
    if (!loaded)
        throw ModelError(ModelErrorCode::unsupported,
                         "Models cannot run: the model runtime could not be loaded (" + problem + ")");
    return *loaded;
}

}  // namespace

std::shared_ptr<Model> loadModel(const std::filesystem::path& folder, const ModelConfiguration& configuration) {
    return runtime().load(folder, configuration);
}

void setIntraOpThreadCount(int threads) { runtime().setIntraOpThreadCount(threads); }

int intraOpThreadCount() { return runtime().intraOpThreadCount(); }

ThreadLimit::ThreadLimit(int threads) : replaced_(runtime().limitThreadsOnThisThread(std::max(1, threads))) {}

ThreadLimit::~ThreadLimit() { runtime().limitThreadsOnThisThread(replaced_); }

int largePredictionThreadsHere() { return runtime().largePredictionThreadsHere(); }

namespace detail {

namespace {

// Set beside the spin count by the restart, so that the restarted process
// knows the setting is its own and does not start again.
constexpr const char* kRestartMarker = "VD_ML_POOL_SETTLED";

bool userChoseWaiting() { return std::getenv("OMP_WAIT_POLICY") || std::getenv(kSpinCountVariable); }

bool threadPoolLoaded() {
    void* gomp = ::dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (gomp) ::dlclose(gomp);
    return gomp != nullptr;
}

}  // namespace

// libgomp's threads (libtorch's pool) wait for the next parallel region by
// spinning before they sleep, by default for about a millisecond after
// every region. A prediction's element-wise steps are regions of their
// own, a few tens of microseconds apart, and the layer's own helpers take
// pieces of the products in between: threads still spinning from the last
// step held the cores those helpers needed (a conformer window at four
// threads took 183 ms with 20,000 spins, 109 ms without), and between
// predictions they keep cores busy that other programs want. So they
// sleep at once. libgomp reads its settings once, when it is loaded, so
// they are set before the runtime loads it, unless the user chose their
// own or it is loaded already (then only a restart can set them).
bool settleThreadPoolWaiting() {
    if (userChoseWaiting() || threadPoolLoaded()) return false;
    return ::setenv(kSpinCountVariable, "0", 0) == 0;
}

void followVectorPathInLibtorch() {
    // Only a path the processor runs is passed on: libtorch takes the name
    // as given, and code for units the processor lacks ends the process.
    if (const char* capability = libtorchCapabilityToSet()) ::setenv("ATEN_CPU_CAPABILITY", capability, 0);
}

}  // namespace detail

void restartWithThreadPoolSettled(char** argv) {
    if (const char* marker = std::getenv(detail::kRestartMarker)) {
        // Restarted: the setting is ours, and libgomp has read it.
        if (std::strcmp(marker, "1") == 0) ::unsetenv(detail::kSpinCountVariable);
        ::unsetenv(detail::kRestartMarker);
        return;
    }
    if (detail::userChoseWaiting() || !detail::threadPoolLoaded() || argv == nullptr || argv[0] == nullptr) return;
    if (::setenv(detail::kSpinCountVariable, "0", 1) != 0 || ::setenv(detail::kRestartMarker, "1", 1) != 0) {
        ::unsetenv(detail::kSpinCountVariable);
        return;
    }
    ::execv("/proc/self/exe", argv);
    // No restart (no /proc, say): run as we are, with the environment given.
    ::unsetenv(detail::kSpinCountVariable);
    ::unsetenv(detail::kRestartMarker);
}

}  // namespace vd::ml
