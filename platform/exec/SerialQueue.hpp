#pragma once

// Work that must run one item at a time, in the order it was queued, on the
// executor: the home of an actor's own work (a log writer, an audio
// conversion queue, a recogniser that serialises its calls). No thread of
// its own: a drain task on the executor runs the queued items while there
// are any.

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/exec/Executor.hpp"

namespace vd::exec {

class SerialQueue {
public:
    explicit SerialQueue(Executor& executor = Executor::shared());
    // Waits for everything queued to finish.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues TASK after everything queued before it. An escaping exception
    // goes to the executor's uncaught-error handler.
    void post(std::function<void()> task);

    template <typename F>
    auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // Runs F on the queue and waits for it (helping the executor meanwhile);
    // returns its value or rethrows its error. Must not be called from a task
    // of this same queue.
    template <typename F>
    auto run(F&& f) -> std::invoke_result_t<std::decay_t<F>&> {
        auto future = submit(std::forward<F>(f));
        return executor_.waitFor(future);
    }

    // Waits until everything queued so far has run.
    void drain();

private:
    struct State;
    static void drainBatch(const std::shared_ptr<State>& state, Executor& executor);
    Executor& executor_;
    std::shared_ptr<State> state_;
};

}  // namespace vd::exec
