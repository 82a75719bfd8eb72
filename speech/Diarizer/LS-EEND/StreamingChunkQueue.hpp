#pragma once

// A growing run of floats read through a moving head, handed out in
// overlapping chunks: each chunk carries its own floats plus the context
// on either side, and the head moves by the chunk's own floats alone. The
// stream starts with the left context as zeros. A frame is STRIDE floats
// (1 for audio samples, the band count for mel frames).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vd::speech {

struct StreamingChunkQueue {
    std::int64_t stride = 1;
    // (left + right context) × stride.
    std::int64_t contextFloats = 0;
    // Chunk length × stride: how far the head moves per chunk.
    std::int64_t chunkFloats = 0;
    // chunkFloats + contextFloats: the floats of one handed-out chunk.
    std::int64_t paddedChunkFloats = 0;
    // Left context × stride: the zeros in front of the stream.
    std::int64_t leftContextFloats = 0;
    // The first float not yet consumed.
    std::int64_t head = 0;
    std::vector<float> buffer;

    StreamingChunkQueue() = default;
    // Lengths in frames; the right context may be negative (chunks then
    // leave a gap) as long as both contexts together are not.
    // std::invalid_argument for a chunk length or stride below 1, a
    // negative left context or contexts that add up below 0.
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                        std::int64_t stride);

    void append(std::span<const float> values);
    // COUNT copies of VALUE.
    void append(float value, std::int64_t count);

    // The next chunk (valid until the queue changes), or nothing when fewer
    // than paddedChunkFloats floats are unread.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk at once: k chunks and their context, the head moved
    // by k chunks; nothing when not even one is there.
    std::optional<std::span<const float>> popAllChunks();

    std::int64_t readyChunks() const;
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
    bool isEmpty() const { return buffer.empty(); }

    // Back to a fresh stream (the left context of zeros), keeping the
    // storage.
    void reset();

private:
    void makeRoom(std::size_t more);
};

}  // namespace vd::speech
