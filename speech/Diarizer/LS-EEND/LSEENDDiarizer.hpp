#pragma once

// The LS-EEND streaming diarizer: audio pushed in pieces runs, chunk by
// chunk, through the model with its recurrent state; the frames that only
// reflect the model's output delay are dropped after each reset, so
// timeline frame k covers the audio from k × frameDurationSeconds on, and
// every other frame's speaker probabilities go to the timeline as final.
// It also diarizes whole recordings, finalizes a stream by draining it
// with silence, and enrols a named speaker from a sample of their voice.
//
// The diarizer takes no lock of its own and serves one caller at a time;
// its front end and model lock what they share, and the timeline it
// returns may be read from any thread. A call that fails after some chunks
// ran hands their frames to the timeline first, so later frames keep their
// place.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "speech/Diarizer/DiarizerTimeline/Diarizer.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "speech/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

class LSEENDDiarizer final : public Diarizer {
public:
    // No model yet; without TIMELINE_CONFIG one slot of 0.1 s frames with
    // the default thresholds (the model's sizes replace both when one is
    // attached).
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Attached to MODEL at once.
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // The model of VARIANT at STEP from the hub (default models root, CPU),
    // fetched when missing; blocks.
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // Attaches MODEL: a new front end and a new timeline (earlier speakers
    // and segments are not carried over). A failure leaves everything as
    // it was.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    vd::ml::ComputeUnits computeUnits = vd::ml::ComputeUnits::cpuOnly,
                    const DownloadProgressHandler& progressHandler = {},
                    const vd::exec::CancelToken& cancel = vd::exec::CancelToken());

    bool isAvailable() const override { return model_ && session_; }
    // The timeline's finalized frames.
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }
    const std::shared_ptr<LSEENDModel>& model() const noexcept { return model_; }
    // Model output frames run since the stream (or the timeline) was last
    // reset.
    std::int64_t framesFedToModel() const noexcept { return framesFedToModel_; }

    // Empty audio is taken without a model; samples need one (LSEENDError
    // notInitialized). A rate that is not a finite number above 0 is
    // refused (std::invalid_argument) before anything is queued.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // Without KEEPING_ENROLLED_SPEAKERS the speakers are kept when the
    // timeline has no segments yet. Without FINALIZE_ON_COMPLETION the last
    // incomplete chunk and the delayed tail stay unprocessed.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt,
                                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                      bool finalizeOnCompletion = true,
                                                      const ProgressCallback& progressCallback = {}) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                      bool finalizeOnCompletion = true,
                                                      const ProgressCallback& progressCallback = {}) override;
    // A new stream: front end and model state zeroed, timeline emptied.
    void reset() override;
    // Detaches the model; the timeline and its contents stay.
    void cleanup() override;
    // Runs AUDIO after what the stream holds and names the slot that spoke
    // most (with a name, one not named yet is preferred; without, one the
    // timeline does not know yet). On success the timeline's segments go,
    // its speakers stay; otherwise, and when the run fails, front end,
    // model state, timeline and frame count are as before the call.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate = std::nullopt,
                                                   std::optional<std::string> named = std::nullopt,
                                                   bool overwritingAssignedSpeakerName = false) override;
    // Drains the stream with silence, runs it and finalizes the timeline;
    // nothing the second time until reset().
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    void attach(std::shared_ptr<LSEENDModel> model);
    std::optional<DiarizerTimelineUpdate> runChunks(bool recordFrames, const ProgressCallback* progressCallback);
    void beginWholeRecording(std::optional<bool> keepingEnrolledSpeakers);
    std::shared_ptr<DiarizerTimeline> endWholeRecording(bool finalizeOnCompletion,
                                                        const ProgressCallback& progressCallback);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    std::optional<std::int64_t> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<std::int64_t> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace vd::speech
