#include "app/dictation/WhisperPackage.hpp"

#include <mutex>

namespace vd::app::whisper {
namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::optional<Package>& slot() {
    static std::optional<Package> p;
    return p;
}
}  // namespace

void installWhisperPackage(Package package) {
    std::lock_guard guard(lock());
    if (package.download && package.create) {
        slot() = std::move(package);
    } else {
        slot().reset();
    }
}

std::optional<Package> installedWhisperPackage() {
    std::lock_guard guard(lock());
    return slot();
}

}  // namespace vd::app::whisper
