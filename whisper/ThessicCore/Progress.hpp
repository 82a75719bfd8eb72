#pragma once

// Progress of a piece of work in units: a total, a completed count and
// children that each stand for a number of the parent's units. Safe to use
// from several threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vd::whisper {

class Progress {
public:
    static std::shared_ptr<Progress> make() { return std::make_shared<Progress>(); }

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t total);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t completed);

    // CHILD stands for PENDING_UNITS of this progress: its fraction of them
    // counts towards this one, and all of them once it is finished.
    void addChild(const std::shared_ptr<Progress>& child, std::int64_t pendingUnits);

    // Completed units (own and those of the children) over the total; 0 for
    // a total of 0 or less.
    double fractionCompleted() const;
    // True once the total is positive and fully completed.
    bool isFinished() const;

private:
    struct Child {
        std::shared_ptr<Progress> progress;
        std::int64_t pendingUnits = 0;
    };
    double completedWithChildren() const;

    mutable std::mutex mutex_;
    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    std::vector<Child> children_;
};

}  // namespace vd::whisper
