#pragma once

// A group of tasks on the executor, at most `width` of them running at once,
// each under a child of the group's cancellation token (a child of the
// token installed on the creating thread, when there is one). Results come
// back in completion order (next) or in spawn order (collect); a task's
// error is rethrown to the caller. Leaving the group early cancels what is
// left and waits for it, so tasks may use the caller's frame.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::exec {

template <typename Result>
class TaskGroup {
public:
    struct Config {
        Executor* executor = nullptr;  // null: Executor::shared()
        // Most tasks of this group running at once (the rest wait in order).
        std::size_t width = std::numeric_limits<std::size_t>::max();
        // The token the group's token descends from; none: the calling
        // thread's token, if any.
        std::optional<CancelToken> parent;

        static Config defaults() { return Config(); }
    };

    explicit TaskGroup(Config config = Config::defaults())
        : executor_(config.executor ? config.executor : &Executor::shared()),
          width_(config.width == 0 ? 1 : config.width) {
        const std::optional<CancelToken> parent = config.parent ? config.parent : CancelToken::current();
        token_ = parent ? parent->child() : CancelToken();
    }

    ~TaskGroup() {
        token_.cancel();
        std::unique_lock lock(mutex_);
        waiting_.clear();
        while (running_ > 0) {
            lock.unlock();
            if (!executor_->runPendingForGroup()) {
                lock.lock();
                changed_.wait_for(lock, std::chrono::milliseconds(2));
            } else {
                lock.lock();
            }
        }
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // The group's token: cancel it to stop every task of the group.
    const CancelToken& token() const { return token_; }

    void spawn(std::function<Result()> task) {
        std::lock_guard lock(mutex_);
        const std::size_t index = spawned_++;
        ++outstanding_;
        if (running_ < width_) {
            start(index, std::move(task));
        } else {
            waiting_.emplace_back(index, std::move(task));
        }
    }

    // Tasks spawned and not yet returned by next().
    std::size_t inFlight() const {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }

    // The next finished task's result; its error is rethrown.
    Result next() {
        Completion completion = take([&] { return !done_.empty(); },
                                     [&] {
                                         Completion c = std::move(done_.front());
                                         done_.pop_front();
                                         return c;
                                     });
        if (completion.error) std::rethrow_exception(completion.error);
        return std::move(*completion.result);
    }

    // Every outstanding task's result in spawn order. The first error (in
    // completion order) is rethrown once the others have been cancelled.
    std::vector<Result> collect() {
        std::map<std::size_t, Result> byIndex;
        while (inFlight() > 0) {
            Completion completion = take([&] { return !done_.empty(); },
                                         [&] {
                                             Completion c = std::move(done_.front());
                                             done_.pop_front();
                                             return c;
                                         });
            if (completion.error) {
                token_.cancel();
                std::rethrow_exception(completion.error);
            }
            byIndex.emplace(completion.index, std::move(*completion.result));
        }
        std::vector<Result> results;
        results.reserve(byIndex.size());
        for (auto& [index, value] : byIndex) results.push_back(std::move(value));
        return results;
    }

private:
    struct Completion {
        std::size_t index = 0;
        std::optional<Result> result;
        std::exception_ptr error;
    };

    // Called with mutex_ held.
    void start(std::size_t index, std::function<Result()> task) {
        ++running_;
        executor_->post([this, index, task = std::move(task)]() mutable { run(index, task); });
    }

    void run(std::size_t index, std::function<Result()>& task) {
        {
            std::lock_guard lock(mutex_);
            ++started_;
        }
        Completion completion;
        completion.index = index;
        {
            CancelScope scope(token_);
            try {
                token_.throwIfCancelled();
                completion.result.emplace(task());
            } catch (...) {
                completion.error = std::current_exception();
            }
        }
        task = nullptr;
        std::lock_guard lock(mutex_);
        done_.push_back(std::move(completion));
        --running_;
        if (!waiting_.empty()) {
            auto [nextIndex, nextTask] = std::move(waiting_.front());
            waiting_.pop_front();
            start(nextIndex, std::move(nextTask));
        }
        changed_.notify_all();
    }

    template <typename Ready, typename Pop>
    Completion take(Ready ready, Pop pop) {
        std::unique_lock lock(mutex_);
        while (!ready()) {
            // Help the executor while some of the group's own tasks are still
            // queued: they may be queued behind work that is waiting for us.
            // Once they have all started, helping would only take on someone
            // else's work (perhaps a long one) and hold up our own results.
            const bool ownQueued = started_ < spawned_ - waiting_.size();
            bool ran = false;
            if (ownQueued) {
                lock.unlock();
                ran = executor_->runPendingForGroup();
                lock.lock();
            }
            if (!ran && !ready()) changed_.wait_for(lock, std::chrono::milliseconds(2));
        }
        Completion completion = pop();
        --outstanding_;
        return completion;
    }

    Executor* executor_;
    std::size_t width_;
    CancelToken token_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Completion> done_;
    std::deque<std::pair<std::size_t, std::function<Result()>>> waiting_;
    std::size_t spawned_ = 0;
    std::size_t started_ = 0;  // posted tasks a thread has taken up
    std::size_t running_ = 0;
    std::size_t outstanding_ = 0;
};

}  // namespace vd::exec
