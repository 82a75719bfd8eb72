#pragma once

// Turns the byte counts of the files of one download into one progress
// fraction for the caller: ProgressReporter for files fetched one after the
// other, ConcurrentProgress for files fetched several at a time.

#include <cstdint>
#include <functional>

#include "platform/net/HubProgress.hpp"
#include "speech/Shared/Download/DownloadTypes.hpp"

namespace vd::speech {

// Bytes of this file received so far, and its expected length (ignored here).
using LiveBytesCallback = std::function<void(std::int64_t bytesWritten, std::int64_t expectedTotal)>;

struct ProgressReporter {
    DownloadProgressHandler handler;
    // The share of the whole bar the download phase covers.
    double downloadPhaseWeight = 1.0;

    // A callback for one file of a sequential download, or an empty
    // function when there is no handler.
    LiveBytesCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                        int totalFiles) const;
};

// Shared by all file tasks of one concurrent download; the reported value
// never goes down. The handler is called under the aggregator's lock, so it
// must return quickly and must not call back into the aggregator. Callbacks
// handed out must not outlive the aggregator.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);
    ConcurrentProgress(const ConcurrentProgress&) = delete;
    ConcurrentProgress& operator=(const ConcurrentProgress&) = delete;

    LiveBytesCallback liveBytesCallback(int fileIndex);
    // Counts the file as finished; returns the number finished so far.
    int fileCompleted(int fileIndex, std::int64_t size);

private:
    void emit(const vd::net::hub::TransferProgress& progress);

    ProgressReporter reporter_;
    double maxFraction_ = 0;
    vd::net::hub::TransferTally tally_;
    std::int64_t totalBytes_;
    int totalFiles_;
};

}  // namespace vd::speech
