/*
 * Pulls queued audio out of the front end as model chunks and appends the resulting probabilities
 * to the timeline as finalized frames. Streaming, whole-recording, finalizing and enrolment calls
 * all end in runChunks; they differ in what they queue, whether they drain with silence first and
 * what they reset. The front end, the timeline and framesFedToModel_ describe one stream position,
 * so they are reset or rolled back together. Audio and chunk calls need an attached model, while
 * the timeline exists from construction on and outlives cleanup().
 */
#include "speech/Diarizer/LS-EEND/LSEENDDiarizer.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "speech/Diarizer/DiarizerTimeline/DiarizerAudio.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDError.hpp"

namespace vd::speech {

namespace {

DiarizerTimelineConfig defaultTimelineConfig() { return DiarizerTimelineConfig::defaults(1, 0.1f); }

}  // namespace

// Leaves session_ and model_ null, so isAvailable() is false until initialize() succeeds.
LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(defaultTimelineConfig())) {
    // Made in the body because timelineConfig_ is declared after timeline_: an initializer for
    // timeline_ would read the settings before they exist. Other methods use timeline_ without a
    // null check, relying on each constructor to set it or throw.
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(defaultTimelineConfig())) {
    attach(std::move(model));
}

LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, stepSize), std::move(timelineConfig)) {}

// Replaces model, front end and timeline as a set. Slot count and frame duration come from the
// model's metadata, while thresholds, pads and minimums carry over from the current settings. A
// timeline pointer handed out earlier keeps the old timeline, which gets no more frames.
void LSEENDDiarizer::attach(std::shared_ptr<LSEENDModel> model) {
    if (!model) throw std::invalid_argument("LSEENDDiarizer needs a model");
    const LSEENDMetadata& m = model->metadata();
    // Everything new is made before anything is replaced.
    auto session = std::make_unique<LSEENDFeatureProvider>(m);
    DiarizerTimelineConfig config = timelineConfig_;
    config.numSpeakers = m.maxSpeakers;
    config.frameDurationSeconds = m.frameDurationSeconds;
    auto timeline = std::make_shared<DiarizerTimeline>(config);

    // The members change only from here on, after the constructions that can throw. The metadata
    // in m stays valid across the move, since model_ now owns the same model object.
    model_ = std::move(model);
    session_ = std::move(session);
    timeline_ = std::move(timeline);
    timelineConfig_ = config;
    targetSampleRate_ = m.sampleRate;
    // Frames per second: a frame duration of 0.1 s gives about 10.
    modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
    numSpeakers_ = m.maxSpeakers;
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) { attach(std::move(model)); }

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                vd::ml::ComputeUnits computeUnits, const DownloadProgressHandler& progressHandler,
                                const vd::exec::CancelToken& cancel) {
    // Loading completes before attach() runs, so a failed or cancelled load leaves the current
    // model and stream in use.
    attach(LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler, cancel));
}

// Differs from framesFedToModel(), which also counts warm-up frames. With a delay of 9 frames and
// chunks of 5, three chunks feed 15 frames but finalize 6.
std::int64_t LSEENDDiarizer::numFramesProcessed() const { return timeline_->numFinalizedFrames(); }

// Only queues; the model runs at the next process() or finalizing call. The rate is checked first,
// so a bad one is refused even with empty samples.
void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    diarizer::checkSampleRate(sourceSampleRate);
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

// Runs each chunk the front end can emit and adds the output to the timeline in one call, so the
// whole run yields one update. Returns nullopt when no probabilities came out. With recordFrames
// false, neither the warm-up count nor framesFedToModel_ is touched.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::runChunks(bool recordFrames,
                                                                const ProgressCallback* progressCallback) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const LSEENDMetadata& m = model_->metadata();
    const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t ready = session_->readyChunks();
    // The total for progress reports, fixed before the loop. With 5000 samples per chunk and 3
    // chunks ready, the callback sees 5000, 10000 and 15000 of 15000.
    const std::int64_t expectedSamples = ready * samplesPerChunk;
    std::vector<float> probabilities;
    probabilities.reserve(static_cast<std::size_t>(ready * m.maxSpeakers * m.chunkSize));

    std::exception_ptr failure;
    try {
        std::int64_t chunks = 0;
        while (LSEENDInput* input = session_->emitNextChunk()) {
            if (recordFrames) {
                // The part of the model's delay still to be dropped, limited to this chunk. With
                // convDelay 9 and chunkSize 5, successive chunks get 5, 4 and 0. The counter moves
                // before predict(), so a chunk that throws still counts as fed.
                input->warmupFrames = std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_));
                framesFedToModel_ += m.chunkSize;
            }
            const auto chunk = model_->predict(*input);
            probabilities.insert(probabilities.end(), chunk.begin(), chunk.end());
            chunks += 1;
            // Called after the chunk's output is stored, so an exception from the callback does
            // not lose that chunk's frames.
            if (progressCallback && *progressCallback) {
                (*progressCallback)(chunks * samplesPerChunk, expectedSamples, chunks);
            }
        }
    } catch (...) {
        // The chunks that ran are consumed and the model state has moved
        // on: their frames still take their place on the timeline.
        failure = std::current_exception();
    }
    std::optional<DiarizerTimelineUpdate> update;
    if (!probabilities.empty()) update = timeline_->addPredictions(std::move(probabilities), {});
    // Rethrown only after the timeline has the frames. The caller gets no update then, but the
    // segments can be read from the timeline.
    if (failure) std::rethrow_exception(failure);
    return update;
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return runChunks(true, nullptr); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

// finalized_ is set last, so a run that throws does not mark the stream as finalized. The returned
// update comes from the drained chunks; timeline_->finalize() runs after it was made.
std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = runChunks(true, nullptr);
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::beginWholeRecording(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // Must be decided before the resets below, because resetting the timeline changes what
    // hasSegments() reports.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
}

// Relies on beginWholeRecording() having checked session_. Without finalizeOnCompletion,
// finalized_ stays false, so a later finalizeSession() can still drain the tail.
std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::endWholeRecording(bool finalizeOnCompletion,
                                                                    const ProgressCallback& progressCallback) {
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    runChunks(true, &progressCallback);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    // Checked here as well as in addAudio(), because beginWholeRecording() would already have
    // cleared the stream by the time addAudio() refused the rate.
    diarizer::checkSampleRate(sourceSampleRate);
    beginWholeRecording(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    return endWholeRecording(finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback) {
    beginWholeRecording(keepingEnrolledSpeakers);
    session_->enqueueAudioFile(audioFile);
    return endWholeRecording(finalizeOnCompletion, progressCallback);
}

void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    // The arrow call resets the front end's stream state; session_.reset() below destroys the
    // object.
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName) {
    diarizer::checkSampleRate(sourceSampleRate);
    if (!session_) throw LSEENDError::notInitialized();
    auto frontEndSnapshot = session_->takeSnapshot();
    auto timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t savedFrames = framesFedToModel_;
    // Front end with its model state, timeline and frame count as they
    // were: the sample must not become part of the next stream.
    const auto restore = [&] {
        session_->rollback(std::move(frontEndSnapshot), false);
        timeline_->rollback(std::move(timelineSnapshot), false);
        framesFedToModel_ = savedFrames;
    };

    if (timeline_->hasSegments()) {
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    }
    std::optional<DiarizerTimelineUpdate> update;
    std::set<std::int64_t> taken;
    try {
        // Flushes the stream's own pending audio first and discards that update, so earlier speech
        // is not scored as the enrolled voice.
        session_->drainRightContextWithSilence(true);
        runChunks(true, nullptr);
        // Read before the sample is queued, so slots the sample itself opens are not counted as
        // taken. With a name, only slots that already have one are taken; without, every known
        // slot is.
        for (const auto& [index, speaker] : timeline_->speakers()) {
            if (!named || speaker->name()) taken.insert(index);
        }
        session_->enqueueAudio(audio, sourceSampleRate, false);
        session_->drainRightContextWithSilence(true);
        update = runChunks(false, nullptr);
    } catch (...) {
        restore();
        throw;
    }
    // Tentative segments alone do not count as success. This check also guarantees that scores is
    // not empty when front() is read below.
    if (!update || update->finalizedSegments.empty()) {
        restore();
        return nullptr;
    }

    // Speech per slot, in the order the slots first appear.
    std::vector<std::pair<std::int64_t, float>> scores;
    const auto score = [&](const DiarizerSegment& s) {
        // Mean activity times length: 20 frames at 0.9 score 18 and beat 30 frames at 0.5, which
        // score 15.
        const float value = s.activity * static_cast<float>(s.endFrame - s.startFrame);
        const auto found = std::find_if(scores.begin(), scores.end(),
                                        [&](const auto& entry) { return entry.first == s.speakerIndex; });
        if (found == scores.end()) scores.emplace_back(s.speakerIndex, value);
        else found->second += value;
    };
    for (const auto& s : update->finalizedSegments) score(s);
    for (const auto& s : update->tentativeSegments) score(s);

    std::pair<std::int64_t, float> best = scores.front();
    for (std::size_t i = 1; i < scores.size(); ++i) {
        const auto& candidate = scores[i];
        const bool candidateTaken = taken.contains(candidate.first);
        const bool bestTaken = taken.contains(best.first);
        const bool higher = candidate.second > best.second;
        // A free slot beats a taken one whatever the scores; within the same group the higher
        // score wins and a tie keeps the earlier slot. With slot 0 taken at 18, slot 1 free at 4
        // and slot 2 free at 6, best moves from 0 to 1 to 2.
        if ((!candidateTaken && (bestTaken || higher)) || (candidateTaken && bestTaken && higher)) best = candidate;
    }
    // Reached with a taken slot only if no slot that spoke was free. A named enrolment then needs
    // overwritingAssignedSpeakerName; an unnamed one goes ahead.
    if (!(overwritingAssignedSpeakerName || !named || !taken.contains(best.first))) {
        restore();
        return nullptr;
    }
    auto speaker = timeline_->upsertSpeaker(named, best.first);
    if (!speaker) {
        restore();
        return nullptr;
    }
    // Drops the sample's segments but keeps the speaker just stored. With the counter at 0, the
    // next convDelay frames are treated as warm-up again.
    timeline_->reset(true);
    framesFedToModel_ = 0;
    return speaker;
}

}  // namespace vd::speech
