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

Runtime& runtime() {
    static std::once_flag once;
    static Runtime* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        detail::settleThreadPoolWaiting();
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

namespace detail {

// libgomp's threads (libtorch's pool) wait for the next parallel region by
// spinning before they sleep, by default for about a millisecond after
// every region. A prediction's element-wise steps are regions of their
// own, a few tens of microseconds apart, and the layer's own helpers take
// pieces of the products in between: threads still spinning from the last
// step held the cores those helpers needed (a conformer window at four
// threads took 183 ms with 20,000 spins, 109 ms without), and between
// predictions they keep cores busy that other programs want. So they
// sleep at once. libgomp reads its settings once, when it is loaded with
// the runtime, so they are set here, unless the user chose their own.
bool settleThreadPoolWaiting() {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return false;
    ::setenv("GOMP_SPINCOUNT", "0", 0);
    return true;
}

}  // namespace detail

}  // namespace vd::ml
