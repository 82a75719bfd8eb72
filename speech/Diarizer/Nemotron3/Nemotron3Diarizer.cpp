/*
 * Turns audio into per-frame speaker probabilities by cutting mel frames into overlapping chunks
 * and running them one at a time through a model and then a state updater. processComplete walks a
 * whole recording, while appendAudio, processBufferedAudio and finishStream feed a frontend that
 * hands over a chunk once enough frames exist; both ways share cutAt and makeChunk and meet in
 * runChunk. runChunk reads state_ and then changes it, so chunks must go through in time order.
 * Sample and frame positions are absolute, counted from the start of the audio, and each streaming
 * buffer keeps the position of its first element beside it.
 */
#include "speech/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Elapsed.hpp"
#include "speech/Diarizer/Sortformer/CenteredMelFrames.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::speech {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t hop = 160;
constexpr std::int64_t halfWindow = 256;  // half the transform, the centring pad
constexpr float preemph = 0.97f;

// Apart from melFeatures these are counts of mel frames. geometryOf multiplies the configuration's
// lengths by the subsampling factor once, so the cutting code needs no further conversion.
struct Geometry {
    std::int64_t lcMel, rcMel, coreMel, capacityMel, melFeatures;
};
Geometry geometryOf(const Nemotron3Config& c) {
    return {c.chunkLeftContext * c.subsamplingFactor(), c.chunkRightContext * c.subsamplingFactor(),
            c.chunkLen * c.subsamplingFactor(), c.chunkMelFrames(), c.melFeatures()};
}

// Where the chunk whose core starts at S lies among TOTAL frames.
struct Cut {
    std::int64_t first, end, coreEnd, left, right;
};
// Both contexts shrink at the ends of the audio instead of being padded. With lcMel 8, coreMel 48,
// rcMel 16 and 100 frames, a core at 48 ends at 96, has 8 frames before it and only 4 after, and
// the cut is 40 to 100. The core at 96 ends at 100 with no right context.
Cut cutAt(const Geometry& g, std::int64_t s, std::int64_t total) {
    const std::int64_t e = std::min(total, s + g.coreMel);
    const std::int64_t left = std::min(g.lcMel, s);
    const std::int64_t right = std::min(total - e, g.rcMel);
    return {s - left, e + right, e, left, right};
}

// FRAMES (frame-major) from the cut's first frame on, into a zero-filled
// chunk of the model's capacity.
Nemotron3Chunk makeChunk(const Geometry& g, const Cut& cut, std::span<const float> frames) {
    Nemotron3Chunk chunk;
    chunk.features.assign(static_cast<std::size_t>(g.capacityMel * g.melFeatures), 0.0f);
    // FRAMES must hold at least this many rows. The limit keeps the copy inside the chunk even if
    // a cut were longer than the model's capacity.
    const std::int64_t length = std::min(cut.end - cut.first, g.capacityMel);
    std::copy_n(frames.begin(), static_cast<std::size_t>(length * g.melFeatures), chunk.features.begin());
    chunk.length = length;
    chunk.leftOffset = cut.left;
    chunk.rightOffset = cut.right;
    return chunk;
}

// Contexts in encoder frames: the left to the nearest (halves up), the
// right rounded up.
std::int64_t leftContext(const Nemotron3Config& c, std::int64_t leftOffset) {
    // With a factor of 8, an offset of 3 gives 0 encoder frames, 4 gives 1 and 8 gives 1.
    return (leftOffset + c.subsamplingFactor() / 2) / c.subsamplingFactor();
}
std::int64_t rightContext(const Nemotron3Config& c, std::int64_t rightOffset) {
    // With a factor of 8, an offset of 1 already gives 1 encoder frame and 9 gives 2, so an
    // encoder frame that is only partly look-ahead is left out of the core.
    return (rightOffset + c.subsamplingFactor() - 1) / c.subsamplingFactor();
}

double since(Clock::time_point start) { return vd::exec::secondsSince(start); }

}  // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& config)
    : lcMel_(geometryOf(config).lcMel),
      rcMel_(geometryOf(config).rcMel),
      coreMel_(geometryOf(config).coreMel),
      capacityMel_(geometryOf(config).capacityMel),
      melFeatures_(config.melFeatures()),
      // Pre-emphasis is applied here, across the pieces of the stream.
      mel_(CenteredMelFrames::melConfig(0)) {}

// Only stores the samples; frames are computed when nextChunk asks for them.
void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

// Computes the frames from melFramesComputed_ up to those the received samples now allow, appends
// them to melCache_ and drops audio no later frame needs. A call that finds no new frame changes
// nothing.
void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t received = samplesReceived_;
    std::int64_t available = 0;
    if (final) {
        // At the end a window may reach past the last sample, where the buffer holds zeros. With
        // 1000 samples this gives 1112 / 160 + 1 = 7 frames; without any sample it gives none.
        available = received >= 1 ? (received + 112) / hop + 1 : 0;
    } else {
        // Frame k needs samples up to 160k + 256, so it has to wait for them while the stream
        // runs. With 1000 samples this gives 744 / 160 + 1 = 5 frames: frame 4 ends at 896, but
        // frame 5 would need 1056.
        available = received >= halfWindow ? (received - halfWindow) / hop + 1 : 0;
    }
    const std::int64_t f = melFramesComputed_;
    const std::int64_t e = available;
    if (f >= e) return;
    // Stream samples 160f − 256 up to 160(e − 1) + 256, pre-emphasised,
    // zero outside the stream.
    const std::int64_t origin = hop * f - halfWindow;
    // The hops between the first and last new frame plus one full window. For frames 0 to 4 that
    // is 160 · 4 + 512 = 1152 values, covering positions −256 to 896.
    const std::int64_t length = hop * (e - 1 - f) + 2 * halfWindow;
    buffer_.assign(static_cast<std::size_t>(length), 0.0f);
    const std::int64_t hi = std::min(origin + length, received);
    // Positions before 0 and from hi on keep the zeros from assign. The filter also skips them, so
    // no pre-emphasis tail appears after the last sample.
    for (std::int64_t k = std::max<std::int64_t>(origin, 0); k < hi; ++k) {
        const float x = audio_[static_cast<std::size_t>(k - audioStart_)];
        // k − 1 may lie just before the window, which is why the trimming below keeps one extra
        // sample. The very first sample of the stream has no predecessor and passes unfiltered.
        const float previous = k > 0 ? audio_[static_cast<std::size_t>(k - 1 - audioStart_)] : 0.0f;
        buffer_[static_cast<std::size_t>(k - origin)] = k > 0 ? x - preemph * previous : x;
    }
    // The buffer already contains the half window on either side, so the transform must not pad it
    // again, and it is told exactly how many frames to produce.
    const auto computed =
        mel_.computeFlatTransposed(buffer_, 0, AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(e - f));
    melCache_.insert(melCache_.end(), computed.mel.begin(),
                     computed.mel.begin() + static_cast<std::ptrdiff_t>((e - f) * melFeatures_));
    melFramesComputed_ = e;
    // The next frame's window starts at 160e − 256; one sample before it
    // feeds its pre-emphasis.
    const std::int64_t keepFrom = std::min(std::max<std::int64_t>(0, hop * e - halfWindow - 1), received);
    // After 5 frames, audio from 800 − 256 − 1 = 543 on stays. The start position has to move
    // together with the erase, since sample lookups subtract it.
    if (keepFrom > audioStart_) {
        audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(keepFrom - audioStart_));
        audioStart_ = keepFrom;
    }
}

// Hands over one chunk per call, so callers loop until it returns nothing. Each call moves
// nextCoreMel_ on by the core it delivered, and a chunk once returned is not offered again.
std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    computeMel(final);
    const std::int64_t c = nextCoreMel_;
    // While the stream runs, this guarantees a full core and full look-ahead, so cutAt shortens
    // neither. In the final pass one remaining core frame is enough.
    const bool ready = final ? c < melFramesComputed_ : melFramesComputed_ >= c + coreMel_ + rcMel_;
    if (!ready) return std::nullopt;
    const Geometry g{lcMel_, rcMel_, coreMel_, capacityMel_, melFeatures_};
    const Cut cut = cutAt(g, c, melFramesComputed_);
    auto chunk = makeChunk(g, cut,
                           std::span<const float>(melCache_).subspan(
                               static_cast<std::size_t>((cut.first - melCacheStart_) * melFeatures_)));
    nextCoreMel_ = cut.coreEnd;
    // The next cut reaches back lcMel_ frames from its core, so these must survive. Early in the
    // stream the difference can be negative, and the maximum then keeps the cache where it starts.
    const std::int64_t keepFrom = std::max(nextCoreMel_ - lcMel_, melCacheStart_);
    melCache_.erase(melCache_.begin(),
                    melCache_.begin() + static_cast<std::ptrdiff_t>((keepFrom - melCacheStart_) * melFeatures_));
    melCacheStart_ = keepFrom;
    return chunk;
}

// All positions go back to 0 together with the buffers they describe. buffer_ can stay, as
// computeMel refills it before each use.
void Nemotron3StreamingFrontend::reset() {
    audio_.clear();
    melCache_.clear();
    audioStart_ = samplesReceived_ = melCacheStart_ = melFramesComputed_ = nextCoreMel_ = 0;
}

Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding),
      state_(config_),
      frontend_(config_) {}

// Each path ends here. The contexts tell the updater which encoder frames at the edges belong to
// neighbouring chunks; TIMES may be null when nobody measures.
Nemotron3ChunkResult Nemotron3Diarizer::runChunk(const Nemotron3Chunk& chunk, ChunkTimes* times) {
    // Checked before the model runs, so a cancelled call leaves state_ as the previous chunk left
    // it.
    if (cancel_) cancel_->throwIfCancelled();
    auto mark = Clock::now();
    // The model reads the state into its own arrays before the update
    // below changes it, so no copy is needed.
    const auto output = config_.splitGraph ? models_.runSplit(chunk.features, chunk.length, state_, config_)
                                           : models_.run(chunk.features, chunk.length, state_, config_);
    if (times) {
        // This spans the whole model call, so the input preparation, prediction and readback times
        // below are parts of it and must not be added on top.
        times->inference += since(mark);
        times->inputPrep += output.inputPrepSeconds;
        times->predict += output.predictSeconds;
        times->readback += output.readbackSeconds;
    }
    mark = Clock::now();
    auto result = updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                                  output.highResPredictions, leftContext(config_, chunk.leftOffset),
                                  rightContext(config_, chunk.rightOffset));
    if (times) times->stateUpdate += since(mark);
    return result;
}

// Bypasses the frontend: neither the streamed frame count nor the pending results change, and the
// offsets are taken as the caller gives them, in mel frames.
Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength,
                                             std::int64_t leftOffset, std::int64_t rightOffset) {
    Nemotron3Chunk chunk;
    chunk.features.assign(chunkFeatures.begin(), chunkFeatures.end());
    chunk.length = chunkMelLength;
    chunk.leftOffset = leftOffset;
    chunk.rightOffset = rightOffset;
    return runChunk(chunk, nullptr);
}

// Drops results still owed as well as the model state, so nothing of the old stream can show up in
// the next. The last profile stays readable.
void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
    pending_.clear();
}

Nemotron3Diarizer::Probabilities Nemotron3Diarizer::processComplete(
    std::span<const float> audio, const std::optional<std::vector<bool>>& speechMask) {
    reset();
    const auto start = Clock::now();
    PipelineProfile profile;
    const Geometry g = geometryOf(config_);
    const std::int64_t speakers = config_.numSpeakers();

    // Frames are computed chunk by chunk (each the whole-recording frame),
    // so a long recording never holds all its features at once.
    auto mark = Clock::now();
    CenteredMelFrames mel(audio);
    const std::int64_t n = mel.frameCount();
    const std::int64_t padded = std::max<std::int64_t>(n, 1);
    profile.melSeconds += since(mark);

    Probabilities out;
    out.probabilities.reserve(static_cast<std::size_t>(n * speakers));
    ChunkTimes times;
    for (std::int64_t p = 0; p < n;) {
        mark = Clock::now();
        const Cut cut = cutAt(g, p, n);
        profile.chunkSliceSeconds += since(mark);
        // Without a mask each chunk runs through the model.
        bool speech = true;
        if (speechMask) {
            speech = false;
            // Only the core is looked at, not its contexts, and core frames beyond the end of a
            // short mask count as silent.
            const std::int64_t until = std::min(static_cast<std::int64_t>(speechMask->size()), cut.coreEnd);
            for (std::int64_t i = p; i < until && !speech; ++i) speech = (*speechMask)[static_cast<std::size_t>(i)];
        }
        if (!speech) {
            // What the model path would give: the chunk's valid core.
            const std::int64_t length = std::min(cut.end - cut.first, g.capacityMel);
            const std::int64_t encoded = (length + config_.subsamplingFactor() - 1) / config_.subsamplingFactor();
            // Repeats the updater's frame arithmetic so a skipped chunk takes the same room in
            // time. With a factor of 8, 60 frames, 8 of them left and 4 right context, it is 8 − 1
            // − 1 = 6 encoder frames, each then widened by upsampleFactor. The model state is not
            // touched for such a chunk.
            const std::int64_t core =
                std::max<std::int64_t>(0, std::min(encoded, config_.chunkEncFrames()) - leftContext(config_, cut.left) -
                                              rightContext(config_, cut.right));
            mark = Clock::now();
            out.probabilities.insert(out.probabilities.end(),
                                     static_cast<std::size_t>(core * config_.upsampleFactor() * speakers), 0.0f);
            profile.outputAppendSeconds += since(mark);
            ++profile.skippedChunks;
        } else {
            mark = Clock::now();
            const auto frames = mel.frames(cut.first, cut.end);
            profile.melSeconds += since(mark);
            mark = Clock::now();
            const auto chunk = makeChunk(g, cut, frames);
            profile.chunkSliceSeconds += since(mark);
            const auto result = runChunk(chunk, &times);
            mark = Clock::now();
            out.probabilities.insert(out.probabilities.end(), result.probabilities.begin(), result.probabilities.end());
            profile.outputAppendSeconds += since(mark);
            ++profile.chunkCount;
        }
        // Moves on by the core only; the contexts of neighbouring chunks overlap.
        p = cut.coreEnd;
    }
    // The last core is rounded up to whole encoder frames, so the total can exceed the real
    // frames. With cores of 48, 100 frames and a factor of 8 both ways, the chunks give 48 + 48 +
    // 8 = 104, cut back to 100.
    out.frameCount = std::min(static_cast<std::int64_t>(out.probabilities.size()) / speakers, padded);
    out.probabilities.resize(static_cast<std::size_t>(out.frameCount * speakers));

    profile.inferenceSeconds = times.inference;
    profile.inputPrepSeconds = times.inputPrep;
    profile.predictSeconds = times.predict;
    profile.readbackSeconds = times.readback;
    profile.stateUpdateSeconds = times.stateUpdate;
    profile.totalSeconds = since(start);
    lastProfile_ = profile;
    return out;
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_) throw Nemotron3Error::invalidState("appendAudio after finishStream; call reset() first");
    frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runChunks(bool final) {
    // Results gathered here stay owed to the caller if a later chunk fails.
    while (auto chunk = frontend_.nextChunk(final)) {
        auto result = runChunk(*chunk, nullptr);
        if (final) {
            // Same trimming as for a whole recording, done here chunk by chunk because results
            // leave at once. The frame total is settled by now, since the final nextChunk has
            // computed the last frames.
            const std::int64_t room = frontend_.melFramesComputed() - streamedFrameCount_;
            if (result.frameCount > room) {
                result.frameCount = std::max<std::int64_t>(0, room);
                result.probabilities.resize(static_cast<std::size_t>(result.frameCount * config_.numSpeakers()));
            }
        }
        // Added after the trimming, so that the room for the next chunk is right.
        streamedFrameCount_ += result.frameCount;
        pending_.push_back(std::move(result));
    }
    // Leaves pending_ empty, so each result is handed out once.
    return std::exchange(pending_, {});
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    if (streamFinished_) return std::exchange(pending_, {});
    return runChunks(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return std::exchange(pending_, {});
    auto results = runChunks(true);
    // Set only after runChunks has returned. If a chunk throws, the stream counts as unfinished
    // and a second finishStream still delivers the pending results and the remaining chunks.
    streamFinished_ = true;
    return results;
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                          std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                          float minDuration) {
    if (!std::isfinite(frameSeconds) || frameSeconds <= 0) {
        throw Nemotron3Error::invalidState("frameSeconds must be finite and above 0, got " +
                                           vd::text::formatC("%f", static_cast<double>(frameSeconds)));
    }
    std::vector<Nemotron3Segment> out;
    if (numSpeakers <= 0 || frameCount <= 0) return out;
    // Only frames the array really holds.
    frameCount = std::min(frameCount, static_cast<std::int64_t>(probabilities.size()) / numSpeakers);
    for (std::int64_t j = 0; j < numSpeakers; ++j) {
        std::int64_t runStart = -1;
        // Goes one step past the last frame, where active is false, so a run lasting to the end is
        // closed too. With values 0.2, 0.9, 0.8, 0.1, a threshold of 0.5 and 0.01 s frames, the
        // run opens at 1, closes at 3 and becomes 0.01 to 0.03 s.
        for (std::int64_t f = 0; f <= frameCount; ++f) {
            const bool active =
                f < frameCount && probabilities[static_cast<std::size_t>(j + numSpeakers * f)] > threshold;
            if (active && runStart < 0) runStart = f;
            if (!active && runStart >= 0) {
                if (frameSeconds * static_cast<float>(f - runStart) >= minDuration) {
                    out.push_back(
                        {j, frameSeconds * static_cast<float>(runStart), frameSeconds * static_cast<float>(f)});
                }
                runStart = -1;
            }
        }
    }
    // The list was built slot by slot, and a stable sort is what keeps that order among equal
    // starts.
    std::stable_sort(out.begin(), out.end(), [](const Nemotron3Segment& a, const Nemotron3Segment& b) {
        return a.startSeconds < b.startSeconds;
    });
    return out;
}

SpeakerProbabilities Nemotron3Diarizer::speakerProbabilities(std::span<const float> samples, vd::ml::ComputeUnits,
                                                             const vd::exec::CancelToken& cancel) {
    // Stops before the arrays for this call are allocated.
    cancel.throwIfCancelled();
    // Arrays and buffers of this call's own around the shared model.
    Nemotron3Models models(config_, models_.model, models_.silenceEmbedding, models_.preEncodeProjection,
                           models_.compilationDuration);
    Nemotron3Diarizer diarizer(config_, std::move(models));
    // Only the address is kept; the token outlives the local diarizer because the caller holds it
    // until this call returns.
    diarizer.cancel_ = &cancel;
    auto result = diarizer.processComplete(samples);
    SpeakerProbabilities out;
    out.values = std::move(result.probabilities);
    out.frameCount = static_cast<int>(result.frameCount);
    return out;
}

}  // namespace vd::speech
