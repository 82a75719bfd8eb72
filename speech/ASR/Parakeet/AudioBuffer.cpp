/*
 * Moves samples through a ring: append() writes at one position, the chunk getters read at
 * another, and a count tells a full ring from an empty one, since the positions coincide in both.
 * Both getters consume through take(), which also logs the stretch handed out.
 */
#include "speech/ASR/Parakeet/AudioBuffer.hpp"

#include <algorithm>
#include <string>

namespace vd::speech {

// A capacity of at least 1 keeps the modulo and the division in utilization() from dividing by
// zero.
AudioBuffer::AudioBuffer(int capacity) : capacity_(std::max(capacity, 1)) {
    buffer_.assign(static_cast<std::size_t>(capacity_), 0.0f);
}

void AudioBuffer::append(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    const auto n = static_cast<std::int64_t>(samples.size());
    // Tested before any write, so a refused append changes nothing: with capacity 10 and 7 held, 4
    // samples throw and 3 fit.
    if (n > capacity_ - count_) {
        logger_.warning("Audio buffer overflow: " + std::to_string(n) + " samples do not fit into " +
                        std::to_string(capacity_ - count_) + " free slots");
        throw AudioBufferError("Audio buffer overflow: " + std::to_string(n) + " samples, " +
                               std::to_string(capacity_ - count_) + " free");
    }
    for (float sample : samples) {
        buffer_[static_cast<std::size_t>(writePosition_)] = sample;
        writePosition_ = (writePosition_ + 1) % capacity_;
    }
    count_ += static_cast<int>(n);
}

// The caller must already hold the lock, which is not recursive, and pass an n from 1 to count_.
std::vector<float> AudioBuffer::take(int n) {
    std::vector<float> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        out[static_cast<std::size_t>(i)] = buffer_[static_cast<std::size_t>(readPosition_)];
        readPosition_ = (readPosition_ + 1) % capacity_;
    }
    count_ -= n;
    // Takes of 160 and then 100 samples record 0 to 160 and 160 to 260. The history grows until
    // clear().
    processedChunks_.push_back(ChunkInfo{consumed_, consumed_ + n, std::chrono::system_clock::now()});
    consumed_ += n;
    return out;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(int size) {
    std::lock_guard lock(mutex_);
    if (size < 1 || count_ < size) return std::nullopt;
    return take(size);
}

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(int requestedSize, bool allowPartial) {
    std::lock_guard lock(mutex_);
    if (requestedSize < 1) return std::nullopt;
    if (count_ >= requestedSize) return take(requestedSize);
    if (allowPartial && count_ > 0) return take(count_);
    return std::nullopt;
}

std::vector<float> AudioBuffer::peekAvailable() const {
    std::lock_guard lock(mutex_);
    std::vector<float> out(static_cast<std::size_t>(count_));
    for (int i = 0; i < count_; ++i) {
        // Reads by offset without moving the read position, so nothing is consumed or recorded.
        out[static_cast<std::size_t>(i)] = buffer_[static_cast<std::size_t>((readPosition_ + i) % capacity_)];
    }
    return out;
}

int AudioBuffer::availableSamples() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void AudioBuffer::clear() {
    std::lock_guard lock(mutex_);
    // The old samples stay in memory but, with a count of 0, can no longer be read.
    writePosition_ = readPosition_ = count_ = 0;
    // Stream positions of later chunks start again from 0.
    consumed_ = 0;
    processedChunks_.clear();
}

float AudioBuffer::utilization() const {
    std::lock_guard lock(mutex_);
    return static_cast<float>(count_) / static_cast<float>(capacity_);
}

std::vector<AudioBuffer::ChunkInfo> AudioBuffer::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

}  // namespace vd::speech
