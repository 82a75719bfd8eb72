#pragma once

// Internal to the model layer: the seam between the program and the module
// that runs models. The runtime (libtorch, a few hundred megabytes of code
// whose loading takes about a second) lives in a shared module of its own,
// opened on the first model load, so a process that never loads a model
// never pays for it.

#include "platform/ml/Model.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace vd::ml::detail {

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual std::shared_ptr<Model> load(const std::filesystem::path& folder,
                                        const ModelConfiguration& configuration) = 0;
    virtual void setIntraOpThreadCount(int threads) = 0;
    virtual int intraOpThreadCount() = 0;
    // The calling thread's limit on its predictions' threads (0: none);
    // gives the one it replaces.
    virtual int limitThreadsOnThisThread(int threads) = 0;
    // What a large prediction started on the calling thread would use now.
    virtual int largePredictionThreadsHere() = 0;
    // The program's word on work a user waits on (a dictation), given once
    // as the module opens: whether the calling thread's work is such, and
    // whether any is running; whether the calling thread's background
    // work is all there is and may take every core; and how a long
    // prediction of background work stops part way for it
    // (vd::exec::makeWayInside).
    struct MakeWay {
        bool (*making)() = nullptr;
        bool (*makeWay)() = nullptr;
        void (*hold)(std::function<void()> putDown, std::function<void()> takeUp) = nullptr;
        void (*letGo)() = nullptr;
        bool (*interactiveHere)() = nullptr;
        bool (*interactiveRunning)() = nullptr;
        // Whether the calling thread's background work is the program's
        // only work now and may take every core (vd::exec::EveryCoreScope).
        bool (*everyCoreHere)() = nullptr;
    };
    virtual void setMakeWay(const MakeWay& makeWay) = 0;
};

// Bumped whenever Runtime or the types it passes change shape, so a stale
// module is refused instead of misread.
constexpr int kRuntimeInterfaceVersion = 8;

// The module's one exported function: its runtime when `interfaceVersion`
// matches its own, else null.
extern "C" using RuntimeEntry = Runtime * (*)(int interfaceVersion);
constexpr const char* kRuntimeEntryName = "vd_ml_runtime";
constexpr const char* kRuntimeModuleName = "libvd_ml_torch.so";

// How long libgomp's threads spin before they sleep, read from the
// environment when libgomp is loaded.
constexpr const char* kSpinCountVariable = "GOMP_SPINCOUNT";

// Sets how libgomp's threads wait between parallel regions, before the
// runtime loads it (the layer does this itself, and takes the setting out
// of the environment again once the runtime is open). False when the user
// set a wait policy of their own, or libgomp is loaded already: a program
// that links it, or a library that needs it, starts it before main, and
// only restartWithThreadPoolSettled can settle it there.
bool settleThreadPoolWaiting();

// VD_ML_ISA ("avx512", "avx2", "portable") chooses the vector path of the
// layer's own kernels; libtorch's take the same one (ATEN_CPU_CAPABILITY,
// which libtorch reads at its first kernel), unless the user set theirs.
// A path the processor does not run is never passed on: libtorch then
// takes the widest it finds, as the kernels do (VectorPath.hpp).
void followVectorPathInLibtorch();

}  // namespace vd::ml::detail
