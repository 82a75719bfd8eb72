#include "speech/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

#include <algorithm>

namespace vd::speech {

void StreamingAsrUtils::appendAudio(const vd::media::PcmBuffer& buffer, const AudioConverter& converter,
                                    std::vector<float>& audioBuffer) {
    // The converter copies target-format buffers out unchanged and converts
    // any other format in bounded output slices.
    const std::vector<float> samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer,
                                         std::vector<std::int64_t>& accumulatedTokenIds,
                                         std::int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                              const ChunkProcessor& processChunk) {
    if (audioBuffer.empty()) return false;
    if (chunkSamples <= 0) {
        // No chunk geometry: hand everything over in one piece.
        processChunk(audioBuffer);
        audioBuffer.clear();
        return true;
    }
    const auto chunk = static_cast<std::size_t>(chunkSamples);
    // Every queued sample is decoded: whole chunks as they are, and the
    // tail zero-padded to one chunk.
    const std::size_t padded = (audioBuffer.size() + chunk - 1) / chunk * chunk;
    audioBuffer.resize(padded, 0.0f);
    std::size_t done = 0;
    try {
        while (done < audioBuffer.size()) {
            const auto from = audioBuffer.begin() + static_cast<std::ptrdiff_t>(done);
            processChunk(std::vector<float>(from, from + static_cast<std::ptrdiff_t>(chunk)));
            done += chunk;
        }
    } catch (...) {
        // Chunks already decoded leave the buffer; the failed one and those
        // after it stay for the caller.
        audioBuffer.erase(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(done));
        throw;
    }
    audioBuffer.clear();
    return true;
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace vd::speech
