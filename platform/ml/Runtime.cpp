#include "platform/ml/Runtime.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/sys/ProgramModule.hpp"

namespace vd::ml {
namespace {

using detail::Runtime;

#ifndef VD_ML_RUNTIME_BUILD_PATH
#define VD_ML_RUNTIME_BUILD_PATH nullptr
#endif

// The pool threads that run a prediction's pieces (libgomp's, shared with
// libtorch) wait for the next piece by spinning before they sleep; by
// default for about a millisecond after every parallel region, so between
// the predictions of a model that runs ten times a second they keep cores
// busy that other programs want. A few tens of microseconds of spinning
// still catches the next product of the same prediction. libgomp reads its
// settings once, when it is loaded with the runtime, so they are set here,
// unless the user chose their own.
void settleThreadPoolWaiting() {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return;
    ::setenv("GOMP_SPINCOUNT", "20000", 0);
}

Runtime& runtime() {
    static std::once_flag once;
    static Runtime* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        settleThreadPoolWaiting();
        auto entry = reinterpret_cast<detail::RuntimeEntry>(vd::sys::openProgramModule(
            detail::kRuntimeModuleName, VD_ML_RUNTIME_BUILD_PATH, detail::kRuntimeEntryName, problem));
        if (entry) loaded = entry(detail::kRuntimeInterfaceVersion);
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

}  // namespace vd::ml
