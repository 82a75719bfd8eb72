/*
 * Buffers a float stream and cuts it into overlapping windows by moving a head index rather than
 * the data. Appending adds at the end and drops consumed floats when space runs short. Popping
 * returns a view into the buffer and advances the head by the chunk's own floats, which leaves the
 * context to be read again. A view therefore has to be used before the next append or reset.
 */
#include "speech/Diarizer/LS-EEND/StreamingChunkQueue.hpp"

#include <stdexcept>

namespace vd::speech {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride(stride) {
    if (chunkLength < 1 || stride < 1 || leftContextLength < 0 || leftContextLength + rightContextLength < 0) {
        throw std::invalid_argument(
            "StreamingChunkQueue: chunk length and stride must be at least 1, the left "
            "context and both contexts together at least 0");
    }
    contextFloats = (leftContextLength + rightContextLength) * stride;
    chunkFloats = chunkLength * stride;
    paddedChunkFloats = chunkFloats + contextFloats;
    leftContextFloats = leftContextLength * stride;
    buffer.reserve(static_cast<std::size_t>(2 * paddedChunkFloats));
    buffer.assign(static_cast<std::size_t>(leftContextFloats), 0.0f);
}

void StreamingChunkQueue::makeRoom(std::size_t more) {
    // Consumed floats go only when the reserve would otherwise grow, so
    // reads never shift the data.
    if (buffer.capacity() >= buffer.size() + more || head == 0) return;
    buffer.erase(buffer.begin(), buffer.begin() + head);
    head = 0;
}

void StreamingChunkQueue::append(std::span<const float> values) {
    makeRoom(values.size());
    buffer.insert(buffer.end(), values.begin(), values.end());
}

void StreamingChunkQueue::append(float value, std::int64_t count) {
    if (count <= 0) return;
    makeRoom(static_cast<std::size_t>(count));
    buffer.insert(buffer.end(), static_cast<std::size_t>(count), value);
}

std::optional<std::span<const float>> StreamingChunkQueue::popNextChunk() {
    if (!hasChunk()) return std::nullopt;
    const std::span<const float> chunk(buffer.data() + head, static_cast<std::size_t>(paddedChunkFloats));
    // With chunk 2, left 1, right 1 and stride 1, a window holds 4 floats and the head moves 2, so
    // the last two floats of this window open the next.
    head += chunkFloats;
    return chunk;
}

std::optional<std::span<const float>> StreamingChunkQueue::popAllChunks() {
    if (!hasChunk()) return std::nullopt;
    // The context counts once for the whole run: 9 unread floats with context 2 and chunk 2 give k
    // = 3, a span of 8 and 3 floats left unread.
    const std::int64_t k = (unreadFloats() - contextFloats) / chunkFloats;
    const std::span<const float> chunks(buffer.data() + head,
                                        static_cast<std::size_t>(k * chunkFloats + contextFloats));
    head += k * chunkFloats;
    return chunks;
}

std::int64_t StreamingChunkQueue::readyChunks() const {
    if (chunkFloats <= 0) return 0;
    // With fewer unread floats than the context the quotient is zero or negative; the clamp then
    // reports none.
    return std::max<std::int64_t>(0, (unreadFloats() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.insert(buffer.end(), static_cast<std::size_t>(leftContextFloats), 0.0f);
}

}  // namespace vd::speech
