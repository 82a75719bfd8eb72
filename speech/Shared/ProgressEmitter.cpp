#include "speech/Shared/ProgressEmitter.hpp"

namespace vd::speech {

void ProgressStream::State::yield(double value) {
    {
        std::lock_guard guard(lock);
        if (ended) return;
        values.push_back(value);
    }
    changed.notify_all();
}

void ProgressStream::State::finish(std::exception_ptr failure) {
    {
        std::lock_guard guard(lock);
        if (ended) return;
        ended = true;
        error = std::move(failure);
    }
    changed.notify_all();
}

std::optional<double> ProgressStream::next() {
    std::unique_lock guard(state_->lock);
    state_->changed.wait(guard, [&] { return !state_->values.empty() || state_->ended; });
    if (!state_->values.empty()) {
        const double value = state_->values.front();
        state_->values.pop_front();
        return value;
    }
    if (state_->error) std::rethrow_exception(state_->error);
    return std::nullopt;
}

std::shared_ptr<ProgressStream> ProgressEmitter::ensureSession() {
    std::lock_guard guard(lock_);
    if (streamStorage_) return streamStorage_;
    return startSession();
}

std::shared_ptr<ProgressStream> ProgressEmitter::startSession() {
    if (streamStorage_) return streamStorage_;
    continuation_ = std::make_shared<ProgressStream::State>();
    streamStorage_ = std::make_shared<ProgressStream>(continuation_);
    isActive_ = true;
    continuation_->yield(0.0);
    return streamStorage_;
}

void ProgressEmitter::report(double progress) {
    std::lock_guard guard(lock_);
    if (!isActive_ || !continuation_) return;
    const double value = progress <= 0.0 ? 0.0 : progress > 1.0 ? 1.0 : progress;
    continuation_->yield(value);
}

void ProgressEmitter::finishSession() {
    std::lock_guard guard(lock_);
    if (!isActive_) return;
    if (continuation_) {
        continuation_->yield(1.0);
        continuation_->finish(nullptr);
    }
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    if (continuation_) continuation_->finish(std::move(error));
    continuation_.reset();
    streamStorage_.reset();
    isActive_ = false;
}

}  // namespace vd::speech
