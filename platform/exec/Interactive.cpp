/*
 * Interactive scopes raise a global count, and background loops wait on one condition variable
 * until it falls to zero. Thread-local state records what the calling thread itself holds: its own
 * scopes, its innermost EveryCoreScope and its stack of holds. makeWayInside wraps the plain wait,
 * emptying that stack's holds before it and restoring them after.
 */
#include "platform/exec/Interactive.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"

namespace vd::exec {
namespace {

std::mutex gateMutex;
std::condition_variable gateOpened;
// Atomic so that queries need no lock, yet changed only under gateMutex, so that a loop between
// its check and its wait cannot miss the last scope's end.
std::atomic<int> interactive{0};  // scopes alive, on every thread
std::atomic<int> paused{0};       // loops waiting in yieldToInteractive
thread_local int ownScopes = 0;
thread_local const EveryCoreScope* everyCore = nullptr;
// This thread's MakeWayInside scopes, outermost first.
thread_local std::vector<std::pair<std::function<void()>, std::function<void()>>> holds;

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
        // fetch_sub returns the count before: with two scopes alive the first to end sees 2 and
        // leaves, the last sees 1 and opens the gate.
        if (interactive.fetch_sub(1) != 1) return;
    }
    gateOpened.notify_all();
}

bool interactiveWorkRunning() noexcept { return interactive.load() > 0; }

bool interactiveOnThisThread() noexcept { return ownScopes > 0; }

EveryCoreScope::EveryCoreScope(std::function<bool()> alone) : alone_(std::move(alone)), outer_(everyCore) {
    everyCore = this;
}

EveryCoreScope::~EveryCoreScope() { everyCore = outer_; }

bool everyCoreOnThisThread() noexcept {
    if (everyCore == nullptr || ownScopes > 0 || interactive.load() > 0) return false;
    // Asked last, only when the cheap checks pass. ALONE must not throw, since this function is
    // noexcept.
    return everyCore->alone();
}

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
            // Counted once per call, however often the wait wakes.
            if (!waited) paused.fetch_add(1);
            waited = true;
            gateOpened.wait(lock);
        }
        if (waited) paused.fetch_sub(1);
    }
    // Throws if a cancel ended the wait, once the pause count is back down.
    checkCurrent();
    return waited;
}

void holdWhileMakingWay(std::function<void()> putDown, std::function<void()> takeUp) {
    holds.emplace_back(std::move(putDown), std::move(takeUp));
}

void letGoOfHold() {
    if (!holds.empty()) holds.pop_back();
}

MakeWayInside::MakeWayInside(std::function<void()> putDown, std::function<void()> takeUp) {
    holdWhileMakingWay(std::move(putDown), std::move(takeUp));
}

// The empty functions still put an entry on the stack, which is what lets makeWayInside stop the
// step.
MakeWayInside::MakeWayInside() : MakeWayInside([] {}, [] {}) {}

MakeWayInside::~MakeWayInside() { letGoOfHold(); }

bool makingWayInside() noexcept { return !holds.empty(); }

bool makeWayInside() {
    if (holds.empty() || !mustMakeWay()) return false;
    // Taken up again however the wait ends (a cancel throws from it): the
    // scopes' owners expect to hold what they held.
    struct TakeUp {
        std::size_t count = 0;
        ~TakeUp() {
            // Takes up only what was put down: if the second of three putDown calls throws, count
            // is 1 and only the innermost hold is restored. takeUp must not throw, as it runs in a
            // destructor.
            for (std::size_t i = holds.size() - count; i < holds.size(); ++i) holds[i].second();
        }
    } takeUp;
    for (std::size_t i = holds.size(); i-- > 0;) {
        holds[i].first();
        // Counted after the call, so a hold whose putDown threw is not taken up.
        ++takeUp.count;
    }
    return yieldToInteractive();
}

}  // namespace vd::exec
