#pragma once

// A fixed-capacity ring of 32-bit float samples that hands out chunks and
// remembers which stretch of the stream each chunk covered. Safe to use
// from several threads: every operation runs under the buffer's lock.

#include "speech/Shared/AppLogger.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace vd::speech {

class AudioBufferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AudioBuffer {
public:
    struct ChunkInfo {
        std::int64_t startSample;  // position in the stream of samples handed out
        std::int64_t endSample;    // exclusive
        std::chrono::system_clock::time_point timestamp;
    };

    // A capacity below 1 is raised to 1.
    explicit AudioBuffer(int capacity);

    // Appends all samples, or none: when they do not fit into the free
    // space an AudioBufferError is thrown and the ring is unchanged.
    void append(std::span<const float> samples);

    // Exactly `size` samples in arrival order, consumed from the ring; none
    // when fewer are held or size < 1.
    std::optional<std::vector<float>> getChunk(int size);

    // Like getChunk; with allowPartial a shorter, non-empty chunk of all
    // held samples is returned when fewer than requestedSize are held.
    std::optional<std::vector<float>> getChunkWithPartial(int requestedSize, bool allowPartial);

    std::vector<float> peekAvailable() const;
    int availableSamples() const;
    // Empties the ring and forgets the chunk history.
    void clear();
    // Fill level from 0 (empty) to 1 (full).
    float utilization() const;

    int capacity() const { return capacity_; }
    std::vector<ChunkInfo> processedChunks() const;

private:
    std::vector<float> take(int count);

    AppLogger logger_{"AudioBuffer"};
    mutable std::mutex mutex_;
    std::vector<float> buffer_;
    int capacity_;
    int writePosition_ = 0;
    int readPosition_ = 0;
    int count_ = 0;
    std::int64_t consumed_ = 0;
    std::vector<ChunkInfo> processedChunks_;
};

}  // namespace vd::speech
