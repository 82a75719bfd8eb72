/*
 * Counts units under a mutex and works out the share done only when asked: a parent queries its
 * children at that moment, and a child pushes nothing upwards. Locks are taken from parent to
 * child, so a progress must not be its own descendant.
 */
#include "whisper/ThessicCore/Progress.hpp"

#include <algorithm>

namespace vd::whisper {

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard guard(mutex_);
    return total_;
}

void Progress::setTotalUnitCount(std::int64_t total) {
    std::lock_guard guard(mutex_);
    total_ = total;
}

std::int64_t Progress::completedUnitCount() const {
    std::lock_guard guard(mutex_);
    return completed_;
}

void Progress::setCompletedUnitCount(std::int64_t completed) {
    std::lock_guard guard(mutex_);
    completed_ = completed;
}

void Progress::addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnits) {
    std::lock_guard guard(mutex_);
    children_.push_back({child, pendingUnits});
}

// Expects the caller to hold mutex_, which is not recursive. With 2 own units done and a
// half-finished child worth 4, it gives 2 + 0.5 * 4 = 4.
double Progress::completedWithChildren() const {
    double done = static_cast<double>(completed_);
    for (const auto& child : children_) {
        const auto& progress = child.progress;
        const double fraction = progress->isFinished() ? 1.0 : progress->fractionCompleted();
        done += fraction * static_cast<double>(child.pendingUnits);
    }
    return done;
}

double Progress::fractionCompleted() const {
    std::lock_guard guard(mutex_);
    if (total_ <= 0) return 0.0;
    return std::clamp(completedWithChildren() / static_cast<double>(total_), 0.0, 1.0);
}

bool Progress::isFinished() const {
    std::lock_guard guard(mutex_);
    return total_ > 0 && completedWithChildren() >= static_cast<double>(total_);
}

}  // namespace vd::whisper
