#pragma once

// The three builds of the end-of-utterance streaming model and the chunk
// geometry each was exported with.

#include "speech/Shared/Download/Repo.hpp"

#include <cstdint>
#include <string_view>

namespace vd::speech {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkGeometry {
    // 16 kHz samples handed to one encoder call.
    std::int64_t chunkSamples;
    // Samples the stream advances per chunk; chunks overlap by the rest.
    std::int64_t shiftSamples;
    // chunkSamples in milliseconds (630 for the 320 ms build): what names
    // and logs show.
    int durationMs;
    // Mel frames one chunk yields.
    int melFrames;
    // Encoder output frames decoded per chunk.
    int validOutputLen;
    // Mel frames held in the encoder's pre-encode cache.
    int preCacheSize;
    // The build's folder in the hub repository.
    std::string_view modelSubdirectory;
};

namespace eou {

constexpr StreamingChunkGeometry geometry(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return {2560, 1280, 160, 17, 2, 16, "160ms"};
        case StreamingChunkSize::ms320: return {10080, 5120, 630, 64, 4, 9, "320ms"};
        case StreamingChunkSize::ms1280: return {20480, 20480, 1280, 129, 16, 16, "1280ms"};
    }
    return {2560, 1280, 160, 17, 2, 16, "160ms"};
}

Repo repo(StreamingChunkSize size);

}  // namespace eou
}  // namespace vd::speech
