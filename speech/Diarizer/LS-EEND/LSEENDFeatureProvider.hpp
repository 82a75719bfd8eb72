#pragma once

// The LS-EEND front end of one stream: audio (at any rate) becomes log-mel
// frames at the model's rate, aligned across calls whatever the piece
// sizes (mel frame j is centred on sample j × hopLength); the frames are
// turned into base-10 logarithms, each band normalised by the running mean
// of everything seen so far (the frame itself included), and cut into
// overlapping model windows, each written with its valid mask and warm-up
// into the one LSEENDInput of the stream. The end of a stream is drained
// with silence so that its last frames come out of the model. Snapshots
// hold all of it, the model's state included.
//
// Every operation takes the front end's lock, so audio may be queued on
// one thread while another emits chunks; the input handed out is shared
// and must be predicted before the next chunk is asked for.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "speech/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDState.hpp"
#include "speech/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"

namespace vd::speech {

class LSEENDFeatureProvider {
public:
    struct Snapshot {
        // An independent copy of the model state.
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    // log10(e).
    static constexpr float log10Scale = 0.43429446f;

    // For a validated METADATA; with RESTORING_FROM the stream continues
    // from that snapshot (its state becomes the live one). Errors of the
    // input's allocation and the converter are thrown.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                   std::optional<Snapshot> restoringFrom = std::nullopt);
    LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
    LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

    const LSEENDMetadata& metadata() const noexcept { return metadata_; }
    const AudioConverter& converter() const noexcept { return converter_; }

    // Queues SAMPLES, at SAMPLE_RATE (the model's when absent); with
    // EAGER_PREPROCESSING their mel frames are computed now. A rate that is
    // not a finite number above 0 (std::invalid_argument naming it) and
    // conversion errors are thrown with nothing queued.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate = std::nullopt,
                      bool eagerPreprocessing = false);
    // A whole audio file (converted outside the lock), analysed at once;
    // the samples queued. The reader's and converter's errors are thrown.
    std::int64_t enqueueAudioFile(const std::filesystem::path& file);
    // Silence that brings the stream's last frames out of the model, then
    // up to a whole number of audio chunks; with FLUSH analysed at once.
    void drainRightContextWithSilence(bool flush);

    // The next window written into the stream's input, or null when fewer
    // than one window of mel frames is ready. LSEENDError invalidInputSize
    // when a window does not fit the input (its positions have moved on).
    LSEENDInput* emitNextChunk();
    // Windows that can be emitted from mel frames already computed.
    std::int64_t readyChunks() const;

    Snapshot takeSnapshot() const;
    // Back to SNAPSHOT; with KEEPING_STATE the model state stays as it is.
    void rollback(Snapshot snapshot, bool keepingState);
    // Back to a fresh stream, model state zeroed.
    void reset();

    // Silence appended when the stream is drained, in samples.
    std::int64_t flushSampleCount() const noexcept { return flushSampleCount_; }

private:
    void computeMelLocked();
    void resetLocked();

    const LSEENDMetadata metadata_;
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    mutable std::mutex lock_;
    // convDelay zeros, then chunkSize ones.
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_;
    std::int64_t chunkFrames_;
    std::int64_t nMels_;
};

}  // namespace vd::speech
