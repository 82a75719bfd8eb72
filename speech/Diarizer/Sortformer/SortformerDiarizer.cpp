/*
 * Turns audio into speaker activity on a timeline. Streamed samples become centred mel frames, mel
 * frames are cut into overlapping windows, and the model's output for a window updates the speaker
 * cache and FIFO in state_ and yields confirmed and tentative frames for the timeline. Whole
 * recordings take their windows from a feature loader instead, but share the same model step, and
 * enrolment runs the streaming path over one voice and then clears all but the memory and the
 * speaker. The methods ending in Locked touch shared state and, apart from the constructor's call,
 * run inside a callback given to life_. Models must be installed before anything that runs
 * windows, and finalizing closes the session to new audio until a reset.
 */
#include "speech/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "platform/exec/CancelToken.hpp"
#include "speech/Diarizer/Sortformer/CenteredMelFrames.hpp"
#include "speech/Diarizer/DiarizerTimeline/DiarizerAudio.hpp"
#include "speech/Diarizer/Sortformer/SortformerError.hpp"
#include "speech/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "speech/Diarizer/Sortformer/SortformerLog.hpp"

namespace vd::speech {

namespace {

constexpr std::int64_t fftSize = CenteredMelFrames::fftSize;

// The timeline's speaker count always follows the model configuration, whatever the caller put in
// the timeline settings.
DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig config, std::int64_t numSpeakers) {
    config.numSpeakers = numSpeakers;
    return config;
}

std::string describeEnrollee(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

std::string valuesAndNeed(const char* output, std::size_t have, std::int64_t need) {
    return std::string(output) + " holds " + std::to_string(have) + " values; the update reads " + std::to_string(need);
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. Those
// reading the parameter config have to come before config_ takes it over, and stateUpdater_ after
// config_.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withSpeakers(std::move(timelineConfig), config.numSpeakers()))),
      state_(config),
      config_(std::move(config)),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config_),
      melSpectrogram_(CenteredMelFrames::melConfig(CenteredMelFrames::preemphasis)) {
    // Gives the audio buffer its leading zeros, so addAudio works on a new object before any model
    // is installed.
    resetMelStreamLocked();
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<vd::ml::ComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Loading happens before install touches anything, so a load that throws leaves the current
    // session as it was.
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    // Read now because the models are moved away two lines below.
    const double seconds = models.compilationDuration;
    validateConfigMatch(models);
    install(std::move(models), nullptr);
    logger_.info("Sortformer initialized in " + sortformer::fixedDecimals(seconds, 2) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    install(std::move(models), "Sortformer initialized with pre-loaded models");
}

// State and buffers are renewed in the same step that swaps the models, so a new model never meets
// a cache filled by the previous one. Audio queued before this call is dropped with the buffers,
// and so are enrolled speakers.
void SortformerDiarizer::install(SortformerModels models, const char* message) {
    life_.replace([&] {
        state_ = SortformerStreamingState(config_);
        resetBuffersLocked(false);
        return std::move(models);
    });
    if (message) logger_.info(message);
}

// Reports a mismatch but does not stop the installation. The five lengths are compared one by one,
// which is stricter than SortformerConfig::isCompatible: cores of 6 and 7 with look-aheads of 7
// and 6 share a window of 112 mel frames, yet differ here. Models that carry no embedded sizes are
// accepted without a message.
void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    if (!embedded) return;
    const SortformerModels::EmbeddedConfig ours{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (*embedded == ours) return;
    const auto sizes = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error(
        "Sortformer config mismatch — diarizer config does not match the loaded model. This produces incorrect and "
        "much slower diarization. diarizer(" +
        sizes(ours) + ") vs model(" + sizes(*embedded) +
        "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

SortformerStreamingState SortformerDiarizer::state() const {
    // Returns a copy, so the caller's snapshot does not change as later windows run.
    return life_.serveAny([&](const SortformerModels*) { return state_; });
}

bool SortformerDiarizer::isAvailable() const { return life_.isReady(); }

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    return life_.serveAny([&](const SortformerModels*) { return numFramesProcessed_; });
}

// 1 / 0.08 s gives about 12.5 frames per second; this needs no model.
std::optional<double> SortformerDiarizer::modelFrameHz() const {
    return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    // Hands out the shared timeline itself, not a copy. Resets empty this same object rather than
    // replace it, so a caller's pointer stays current but its content can change.
    return life_.serveAny([&](const SortformerModels*) { return timeline_; });
}

// Audio intake and the mel stream.

bool SortformerDiarizer::refusesAudioLocked() {
    // The flag is set once the end of the audio has been padded: more samples after the padding
    // would land behind made-up ones. The warning is given once until resetMelStreamLocked clears
    // both flags.
    if (!melInputExhausted_) return false;
    if (!warnedDroppedAudio_) {
        warnedDroppedAudio_ = true;
        logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
    }
    return true;
}

// Emits the frames that the samples so far fully cover and leaves the rest buffered, so the size
// of the pieces does not change which frames come out. After 1000 samples the last complete frame
// is (1000 - 200) / 160 = 5, so six frames exist, less those already emitted.
void SortformerDiarizer::intakeLocked(std::span<const float> samples) {
    if (samples.empty() || refusesAudioLocked()) return;
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    // Counts only the caller's samples; the zeros at the front of audioBuffer_ are left out, or
    // the frame centres would shift.
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    // Frame c is centred on real sample 160c and needs samples up to
    // 160c + 200.
    const std::int64_t half = config_.melWindow() / 2;
    // Below 200 samples not even frame 0 is complete, and the division below would round a
    // negative number toward zero and announce frame 0 too early.
    if (realSamplesReceived_ < half) return;
    const std::int64_t last = (realSamplesReceived_ - half) / config_.melStride();
    const std::int64_t pending = last + 1 - melFramesEmitted_;
    if (pending > 0) emitMelFramesLocked(pending);
}

// The buffer must start half an FFT before the centre of the next frame and reach far enough for
// count frames. Only 160 samples per frame are removed, so the overlap needed by the following
// frame stays in front.
void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
    const auto result = melSpectrogram_.computeFlatTransposed(
        audioBuffer_, lastAudioSample_, AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(count));
    const auto values = static_cast<std::size_t>(count * config_.melFeatures());
    featureBuffer_.insert(featureBuffer_.end(), result.mel.begin(), result.mel.begin() + values);
    const auto consumed = std::min(audioBuffer_.size(), static_cast<std::size_t>(count * config_.melStride()));
    // Taken before the erase: pre-emphasis subtracts a share of the preceding sample, and this one
    // precedes the first sample left in the buffer. Without it a step would appear at each cut.
    if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    melFramesEmitted_ += count;
}

// Clears only the way from audio to mel frames. The speaker memory, the timeline, the chunk and
// frame counters and finalized_ are left to the caller, which lets enrolment use it without losing
// voices.
void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    // The left half-window of the first centred frame.
    audioBuffer_.assign(static_cast<std::size_t>(fftSize / 2), 0.0f);
}

// Ends the stream: supplies the missing right half of the last windows and emits the frames still
// owed. A second call does nothing, so a finalization that failed can be repeated without padding
// twice.
void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_) return;
    // Set before the check for empty input, so a session closed without audio refuses later
    // samples too.
    melInputExhausted_ = true;
    if (realSamplesReceived_ == 0) return;
    // Index of the last frame of the finished recording. Streaming stopped at (n - 200) / 160,
    // where the window still fits inside the audio; this count also takes in frames whose window
    // reaches past the end.
    const std::int64_t final = (realSamplesReceived_ + fftSize - config_.melWindow()) / config_.melStride();
    const std::int64_t pending = final + 1 - melFramesEmitted_;
    if (pending <= 0) return;
    // Samples that pre-emphasis turns into exact zeros, as the zeros after
    // a whole recording are: each is 0.97 times the one before.
    float previous = audioBuffer_.empty() ? lastAudioSample_ : audioBuffer_.back();
    for (std::int64_t i = 0; i < fftSize / 2; ++i) {
        // After a last sample of 0.5 come 0.485 and 0.47045. Plain zeros would leave a value of 0
        // - 0.97 × 0.5 = -0.485 behind the audio.
        previous = CenteredMelFrames::preemphasis * previous;
        audioBuffer_.push_back(previous);
    }
    emitMelFramesLocked(pending);
}

// Only buffers audio and computes mel frames; the windows wait for process(). The vector converted
// is declared outside because samples may point into it after normalizing.
void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    std::vector<float> converted;
    samples = diarizer::normalizeSamples(samples, sourceSampleRate, config_.sampleRate(), converted);
    life_.serveAny([&](const SortformerModels*) { intakeLocked(samples); });
}

// Chunk windows.

std::optional<SortformerDiarizer::Window> SortformerDiarizer::nextWindowLocked(bool isFinal) {
    // Works in mel frames. With the fast presets the core is 48, left context 8 and right context
    // 56. The first window has no left context and needs 104 frames, so (104 - 1) × 160 + 200 =
    // 16680 samples, about 1.04 s, must arrive before anything comes out. Later windows span 8 +
    // 48 + 56 = 112 frames.
    const std::int64_t sub = config_.subsamplingFactor();
    const std::int64_t core = config_.chunkLen * sub;
    const std::int64_t left = config_.chunkLeftContext * sub;
    const std::int64_t right = config_.chunkRightContext * sub;
    const std::int64_t bands = config_.melFeatures();
    const auto available = static_cast<std::int64_t>(featureBuffer_.size()) / bands;
    // May fall short of a full core; only the final pass lets such a window through, and it ends
    // when no core frame is left.
    const std::int64_t end = std::min(available, startFeat_ + core);
    if (startFeat_ >= end) return std::nullopt;
    // A streaming window waits for a full core and its full right context.
    if (!isFinal && available < startFeat_ + core + right) return std::nullopt;
    Window window;
    window.leftOffset = std::min(startFeat_, left);
    // In the final pass the look-ahead shrinks to what is buffered, down to zero for the last
    // window.
    window.rightOffset = std::min(available - end, right);
    const std::int64_t first = startFeat_ - window.leftOffset;
    const std::int64_t last = end + window.rightOffset;
    // Copied, so the window stays valid when the buffer is trimmed.
    window.features.assign(featureBuffer_.begin() + first * bands, featureBuffer_.begin() + last * bands);
    window.length = last - first;
    window.coreEnd = end;
    return window;
}

// coreEnd is an index into the buffer the window was cut from, so this has to run before anything
// else trims that buffer.
void SortformerDiarizer::consumeWindowLocked(const Window& window) {
    const std::int64_t bands = config_.melFeatures();
    const std::int64_t left = config_.chunkLeftContext * config_.subsamplingFactor();
    startFeat_ = window.coreEnd;
    // Frames no later window can use as left context.
    const std::int64_t drop = window.coreEnd - left;
    // After the first fast window coreEnd is 48, so 48 - 8 = 40 frames go and startFeat_ becomes
    // 8: the kept left context sits in front of the next core. After a core shorter than the left
    // context the result is negative and nothing is dropped.
    if (drop > 0) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * bands);
        startFeat_ -= drop;
    }
}

// Runs the model on one window and folds the result into state_. The output checks come before the
// update, so a result that fails them leaves state_, run and the chunk counter untouched.
void SortformerDiarizer::runWindowLocked(SortformerModels& models, const Window& window, Run& run) {
    // The place to stop between windows, ahead of the model call and of any change to the state.
    vd::exec::checkCurrent();
    const std::int64_t speakers = config_.numSpeakers();
    const std::int64_t dims = config_.preEncoderDims();
    const auto out = models.runMainModel(window.features, window.length, state_.spkcache, state_.spkcacheLength,
                                         state_.fifo, state_.fifoLength, config_);
    const std::int64_t sub = config_.subsamplingFactor();
    // Converts the context from mel to output frames: left rounds to the nearest, right rounds up.
    // Full contexts of 8 and 56 give 1 and 7; a cut right context of 3 still counts as (3 + 7) / 8
    // = 1 frame, while a left one of 3 gives (3 + 4) / 8 = 0.
    const std::int64_t leftContext = (window.leftOffset + sub / 2) / sub;
    const std::int64_t rightContext = (window.rightOffset + sub - 1) / sub;
    // The model's own counts are checked against what it returned before
    // the update reads them.
    if (out.chunkLength < leftContext + rightContext) {
        throw SortformerError::inferenceFailed("chunk_pre_encoder_lengths is " + std::to_string(out.chunkLength) +
                                               ", fewer than the window's " +
                                               std::to_string(leftContext + rightContext) + " context frames");
    }
    const std::int64_t embeddingValues = out.chunkLength * dims;
    if (static_cast<std::int64_t>(out.chunkEmbeddings.size()) < embeddingValues) {
        throw SortformerError::inferenceFailed(
            valuesAndNeed("chunk_pre_encoder_embs", out.chunkEmbeddings.size(), embeddingValues));
    }
    // Predictions cover the cache, the FIFO and the chunk together. With 188 cached, 40 queued and
    // 14 chunk frames that is 242 × 4 = 968 values. The lengths must be read before the update
    // changes them.
    const std::int64_t predictionValues = (state_.spkcacheLength + state_.fifoLength + out.chunkLength) * speakers;
    if (static_cast<std::int64_t>(out.predictions.size()) < predictionValues) {
        throw SortformerError::inferenceFailed(
            valuesAndNeed("speaker_preds", out.predictions.size(), predictionValues));
    }
    // The model may return more values than are in use, so both outputs are cut to the used part.
    // Calling first() on a shorter span is undefined, which is why the sizes are checked above.
    auto result = stateUpdater_.streamingUpdate(
        state_, std::span<const float>(out.chunkEmbeddings).first(static_cast<std::size_t>(embeddingValues)),
        std::span<const float>(out.predictions).first(static_cast<std::size_t>(predictionValues)), leftContext,
        rightContext);
    // Confirmed frames add up over the windows, while the tentative ones are replaced: a later
    // window predicts the look-ahead of the earlier one again.
    run.confirmed.insert(run.confirmed.end(), result.confirmed.begin(), result.confirmed.end());
    run.tentative = std::move(result.tentative);
    run.windows += 1;
    diarizerChunkIndex_ += 1;
}

SortformerDiarizer::Run SortformerDiarizer::runChunksLocked(SortformerModels& models, bool isFinal) {
    Run run;
    // A window leaves the feature buffer only once its model call and update
    // have gone through: a failed one stays first in line, so the next call
    // runs it again and no later frame moves into its place.
    while (auto window = nextWindowLocked(isFinal)) {
        try {
            runWindowLocked(models, *window, run);
        } catch (...) {
            // The error is carried in run instead of thrown here. Earlier windows of this pass
            // have already changed state_, so their confirmed frames must reach the timeline
            // before the caller rethrows.
            run.error = std::current_exception();
            break;
        }
        consumeWindowLocked(*window);
    }
    return run;
}

// Runs the windows that have their full look-ahead and posts their frames as one chunk. Returns
// nothing when no frame was confirmed, which is also how the enrolment loop learns that the audio
// is used up.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(SortformerModels& models) {
    Run run = runChunksLocked(models, false);
    std::optional<DiarizerTimelineUpdate> update;
    if (!run.confirmed.empty()) {
        const std::int64_t speakers = config_.numSpeakers();
        // Both counts are taken before the vectors are moved into the chunk.
        const auto frames = static_cast<std::int64_t>(run.confirmed.size()) / speakers;
        const auto tentativeFrames = static_cast<std::int64_t>(run.tentative.size()) / speakers;
        // The chunk starts at the number of frames confirmed so far, so the counter may only be
        // raised after it is built.
        DiarizerChunkResult chunk(numFramesProcessed_, std::move(run.confirmed), frames, std::move(run.tentative),
                                  tentativeFrames);
        numFramesProcessed_ += frames;
        update = timeline_->addChunk(chunk);
    }
    // Thrown last: the caller gets the exception instead of an update, but the timeline and the
    // frame count already include the windows that succeeded.
    if (run.error) std::rethrow_exception(run.error);
    return update;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    return life_.serveReady([&](SortformerModels& models) { return processLocked(models); },
                            SortformerError::notInitialized);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    std::vector<float> converted;
    samples = diarizer::normalizeSamples(samples, sourceSampleRate, config_.sampleRate(), converted);
    // Refused before the audio is taken in: nothing is half-added.
    return life_.serveReady(
        [&](SortformerModels& models) -> std::optional<DiarizerTimelineUpdate> {
            if (refusesAudioLocked()) return std::nullopt;
            intakeLocked(samples);
            return processLocked(models);
        },
        SortformerError::notInitialized);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    return life_.serveReady([&](SortformerModels& models) { return finalizeSessionLocked(models); },
                            SortformerError::notInitialized);
}

// Closes the stream in order: pad the audio, run the remaining windows with whatever context is
// left, turn the last tentative frames into final ones, then finalize the timeline. A session
// already finalized returns nothing.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSessionLocked(SortformerModels& models) {
    if (finalized_) return std::nullopt;
    padAndEmitRemainingMelLocked();
    const std::int64_t speakers = config_.numSpeakers();
    std::vector<float> finalized;
    std::optional<std::vector<float>> lastTentative;
    // One pass drains the windows, so the next normally confirms nothing and ends the loop.
    while (true) {
        Run run = runChunksLocked(models, true);
        if (!run.confirmed.empty()) {
            finalized.insert(finalized.end(), run.confirmed.begin(), run.confirmed.end());
            numFramesProcessed_ += static_cast<std::int64_t>(run.confirmed.size()) / speakers;
            lastTentative = std::move(run.tentative);
        }
        if (run.error) {
            // The windows that ran keep their place; the session is not over.
            if (!finalized.empty() || lastTentative) {
                timeline_->addPredictions(std::move(finalized), lastTentative.value_or(std::vector<float>()));
            }
            std::rethrow_exception(run.error);
        }
        if (run.confirmed.empty()) break;
    }
    // The last provisional frames become final.
    const std::vector<float> tail = lastTentative ? std::move(*lastTentative) : timeline_->tentativePredictions();
    finalized.insert(finalized.end(), tail.begin(), tail.end());
    // Tentative frames were not counted while provisional, so they are added now.
    numFramesProcessed_ += static_cast<std::int64_t>(tail.size()) / speakers;
    std::optional<DiarizerTimelineUpdate> update;
    if (!finalized.empty()) update = timeline_->addPredictions(std::move(finalized), {});
    timeline_->finalize();
    // Set only after everything above went through, so a call that threw can be made again and
    // goes on with the windows still buffered.
    finalized_ = true;
    return update;
}

// Whole recordings.

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    std::vector<float> converted;
    samples = diarizer::normalizeSamples(samples, sourceSampleRate, config_.sampleRate(), converted);
    // The reader is used only during this call, so the samples and the converted copy outlive it
    // as locals.
    return processCompleteServed(static_cast<std::int64_t>(samples.size()), CenteredMelFrames::readerOf(samples),
                                 keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    const auto samples = diarizer::readAudioFile(audioFile, config_.sampleRate());
    return processCompleteServed(static_cast<std::int64_t>(samples.size()), CenteredMelFrames::readerOf(samples),
                                 keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const AudioSampleSource& source,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback& progressCallback) {
    // There is no resampling on this path: the source's samples are taken to be at the configured
    // 16 kHz already.
    return processCompleteServed(static_cast<std::int64_t>(source.sampleCount()), CenteredMelFrames::readerOf(source),
                                 keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteServed(
    std::int64_t sampleCount, const std::function<void(float*, std::int64_t, std::int64_t)>& read,
    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion, const ProgressCallback& progressCallback) {
    return life_.serveReady(
        [&](SortformerModels& models) {
            return processCompleteLocked(models, sampleCount, read, keepingEnrolledSpeakers, finalizeOnCompletion,
                                         progressCallback);
        },
        SortformerError::notInitialized);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(
    SortformerModels& models, std::int64_t sampleCount,
    const std::function<void(float*, std::int64_t, std::int64_t)>& read, std::optional<bool> keepingEnrolledSpeakers,
    bool finalizeOnCompletion, const ProgressCallback& progressCallback) {
    // Right after an enrolment the memory holds the enrolled speakers.
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
    // resetBuffersLocked never touches state_, so dropping the old voices takes this separate
    // step.
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    const std::int64_t speakers = config_.numSpeakers();
    const std::int64_t total = sampleCount;
    // For the fast presets 6 × 8 × 160 = 7680 samples.
    const std::int64_t samplesPerChunk = config_.chunkLen * config_.subsamplingFactor() * config_.melStride();
    SortformerFeatureLoader loader(config_, sampleCount, read);
    Run run;
    std::int64_t chunksDone = 0;
    try {
        while (auto next = loader.next()) {
            // The fields are filled by position, so their order matters. coreEnd stays unset
            // because the loader keeps its own place in the recording and consumeWindowLocked is
            // not used here.
            const Window window{std::move(next->chunkFeatures), next->chunkLength, next->leftOffset, next->rightOffset};
            runWindowLocked(models, window, run);
            chunksDone += 1;
            if (progressCallback) {
                // The last core is usually not full: with 20000 samples and 7680 per chunk, the
                // third chunk would report 23040, so the value is capped at 20000. A callback that
                // throws ends the run through the handler below, and the windows done so far are
                // kept.
                progressCallback(std::min(total, diarizerChunkIndex_ * samplesPerChunk), total, chunksDone);
            }
        }
    } catch (...) {
        // What ran is kept, so the timeline and the frame count agree with
        // the state the model has seen.
        numFramesProcessed_ = static_cast<std::int64_t>(run.confirmed.size()) / speakers;
        timeline_->rebuild(std::move(run.confirmed), std::move(run.tentative), keep, false);
        throw;
    }
    const auto totalValues = static_cast<std::int64_t>(run.confirmed.size() + run.tentative.size());
    // On success the tentative frames count as well, because no later window will confirm them.
    numFramesProcessed_ = totalValues / speakers;
    if (config_.debugMode) {
        std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                    static_cast<long long>(diarizerChunkIndex_), static_cast<long long>(totalValues),
                    static_cast<long long>(numFramesProcessed_));
        std::fflush(stdout);
    }
    timeline_->rebuild(std::move(run.confirmed), std::move(run.tentative), keep, finalizeOnCompletion);
    return timeline_;
}

// Enrolment.

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> named,
                                                                   bool overwritingAssignedSpeakerName) {
    const std::string description = describeEnrollee(named);
    // Checked before asking for models, so empty audio returns null even when none are installed.
    if (audio.empty()) {
        logger_.warning("Failed to enroll speaker " + description + " because no speech detected");
        return nullptr;
    }
    std::vector<float> converted;
    audio = diarizer::normalizeSamples(audio, sourceSampleRate, config_.sampleRate(), converted);

    return life_.serveReady(
        [&](SortformerModels& models) {
            return enrollLocked(models, audio, description, named, overwritingAssignedSpeakerName);
        },
        SortformerError::notInitialized);
}

// Plays the voice through the streaming path so that the cache and FIFO in state_ learn it, finds
// the slot the model gave it, and names that slot. The timeline then loses the segments and any
// speaker that was neither there before nor enrolled now. Returns null when the audio is too
// short, no slot spoke, or the slot's name may not be replaced.
std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollLocked(SortformerModels& models,
                                                                  std::span<const float> audio,
                                                                  const std::string& description,
                                                                  const std::optional<std::string>& named,
                                                                  bool overwritingAssignedSpeakerName) {
    if (timeline_->hasSegments()) {
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    }
    timeline_->reset(true);
    // The slots occupied before the run. The enrolment audio can make further speakers appear in
    // the timeline, and keepOnly removes those again.
    std::set<std::int64_t> kept;
    for (const auto& [slot, speaker] : timeline_->speakers()) kept.insert(slot);
    const auto keepOnly = [&] {
        timeline_->resetKeepingSpeakersWhere([&](const DiarizerSpeaker& s) { return kept.contains(s.index()); });
    };
    // Leaves state_ alone, as the learnt voice lives there. Zero samples and zero chunks are also
    // what processCompleteLocked takes as the sign to keep that memory by default.
    const auto endEnrolment = [&] {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
    };

    std::shared_ptr<DiarizerSpeaker> result;
    try {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        // The audio skips intakeLocked, so the count is set by hand: padding derives the last
        // frame from it and does nothing at zero. All frames are then computed in one go.
        realSamplesReceived_ = static_cast<std::int64_t>(audio.size());
        audioBuffer_.insert(audioBuffer_.end(), audio.begin(), audio.end());
        padAndEmitRemainingMelLocked();

        std::map<std::int64_t, std::int64_t> frames;
        std::optional<DiarizerTimelineUpdate> last;
        bool any = false;
        // Windows run in streaming mode, so a rest without full look-ahead is not used. The first
        // call takes the windows that are ready and the next returns nothing, which ends the loop.
        while (auto update = processLocked(models)) {
            any = true;
            for (const auto& s : update->finalizedSegments) frames[s.speakerIndex] += s.length();
            last = std::move(update);
        }
        if (last) {
            // Only the last update's tentative segments are added; counting earlier ones too could
            // count the same speech twice.
            for (const auto& s : last->tentativeSegments) frames[s.speakerIndex] += s.length();
        }
        // No update came back, so the timeline gained no segments and needs no clearing. With the
        // fast presets the message asks for (6 + 7) × 0.08 = 1.04 s.
        if (!any) {
            logger_.warning(
                "Failed to enroll speaker " + description + ": not enough audio was provided. " +
                "Please provide at least " +
                sortformer::fixedDecimals(
                    static_cast<double>(config_.chunkLen + config_.chunkRightContext) * config_.frameDurationSeconds(),
                    2) +
                " seconds of speech.");
            endEnrolment();
            return nullptr;
        }
        // The slot that spoke most; the lowest of equals.
        std::optional<std::int64_t> chosen;
        // The map runs in ascending slot order and only a strictly larger count takes over. With
        // 12 frames in slot 0 and 30 in slots 2 and 3, slot 2 is chosen. Looking up
        // frames[*chosen] inserts nothing, as the key is already present.
        for (const auto& [slot, count] : frames) {
            if (count >= 1 && (!chosen || count > frames[*chosen])) chosen = slot;
        }
        bool reached = false;
        if (!chosen) {
            logger_.warning("Failed to enroll speaker " + description + " because no speech detected");
        } else {
            const auto speakers = timeline_->speakers();
            const auto existing = speakers.find(*chosen);
            const auto oldName = existing != speakers.end() ? existing->second->name() : std::nullopt;
            // Only a slot that already has a name is protected; an occupied slot without one is
            // taken over without a warning.
            if (oldName && !overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + description + ": diarizer matched existing speaker '" +
                                *oldName + "' " + "at index " + std::to_string(*chosen) +
                                " and overwritingAssignedSpeakerName=false");
                // The chosen slot was not added to kept by this run, so it survives only if it was
                // occupied before, and then with its old name.
                keepOnly();
                endEnrolment();
                return nullptr;
            }
            if (oldName) {
                logger_.warning("Newly-enrolled speaker " + description + " will overwrite the old one named " +
                                *oldName + " at index " + std::to_string(*chosen));
            }
            result = timeline_->upsertSpeaker(named, *chosen);
            // Has to come before keepOnly below, which would otherwise remove the speaker just
            // enrolled.
            if (result) kept.insert(*chosen);
            reached = true;
        }
        // The enrolment audio's segments go; the memory keeps the speaker.
        keepOnly();
        if (reached) {
            const double seconds = static_cast<double>(audio.size()) / static_cast<double>(config_.sampleRate());
            logger_.info("Enrolled speaker " + description + " with " + std::to_string(audio.size()) + " samples (" +
                         sortformer::fixedDecimals(seconds, 1) + "s), " + "spkcache=" +
                         std::to_string(state_.spkcacheLength) + ", fifo=" + std::to_string(state_.fifoLength));
        }
    } catch (...) {
        // Nothing of the enrolment audio stays in the timeline.
        keepOnly();
        endEnrolment();
        throw;
    }
    endEnrolment();
    return result;
}

// Resets.

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    // Room for two cores with their contexts, so usual streaming does not reallocate: (12 + 1 + 7)
    // × 8 × 128 = 20480 values for the fast presets.
    featureBuffer_.reserve(
        static_cast<std::size_t>((2 * config_.chunkLen + config_.chunkLeftContext + config_.chunkRightContext) *
                                 config_.subsamplingFactor() * config_.melFeatures()));
}

// Forgets the audio, the timeline, the enrolled speakers and the memory but keeps the installed
// models, so process() can go on at once.
void SortformerDiarizer::reset() {
    life_.serveAny([&](const SortformerModels*) {
        state_ = SortformerStreamingState(config_);
        resetBuffersLocked(false);
    });
    logger_.debug("Sortformer state reset");
}

// Lets go of the models as well, with the state cleared in the same step. Calls that run windows
// then need a new initialize().
void SortformerDiarizer::cleanup() {
    life_.unload([&] {
        state_.cleanup();
        resetBuffersLocked(false);
    });
    logger_.info("Sortformer resources cleaned up");
}

}  // namespace vd::speech
