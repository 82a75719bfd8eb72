/*
 * Tasks sit in one first-in, first-out queue that workers drain, and threads waiting for other
 * work may take from it too. Posting reaps ended workers, queues the task and starts a new worker
 * when those idle cannot cover the queue. Delayed tasks wait in a heap on a separate timer thread,
 * which moves each one into the same queue when it falls due. Pool state and timer state have a
 * mutex each, and no task runs while either is held, so tasks may post more work.
 */
#include "platform/exec/Executor.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace vd::exec {

namespace {

std::mutex handlerMutex;
thread_local int insideWaits = 0;
// Guarded by handlerMutex and shared by every executor in the process.
std::function<void(std::exception_ptr)> uncaughtHandler;

void reportUncaught(std::exception_ptr error) {
    std::function<void(std::exception_ptr)> handler;
    {
        std::lock_guard lock(handlerMutex);
        // Copied so that the handler runs without the lock: it may then call setUncaughtHandler
        // itself. It must not throw, as nothing on a worker would catch that and the process would
        // terminate.
        handler = uncaughtHandler;
    }
    if (handler) {
        handler(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "uncaught error in background task: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "uncaught error in background task\n");
    }
}

void runGuarded(std::function<void()>& task) {
    try {
        task();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

}  // namespace

// Shared between the caller's handle, the timer heap and the queued closure, so it outlives
// whichever lets go first.
struct Executor::Delayed::State {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> started{false};
    std::function<void()> task;
};

void Executor::Delayed::cancel() const {
    if (state_) state_->cancelled.store(true);
}

bool Executor::Delayed::isActive() const { return state_ && !state_->cancelled.load() && !state_->started.load(); }

Executor::Config Executor::Config::defaults() {
    Config config;
    // hardware_concurrency may return 0 when the count is unknown; that counts as one core. With 4
    // cores the bound is 16, with 8 it is 32.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    config.maxWorkers = std::max<std::size_t>(16, 4 * cores);
    return config;
}

struct Executor::Impl {
    Config config;
    // Guards the queue, workers, finished, idle and stopping. The config is set before any worker
    // exists and only read afterwards.
    std::mutex mutex;
    std::condition_variable workReady;
    std::deque<std::function<void()>> queue;
    std::map<std::thread::id, std::thread> workers;
    std::vector<std::thread::id> finished;  // ended workers not yet joined
    // Workers inside wait_for. One that has been notified still counts until it has the mutex
    // again, and its task is still in the queue until then, so comparing the two stays fair.
    std::size_t idle = 0;
    bool stopping = false;

    // Delayed work, kept by its due time on one timer thread.
    struct Timed {
        std::chrono::steady_clock::time_point due;
        std::uint64_t order;
        std::shared_ptr<Delayed::State> state;
        // With std::greater the heap's top is the earliest due time; equal times go by order, so
        // tasks due together are queued as they were posted.
        bool operator>(const Timed& other) const { return due != other.due ? due > other.due : order > other.order; }
    };
    std::mutex timerMutex;
    std::condition_variable timerChanged;
    std::priority_queue<Timed, std::vector<Timed>, std::greater<>> timers;
    std::uint64_t timerOrder = 0;
    std::thread timerThread;
    bool timerStopping = false;

    // Called with the lock held and returns with it held, but drops it while joining so that other
    // threads can post meanwhile. More workers may finish in that gap, so callers must read the
    // counts afresh.
    void joinFinished(std::unique_lock<std::mutex>& lock) {
        std::vector<std::thread> done;
        for (const auto id : finished) {
            auto it = workers.find(id);
            if (it == workers.end()) continue;
            done.push_back(std::move(it->second));
            workers.erase(it);
        }
        finished.clear();
        lock.unlock();
        for (auto& t : done) t.join();
        lock.lock();
    }

    // Needs the mutex held: the new thread blocks on it at the top of workerLoop, so it cannot
    // list itself as finished before its entry is in the map.
    void spawnWorker() {
        std::thread worker([this] { workerLoop(); });
        const auto id = worker.get_id();
        workers.emplace(id, std::move(worker));
    }

    void workerLoop() {
        // Linux refuses a thread name longer than 15 characters instead of shortening it.
        const std::string name = config.name.substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        std::unique_lock lock(mutex);
        for (;;) {
            if (queue.empty()) {
                // Checked only once the queue is empty, so stopping still drains what was queued.
                if (stopping) break;
                ++idle;
                const bool woke =
                    workReady.wait_for(lock, config.idleTimeout, [this] { return stopping || !queue.empty(); });
                --idle;
                if (!woke) break;  // idle too long: let the thread go
                continue;
            }
            std::function<void()> task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            runGuarded(task);
            // Destroys the task's captures before the mutex is taken again; their destructors may
            // post work, which would deadlock under it.
            task = nullptr;
            lock.lock();
        }
        // Still under the mutex, so the worker stops counting as live in the same step as it
        // decides to end.
        finished.push_back(std::this_thread::get_id());
    }

    void timerLoop() {
        pthread_setname_np(pthread_self(), "vd-exec-timer");
        std::unique_lock lock(timerMutex);
        while (!timerStopping) {
            if (timers.empty()) {
                timerChanged.wait(lock);
                continue;
            }
            const auto due = timers.top().due;
            // Every wake comes back through this check, so a spurious one, or a newly added
            // earlier timer, just leads to a new wait.
            if (std::chrono::steady_clock::now() < due) {
                timerChanged.wait_until(lock, due);
                continue;
            }
            auto state = timers.top().state;
            timers.pop();
            lock.unlock();
            // Checked here to spare the queue a dead task, and again when a worker takes it, since
            // it may be cancelled while queued.
            if (!state->cancelled.load())
                enqueue([state] {
                    if (state->cancelled.load()) return;
                    state->started.store(true);
                    state->task();
                });
            lock.lock();
        }
    }

    void enqueue(std::function<void()> task) { enqueueIf(std::move(task), false); }

    // Queues TASK; with ONLY_IF_FREE, only when a worker starts it at once.
    bool enqueueIf(std::function<void()> task, bool onlyIfFree) {
        std::unique_lock lock(mutex);
        if (!finished.empty()) joinFinished(lock);
        // Finished workers still in the map do not count towards the bound.
        const bool mayGrow = workers.size() - finished.size() < config.maxWorkers;
        // Every idle worker takes one queued task: one left over for TASK
        // means it starts now.
        if (onlyIfFree && queue.size() >= idle && !mayGrow) return false;
        queue.push_back(std::move(task));
        // The size now includes the new task: 3 queued against 2 idle starts a worker, 2 against 2
        // does not.
        if (queue.size() > idle && mayGrow) spawnWorker();
        workReady.notify_one();
        return true;
    }
};

Executor::Executor(Config config) : impl_(std::make_unique<Impl>()) {
    if (config.maxWorkers == 0) config.maxWorkers = Config::defaults().maxWorkers;
    impl_->config = std::move(config);
}

Executor::~Executor() {
    {
        std::lock_guard lock(impl_->timerMutex);
        impl_->timerStopping = true;
    }
    impl_->timerChanged.notify_all();
    // The timer thread ends first, so it adds nothing to a queue that is shutting down. Delayed
    // tasks not yet due are dropped.
    if (impl_->timerThread.joinable()) impl_->timerThread.join();

    std::unique_lock lock(impl_->mutex);
    impl_->stopping = true;
    // Queued work still runs: make sure someone is there to run it.
    if (!impl_->queue.empty() && impl_->workers.size() == impl_->finished.size()) impl_->spawnWorker();
    impl_->workReady.notify_all();
    // Taken out under the lock but joined after its release, because the workers need the mutex to
    // drain the queue.
    std::map<std::thread::id, std::thread> workers = std::move(impl_->workers);
    lock.unlock();
    for (auto& [id, t] : workers) t.join();
}

Executor& Executor::shared() {
    // Never destroyed: work may still be running while the process exits.
    static Executor* executor = new Executor();
    return *executor;
}

void Executor::post(std::function<void()> task) { impl_->enqueue(std::move(task)); }

bool Executor::waitUntilIdle(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            // Live workers equal to idle ones means none is running a task. Tasks that a waiting
            // thread runs through runPending are not seen here.
            if (impl_->queue.empty() && impl_->workers.size() - impl_->finished.size() == impl_->idle) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Executor::postIfFree(std::function<void()> task) { return impl_->enqueueIf(std::move(task), true); }

Executor::Delayed Executor::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    Delayed handle;
    handle.state_ = std::make_shared<Delayed::State>();
    handle.state_->task = std::move(task);
    {
        std::lock_guard lock(impl_->timerMutex);
        // Started by the first delayed task. It blocks on timerMutex until the push below is done.
        if (!impl_->timerThread.joinable()) impl_->timerThread = std::thread([this] { impl_->timerLoop(); });
        impl_->timers.push({std::chrono::steady_clock::now() + delay, impl_->timerOrder++, handle.state_});
    }
    impl_->timerChanged.notify_one();
    return handle;
}

bool Executor::runPending() {
    // The same task as a group's, but marked as run inside a wait.
    ++insideWaits;
    const bool ran = runPendingForGroup();
    --insideWaits;
    return ran;
}

bool Executor::runPendingForGroup() {
    std::function<void()> task;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->queue.empty()) return false;
        task = std::move(impl_->queue.front());
        impl_->queue.pop_front();
    }
    // Run after the lock is released, with exceptions going to the handler, so the helping thread
    // never sees a failure of someone else's task.
    runGuarded(task);
    return true;
}

bool Executor::runningInsideAWait() noexcept { return insideWaits > 0; }

std::size_t Executor::maxWorkers() const { return impl_->config.maxWorkers; }

void Executor::setUncaughtHandler(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard lock(handlerMutex);
    uncaughtHandler = std::move(handler);
}

}  // namespace vd::exec
