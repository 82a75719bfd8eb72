#pragma once

// The Nemotron-3 diarizer: for every 10 ms of 16 kHz audio, the probability
// that each of eight speaker slots is talking. Whole recordings (optionally
// masked by speech, silent chunks skipping the model) or a stream fed in
// pieces of any size; chunks are cut from log-mel frames, run through the
// model, and each contributes only its valid core, so the results of
// successive chunks simply follow one another. It takes no lock and serves
// one caller; as a speaker-probability source it runs each call on arrays of
// its own, so calls may overlap.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "speech/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "speech/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "speech/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "speech/Shared/SpeakerProbabilitySource.hpp"

namespace vd::speech {

// One chunk's model input: chunkMelFrames × melFeatures values from the
// first left-context frame, zero after the last real frame.
struct Nemotron3Chunk {
    std::vector<float> features;
    // Real frames in it.
    std::int64_t length = 0;
    // Context frames present before and after the core (mel frames).
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
};

// Streamed samples to mel frames (the whole-recording frames, frame for
// frame) to chunks, holding only what later chunks still need.
class Nemotron3StreamingFrontend {
public:
    explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);

    void append(std::span<const float> samples);
    // The next chunk whose core and look-ahead are complete (FINAL: the
    // next of what is left), or nothing.
    std::optional<Nemotron3Chunk> nextChunk(bool final);
    void reset();

    std::int64_t samplesReceived() const noexcept { return samplesReceived_; }
    std::int64_t melFramesComputed() const noexcept { return melFramesComputed_; }
    // Held samples and frames (what the stream costs in memory).
    std::size_t heldSamples() const noexcept { return audio_.size(); }
    std::size_t heldMelFrames() const noexcept { return melCache_.size() / static_cast<std::size_t>(melFeatures_); }

private:
    void computeMel(bool final);

    std::int64_t lcMel_, rcMel_, coreMel_, capacityMel_, melFeatures_;
    AudioMelSpectrogram mel_;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
    std::vector<float> buffer_;
};

class Nemotron3Diarizer : public SpeakerProbabilitySource {
public:
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        std::int64_t chunkCount = 0;
        std::int64_t skippedChunks = 0;
    };

    struct Probabilities {
        // Frame-major, frameCount × numSpeakers.
        std::vector<float> probabilities;
        std::int64_t frameCount = 0;
    };

    // Throws Nemotron3Error::invalidState for a configuration no state can
    // hold.
    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    // The whole of AUDIO (16 kHz mono). SPEECH_MASK: one entry per 10 ms
    // frame (true: speech); a chunk whose core has no true entry skips the
    // model and gives zeros. Resets the stream and the model state first.
    Probabilities processComplete(std::span<const float> audio,
                                  const std::optional<std::vector<bool>>& speechMask = std::nullopt);

    // Streaming. appendAudio after finishStream() without a reset() between
    // is refused with invalidState, appending nothing.
    void appendAudio(std::span<const float> samples);
    // The chunks that became complete. When a call fails part-way, the
    // results of the chunks it did run come first from the next call.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // The rest; a finished stream yields as many frames as it has mel
    // frames. Later calls (before reset()) return nothing.
    std::vector<Nemotron3ChunkResult> finishStream();
    // One prepared chunk; updates the model state only.
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                              std::int64_t leftOffset, std::int64_t rightOffset);
    void reset();

    // The speaker runs of PROBABILITIES (frame-major): per slot, frames
    // strictly above THRESHOLD, kept when at least MIN_DURATION long; sorted
    // by start, slots in order on equal starts. A FRAME_SECONDS not finite
    // or not above 0 is refused with invalidState naming it.
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                  std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                  float minDuration);

    // The whole recording through processComplete without a mask, on
    // arrays of this call's own (the loaded model is shared; this platform
    // runs it where it was loaded, whatever COMPUTE_UNITS say). Cancelled
    // between chunks.
    SpeakerProbabilities speakerProbabilities(std::span<const float> samples, vd::ml::ComputeUnits computeUnits,
                                              const vd::exec::CancelToken& cancel) override;

    const Nemotron3Config& config() const noexcept { return config_; }
    const Nemotron3Models& models() const noexcept { return models_; }
    const Nemotron3StreamingState& state() const noexcept { return state_; }
    std::int64_t streamedFrameCount() const noexcept { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const noexcept { return lastProfile_; }
    const Nemotron3StreamingFrontend& frontend() const noexcept { return frontend_; }

private:
    struct ChunkTimes {
        double inference = 0, inputPrep = 0, predict = 0, readback = 0, stateUpdate = 0;
    };
    Nemotron3ChunkResult runChunk(const Nemotron3Chunk& chunk, ChunkTimes* times);
    std::vector<Nemotron3ChunkResult> runChunks(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
    // Results of a streaming call that failed part-way, owed to the next.
    std::vector<Nemotron3ChunkResult> pending_;
    const vd::exec::CancelToken* cancel_ = nullptr;
};

}  // namespace vd::speech
