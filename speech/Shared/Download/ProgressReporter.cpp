#include "speech/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

namespace vd::speech {

LiveBytesCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                      int totalFiles) const {
    if (!handler) return {};
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex, totalFiles](
               std::int64_t bytesWritten, std::int64_t) {
        const std::int64_t overall = baseBytes + bytesWritten;
        if (totalBytes < 1) return;
        const double fraction =
            totalFiles < 1 ? 1.0 : std::min(1.0, static_cast<double>(overall) / static_cast<double>(totalBytes));
        handler(DownloadProgress{fraction * weight, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

LiveBytesCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return {};
    return [this, fileIndex](std::int64_t bytesWritten, std::int64_t) {
        if (totalBytes_ < 1) return;
        std::lock_guard guard(lock_);
        state_.inFlightBytes[fileIndex] = bytesWritten;
        emitLocked(state_.completedFiles);
    };
}

int ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t size) {
    std::lock_guard guard(lock_);
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes += std::max<std::int64_t>(size, 0);
    state_.completedFiles += 1;
    emitLocked(state_.completedFiles);
    return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(int phaseFiles) {
    std::int64_t inFlight = 0;
    for (const auto& [index, bytes] : state_.inFlightBytes) inFlight += bytes;
    const std::int64_t done = state_.completedBytes + inFlight;
    double fraction = 1.0;
    if (totalFiles_ >= 1) {
        fraction = totalBytes_ < 1 ? static_cast<double>(phaseFiles) / static_cast<double>(totalFiles_)
                                   : static_cast<double>(done) / static_cast<double>(totalBytes_);
        fraction = std::min(fraction, 1.0);
    }
    state_.maxFraction = std::max(state_.maxFraction, fraction * reporter_.downloadPhaseWeight);
    if (reporter_.handler) {
        reporter_.handler(DownloadProgress{state_.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
    }
}

}  // namespace vd::speech
