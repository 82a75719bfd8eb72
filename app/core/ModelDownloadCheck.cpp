/*
 * Keeps one process-wide check behind a mutex, which each query copies before calling.
 */
#include "app/core/ModelDownloadCheck.hpp"

#include <mutex>

namespace vd::app::neighbours {
namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
ModelDownloadCheck& check() {
    static ModelDownloadCheck c;
    return c;
}
}  // namespace

void setModelDownloadCheck(ModelDownloadCheck c) {
    std::lock_guard guard(lock());
    check() = std::move(c);
}

bool isModelDownloaded(const std::string& modelId) {
    ModelDownloadCheck c;
    {
        // Copied so the check runs unlocked and may itself install another without deadlock.
        std::lock_guard guard(lock());
        c = check();
    }
    return c ? c(modelId) : false;
}

}  // namespace vd::app::neighbours
