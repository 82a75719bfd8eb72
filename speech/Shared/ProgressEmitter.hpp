#pragma once

// The recogniser's progress channel: one session at a time, delivered as a
// stream of fractions from 0 to 1 that ends normally or with an error and
// buffers without limit.

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace vd::speech {

// The consumer end of one session's stream. Any thread may read it.
class ProgressStream {
public:
    // Waits for the next value. Nothing once the stream ended normally and
    // every value was read; throws the session's error once it failed and
    // every value before it was read.
    std::optional<double> next();

    struct State;
    explicit ProgressStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

struct ProgressStream::State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<double> values;
    bool ended = false;
    std::exception_ptr error;

    void yield(double value);
    void finish(std::exception_ptr failure);
};

class ProgressEmitter {
public:
    // The current session's stream, or that of a newly started session
    // (which emits 0.0 at once).
    std::shared_ptr<ProgressStream> ensureSession();
    // Emits the value clamped to 0 ... 1 while a session is active.
    void report(double progress);
    // Emits 1.0 and ends the active session normally; nothing without one.
    void finishSession();
    // Ends the session with the error, whatever its state.
    void failSession(std::exception_ptr error);

private:
    std::shared_ptr<ProgressStream> startSession();

    std::mutex lock_;
    std::shared_ptr<ProgressStream::State> continuation_;
    std::shared_ptr<ProgressStream> streamStorage_;
    bool isActive_ = false;
};

}  // namespace vd::speech
