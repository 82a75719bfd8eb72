/*
 * Turns byte counts of running downloads into DownloadProgress events, scaled to the share that
 * downloading has in the whole load. ProgressReporter works from a base count given by the caller,
 * while ConcurrentProgress collects all files in one tally, which calls emit() back. There the
 * highest fraction so far is kept, so the reported progress does not fall.
 */
#include "speech/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

namespace vd::speech {

namespace {

// The share of the download phase done; a download of no files is done.
double phaseFraction(const vd::net::hub::TransferProgress& progress) {
    return progress.totalFiles < 1 ? 1.0 : progress.fractionCompleted();
}

}  // namespace

LiveBytesCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                      int totalFiles) const {
    if (!handler) return {};
    // Handler and weight are copied, so the callback may outlive the reporter.
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex, totalFiles](
               std::int64_t bytesWritten, std::int64_t) {
        // Without a known total there is no fraction to report.
        if (totalBytes < 1) return;
        const vd::net::hub::TransferProgress progress{baseBytes + bytesWritten, totalBytes, 0,
                                                      static_cast<std::size_t>(std::max(totalFiles, 0))};
        handler(DownloadProgress{phaseFraction(progress) * weight, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

// The tally's callback holds this, so the object must stay at its address and outlive the
// transfers.
ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)),
      tally_(totalBytes, static_cast<std::size_t>(std::max(totalFiles, 0)),
             [this](const vd::net::hub::TransferProgress& progress) { emit(progress); }),
      totalBytes_(totalBytes),
      totalFiles_(totalFiles) {}

LiveBytesCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return {};
    // Captures this, unlike the reporter's callback, and must not run after the object is gone.
    return [this, fileIndex](std::int64_t bytesWritten, std::int64_t) {
        if (totalBytes_ < 1) return;
        tally_.fileBytes(static_cast<std::size_t>(fileIndex), bytesWritten);
    };
}

int ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t size) {
    return static_cast<int>(tally_.fileCompleted(static_cast<std::size_t>(fileIndex), size));
}

void ConcurrentProgress::emit(const vd::net::hub::TransferProgress& progress) {
    // Called under the tally's lock, which guards the highest fraction too.
    maxFraction_ = std::max(maxFraction_, phaseFraction(progress) * reporter_.downloadPhaseWeight);
    if (reporter_.handler) {
        // Runs under the tally's lock, so a slow handler delays the other files' updates.
        reporter_.handler(DownloadProgress{
            maxFraction_, DownloadPhase::downloading(static_cast<int>(progress.completedFiles), totalFiles_)});
    }
}

}  // namespace vd::speech
