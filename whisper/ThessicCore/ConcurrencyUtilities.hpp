#pragma once

// Small concurrency tools of the core module: a plain lock, a lock-guarded
// property that is transparent to JSON, an identifier for decoding windows
// and the per-window early-stop flags.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vd::whisper {

// A non-recursive lock for very short critical sections (a copy, an
// assignment). A body must not take the same lock again.
class UnfairLock {
public:
    // Runs BODY under the lock; an exception of BODY releases the lock and
    // passes on unchanged.
    template <typename F>
    auto withLock(F&& body) -> decltype(body()) {
        std::lock_guard guard(mutex_);
        return body();
    }

private:
    std::mutex mutex_;
};

// One value guarded by its own lock: every read returns a copy taken under
// the lock, every write assigns under it. A copied PropertyLock shares the
// lock object with its source but holds its own value. An in-place change
// (modify) reads a copy, lets the caller change it outside the lock and
// writes it back: two critical sections, safe when one thread at a time
// changes the property.
template <typename Value>
class PropertyLock {
public:
    PropertyLock() : lock_(std::make_shared<UnfairLock>()) {}
    explicit PropertyLock(Value value) : lock_(std::make_shared<UnfairLock>()), value_(std::move(value)) {}

    Value get() const {
        return lock_->withLock([&] { return value_; });
    }
    void set(Value value) {
        lock_->withLock([&] { value_ = std::move(value); });
    }
    template <typename F>
    void modify(F&& change) {
        Value copy = get();
        change(copy);
        set(std::move(copy));
    }
    // Runs READER on the value while holding the lock (for encoding).
    template <typename F>
    auto read(F&& reader) const -> decltype(reader(std::declval<const Value&>())) {
        return lock_->withLock([&] { return reader(value_); });
    }

private:
    std::shared_ptr<UnfairLock> lock_;
    Value value_{};
};

// A random 128-bit identifier (version 4 layout).
class Uuid {
public:
    static Uuid random();
    std::string toString() const;
    bool operator==(const Uuid&) const = default;
    std::size_t hash() const noexcept;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept { return id.hash(); }
};

// One stop flag per decoding window, keyed by the window's identifier. Every
// call is serialised; the flags are reached only through it.
class EarlyStopActor {
public:
    void set(bool flag, const Uuid& window);
    // The stored flag; false when the window has none.
    bool get(const Uuid& window) const;
    // Removes the window's entry and returns its flag; none when absent.
    std::optional<bool> remove(const Uuid& window);

private:
    mutable std::mutex mutex_;
    std::unordered_map<Uuid, bool, UuidHash> shouldStop_;
};

struct ConcurrencyUtilities {
    // Processors this process may run on now.
    static int activeProcessorCount();
};

}  // namespace vd::whisper
