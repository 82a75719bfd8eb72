#pragma once

// The values a PocketTTS caller holds: a voice's conditioning, one streamed
// frame of audio, and a whole text's synthesis. Plain records.

#include <cstdint>
#include <optional>
#include <vector>

namespace vd::speech {

// A voice's conditioning as a ready key/value-cache snapshot.
struct PocketTtsDadezCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache;  // the layer's [2, 1, S, 16, 64] cache in file order
        std::int64_t offset = 0;   // the layer's cache write position
        bool operator==(const LayerCache&) const = default;
    };
    std::vector<LayerCache> layers;  // by layer index
    std::int64_t cacheSeqLen = 0;    // S
    bool operator==(const PocketTtsDadezCacheSnapshot&) const = default;
};

// One voice: prompt frames (a cloned voice) or a cache snapshot (a voice
// read from its file).
struct PocketTtsDadezData {
    std::vector<float> audioPrompt;  // promptLength × 1024 values
    std::int64_t promptLength = 0;
    std::optional<PocketTtsDadezCacheSnapshot> cacheSnapshot;
    bool operator==(const PocketTtsDadezData&) const = default;
};

namespace PocketTtsSynthesizer {

// One streamed piece of audio.
struct AudioFrame {
    std::vector<float> samples;   // 1,920 at 24 kHz
    std::int64_t frameIndex = 0;  // within its chunk
    std::int64_t chunkIndex = 0;
    std::int64_t chunkCount = 0;
    std::optional<std::int64_t> utteranceIndex;  // which of a session's texts; none for a single text
};

// A whole text's synthesis: the WAV image (16-bit PCM, mono, 24 kHz, peak
// normalised), its samples (not normalised), the frames generated and the
// step at which end of speech was detected (none on this path).
struct SynthesisResult {
    std::vector<std::uint8_t> audio;
    std::vector<float> samples;
    std::int64_t frameCount = 0;
    std::optional<std::int64_t> eosStep;
};

}  // namespace PocketTtsSynthesizer

}  // namespace vd::speech
