/*
 * Defines the program's own readdir and closedir, which forward to the C library's and, while a
 * fault is armed, cut listings of one folder short. One shared record, guarded by its lock, holds
 * the folder, the limits and each open stream's progress. Constructing a ReaddirFault fills and
 * arms it, readdir advances it, closedir drops a stream's progress, and the destructor disarms it.
 */
#include "tests/support/ReaddirFault.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

constexpr int kWhole = -1;   // a stream read whole
constexpr int kFailed = -2;  // a stream cut short

struct Fault {
    std::mutex lock;
    std::atomic<bool> armed{false};
    std::string folder;
    int entries = 0;
    std::string failAt;
    int wholeReads = 0;
    int streams = 0;
    int failures = 0;
    // Entries given so far by each open stream of the folder, or kWhole or
    // kFailed.
    std::map<DIR*, int> given;
};

Fault& fault() {
    static Fault* one = new Fault;  // outlives every static that lists a folder
    return *one;
}

// Asks /proc for the path behind the stream's descriptor. Empty on failure, which matches no armed
// folder, as arm stores a canonical path.
std::string folderOf(DIR* dir) {
    const int fd = ::dirfd(dir);
    if (fd < 0) return {};
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// RTLD_NEXT looks past this program's own definition; calling readdir by name here would recurse.
template <typename Fn>
Fn next(const char* name) {
    void* found = ::dlsym(RTLD_NEXT, name);
    if (!found) std::abort();
    return reinterpret_cast<Fn>(found);
}

}  // namespace

extern "C" struct dirent* readdir(DIR* dir) {
    static const auto real = next<struct dirent* (*)(DIR*)>("readdir");
    auto& f = fault();
    if (!f.armed.load()) return real(dir);
    const std::string folder = folderOf(dir);
    std::lock_guard guard(f.lock);
    // Checked again under the lock, as the fault may have changed since the first look.
    if (!f.armed.load() || folder != f.folder) return real(dir);
    struct dirent* entry = real(dir);
    if (!entry || std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) return entry;
    auto [at, first] = f.given.try_emplace(dir, 0);
    // Streams are numbered at their first entry besides the dots, not on opening. With wholeReads
    // 1, the first is read whole and the second is limited.
    if (first && ++f.streams <= f.wholeReads) at->second = kWhole;
    int& given = at->second;
    if (given == kWhole) return entry;
    // With entries 2, given goes 0, 1, 2 and a third entry fails; a folder of just two ends
    // normally above.
    if (given == kFailed || given >= f.entries || (!f.failAt.empty() && f.failAt == entry->d_name)) {
        // A stream that failed goes on failing, as a bad block does.
        if (given != kFailed) ++f.failures;
        given = kFailed;
        errno = EIO;
        return nullptr;
    }
    ++given;
    return entry;
}

extern "C" int closedir(DIR* dir) {
    static const auto real = next<int (*)(DIR*)>("closedir");
    auto& f = fault();
    {
        std::lock_guard guard(f.lock);
        // Erased before the real close frees the address, since a new stream may reuse it and
        // would inherit this count.
        f.given.erase(dir);
    }
    return real(dir);
}

namespace vd::test {

ReaddirFault::ReaddirFault(const std::filesystem::path& folder, int entries, int wholeReads) {
    arm(folder, entries, {}, wholeReads);
}

ReaddirFault::ReaddirFault(const std::filesystem::path& folder, const std::string& failAt, int wholeReads) {
    arm(folder, INT_MAX, failAt, wholeReads);
}

void ReaddirFault::arm(const std::filesystem::path& folder, int entries, std::string failAt, int wholeReads) {
    auto& f = fault();
    std::lock_guard guard(f.lock);
    if (f.armed.load()) throw std::logic_error("one ReaddirFault at a time");
    f.folder = std::filesystem::canonical(folder).string();
    f.entries = entries;
    f.failAt = std::move(failAt);
    f.wholeReads = wholeReads;
    f.streams = 0;
    f.failures = 0;
    f.given.clear();
    f.armed = true;
}

ReaddirFault::~ReaddirFault() {
    auto& f = fault();
    std::lock_guard guard(f.lock);
    f.armed = false;
    f.given.clear();
}

int ReaddirFault::failures() const {
    auto& f = fault();
    std::lock_guard guard(f.lock);
    return f.failures;
}

}  // namespace vd::test
