#pragma once

// A manager's life around its loaded set: prepared once, ready from then on,
// serving its calls one at a time under one lock, unloaded on request. A
// caller arriving during a prepare waits for it and uses its result; a
// prepare that throws leaves the manager unprepared, and the next call
// prepares again. A family fills in what its set is and how it is prepared.
//
// A streaming manager keeps its live stream (buffers, caches, the decoder's
// state) beside the set and touches it only inside the life's calls, so one
// lock guards both. A manager whose callbacks run inside its calls and may
// call it back takes a std::recursive_mutex as MUTEX.

#include <mutex>
#include <optional>
#include <utility>

namespace vd::speech {

template <typename Loaded, typename Mutex = std::mutex>
class ManagerLife {
public:
    // Runs PREPARE() (which gives the Loaded set) unless a set is held.
    template <typename Prepare>
    void prepare(Prepare&& prepare) {
        std::lock_guard<Mutex> lock(mutex_);
        prepareLocked(std::forward<Prepare>(prepare));
    }

    // Runs PREPARE() under the lock and holds its set in place of any set
    // held: for a manager whose every load installs a set anew. A prepare
    // that throws leaves the set held before.
    template <typename Prepare>
    void replace(Prepare&& prepare) {
        std::lock_guard<Mutex> lock(mutex_);
        Loaded fresh = std::forward<Prepare>(prepare)();
        loaded_ = std::move(fresh);
    }

    bool isReady() const {
        std::lock_guard<Mutex> lock(mutex_);
        return loaded_.has_value();
    }

    // WORK(loaded) under the lock, after PREPARE() when no set is held yet.
    template <typename Prepare, typename Work>
    decltype(auto) serve(Prepare&& prepare, Work&& work) {
        std::lock_guard<Mutex> lock(mutex_);
        prepareLocked(std::forward<Prepare>(prepare));
        return std::forward<Work>(work)(*loaded_);
    }

    // WORK(loaded) under the lock; NOT_READY() is thrown when no set is held.
    template <typename Work, typename NotReady>
    decltype(auto) serveReady(Work&& work, NotReady&& notReady) {
        std::lock_guard<Mutex> lock(mutex_);
        if (!loaded_) throw std::forward<NotReady>(notReady)();
        return std::forward<Work>(work)(*loaded_);
    }
    template <typename Work, typename NotReady>
    decltype(auto) serveReady(Work&& work, NotReady&& notReady) const {
        std::lock_guard<Mutex> lock(mutex_);
        if (!loaded_) throw std::forward<NotReady>(notReady)();
        return std::forward<Work>(work)(*loaded_);
    }

    // WORK(held) under the lock, HELD pointing at the set, or null while none
    // is held: for a call that runs without the set too, or that judges its
    // input before it asks for the set.
    template <typename Work>
    decltype(auto) serveAny(Work&& work) {
        std::lock_guard<Mutex> lock(mutex_);
        return std::forward<Work>(work)(loaded_ ? &*loaded_ : nullptr);
    }
    template <typename Work>
    decltype(auto) serveAny(Work&& work) const {
        std::lock_guard<Mutex> lock(mutex_);
        return std::forward<Work>(work)(loaded_ ? &*loaded_ : nullptr);
    }

    // The life's lock, held until the guard goes: for a manager whose every
    // call works on its stream in many steps, and reaches the set from them
    // through serveAny. The lock must be recursive for that.
    [[nodiscard]] std::unique_lock<Mutex> hold() const { return std::unique_lock<Mutex>(mutex_); }

    // Forgets the set; a later call prepares it again.
    void unload() {
        std::lock_guard<Mutex> lock(mutex_);
        loaded_.reset();
    }
    // Forgets the set, then runs THEN() under the same lock: for what goes
    // with the set (a stream's state), so no call sees one without the other.
    template <typename Then>
    void unload(Then&& then) {
        std::lock_guard<Mutex> lock(mutex_);
        loaded_.reset();
        std::forward<Then>(then)();
    }

private:
    template <typename Prepare>
    void prepareLocked(Prepare&& prepare) {
        if (!loaded_) loaded_.emplace(std::forward<Prepare>(prepare)());
    }

    mutable Mutex mutex_;
    std::optional<Loaded> loaded_;
};

}  // namespace vd::speech
