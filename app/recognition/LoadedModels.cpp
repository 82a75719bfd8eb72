#include <algorithm>
#include <chrono>
#include <future>
#include <vector>
#include <mutex>
#include <optional>

#include "app/recognition/ModelCatalog.hpp"
#include "app/recognition/RecognitionEngine.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::app {

// One model id: the engine while anyone holds it, and the load in flight
// with the users waiting on it.
struct LoadedModels::Entry {
    struct Waiter {
        std::uint64_t id = 0;
        LoadProgress progress;
        // Cancelled while it runs the load itself: it leaves when the load
        // ends, and counts as gone meanwhile.
        bool gaveUp = false;
    };

    // Whether nobody waits on the load any more (under the models' lock).
    bool abandoned() const {
        return std::all_of(waiters.begin(), waiters.end(), [](const Waiter& w) { return w.gaveUp; });
    }

    std::weak_ptr<RecognitionEngine> engine;
    std::shared_future<std::shared_ptr<RecognitionEngine>> loading;
    bool isLoading = false;
    // The load's own token: no user's cancellation reaches it; it is
    // cancelled when the last waiter has stopped waiting.
    std::optional<vd::exec::CancelToken> loadToken;
    std::vector<Waiter> waiters;
    std::uint64_t nextWaiter = 0;
    // Held while a progress report runs, so a waiter that has left hears none.
    std::mutex progressLock;
};

std::shared_ptr<RecognitionEngine> loadRecognitionEngine(const std::string& model, const LoadProgress& progress) {
    if (model == ModelCatalog::parakeetId) return loadParakeetEngine(progress);
    return loadWhisperEngine(model, progress);
}

LoadedModels::LoadedModels(Loader loader, vd::exec::Executor* executor)
    : loader_(std::move(loader)), executor_(executor ? executor : &vd::exec::Executor::shared()) {}

LoadedModels::~LoadedModels() {
    // A load nobody can wait on any more stops; the executor's task uses
    // this object until it ends.
    std::vector<std::shared_future<std::shared_ptr<RecognitionEngine>>> inFlight;
    {
        std::lock_guard guard(lock_);
        for (auto& [id, entry] : entries_) {
            if (!entry->isLoading) continue;
            if (entry->loadToken) entry->loadToken->cancel();
            inFlight.push_back(entry->loading);
        }
    }
    for (auto& load : inFlight) load.wait();
}

std::shared_ptr<RecognitionEngine> LoadedModels::held(const std::string& model) const {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(model);
    return found == entries_.end() ? nullptr : found->second->engine.lock();
}

std::shared_ptr<RecognitionEngine> LoadedModels::acquire(const std::string& model, const LoadProgress& progress) {
    // The caller's own cancellation: it ends this caller's wait, never the
    // load other users of the model may wait on as well.
    const std::optional<vd::exec::CancelToken> mine = vd::exec::CancelToken::current();
    if (mine) mine->throwIfCancelled();  // given up before it began: no load for it
    // Wakes this caller's wait when its token is cancelled.
    std::optional<vd::exec::CancelToken::Registration> wakeOnCancel;
    if (mine) {
        wakeOnCancel = mine->onCancel([this] {
            std::lock_guard guard(lock_);
            changed_.notify_all();
        });
    }
    // Until LOADING ends (true) or this caller is cancelled (false).
    auto waitForEnd = [&](std::unique_lock<std::mutex>& guard,
                          const std::shared_future<std::shared_ptr<RecognitionEngine>>& loading) {
        changed_.wait(guard, [&] {
            return loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                   (mine && mine->isCancelled());
        });
        return loading.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };

    std::shared_ptr<Entry> entry;
    std::shared_future<std::shared_ptr<RecognitionEngine>> loading;
    std::uint64_t waiterId = 0;
    std::optional<vd::exec::CancelToken> myLoad;  // the load this caller waits on
    std::function<void()> runHere;                // the load, when no worker could start it
    for (;;) {
        std::shared_future<std::shared_ptr<RecognitionEngine>> windingDown;
        {
            std::unique_lock guard(lock_);
            auto& slot = entries_[model];
            if (!slot) slot = std::make_shared<Entry>();
            entry = slot;
            if (auto engine = entry->engine.lock()) return engine;
            if (entry->isLoading && entry->loadToken && entry->loadToken->isCancelled()) {
                // A load everyone gave up on is still stopping: let it end
                // (it may hold the model's folder) before starting afresh.
                windingDown = entry->loading;
                if (!waitForEnd(guard, windingDown)) throw vd::exec::CancelledError();
            } else {
                if (!entry->isLoading) {
                    // The first user starts the load; it runs under a token
                    // of its own, outside the lock, so other models load
                    // meanwhile. A worker of the executor runs it when one
                    // is free; a load queued behind busy workers could wait
                    // for ever when they all wait on it, so this caller then
                    // runs it itself.
                    auto promise = std::make_shared<std::promise<std::shared_ptr<RecognitionEngine>>>();
                    entry->isLoading = true;
                    entry->loading = promise->get_future().share();
                    entry->loadToken.emplace();
                    const vd::exec::CancelToken token = *entry->loadToken;
                    std::function<void()> load = [this, entry, model, token, promise] {
                        runLoad(entry, model, token, *promise);
                    };
                    if (!executor_->postIfFree(load)) runHere = std::move(load);
                }
                std::lock_guard hearing(entry->progressLock);
                waiterId = ++entry->nextWaiter;
                entry->waiters.push_back({waiterId, progress});
                loading = entry->loading;
                myLoad = entry->loadToken;
                break;
            }
        }
        // It may have finished after all.
        try {
            if (auto engine = windingDown.get()) return engine;
        } catch (...) {
        }
    }

    // Stops this caller's wait; the last one to stop stops the load.
    auto leave = [&] {
        std::scoped_lock guard(lock_, entry->progressLock);
        std::erase_if(entry->waiters, [&](const Entry::Waiter& w) { return w.id == waiterId; });
        if (entry->abandoned() && entry->isLoading && entry->loadToken && entry->loadToken == myLoad)
            entry->loadToken->cancel();
    };
    if (runHere) {
        // This caller cannot stop running the load, but its giving up stops
        // the load once nobody else waits on it. (Only the models' lock is
        // taken: the cancellation may come from this caller's own progress
        // report.)
        std::optional<vd::exec::CancelToken::Registration> giveUp;
        if (mine) {
            wakeOnCancel.reset();
            giveUp = mine->onCancel([&] {
                std::lock_guard guard(lock_);
                for (auto& waiter : entry->waiters)
                    if (waiter.id == waiterId) waiter.gaveUp = true;
                if (entry->abandoned() && entry->isLoading && entry->loadToken && entry->loadToken == myLoad)
                    entry->loadToken->cancel();
            });
        }
        runHere();
        giveUp.reset();
        leave();
        if (mine) mine->throwIfCancelled();
        return loading.get();
    }
    bool ended = false;
    {
        std::unique_lock guard(lock_);
        ended = waitForEnd(guard, loading);
    }
    leave();
    if (!ended) throw vd::exec::CancelledError();
    return loading.get();
}

void LoadedModels::runLoad(const std::shared_ptr<Entry>& entry, const std::string& model,
                           const vd::exec::CancelToken& token,
                           std::promise<std::shared_ptr<RecognitionEngine>>& promise) {
    const vd::exec::CancelScope scope(token);
    // Every user waiting now hears the load's progress.
    auto progress = [entry](double fraction) {
        std::lock_guard guard(entry->progressLock);
        for (const auto& waiter : entry->waiters) {
            if (waiter.progress) waiter.progress(fraction);
        }
    };
    std::shared_ptr<RecognitionEngine> engine;
    std::exception_ptr error;
    try {
        token.throwIfCancelled();
        engine = loader_(model, progress);
        if (!engine) throw std::runtime_error("no engine was built for " + model);
    } catch (...) {
        error = std::current_exception();
    }
    {
        // The outcome is set under the lock its waiters check it under, so
        // none misses the wake-up.
        std::lock_guard guard(lock_);
        entry->isLoading = false;
        entry->engine = engine;
        entry->loading = {};
        entry->loadToken.reset();
        // Set from a promise of this block's own, gone before the waiters
        // can wake: the load's worker then holds nothing of the engine, and
        // the model is released with its last user, not whenever the worker
        // gets round to dropping its work.
        std::promise<std::shared_ptr<RecognitionEngine>> outcome = std::move(promise);
        if (error) {
            outcome.set_exception(error);
        } else {
            outcome.set_value(std::move(engine));
        }
    }
    changed_.notify_all();
}

}  // namespace vd::app
