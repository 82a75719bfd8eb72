#pragma once

// The value types of the Nemotron-3 diarizer: its configuration with the
// named presets (chunk sizes in 80 ms encoder frames, eight speaker slots
// at 10 ms), the speaker cache and FIFO it carries between chunks in
// fixed-size buffers, one chunk's probabilities, a speaker segment and the
// error.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

struct Nemotron3Config {
    // Stores the eight values as given; every other field its preset value.
    Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                    std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                    std::string modelFileName, bool splitGraph);

    // The presets, each made once and copied out.
    static Nemotron3Config offline();
    static Nemotron3Config low();
    static Nemotron3Config veryLow();
    static Nemotron3Config ultraLow();
    static Nemotron3Config fast();
    static Nemotron3Config efficient();
    static Nemotron3Config fast24();
    static Nemotron3Config fast32();
    static Nemotron3Config fast128();
    // By lookup name ("offline", "low", "verylow", "ultra", "fast",
    // "fast24", "fast32", "fast128", "efficient", the split-graph
    // "fast32-split", "fast32-split-w8a8", "c128-split", "c128-split-w8a8",
    // "c192-split", "c256-split"), each also with "-int8" appended (its
    // bundle's int8 form); nothing for any other name.
    static std::optional<Nemotron3Config> preset(std::string_view name);

    // Fixed by the published models.
    std::int64_t numSpeakers() const noexcept { return 8; }
    std::int64_t preEncoderDims() const noexcept { return 512; }
    std::int64_t subsamplingFactor() const noexcept { return 8; }
    std::int64_t melFeatures() const noexcept { return 128; }
    std::int64_t sampleRate() const noexcept { return 16000; }
    // 10 ms output frames per encoder frame.
    std::int64_t upsampleFactor() const noexcept { return 8; }
    std::int64_t maxIndex() const noexcept { return 99999; }

    // Encoder frames.
    std::int64_t chunkLen;
    std::int64_t chunkLeftContext;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheLen;
    std::int64_t spkcacheUpdatePeriod;
    // Speaker-cache scoring.
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    std::int64_t spkcacheSilFramesPerSpk = 1;
    bool debugMode = false;
    std::string modelFileName;
    // The split-graph model form (the host projects the mel frames).
    bool splitGraph;

    std::int64_t chunkEncFrames() const { return chunkLen + chunkLeftContext + chunkRightContext; }
    std::int64_t chunkMelFrames() const { return chunkEncFrames() * subsamplingFactor(); }
    std::int64_t packedFrames() const { return fifoLen + spkcacheLen + chunkEncFrames(); }
    // "split" or "monolithic/v2".
    std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    float outputFrameSeconds() const { return 0.01f; }
    double chunkSeconds() const;
    double latencySeconds() const;

    // Throws Nemotron3Error::invalidState naming the first field no state
    // can hold (chunkLen below 1, a negative length, a cache shorter than
    // (spkcacheSilFramesPerSpk + 1) × numSpeakers, an update period below 1).
    void validate() const;

    bool operator==(const Nemotron3Config&) const = default;
};

// The model's memory between chunks, in buffers of fixed size: only the
// lengths say how much is valid; the rest is zero.
struct Nemotron3StreamingState {
    std::vector<float> spkcache;  // spkcacheLen × preEncoderDims
    std::int64_t spkcacheLength = 0;
    std::vector<float> spkcachePreds;  // spkcacheLen × numSpeakers
    bool spkcacheCompressed = false;
    std::vector<float> fifo;  // fifoLen × preEncoderDims
    std::int64_t fifoLength = 0;
    std::vector<float> fifoPreds;  // fifoLen × numSpeakers

    // Zero-filled buffers. Throws Nemotron3Error::invalidState for sizes no
    // state can hold.
    explicit Nemotron3StreamingState(const Nemotron3Config& config);
};

struct Nemotron3ChunkResult {
    // Frame-major, frameCount × numSpeakers, 10 ms frames.
    std::vector<float> probabilities;
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = 0;
};

struct Nemotron3Segment {
    std::int64_t speakerIndex = 0;
    float startSeconds = 0;
    float endSeconds = 0;
    bool operator==(const Nemotron3Segment&) const = default;
};

class Nemotron3Error : public std::runtime_error {
public:
    enum class Code { modelLoadFailed, inferenceFailed, invalidState };

    // "Failed to load Nemotron 3 diarization model: " + message.
    static Nemotron3Error modelLoadFailed(const std::string& message);
    // "Nemotron 3 diarization inference failed: " + message.
    static Nemotron3Error inferenceFailed(const std::string& message);
    // "Invalid Nemotron 3 diarization state: " + message.
    static Nemotron3Error invalidState(const std::string& message);

    Code code() const noexcept { return code_; }
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    Nemotron3Error(Code code, const std::string& description, std::string message)
        : std::runtime_error(description), code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

}  // namespace vd::speech
