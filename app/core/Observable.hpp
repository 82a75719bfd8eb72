#pragma once

// A value that rooms publish and others observe. observe() hands the
// handler the current value at once, then every change, while the returned
// Subscription lives. Everything happens on the UI thread: a source on
// another thread hops there first (postToUi). A handler may end its own or
// another subscription, or set the value again, while it runs.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/core/Subscription.hpp"

namespace vd::app {

template <typename T>
class Observable {
public:
    using Handler = std::function<void(const T&)>;

    Observable() : state_(std::make_shared<State>()) {}
    explicit Observable(T initial) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& value() const { return state_->value; }

    // Publishes VALUE; observers hear of it only when it differs from the
    // current one (types without == are always published).
    void set(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (value == state_->value) return;
        }
        state_->value = std::move(value);
        notify();
    }

    // Changes the value in place and publishes it.
    void modify(const std::function<void(T&)>& change) {
        change(state_->value);
        notify();
    }

    Subscription observe(Handler handler) {
        auto entry = std::make_shared<Entry>(Entry{std::move(handler), true});
        state_->entries.push_back(entry);
        const T current = state_->value;
        entry->handler(current);
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, entry] {
            entry->alive = false;
            if (auto state = weak.lock()) {
                std::erase_if(state->entries, [&](const auto& e) { return e == entry; });
            }
        });
    }

    std::size_t observerCount() const { return state_->entries.size(); }

private:
    struct Entry {
        Handler handler;
        bool alive;
    };
    struct State {
        T value{};
        std::vector<std::shared_ptr<Entry>> entries;
    };

    void notify() {
        // A copy of the value and of the list: handlers may change either.
        const T current = state_->value;
        const auto entries = state_->entries;
        for (const auto& entry : entries) {
            if (entry->alive) entry->handler(current);
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace vd::app
