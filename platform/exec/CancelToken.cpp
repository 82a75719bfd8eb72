/*
 * Implements cancellation as a tree of shared states, each with a flag, wake-up callbacks and weak
 * links to its children. Cancelling walks down the tree, while registrations remove their
 * callbacks when destroyed. A thread-local slot, swapped by nested scopes, holds the token that
 * the free functions check.
 */
#include "platform/exec/CancelToken.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace vd::exec {

struct CancelToken::Registration::State {
    std::atomic<bool> cancelled{false};
    // Held while wake-ups run, so an unregistering thread waits for them.
    // A parent's lock is taken before its children's, never the other way.
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> wakes;
    std::uint64_t nextId = 1;
    std::vector<std::weak_ptr<State>> children;
};

namespace {

thread_local std::optional<CancelToken> threadToken;

}  // namespace

CancelToken::CancelToken() : state_(std::make_shared<Registration::State>()) {}

void CancelToken::cancel() const {
    std::vector<std::shared_ptr<Registration::State>> pending{state_};
    while (!pending.empty()) {
        std::shared_ptr<Registration::State> state = std::move(pending.back());
        pending.pop_back();
        std::lock_guard lock(state->mutex);
        // Set under the mutex that child() and onCancel() hold when they test it, so a newcomer is
        // either listed in time to be reached below or sees the flag itself.
        if (state->cancelled.exchange(true)) continue;
        for (auto& [id, wake] : state->wakes) wake();
        for (auto& weak : state->children)
            if (auto child = weak.lock()) pending.push_back(std::move(child));
        state->children.clear();
    }
}

bool CancelToken::isCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void CancelToken::throwIfCancelled() const {
    if (isCancelled()) throw CancelledError();
}

CancelToken CancelToken::child() const {
    CancelToken child;
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.load()) {
        // No lock is needed, as nobody else holds this child yet.
        child.state_->cancelled.store(true);
        return child;
    }
    auto& children = state_->children;
    // Dropping dead links here keeps a long-lived token that makes many short-lived children from
    // growing without bound.
    children.erase(std::remove_if(children.begin(), children.end(), [](const auto& w) { return w.expired(); }),
                   children.end());
    children.push_back(child.state_);
    return child;
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> wake) const {
    Registration registration;
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.load()) {
        // The registration returned stays empty, so its destructor has nothing to erase.
        wake();
        return registration;
    }
    registration.state_ = state_;
    registration.id_ = state_->nextId++;
    state_->wakes.emplace(registration.id_, std::move(wake));
    return registration;
}

std::optional<CancelToken> CancelToken::current() { return threadToken; }

CancelToken::Registration::~Registration() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->wakes.erase(id_);
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Takes over the current registration and unregisters it when this block ends, waiting
        // there for a wake-up that is still running.
        Registration old(std::move(*this));
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// Moving from the optional leaves it engaged with an emptied token, so the slot must be refilled
// at once. Nested scopes must end in reverse order on the thread that made them, or the wrong
// token is restored.
CancelScope::CancelScope(CancelToken token) : previous_(std::move(threadToken)) { threadToken = std::move(token); }

CancelScope::~CancelScope() { threadToken = std::move(previous_); }

bool currentIsCancelled() noexcept { return threadToken && threadToken->isCancelled(); }

void checkCurrent() {
    if (currentIsCancelled()) throw CancelledError();
}

}  // namespace vd::exec
