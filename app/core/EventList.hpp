#pragma once

// The handlers a source tells of an event, each kept while the Subscription
// subscribe() returns lives. notify() tells them in the order they came.
//
// A handler may end its own or another subscription, subscribe a new one,
// or tell the list again while it runs: one ended before its turn is not
// called, one subscribed meanwhile hears from the next telling on. A
// subscription that outlives the list ends harmlessly, and the list may go
// while it is told (a handler destroying its owner).
//
// Any thread may subscribe, end and tell. Tellings take turns, and a
// subscription ended on another thread returns only once a telling that
// runs its handler is over: from then on the handler is never called, so
// what it uses may go. Handlers therefore keep short, and never wait for a
// thread that may be subscribing or ending on the same list.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/core/Subscription.hpp"

namespace vd::app {

template <typename... Args>
class EventList {
public:
    using Handler = std::function<void(Args...)>;

    EventList() : state_(std::make_shared<State>()) {}
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    Subscription subscribe(Handler handler) {
        auto entry = std::make_shared<Entry>(std::move(handler));
        {
            std::lock_guard guard(state_->lock);
            state_->entries.push_back(entry);
        }
        return Subscription([weakState = std::weak_ptr<State>(state_), weakEntry = std::weak_ptr<Entry>(entry)] {
            const auto state = weakState.lock();
            if (!state) return;
            // Let go of after the lock: its closure may end subscriptions too.
            const auto ended = weakEntry.lock();
            if (!ended) return;
            std::lock_guard guard(state->lock);
            ended->alive = false;
            std::erase(state->entries, ended);
        });
    }

    void notify(Args... args) const {
        // Held here, so a handler may destroy the list's owner meanwhile.
        const std::shared_ptr<State> state = state_;
        // A copy: the handlers may change the list while they are told, and
        // each runs on with its own closure even when it ends itself. It
        // goes after the lock, as an ended handler's closure may reach
        // other lists.
        std::vector<std::shared_ptr<Entry>> entries;
        std::lock_guard guard(state->lock);
        entries = state->entries;
        for (const auto& entry : entries) {
            if (entry->alive && entry->handler) entry->handler(args...);
        }
    }

    std::size_t size() const {
        std::lock_guard guard(state_->lock);
        return state_->entries.size();
    }
    bool empty() const { return size() == 0; }

private:
    struct Entry {
        explicit Entry(Handler h) : handler(std::move(h)) {}
        Handler handler;
        // Written and read under the list's lock.
        bool alive = true;
    };
    struct State {
        // Recursive: the telling thread's handlers reach the list again.
        std::recursive_mutex lock;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    std::shared_ptr<State> state_;
};

}  // namespace vd::app
