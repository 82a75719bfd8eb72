/*
 * Tries up to three places in order and returns the named function from the first module that both
 * loads and exports it. A candidate that fails does not end the search, and the last failure is
 * the one reported.
 */
#include "platform/sys/ProgramModule.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace vd::sys {

void* openProgramModule(const std::string& fileName, const char* buildPath, const char* entry, std::string& problem) {
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        candidates.push_back(self.parent_path() / fileName);
        // For a program at /usr/bin/app this looks under /usr/lib.
        candidates.push_back(self.parent_path().parent_path() / "lib" / "vellumox-dadez" / fileName);
    }
    if (buildPath) candidates.emplace_back(buildPath);
    problem.clear();
    for (const auto& path : candidates) {
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        // Never closed: objects made by the module live until the end.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            problem = why ? why : path.string();
            continue;
        }
        // The reason for an earlier candidate's failure may still stand in problem here, so the
        // returned pointer alone tells success.
        if (void* symbol = dlsym(handle, entry)) return symbol;
        problem = path.string() + " does not export " + entry;
    }
    if (problem.empty()) problem = fileName + " was not found beside the program";
    return nullptr;
}

}  // namespace vd::sys
