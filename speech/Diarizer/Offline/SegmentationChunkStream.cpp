/*
 * Passes chunks from producer to consumer through a deque, with one mutex guarding the queue, the
 * finished flag and the error. yield and finish change that state and then notify; next sleeps on
 * the condition variable until a chunk, the end or a cancellation shows up.
 */
#include "speech/Diarizer/Offline/SegmentationChunkStream.hpp"

#include "platform/exec/CancelToken.hpp"

namespace vd::speech {

SegmentationChunkStream::YieldResult SegmentationChunkStream::yield(SegmentationChunk chunk) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return YieldResult::terminated;
        queue_.push_back(std::move(chunk));
    }
    changed_.notify_all();
    return YieldResult::enqueued;
}

void SegmentationChunkStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkStream::next() {
    const std::optional<vd::exec::CancelToken> token = vd::exec::CancelToken::current();
    vd::exec::CancelToken::Registration wake;
    if (token) {
        wake = token->onCancel([this] {
            // Taking the mutex first prevents a lost wake-up: the waiter cannot be between its
            // isCancelled check and its wait while this notifies.
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        });
    }
    std::unique_lock lock(mutex_);
    while (true) {
        // The order matters: cancellation wins over queued chunks, and queued chunks come out
        // before the finishing error.
        if (token && token->isCancelled()) throw vd::exec::CancelledError();
        if (!queue_.empty()) {
            SegmentationChunk chunk = std::move(queue_.front());
            queue_.pop_front();
            return chunk;
        }
        if (finished_) {
            if (error_) std::rethrow_exception(error_);
            return std::nullopt;
        }
        changed_.wait(lock);
    }
}

}  // namespace vd::speech
