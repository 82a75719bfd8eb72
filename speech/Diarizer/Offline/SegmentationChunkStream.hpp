#pragma once

// The hand-over of decoded windows from segmentation to embedding
// extraction: an unbounded queue (the producer never waits) that one side
// finishes, normally or with an error. After it is finished the producer's
// yields report it terminated, so segmentation stops delivering once the
// consumer is gone.

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#include "speech/Diarizer/Offline/OfflineTypes.hpp"

namespace vd::speech {

class SegmentationChunkStream {
public:
    enum class YieldResult { enqueued, terminated };

    YieldResult yield(SegmentationChunk chunk);

    // Ends the stream: a consumer gets the chunks still queued, then the end
    // (or ERROR rethrown). Only the first call counts.
    void finish(std::exception_ptr error = nullptr);

    // The next chunk, waiting for one; nothing at the end. Rethrows the
    // finishing error, and throws the cancellation error when the calling
    // thread's token is cancelled while it waits.
    std::optional<SegmentationChunk> next();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<SegmentationChunk> queue_;
    bool finished_ = false;
    std::exception_ptr error_;
};

}  // namespace vd::speech
