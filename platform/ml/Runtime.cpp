#include "platform/ml/Runtime.hpp"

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
