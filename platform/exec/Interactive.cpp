#include "platform/exec/Interactive.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::exec {
namespace {

std::mutex gateMutex;
std::condition_variable gateOpened;
std::atomic<int> interactive{0};  // scopes alive, on every thread
std::atomic<int> paused{0};       // loops waiting in yieldToInteractive
thread_local int ownScopes = 0;

}  // namespace

InteractiveScope::InteractiveScope() {
    ++ownScopes;
    std::lock_guard lock(gateMutex);
    interactive.fetch_add(1);
}

InteractiveScope::~InteractiveScope() {
    --ownScopes;
    {
        std::lock_guard lock(gateMutex);
        if (interactive.fetch_sub(1) != 1) return;
    }
    gateOpened.notify_all();
}

bool interactiveWorkRunning() noexcept { return interactive.load() > 0; }

int pausedForInteractive() noexcept { return paused.load(); }

bool mustMakeWay() noexcept {
    return interactive.load() > 0 && ownScopes == 0 && !Executor::runningInsideAWait();
}

bool yieldToInteractive() {
    checkCurrent();
    if (!mustMakeWay()) return false;
    const std::optional<CancelToken> token = CancelToken::current();
    // Registered before the gate's lock is taken: a token already cancelled
    // runs the wake at once, on this thread.
    CancelToken::Registration wake;
    if (token)
        wake = token->onCancel([] {
            { std::lock_guard lock(gateMutex); }
            gateOpened.notify_all();
        });
    bool waited = false;
    {
        std::unique_lock lock(gateMutex);
        while (interactive.load() > 0 && !(token && token->isCancelled())) {
            if (!waited) paused.fetch_add(1);
            waited = true;
            gateOpened.wait(lock);
        }
        if (waited) paused.fetch_sub(1);
    }
    checkCurrent();
    return waited;
}

}  // namespace vd::exec
