#pragma once

// A one-way stream of values from a producer to one consumer: unbounded
// (the producer never waits), ending normally or with an error, and telling
// the producer when the consumer goes so it can stop working for nobody.
//
//   auto [writer, reader] = vd::exec::Channel<Frame>::open();
//   writer.onTermination([](auto why) { ... });     // producer side
//   executor.post([w = writer] { w.send(f); w.finish(); });
//   while (auto frame = reader.next(cancel)) use(*frame);
//
// Both ends may be used from any thread. Values sent after the end are
// dropped. The reader is move-only: destroying it (or calling close())
// means the consumer has gone.

#include "platform/exec/CancelToken.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vd::exec {

// Why a channel's producer was told to stop.
enum class ChannelTermination {
    finished,   // the producer ended it, normally or with an error
    cancelled,  // the consumer went before the end
};

template <class T>
class Channel {
    struct State;

public:
    class Writer;
    class Reader;

    // A connected pair of ends.
    static std::pair<Writer, Reader> open() {
        auto state = std::make_shared<State>();
        return {Writer(state), Reader(state)};
    }

    // The producer's end. Copies share the channel; any copy may send or end
    // it.
    class Writer {
    public:
        Writer() = default;

        // Queues VALUE for the consumer. False (and VALUE dropped) once the
        // channel has ended or the consumer has gone.
        bool send(T value) const {
            {
                std::lock_guard guard(state_->lock);
                if (state_->ended || state_->consumerGone) return false;
                state_->values.push_back(std::move(value));
            }
            state_->changed.notify_all();
            return true;
        }
        // Ends the channel normally: the consumer reads what is queued, then
        // the end. Later calls do nothing.
        void finish() const { end(nullptr); }
        // Ends the channel with ERROR, which the consumer gets after the
        // values queued before it.
        void fail(std::exception_ptr error) const { end(error ? std::move(error) : genericFailure()); }

        // True once the channel has ended or the consumer has gone: work for
        // it may stop.
        bool isTerminated() const {
            std::lock_guard guard(state_->lock);
            return state_->ended || state_->consumerGone;
        }

        // Runs HANDLER once, on the thread that ends the channel or lets the
        // consumer go, when either first happens (at once when it already
        // has). A later call replaces a handler that has not run yet.
        void onTermination(std::function<void(ChannelTermination)> handler) const {
            std::optional<ChannelTermination> already;
            {
                std::lock_guard guard(state_->lock);
                if (state_->terminationSent) return;
                if (state_->ended || state_->consumerGone) {
                    // The end came before any handler: this one hears of it
                    // now, and it is the only one that will.
                    state_->terminationSent = true;
                    already = state_->consumerGone && !state_->ended ? ChannelTermination::cancelled
                                                                     : ChannelTermination::finished;
                } else {
                    state_->onTermination = std::move(handler);
                }
            }
            if (already && handler) handler(*already);
        }

        explicit operator bool() const noexcept { return state_ != nullptr; }

    private:
        friend class Channel;
        explicit Writer(std::shared_ptr<State> state) : state_(std::move(state)) {}

        static std::exception_ptr genericFailure() {
            return std::make_exception_ptr(std::runtime_error("The stream failed."));
        }

        void end(std::exception_ptr error) const {
            std::function<void(ChannelTermination)> handler;
            {
                std::lock_guard guard(state_->lock);
                if (state_->ended) return;
                state_->ended = true;
                state_->error = std::move(error);
                if (!state_->terminationSent && state_->onTermination) {
                    state_->terminationSent = true;
                    handler = std::move(state_->onTermination);
                }
            }
            state_->changed.notify_all();
            if (handler) handler(ChannelTermination::finished);
        }

        std::shared_ptr<State> state_;
    };

    // The consumer's end.
    class Reader {
    public:
        Reader() = default;
        Reader(Reader&&) noexcept = default;
        Reader& operator=(Reader&& other) noexcept {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        ~Reader() { close(); }

        // Waits for the next value. Nothing once the channel ended normally
        // and every value was read; rethrows the channel's error once it
        // failed and every value before it was read. Throws CancelledError
        // when CANCEL is cancelled first (queued values stay).
        std::optional<T> next(const CancelToken& cancel = {}) {
            if (!state_) return std::nullopt;
            // Registered before the lock is taken and released after it is
            // given back: the wake-up takes the lock itself (so it is never
            // missed between the waiter's check and its sleep), and it may
            // run at once on this thread.
            auto wake = cancel.onCancel([state = state_.get()] {
                { std::lock_guard inner(state->lock); }
                state->changed.notify_all();
            });
            std::unique_lock guard(state_->lock);
            state_->changed.wait(guard,
                                 [&] { return !state_->values.empty() || state_->ended || cancel.isCancelled(); });
            return takeLocked(cancel);
        }

        // The next value if one is queued now; nothing otherwise (and at the
        // end). Rethrows the channel's error once every value was read.
        std::optional<T> tryNext() {
            if (!state_) return std::nullopt;
            std::lock_guard guard(state_->lock);
            if (state_->values.empty() && !state_->ended) return std::nullopt;
            return takeLocked({});
        }

        // True once the channel ended and every value was read.
        bool isDone() const {
            if (!state_) return true;
            std::lock_guard guard(state_->lock);
            return state_->ended && state_->values.empty();
        }

        // The consumer goes: queued values are dropped, later sends are
        // refused and the producer's termination handler runs (as cancelled
        // unless the channel had already ended).
        void close() {
            if (!state_) return;
            std::function<void(ChannelTermination)> handler;
            {
                std::lock_guard guard(state_->lock);
                if (!state_->consumerGone) {
                    state_->consumerGone = true;
                    state_->values.clear();
                    if (!state_->terminationSent && state_->onTermination) {
                        state_->terminationSent = true;
                        handler = std::move(state_->onTermination);
                    }
                }
            }
            state_.reset();
            if (handler) handler(ChannelTermination::cancelled);
        }

    private:
        friend class Channel;
        explicit Reader(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::optional<T> takeLocked(const CancelToken& cancel) {
            if (!state_->values.empty()) {
                std::optional<T> value(std::move(state_->values.front()));
                state_->values.pop_front();
                return value;
            }
            if (state_->ended) {
                if (state_->error) std::rethrow_exception(state_->error);
                return std::nullopt;
            }
            cancel.throwIfCancelled();
            return std::nullopt;
        }

        std::shared_ptr<State> state_;
    };

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<T> values;
        bool ended = false;
        bool consumerGone = false;
        bool terminationSent = false;
        std::exception_ptr error;
        std::function<void(ChannelTermination)> onTermination;
    };
};

}  // namespace vd::exec
