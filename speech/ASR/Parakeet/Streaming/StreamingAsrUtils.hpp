#pragma once

// Steps every chunked streaming recogniser repeats: buffering converted
// audio, clearing the shared stream state, processing the last partial
// chunk and turning token ids into text. Stateless.

#include "platform/media/AudioFormat.hpp"
#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "speech/Shared/AudioConverter.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vd::speech {

class StreamingAsrUtils {
public:
    using ChunkProcessor = std::function<void(const std::vector<float>& chunk)>;

    // Appends the buffer's samples in the converter's target format; on a
    // conversion failure nothing is appended and the error is thrown.
    static void appendAudio(const vd::media::PcmBuffer& buffer, const AudioConverter& converter,
                            std::vector<float>& audioBuffer);

    static void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                                 std::int64_t& processedChunks);

    // Hands every chunk of the buffer to PROCESS_CHUNK in order, the last
    // one zero-padded to full length, and empties the buffer. Returns false
    // (without calling) for an empty buffer. A failure of the callback is
    // thrown; the chunks handed over before it are removed from the buffer,
    // the failed chunk and the rest stay.
    static bool processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                      const ChunkProcessor& processChunk);

    static std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);
};

}  // namespace vd::speech
