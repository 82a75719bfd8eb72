#pragma once

// The recogniser's progress channel: one session at a time, delivered as a
// stream of fractions from 0 to 1 that ends normally or with an error and
// buffers without limit.

#include "platform/exec/Channel.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace vd::speech {

// The consumer end of one session's stream. Any thread may read it.
class ProgressStream {
public:
    explicit ProgressStream(vd::exec::Channel<double>::Reader reader) : reader_(std::move(reader)) {}

    // Waits for the next value. Nothing once the stream ended normally and
    // every value was read; throws the session's error once it failed and
    // every value before it was read; CancelledError when CANCEL fires first.
    std::optional<double> next(const vd::exec::CancelToken& cancel = {}) { return reader_.next(cancel); }

private:
    vd::exec::Channel<double>::Reader reader_;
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
    vd::exec::Channel<double>::Writer continuation_;
    std::shared_ptr<ProgressStream> streamStorage_;
    bool isActive_ = false;
};

}  // namespace vd::speech
