#pragma once

// Exclusive use of one repository folder by one download or load at a time:
// within the process per canonical folder path (re-entrant on the owning
// thread, so a load may run its own download), and across processes by an
// advisory file lock kept outside the model folders.

#include <filesystem>
#include <memory>

#include "platform/exec/CancelToken.hpp"

namespace vd::speech {

class RepositoryFolderLock {
public:
    // Blocks until the folder is free; throws CancellationError when CANCEL
    // fires while waiting.
    explicit RepositoryFolderLock(const std::filesystem::path& folder,
                                  const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    ~RepositoryFolderLock();
    RepositoryFolderLock(const RepositoryFolderLock&) = delete;
    RepositoryFolderLock& operator=(const RepositoryFolderLock&) = delete;

    // Where the cross-process lock files live.
    static std::filesystem::path lockDirectory();

    struct Entry;  // one per canonical folder, shared by its holder and waiters

private:
    std::shared_ptr<Entry> entry_;
};

}  // namespace vd::speech
