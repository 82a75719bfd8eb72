#include "platform/ml/Runtime.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

namespace vd::ml {
namespace {

using detail::Runtime;

// Where the module may lie: beside the program, in the program's library
// folder when installed, and where this build put it.
std::vector<std::filesystem::path> candidates()
{
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        paths.push_back(self.parent_path() / detail::kRuntimeModuleName);
        paths.push_back(self.parent_path().parent_path() / "lib" / "vellumox-dadez" / detail::kRuntimeModuleName);
    }
#ifdef VD_ML_RUNTIME_BUILD_PATH
    paths.emplace_back(VD_ML_RUNTIME_BUILD_PATH);
#endif
    return paths;
}

struct Loaded {
    Runtime* runtime = nullptr;
    std::string problem;
};

Loaded open()
{
    Loaded loaded;
    for (const auto& path : candidates()) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            continue;
        // Never closed: models and their code live until the process ends.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            loaded.problem = why ? why : path.string();
            continue;
        }
        auto entry = reinterpret_cast<detail::RuntimeEntry>(dlsym(handle, detail::kRuntimeEntryName));
        Runtime* runtime = entry ? entry(detail::kRuntimeInterfaceVersion) : nullptr;
        if (!runtime) {
            loaded.problem = path.string() + " is not a model runtime of this build";
            continue;
        }
        loaded.runtime = runtime;
        return loaded;
    }
    if (loaded.problem.empty())
        loaded.problem = std::string(detail::kRuntimeModuleName) + " was not found beside the program";
    return loaded;
}

Runtime& runtime()
{
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = open(); });
    if (!loaded.runtime)
        throw ModelError(ModelErrorCode::unsupported, "Models cannot run: the model runtime could not be loaded (" +
                                                          loaded.problem + ")");
    return *loaded.runtime;
}

} // namespace

std::shared_ptr<Model> loadModel(const std::filesystem::path& folder, const ModelConfiguration& configuration)
{
    return runtime().load(folder, configuration);
}

void setIntraOpThreadCount(int threads) { runtime().setIntraOpThreadCount(threads); }

int intraOpThreadCount() { return runtime().intraOpThreadCount(); }

} // namespace vd::ml
