#pragma once

// Turns audio arriving in blocks of any size into fixed-length, overlapping
// chunks for a streaming model: a chunk of chunkDuration seconds every
// chunkSkip seconds of audio, with the stream time of its first sample.
// Chunks are pushed to a bound handler as they complete, or pulled.
// Writes may carry a time stamp (the stream time at the end of the block):
// gaps are then filled with silence and overlaps rewound over.
//
// Writes, chunk takes, bind and unbind are exclusive sections of a
// reader-writer lock; handlers run on the writing thread outside it, so a
// handler may call back into the stream. Asynchronous handlers run on the
// executor instead, one chunk after another in chunk order.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/media/AudioFormat.hpp"
#include "platform/media/SampleBuffer.hpp"
#include "speech/Shared/AudioConverter.hpp"

namespace vd::exec {
class SerialQueue;
}

namespace vd::speech {

enum class AudioStreamChunkingStrategy {
    // Chunks start at fixed steps of skipSize samples; every chunk is
    // delivered unless one write overflows the buffer.
    useFixedSkip,
    // A chunk is the most recent samples; a slow consumer gets the latest
    // audio rather than a backlog.
    useMostRecent,
};

enum class AudioStreamStartupStrategy {
    // As if overlapSize samples of silence came first.
    startSilent,
    // The first chunk has skipSize samples, each later one skipSize more,
    // up to chunkSize.
    rampUpChunkSize,
    // The first chunk comes when chunkSize samples have arrived.
    waitForFullChunk,
};

class AudioStreamError : public std::runtime_error {
public:
    enum class Code { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Code code);
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

class AudioStream {
public:
    using ChunkHandler = std::function<void(const std::vector<float>& chunk, double startTime)>;
    using AsyncChunkHandler = std::function<void(std::vector<float> chunk, double startTime)>;
    using ErrorHandler = std::function<void(std::exception_ptr error)>;

    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // Throws AudioStreamError: invalidChunkDuration when a chunk would hold
    // no sample; invalidChunkSkip when the skip is below one sample or longer
    // than a chunk; bufferTooSmall when the buffer (default chunkDuration +
    // chunkSkip) cannot hold a chunk.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt, double streamStartTime = 0,
                AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk,
                double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);

    // Waits for the chunks still queued for an asynchronous handler.
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    double sampleRate() const noexcept { return sampleRate_; }
    double chunkDuration() const noexcept { return chunkDuration_; }
    double chunkSkip() const noexcept { return chunkSkip_; }
    std::ptrdiff_t chunkSize() const noexcept { return chunkSize_; }
    std::ptrdiff_t skipSize() const noexcept { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return chunkingStrategy_; }
    double chunkOverlap() const noexcept { return chunkDuration_ - chunkSkip_; }
    std::ptrdiff_t overlapSize() const noexcept { return chunkSize_ - skipSize_; }
    bool hasNewChunk() const;

    // Push delivery; each bind replaces the handler before it. A handler's
    // exception ends the write that delivered the chunk (the chunk is
    // consumed).
    void bind(ChunkHandler handler);
    // The chunk converted into a collection of the caller's choice.
    template <typename Collection>
    void bind(std::function<void(Collection, double)> handler) {
        bind(ChunkHandler([handler = std::move(handler)](const std::vector<float>& chunk, double time) {
            handler(Collection(chunk.begin(), chunk.end()), time);
        }));
    }
    // Each chunk runs the handler on the executor; the write does not wait
    // for it. Chunks are handled one at a time, in the order they were cut.
    // A handler's failure goes to ON_ERROR (on the executor) when one is
    // given; otherwise the next write (which then writes nothing) or
    // drainAsync() rethrows it (the first one, once).
    void bindAsync(AsyncChunkHandler handler, ErrorHandler onError = {});
    void unbind();
    // Waits until every chunk handed to an asynchronous handler so far has
    // been handled, then rethrows a failure the handler left (see bindAsync).
    void drainAsync();

    // Writes a block; `atTime` is the stream time at the end of the block.
    // Fails with the handler's exception or, for buffers, the converter's.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    template <std::ranges::input_range R>
    requires(!std::is_convertible_v<const R&, std::span<const float>> &&
             std::is_convertible_v<std::ranges::range_value_t<R>, float>) void write(const R& samples,
                                                                                     std::optional<double> atTime =
                                                                                         std::nullopt) {
        std::vector<float> copy;
        for (auto&& v : samples) copy.push_back(static_cast<float>(v));
        write(std::span<const float>(copy), atTime);
    }
    void write(const vd::media::PcmBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const vd::media::SampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    // Pull delivery: the next chunk, or nothing when none is complete.
    std::optional<Chunk> readChunkIfAvailable();
    // Runs `body` on the next chunk (as the caller's collection) and its
    // start time and returns its result; nothing when no chunk is ready.
    template <typename Collection = std::vector<float>, typename F>
    auto withChunkIfAvailable(F&& body) -> std::optional<std::invoke_result_t<F, Collection, double>> {
        auto chunk = readChunkIfAvailable();
        if (!chunk) return std::nullopt;
        return body(Collection(chunk->chunk.begin(), chunk->chunk.end()), chunk->chunkStartTime);
    }

private:
    void writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime);
    void append(const float* samples, std::ptrdiff_t count);
    void appendZeros(std::ptrdiff_t count, std::ptrdiff_t beforeAdding);
    std::ptrdiff_t prepareToAppendAndReturnNumAdded(std::ptrdiff_t count, std::ptrdiff_t cappingWriteIndexAt,
                                                    std::ptrdiff_t shiftWriteIndexTo);
    void forgetOldest(std::ptrdiff_t count);
    bool hasNewChunkLocked() const { return writeIndex_ >= temporaryChunkSize_; }
    std::optional<Chunk> takeChunkLocked();
    std::shared_ptr<const ChunkHandler> currentHandler() const;
    void rethrowAsyncFailure();

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::ptrdiff_t chunkSize_;
    std::ptrdiff_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    std::ptrdiff_t writeIndex_ = 0;
    std::shared_ptr<const ChunkHandler> callback_;
    std::ptrdiff_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;
    AudioConverter converter_;

    // The first failure of an asynchronous handler nobody listened to.
    struct AsyncFailure {
        std::mutex lock;
        std::exception_ptr error;
    };
    std::shared_ptr<AsyncFailure> asyncFailure_ = std::make_shared<AsyncFailure>();
    // Made by the first bindAsync; destroyed first, so queued chunks finish
    // while the rest of the stream still exists.
    std::unique_ptr<vd::exec::SerialQueue> asyncQueue_;
};

}  // namespace vd::speech
