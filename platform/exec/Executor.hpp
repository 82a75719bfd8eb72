#pragma once

// The one executor of the project: a bounded pool of worker threads that
// grows on demand up to its bound and lets idle workers go. Everything that
// runs off its caller's thread runs here: parallel chunks (through
// TaskGroup, which also bounds its own width), actors' serial work
// (through SerialQueue), blocking service calls and delayed work.
//
// A thread that waits for work it put on the executor helps run queued
// tasks while it waits (waitFor does this, and TaskGroup while some of its
// own tasks are still queued), so nested waits cannot starve the pool.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace vd::exec {

class Executor {
public:
    struct Config {
        // Most threads at once; blocking work and CPU work share them.
        std::size_t maxWorkers = 0;
        // How long an idle worker waits for work before it ends.
        std::chrono::milliseconds idleTimeout{30000};
        // The worker threads' name (at most 15 characters are kept).
        std::string name = "vd-exec";

        // max(16, 4 × cores) workers.
        static Config defaults();
    };

    explicit Executor(Config config = Config::defaults());
    // Runs what is still queued, then joins the workers.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // The process-wide executor.
    static Executor& shared();

    // Queues TASK. An exception escaping TASK goes to the uncaught-error
    // handler (see setUncaughtHandler); use submit to receive it instead.
    void post(std::function<void()> task);

    // Queues TASK only when a worker can start it at once (an idle one is
    // free for it, or another may start under the bound) and says whether
    // it did; when every worker is busy nothing is queued. For work its
    // caller would otherwise wait on from a worker itself: queued behind
    // busy workers that all wait on it, it would never run.
    bool postIfFree(std::function<void()> task);

    // Queues F and returns its result (or its exception) as a future.
    template <typename F>
    auto submit(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        std::future<R> future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

    // Runs TASK on this executor after DELAY. Returns a handle whose cancel()
    // keeps the task from starting (a task already running is not stopped).
    class Delayed {
    public:
        Delayed() = default;
        void cancel() const;
        bool isActive() const;

    private:
        friend class Executor;
        struct State;
        std::shared_ptr<State> state_;
    };
    Delayed postAfter(std::chrono::milliseconds delay, std::function<void()> task);

    // Runs one queued task on the calling thread; false when none was queued.
    // The task runs inside the caller's wait (see runningInsideAWait).
    bool runPending();
    // The same for a group waiting on its own tasks while some are still
    // queued (TaskGroup): the help exists to run those, and the task runs
    // as it would on a worker.
    bool runPendingForGroup();

    // True on a thread while it runs a task through runPending: inside a
    // wait for a future, whose waiter may hold locks the task knows nothing
    // of (the recogniser waits so for its decodes).
    static bool runningInsideAWait() noexcept;

    // Waits for FUTURE, running queued tasks meanwhile, and returns its value
    // (rethrowing its exception).
    template <typename T>
    T waitFor(std::future<T>& future) {
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (!runPending()) future.wait_for(std::chrono::milliseconds(2));
        }
        return future.get();
    }

    std::size_t maxWorkers() const;

    // Waits up to LIMIT until no worker runs a task and none is queued (work
    // due later does not count), and says whether that came. For the end of
    // the process: the libraries' static teardown must not run under a task
    // still inside them.
    bool waitUntilIdle(std::chrono::milliseconds limit);

    // Called with every exception that escapes a posted task; by default
    // the message goes to standard error.
    static void setUncaughtHandler(std::function<void(std::exception_ptr)> handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::exec
