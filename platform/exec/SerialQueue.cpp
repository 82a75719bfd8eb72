#include "platform/exec/SerialQueue.hpp"

#include <chrono>
#include <condition_variable>

namespace vd::exec {

struct SerialQueue::State {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> items;
    bool draining = false;  // a drain task is queued or running
};

// Runs a bounded batch of items, then hands the rest to a fresh task so a
// long queue cannot hold one worker for ever. `draining` stays true in
// between, so nobody starts a second drain and the order is kept.
void SerialQueue::drainBatch(const std::shared_ptr<State>& state, Executor& executor) {
    for (int ran = 0; ran < 64; ++ran) {
        std::function<void()> item;
        {
            std::lock_guard lock(state->mutex);
            if (state->items.empty()) {
                state->draining = false;
                state->idle.notify_all();
                return;
            }
            item = std::move(state->items.front());
            state->items.pop_front();
        }
        try {
            item();
        } catch (...) {
            // The same treatment as a posted task's error.
            executor.post([error = std::current_exception()] { std::rethrow_exception(error); });
        }
    }
    executor.post([state, &executor] { drainBatch(state, executor); });
}

SerialQueue::SerialQueue(Executor& executor) : executor_(executor), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() { drain(); }

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->items.push_back(std::move(task));
        if (state_->draining) return;
        state_->draining = true;
    }
    executor_.post([state = state_, &executor = executor_] { drainBatch(state, executor); });
}

void SerialQueue::drain() {
    std::unique_lock lock(state_->mutex);
    while (state_->draining) {
        lock.unlock();
        const bool ran = executor_.runPending();
        lock.lock();
        if (!ran && state_->draining) state_->idle.wait_for(lock, std::chrono::milliseconds(2));
    }
}

}  // namespace vd::exec
