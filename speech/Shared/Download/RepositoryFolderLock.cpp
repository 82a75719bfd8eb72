/*
 * Takes a folder in two stages: first against other threads, through an entry shared by all locks
 * on the same canonical path, then against other processes, through flock on a file named after
 * that path. Entries sit in a process-wide registry and are counted by their users, so the last
 * one to leave can remove its entry. Where both mutexes are held, the registry's is taken before
 * the entry's, and new code must keep that order to avoid a deadlock.
 */
#include "speech/Shared/Download/RepositoryFolderLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/crypto/Digest.hpp"
#include "platform/paths/Paths.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace fs = std::filesystem;

namespace vd::speech {
namespace {

// Bounds how late a waiter notices a cancel, both in the wait for another thread and in the wait
// for another process.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// Different spellings of one folder must give one key: "/models/a/../b/" and "/models/b" both
// become "/models/b" when no links are involved. weakly_canonical also accepts a folder that does
// not exist yet, as before a first download.
std::string canonicalKey(const fs::path& folder) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(folder, error), error);
    if (error) resolved = fs::absolute(folder).lexically_normal();
    std::string key = resolved.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace

// The mutex guards the owner, depth, users and fd; the key is set once, before the entry is
// shared.
struct RepositoryFolderLock::Entry {
    std::string key;
    std::mutex mutex;
    std::condition_variable released;
    // A default-constructed id means that no thread owns the folder.
    std::thread::id owner;
    int depth = 0;
    int users = 0;  // holders and waiters, for the registry's bookkeeping
    int fd = -1;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<RepositoryFolderLock::Entry>> entries;
};

Registry& registry() {
    static Registry* r = new Registry();  // lives for the whole process
    return *r;
}

const AppLogger& logger() {
    static const AppLogger* log = new AppLogger("DownloadUtils");
    return *log;
}

// Opens and locks the folder's lock file; -1 when no lock file can be made
// (the in-process lock still holds).
int lockAcrossProcesses(const std::string& key, const vd::exec::CancelToken& cancel) {
    const fs::path directory = RepositoryFolderLock::lockDirectory();
    std::error_code error;
    fs::create_directories(directory, error);
    // The hash turns a path of any length, slashes included, into one short file name, and
    // processes that compute the same key meet at the same file.
    const fs::path file = directory / (vd::crypto::sha1Hex(key) + ".lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger().warning("Cannot create the lock file for " + key + ": " + std::string(std::strerror(errno)));
        return -1;
    }
    // A blocking flock could not react to the cancel token, so the lock is tried without blocking
    // and repeated after a pause.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            logger().warning("Cannot lock " + key + ": " + std::string(std::strerror(errno)));
            ::close(fd);
            return -1;
        }
        if (cancel.isCancelled()) {
            ::close(fd);
            throw CancellationError();
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return fd;
}

}  // namespace

fs::path RepositoryFolderLock::lockDirectory() { return vd::paths::cachesDirectory() / "CorvelAudio" / "locks"; }

RepositoryFolderLock::RepositoryFolderLock(const fs::path& folder, const vd::exec::CancelToken& cancel) {
    const std::string key = canonicalKey(folder);
    {
        std::lock_guard guard(registry().mutex);
        auto& slot = registry().entries[key];
        if (!slot) {
            slot = std::make_shared<Entry>();
            slot->key = key;
        }
        entry_ = slot;
        // The user is counted while the registry is still locked; otherwise a leaving holder could
        // remove the entry between the lookup and the count.
        std::lock_guard entryGuard(entry_->mutex);
        entry_->users += 1;
    }

    const auto me = std::this_thread::get_id();
    std::unique_lock lock(entry_->mutex);
    if (entry_->owner == me) {
        // The file lock is already held by the outer lock of this thread. The destructor gives
        // back one depth and one user for each nested lock.
        entry_->depth += 1;
        return;
    }
    try {
        while (entry_->owner != std::thread::id()) {
            if (cancel.isCancelled()) throw CancellationError();
            entry_->released.wait_for(lock, kPollInterval);
        }
        // Ownership is claimed before the mutex is released, so other threads keep waiting while
        // this one polls the lock file, possibly for long.
        entry_->owner = me;
        entry_->depth = 1;
        lock.unlock();
        int fd = -1;
        try {
            fd = lockAcrossProcesses(key, cancel);
        } catch (...) {
            lock.lock();
            entry_->owner = std::thread::id();
            entry_->depth = 0;
            entry_->released.notify_one();
            throw;
        }
        lock.lock();
        entry_->fd = fd;
    } catch (...) {
        // The destructor does not run when a constructor throws, so the user count is given back
        // here. Both ways into this handler arrive with the mutex held.
        entry_->users -= 1;
        lock.unlock();
        entry_.reset();
        throw;
    }
}

RepositoryFolderLock::~RepositoryFolderLock() {
    if (!entry_) return;
    bool last = false;
    {
        std::lock_guard guard(entry_->mutex);
        entry_->depth -= 1;
        if (entry_->depth == 0) {
            if (entry_->fd >= 0) {
                ::flock(entry_->fd, LOCK_UN);
                ::close(entry_->fd);
                entry_->fd = -1;
            }
            entry_->owner = std::thread::id();
            entry_->released.notify_one();
        }
        entry_->users -= 1;
        last = entry_->users == 0;
    }
    // The entry's mutex is released before the registry's is taken, to keep the lock order. In
    // between, a new user may have joined or the entry may have been replaced under its key, so
    // both are checked again before it is erased.
    if (last) {
        std::lock_guard guard(registry().mutex);
        auto it = registry().entries.find(entry_->key);
        if (it != registry().entries.end() && it->second == entry_) {
            std::lock_guard entryGuard(entry_->mutex);
            if (entry_->users == 0) registry().entries.erase(it);
        }
    }
}

}  // namespace vd::speech
