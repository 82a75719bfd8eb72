/*
 * Repeats a callback by posting one delayed task at a time, each run arming the next once it ends.
 * The stop flag and the pending post sit in shared state under one lock.
 */
#include "platform/exec/Beat.hpp"

#include <mutex>

#include "platform/exec/Executor.hpp"

namespace vd::exec {

struct Beat::State {
    std::chrono::milliseconds interval{0};
    std::function<void()> tick;
    std::mutex lock;
    bool stopped = false;
    Executor::Delayed next;

    static void arm(const std::shared_ptr<State>& state) {
        std::lock_guard guard(state->lock);
        if (state->stopped) return;
        state->next = Executor::shared().postAfter(state->interval, [weak = std::weak_ptr<State>(state)] {
            const auto strong = weak.lock();
            if (!strong) return;
            {
                std::lock_guard guard(strong->lock);
                if (strong->stopped) return;
            }
            // Runs with the lock released, so the tick may itself call stop() or running(); arm
            // then sees the flag and posts nothing.
            strong->tick();
            arm(strong);
        });
    }
};

Beat::~Beat() { stop(); }

void Beat::start(std::chrono::milliseconds interval, std::function<void()> tick) {
    if (running()) return;
    // A fresh state per start keeps the last run of a stopped beat from re-arming the new one.
    state_ = std::make_shared<State>();
    state_->interval = interval;
    state_->tick = std::move(tick);
    State::arm(state_);
}

void Beat::stop() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->stopped = true;
    state_->next.cancel();
}

bool Beat::running() const {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    return !state_->stopped;
}

}  // namespace vd::exec
