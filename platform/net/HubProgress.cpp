/*
 * Adds up the progress of a transfer of several files and reports it as snapshots. Each update
 * takes the mutex, changes the tally and hands the listener a fresh sum of finished bytes and
 * those still in flight.
 */
#include "platform/net/HubProgress.hpp"

#include <algorithm>
#include <utility>

namespace vd::net::hub {

double TransferProgress::fractionCompleted() const {
    if (totalBytes > 0) return std::min(1.0, static_cast<double>(completedBytes) / static_cast<double>(totalBytes));
    if (totalFiles > 0) return std::min(1.0, static_cast<double>(completedFiles) / static_cast<double>(totalFiles));
    return 0.0;
}

TransferTally::TransferTally(std::int64_t totalBytes, std::size_t totalFiles, Listener listener)
    : totalBytes_(totalBytes), totalFiles_(totalFiles), listener_(std::move(listener)) {}

void TransferTally::fileBytes(std::size_t index, std::int64_t written) {
    std::lock_guard lock(mutex_);
    // The count is the file's running total, not an increment, so it replaces the previous one.
    inFlight_[index] = written;
    if (listener_) listener_(currentLocked());
}

std::size_t TransferTally::fileCompleted(std::size_t index, std::int64_t size) {
    std::lock_guard lock(mutex_);
    // Dropped before the final size is added, or the file would count twice: 40 bytes in flight
    // and a size of 100 must give 100, not 140.
    inFlight_.erase(index);
    completedBytes_ += std::max<std::int64_t>(size, 0);
    ++completedFiles_;
    if (listener_) listener_(currentLocked());
    return completedFiles_;
}

TransferProgress TransferTally::current() const {
    std::lock_guard lock(mutex_);
    return currentLocked();
}

TransferProgress TransferTally::currentLocked() const {
    std::int64_t bytes = completedBytes_;
    for (const auto& [index, written] : inFlight_) bytes += written;
    return {bytes, totalBytes_, completedFiles_, totalFiles_};
}

}  // namespace vd::net::hub
