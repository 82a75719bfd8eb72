#pragma once

// A small group of worker threads whose results are collected in
// completion order. Every task runs under a cancellation token linked to
// the token of the thread that made the group; when the group is left
// early (an error or cancellation), the remaining tasks are cancelled and
// awaited before the group goes away.

#include "speech/ASR/Parakeet/Cancellation.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vd::speech {

template <typename Result>
class TaskGroup {
public:
    TaskGroup() : token_(std::make_shared<const CancellationToken>(CancellationScope::current())) {}
    ~TaskGroup()
    {
        token_->cancel();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void spawn(std::function<Result()> task)
    {
        ++inFlight_;
        threads_.emplace_back([this, task = std::move(task)] {
            CancellationScope scope(token_);
            Completion completion;
            try {
                completion.result = task();
            } catch (...) {
                completion.error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            done_.push_back(std::move(completion));
            ready_.notify_one();
        });
    }

    int inFlight() const { return inFlight_; }

    // The next finished task's result; its error is rethrown.
    Result next()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !done_.empty(); });
        Completion completion = std::move(done_.front());
        done_.pop_front();
        --inFlight_;
        if (completion.error) std::rethrow_exception(completion.error);
        return std::move(*completion.result);
    }

private:
    struct Completion {
        std::optional<Result> result;
        std::exception_ptr error;
    };
    std::shared_ptr<const CancellationToken> token_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Completion> done_;
    int inFlight_ = 0;
};

}  // namespace vd::speech
