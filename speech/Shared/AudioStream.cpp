/*
 * Keeps the newest samples in one linear buffer: index 0 sits at stream time bufferStartTime_ and
 * the filled part ends at writeIndex_. A write first lines that end up with an optional time
 * stamp, then appends, then cuts chunks while enough samples are there and a handler is bound.
 * Without a handler the samples stay for readChunkIfAvailable. Samples are dropped from the front
 * by forgetOldest, which moves index and start time together, so chunk times stay right. The
 * helpers that change the buffer expect the caller to hold queue_ exclusively.
 */
#include "speech/Shared/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/exec/SerialQueue.hpp"

namespace vd::speech {
namespace {

const char* describe(AudioStreamError::Code code) {
    switch (code) {
        case AudioStreamError::Code::bufferTooSmall: return "AudioStreamError.bufferTooSmall";
        case AudioStreamError::Code::invalidChunkSkip: return "AudioStreamError.invalidChunkSkip";
        case AudioStreamError::Code::invalidChunkDuration: return "AudioStreamError.invalidChunkDuration";
    }
    return "AudioStreamError";
}

// Rounds half away from zero; values beyond the integer range saturate.
std::ptrdiff_t roundSamples(double value) {
    // The negated comparison also catches NaN, which becomes the minimum and is then rejected by
    // the constructor's size checks; casting NaN to an integer would be undefined.
    if (!(value > -9.0e18)) return std::numeric_limits<std::ptrdiff_t>::min();
    if (!(value < 9.0e18)) return std::numeric_limits<std::ptrdiff_t>::max();
    return static_cast<std::ptrdiff_t>(std::round(value));
}

}  // namespace

AudioStreamError::AudioStreamError(Code code) : std::runtime_error(describe(code)), code_(code) {}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(roundSamples(chunkDuration * sampleRate)),
      skipSize_(roundSamples(chunkSkip_ * sampleRate)),
      chunkingStrategy_(chunkingStrategy),
      converter_(vd::media::AudioFormat::makeFloat(sampleRate > 0 ? sampleRate : 16000, 1)) {
    if (chunkSize_ < 1) throw AudioStreamError(AudioStreamError::Code::invalidChunkDuration);
    // A skip of at most one chunk keeps overlapSize at zero or more, so a take never forgets
    // samples that have not arrived.
    if (skipSize_ < 1 || skipSize_ > chunkSize_) throw AudioStreamError(AudioStreamError::Code::invalidChunkSkip);
    const std::ptrdiff_t capacity =
        roundSamples(sampleRate * bufferCapacitySeconds.value_or(chunkDuration + chunkSkip_));
    // With less room than one chunk, writeIndex_ could not reach chunkSize_ and no full chunk
    // would be cut.
    if (capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Code::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);
    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            // The zeros already in the buffer are the leading silence.
            writeIndex_ = chunkSize_ - skipSize_;
            // With 1 s chunks, a 0.5 s skip and 16000 Hz, writeIndex_ starts at 8000 and the start
            // time half a second early, so the first chunk completes after 8000 real samples.
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(queue_);
    return hasNewChunkLocked();
}

void AudioStream::bind(ChunkHandler handler) {
    // Shared ownership lets a write that is already calling the old handler keep it alive while it
    // is replaced here.
    auto shared = std::make_shared<const ChunkHandler>(std::move(handler));
    std::unique_lock lock(queue_);
    callback_ = std::move(shared);
}

AudioStream::~AudioStream() = default;

void AudioStream::bindAsync(AsyncChunkHandler handler, ErrorHandler onError) {
    auto shared = std::make_shared<const AsyncChunkHandler>(std::move(handler));
    std::unique_lock lock(queue_);
    // The queue is kept across later binds and unbinds, so the raw pointer captured below stays
    // valid and the chunks of successive asynchronous handlers share one order.
    if (!asyncQueue_) asyncQueue_ = std::make_unique<vd::exec::SerialQueue>();
    vd::exec::SerialQueue* queue = asyncQueue_.get();
    callback_ =
        std::make_shared<const ChunkHandler>([queue, shared, onError = std::move(onError), failure = asyncFailure_](
                                                 const std::vector<float>& chunk, double time) {
            // The chunk is captured by value because the reference ends with this call; the
            // failure record is shared, so the task does not touch the stream itself.
            queue->post([shared, onError, failure, chunk, time] {
                try {
                    (*shared)(chunk, time);
                } catch (...) {
                    if (onError) {
                        onError(std::current_exception());
                        return;
                    }
                    std::lock_guard guard(failure->lock);
                    if (!failure->error) failure->error = std::current_exception();
                }
            });
        });
}

void AudioStream::drainAsync() {
    vd::exec::SerialQueue* queue = nullptr;
    {
        std::shared_lock lock(queue_);
        queue = asyncQueue_.get();
    }
    // Drained without holding queue_: a queued handler may call back into the stream and would
    // wait for the lock while this waits for the handler.
    if (queue) queue->drain();
    rethrowAsyncFailure();
}

void AudioStream::rethrowAsyncFailure() {
    std::exception_ptr error;
    {
        std::lock_guard guard(asyncFailure_->lock);
        std::swap(error, asyncFailure_->error);
    }
    if (error) std::rethrow_exception(error);
}

void AudioStream::unbind() {
    std::unique_lock lock(queue_);
    callback_.reset();
}

std::shared_ptr<const AudioStream::ChunkHandler> AudioStream::currentHandler() const {
    std::shared_lock lock(queue_);
    return callback_;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    writeContiguousSamples(samples, atTime);
}

void AudioStream::write(const vd::media::PcmBuffer& buffer, std::optional<double> atTime) {
    const auto& format = buffer.format();
    if (format == converter_.targetFormat()) {
        const float* data = buffer.floatChannelData(0);
        writeContiguousSamples(std::span<const float>(data, buffer.frameLength()), atTime);
        return;
    }
    const std::vector<float> converted = converter_.convertBuffer(buffer, converter_.targetFormat(), 1'048'576);
    writeContiguousSamples(converted, atTime);
}

void AudioStream::write(const vd::media::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const vd::media::PcmBuffer buffer = converter_.extractAVAudioPCMBuffer(sampleBuffer);
    const std::vector<float> converted = converter_.convertBuffer(buffer, converter_.targetFormat(), 1'048'576);
    writeContiguousSamples(converted, atTime);
}

void AudioStream::writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime) {
    rethrowAsyncFailure();
    if (samples.empty()) return;
    const auto n = static_cast<std::ptrdiff_t>(samples.size());
    {
        std::unique_lock lock(queue_);
        if (atTime) {
            // Example at 16000 Hz with start time 0, writeIndex_ 8000 and n 1600: the expected end
            // is 9600. A stamp of 0.7 s gives 11200, so 1600 zeros go in first; a stamp of 0.5 s
            // gives 8000, so writeIndex_ falls back to 6400 and the block overwrites what
            // followed.
            const std::ptrdiff_t expectedEnd = roundSamples(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
            const std::ptrdiff_t stampedEnd = roundSamples(*atTime * sampleRate_);
            const std::ptrdiff_t d = stampedEnd - expectedEnd;
            if (d > 0) {
                appendZeros(d, n);
            } else if (d < 0) {
                writeIndex_ += d;
                if (writeIndex_ < 0) {
                    // The block begins before the buffer does, so the start time moves back by the
                    // missing samples and everything buffered is given up.
                    bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples.data(), n);
    }
    auto handler = currentHandler();
    while (handler) {
        std::optional<Chunk> chunk;
        {
            std::unique_lock lock(queue_);
            chunk = takeChunkLocked();
        }
        if (!chunk) break;
        (*handler)(chunk->chunk, chunk->chunkStartTime);
        // Fetched anew for each chunk, so a bind or unbind made by the handler counts from the
        // next chunk on.
        handler = currentHandler();
    }
}

// Makes room for count samples and returns how many of the last ones to store from writeIndex_ on.
// With both limits at 24000 and writeIndex_ 0, a block of 30000 forgets 6000, which takes the
// index to -6000; it is then reset to 0 and 24000 is returned.
std::ptrdiff_t AudioStream::prepareToAppendAndReturnNumAdded(std::ptrdiff_t count, std::ptrdiff_t cappingWriteIndexAt,
                                                             std::ptrdiff_t shiftWriteIndexTo) {
    std::ptrdiff_t end = writeIndex_ + count;
    if (end > cappingWriteIndexAt) {
        forgetOldest(end - shiftWriteIndexTo);
        end = shiftWriteIndexTo;
    }
    if (end <= 0) {
        // Nothing of this block fits. After appendZeros the negative index stays as a debt, which
        // the append in the same locked write pays by dropping its own first samples.
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    const std::ptrdiff_t added = count + writeIndex_;  // the first -writeIndex samples are dropped
    writeIndex_ = 0;
    return added;
}

void AudioStream::forgetOldest(std::ptrdiff_t count) {
    // When count reaches writeIndex_ nothing is left to move; beyond it the index goes negative,
    // for samples forgotten before they were stored.
    if (count < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + count,
                     static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
    }
    writeIndex_ -= count;
    bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

void AudioStream::append(const float* samples, std::ptrdiff_t count) {
    const auto capacity = static_cast<std::ptrdiff_t>(buffer_.size());
    const std::ptrdiff_t limit =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity;
    const std::ptrdiff_t added = prepareToAppendAndReturnNumAdded(count, capacity, limit);
    if (added <= 0) return;
    std::memcpy(buffer_.data() + writeIndex_, samples + (count - added),
                static_cast<std::size_t>(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::appendZeros(std::ptrdiff_t count, std::ptrdiff_t beforeAdding) {
    const auto capacity = static_cast<std::ptrdiff_t>(buffer_.size());
    const std::ptrdiff_t limit =
        chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity;
    const std::ptrdiff_t added = prepareToAppendAndReturnNumAdded(count, capacity - beforeAdding, limit - beforeAdding);
    if (added <= 0) return;
    std::fill_n(buffer_.data() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

std::optional<AudioStream::Chunk> AudioStream::takeChunkLocked() {
    if (!hasNewChunkLocked()) return std::nullopt;
    Chunk result;
    const std::ptrdiff_t size = temporaryChunkSize_;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        result.chunk.assign(buffer_.begin(), buffer_.begin() + size);
        result.chunkStartTime = bufferStartTime_;
        // During ramp-up nothing is forgotten here, so the growing chunks share their start. With
        // chunkSize_ 16000 and skipSize_ 4000 the sizes are 4000, 8000, 12000 and 16000, and the
        // start advances only from the last one on.
        if (size == chunkSize_) forgetOldest(skipSize_);
    } else {
        const std::ptrdiff_t start = writeIndex_ - size;
        result.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        result.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
        // Leaves just the overlap. With 20000 samples, a chunk of 16000 and an overlap of 8000,
        // the chunk starts at 4000 and the last 8000 stay, so 8000 new samples complete the next
        // one.
        if (size == chunkSize_) forgetOldest(writeIndex_ - overlapSize());
    }
    if (size < chunkSize_) temporaryChunkSize_ = std::min(chunkSize_, size + skipSize_);
    return result;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(queue_);
    return takeChunkLocked();
}

}  // namespace vd::speech
