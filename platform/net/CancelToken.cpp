/*
 * A token and its registrations share one state, a flag and a map of wake-ups. cancel() sets the
 * flag and runs the wake-ups under the mutex, and onCancel() checks the flag and adds under the
 * same mutex, so no wake-up falls between the two. Destroying a registration removes its wake-up.
 */
#include "platform/net/CancelToken.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace vd::net {

struct CancelToken::Registration::State {
    std::atomic<bool> cancelled{false};
    // Held while wake-ups run, so an unregistering thread waits for them.
    std::mutex mutex;
    std::map<std::uint64_t, std::function<void()>> wakes;
    std::uint64_t nextId = 1;
};

CancelToken::CancelToken() : state_(std::make_shared<Registration::State>()) {}

void CancelToken::cancel() {
    // A wake-up must not register or unregister on this token: the mutex is held and not
    // recursive.
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.exchange(true)) return;
    for (auto& [id, wake] : state_->wakes) wake();
}

bool CancelToken::isCancelled() const { return state_->cancelled.load(); }

CancelToken::Registration CancelToken::onCancel(std::function<void()> wake) const {
    Registration registration;
    std::lock_guard lock(state_->mutex);
    // Already cancelled: the wake-up runs here, on the caller's thread, and the empty registration
    // removes nothing later.
    if (state_->cancelled.load()) {
        wake();
        return registration;
    }
    registration.state_ = state_;
    registration.id_ = state_->nextId++;
    state_->wakes.emplace(registration.id_, std::move(wake));
    return registration;
}

CancelToken::Registration::~Registration() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->wakes.erase(id_);
}

CancelToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Unregisters the wake-up held so far when it leaves this block.
        Registration old(std::move(*this));
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

}  // namespace vd::net
