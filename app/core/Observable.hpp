#pragma once

// A value that rooms publish and others observe. observe() hands the
// handler the current value at once, then every change, while the returned
// Subscription lives. Everything happens on the UI thread: a source on
// another thread hops there first (postToUi). A handler may end its own or
// another subscription, or set the value again, while it runs.
//
// The value is held as one immutable snapshot that handlers share: handing
// it over never copies it, however large it is (a library of many
// thousands of meetings). A snapshot a handler keeps stays as it was: a
// change makes a new one, or, when no one else holds the current one,
// changes it in place.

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
    using Snapshot = std::shared_ptr<const T>;
    using SnapshotHandler = std::function<void(const Snapshot&)>;

    Observable() : state_(std::make_shared<State>()) { state_->value = std::make_shared<T>(); }
    explicit Observable(T initial) : state_(std::make_shared<State>()) {
        state_->value = std::make_shared<T>(std::move(initial));
    }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // The current value. A change writes it in place unless a snapshot of
    // it is held elsewhere; snapshot() keeps it as it is.
    const T& value() const { return *state_->value; }
    Snapshot snapshot() const { return state_->value; }

    // Publishes VALUE; observers hear of it only when it differs from the
    // current one (types without == are always published).
    void set(T value) {
        if constexpr (std::equality_comparable<T>) {
            if (value == *state_->value) return;
        }
        // In place when no snapshot is held elsewhere: a reference taken
        // from value() then reads the new value.
        if (state_->value.use_count() == 1 && state_->published != state_->value.get())
            *state_->value = std::move(value);
        else
            state_->value = std::make_shared<T>(std::move(value));
        state_->published = nullptr;
        notify();
    }

    // Publishes SNAPSHOT as it is, unless it is the current one: the
    // publisher has told the change already (off the UI thread, say), so
    // nothing is compared here.
    void publish(std::shared_ptr<const T> snapshot) {
        if (!snapshot || snapshot == state_->value) return;
        // Never written through: a published snapshot is shared from the
        // start, so modify() copies it first.
        state_->value = std::const_pointer_cast<T>(std::move(snapshot));
        state_->published = state_->value.get();
        notify();
    }

    // Changes the value and publishes it: in place when no snapshot of it is
    // held elsewhere, else on a copy.
    void modify(const std::function<void(T&)>& change) {
        if (state_->value.use_count() != 1 || state_->published == state_->value.get())
            state_->value = std::make_shared<T>(*state_->value);
        state_->published = nullptr;
        change(*state_->value);
        notify();
    }

    Subscription observe(Handler handler) {
        return observeSnapshot([handler = std::move(handler)](const Snapshot& value) { handler(*value); });
    }

    // As observe(), handing over the shared snapshot itself.
    Subscription observeSnapshot(SnapshotHandler handler) {
        auto entry = std::make_shared<Entry>(Entry{std::move(handler), true});
        state_->entries.push_back(entry);
        const Snapshot current = state_->value;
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
        SnapshotHandler handler;
        bool alive;
    };
    struct State {
        std::shared_ptr<T> value;
        // The snapshot publish() was given, which its publisher may still
        // read: never changed in place.
        const T* published = nullptr;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    void notify() {
        // The snapshot and a copy of the list: handlers may change either.
        const Snapshot current = state_->value;
        const auto entries = state_->entries;
        for (const auto& entry : entries) {
            if (entry->alive) entry->handler(current);
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace vd::app
