/*
 * Turns queued audio into the model windows of one stream. Samples wait in the audio queue until
 * computeMelLocked takes whole chunks of them, makes normalised mel frames and passes these to the
 * mel queue, from which emitNextChunk fills the shared input. The queues, running mean, mask
 * position and model state describe one point in the stream, so snapshots and resets cover them
 * together. Methods ending in Locked expect lock_ to be held; the mutex is not recursive, so they
 * must not take it again.
 */
#include "speech/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include <algorithm>

#include "platform/dsp/VectorOps.hpp"
#include "speech/Diarizer/DiarizerTimeline/DiarizerAudio.hpp"

namespace vd::speech {

namespace {

using Guard = std::lock_guard<std::mutex>;

AudioMelSpectrogram::Config melConfig(const LSEENDMetadata& m) {
    AudioMelSpectrogram::Config c;
    c.sampleRate = static_cast<int>(m.sampleRate);
    c.nMels = static_cast<int>(m.nMels);
    c.nFFT = static_cast<int>(m.nFFT());
    c.hopLength = static_cast<int>(m.hopLength);
    c.winLength = static_cast<int>(m.winLength);
    c.preemph = 0;
    c.padTo = 1;
    c.logFloor = 1e-10f;
    c.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
    c.windowPeriodic = true;
    return c;
}

// The two contexts add nFFT − hopLength samples to a chunk, so that a chunk of k hops yields k
// full analysis windows. With nFFT 512 and hopLength 160 they are 256 and 96, and (160k + 352 −
// 512) / 160 + 1 = k.
StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
    const std::int64_t half = m.nFFT() / 2;
    return StreamingChunkQueue(m.subsampling * m.chunkSize * m.hopLength, half, half - m.hopLength, 1);
}

// The whole window is melFrames() long: chunkSize 5, subsampling 10 and contextSize 7 give 50 + 7
// − 2 = 55 frames.
StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
    return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

}  // namespace

// The drain silence covers the right-hand context, the output lag and half a transform: hopLength
// 160, contextSize 7, convDelay 9, subsampling 10 and nFFT 512 give 160 × 97 + 256 = 15776
// samples.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom)
    : metadata_(metadata),
      melSpectrogram_(melConfig(metadata)),
      converter_(static_cast<double>(metadata.sampleRate)),
      input_(metadata, restoringFrom ? std::optional<LSEENDState>(restoringFrom->state) : std::nullopt),
      melQueue_(restoringFrom ? restoringFrom->melQueue : melQueueFor(metadata)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : audioQueueFor(metadata)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean : std::vector<float>(static_cast<std::size_t>(metadata.nMels))),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2),
      chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels) {
    decoderMask_.assign(static_cast<std::size_t>(metadata.convDelay), 0.0f);
    decoderMask_.insert(decoderMask_.end(), static_cast<std::size_t>(metadata.chunkSize), 1.0f);
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    diarizer::checkSampleRate(sampleRate);
    // Declared outside the branch because samples is pointed at this buffer and read until the
    // append. Conversion runs before the lock is taken, so a slow one does not hold up
    // emitNextChunk.
    std::vector<float> converted;
    if (sampleRate && !samples.empty()) {
        converted = converter_.resample(samples, *sampleRate);
        samples = converted;
    }
    Guard guard(lock_);
    audioQueue_.append(samples);
    if (eagerPreprocessing) computeMelLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
    const auto samples = converter_.resampleAudioFile(file);
    Guard guard(lock_);
    audioQueue_.append(samples);
    computeMelLocked();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    Guard guard(lock_);
    audioQueue_.append(0.0f, flushSampleCount_);
    const std::int64_t chunk = audioQueue_.chunkFloats;
    // Samples past the last whole chunk, the context not counted. With a chunk of 1000 and 2300
    // samples beyond the context, r is 300 and 700 zeros follow; the outer modulo makes r = 0 add
    // nothing instead of a full chunk.
    const std::int64_t r = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats) % chunk;
    audioQueue_.append(0.0f, (chunk - r) % chunk);
    if (flush) computeMelLocked();
}

void LSEENDFeatureProvider::computeMelLocked() {
    const auto slice = audioQueue_.popAllChunks();
    if (!slice) return;
    auto result =
        melSpectrogram_.computeFlatTransposed(*slice, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt);
    const auto bands = static_cast<std::size_t>(nMels_);
    const auto values = static_cast<std::size_t>(result.melLength) * bands;
    float* frames = result.mel.data();
    vd::dsp::scale(frames, log10Scale, values);
    float* mean = cmnMean_.data();
    for (std::size_t at = 0; at < values; at += bands) {
        // Counting first keeps the divisor at 1 or more and lets the frame share in its own mean.
        // A band reading 2 and then 4 has means 2 and 3 and comes out as 0 and 1; the first frame
        // of a stream is therefore all zeros. Frames must be handled in stream order, each once.
        cmnCount_ += 1;
        const auto count = static_cast<float>(cmnCount_);
        float* frame = frames + at;
        for (std::size_t b = 0; b < bands; ++b) {
            mean[b] += (frame[b] - mean[b]) / count;
            frame[b] -= mean[b];
        }
    }
    melQueue_.append(std::span<const float>(frames, values));
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    Guard guard(lock_);
    computeMelLocked();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // The mask window slides over the zeros and stops at the ones. With convDelay 9 and chunkSize
    // 5 the ends are 5, 10 and 14, so the warm-up is 5, 4 and then 0 frames: 9 in all, the output
    // lag.
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    input_.loadMask(std::span<const float>(decoderMask_)
                        .subspan(static_cast<std::size_t>(end - chunkFrames_), static_cast<std::size_t>(chunkFrames_)));
    input_.loadMel(*chunk);
    input_.warmupFrames = std::min(chunkFrames_, maskCount - end);
    return &input_;
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    // Audio still waiting in the audio queue is not counted, so emitNextChunk, which analyses it
    // first, may return a window even when this gives 0.
    Guard guard(lock_);
    return melQueue_.readyChunks();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    Guard guard(lock_);
    // The state needs copy() because prediction writes the next state into the live arrays, which
    // would otherwise change the snapshot too.
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
    Guard guard(lock_);
    // The mask, mel window and warm-up already in the input are not restored; the next
    // emitNextChunk overwrites all three.
    if (!keepingState) input_.setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    Guard guard(lock_);
    resetLocked();
}

void LSEENDFeatureProvider::resetLocked() {
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    // Mean and count go back together: a zeroed mean with an old count would weigh as that many
    // frames of zeros.
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

}  // namespace vd::speech
