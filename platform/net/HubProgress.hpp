#pragma once

// How far a download of several files from a model hub has come, and the
// tally that keeps it while the files arrive one after another or several
// at once. Both packages' downloaders report through it; each turns it into
// its own callback.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace vd::net::hub {

struct TransferProgress {
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    std::size_t completedFiles = 0;
    std::size_t totalFiles = 0;

    // The completed share of the bytes, at most 1; of the files when the
    // listing gave no sizes; 0 when there are no files.
    double fractionCompleted() const;
    bool operator==(const TransferProgress&) const = default;
};

// Bytes of a file still arriving count until the file is done; then its
// size does. Safe from several threads. LISTENER hears every change under
// the tally's lock, so it must return quickly and must not call back in.
class TransferTally {
public:
    using Listener = std::function<void(const TransferProgress&)>;

    TransferTally(std::int64_t totalBytes, std::size_t totalFiles, Listener listener = {});
    TransferTally(const TransferTally&) = delete;
    TransferTally& operator=(const TransferTally&) = delete;

    // WRITTEN bytes of file INDEX are on disk so far.
    void fileBytes(std::size_t index, std::int64_t written);
    // File INDEX is done with SIZE bytes (below 0: none counted); returns
    // the number of files done so far.
    std::size_t fileCompleted(std::size_t index, std::int64_t size);
    TransferProgress current() const;

private:
    TransferProgress currentLocked() const;

    mutable std::mutex mutex_;
    std::map<std::size_t, std::int64_t> inFlight_;
    std::int64_t completedBytes_ = 0;
    std::size_t completedFiles_ = 0;
    const std::int64_t totalBytes_;
    const std::size_t totalFiles_;
    const Listener listener_;
};

}  // namespace vd::net::hub
