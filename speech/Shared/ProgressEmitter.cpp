/*
 * Feeds progress fractions from the reporting side into a channel whose reader is shared out as a
 * stream. One mutex guards the writer, the stream and the active flag, which are set together at a
 * session's start and cleared together at its end.
 */
#include "speech/Shared/ProgressEmitter.hpp"

namespace vd::speech {

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
    std::lock_guard guard(lock_);
    if (streamStorage_) return streamStorage_;
    return startSession();
}

// The caller must hold lock_; locking it again here would deadlock, as std::mutex is not
// recursive.
std::shared_ptr<ProgressStream> ProgressEmitter::startSession() {
    if (streamStorage_) return streamStorage_;
    auto [writer, reader] = vd::exec::Channel<double>::open();
    continuation_ = std::move(writer);
    streamStorage_ = std::make_shared<ProgressStream>(std::move(reader));
    isActive_ = true;
    continuation_.send(0.0);
    return streamStorage_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard guard(lock_);
    if (!isActive_ || !continuation_) return;
    // For example, 1.2 is sent as 1.0 and -0.3 as 0.0.
    const double value = progress <= 0.0 ? 0.0 : progress > 1.0 ? 1.0 : progress;
    continuation_.send(value);
}

void ProgressEmitter::finishSession() {
    std::lock_guard guard(lock_);
    if (!isActive_) return;
    if (continuation_) {
        continuation_.send(1.0);
        continuation_.finish();
    }
    continuation_ = {};
    // Drops only the emitter's share; a consumer holding the stream can still read it out.
    streamStorage_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    if (continuation_) continuation_.fail(std::move(error));
    continuation_ = {};
    streamStorage_.reset();
    isActive_ = false;
}

}  // namespace vd::speech
