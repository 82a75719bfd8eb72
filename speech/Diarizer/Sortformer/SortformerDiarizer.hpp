#pragma once

// The streaming Sortformer diarizer. Audio arrives in pieces of any length
// and rate; it becomes log-mel frames as soon as each frame's window is
// complete; the frames are cut into chunk windows (core, left and right
// context), and each window runs through the model with the speaker cache
// and FIFO. The core frames' probabilities are final, the right context's
// provisional; both go to the timeline, which makes speaker segments of
// them. A whole recording can be diarized in one call, and a known speaker
// enrolled before streaming so that it keeps its slot.
//
// The models and the live stream are kept in one manager life: its lock
// serialises every call, model inference included, and is held while the
// timeline's own lock is taken; progress callbacks run under it
// and must not call back. Long calls check the calling thread's
// cancellation token between windows (vd::exec::CancelledError). A call
// that fails after some windows ran still hands their frames to the
// timeline first, so later frames keep their place.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/Diarizer/DiarizerTimeline/Diarizer.hpp"
#include "speech/Diarizer/Sortformer/SortformerConfig.hpp"
#include "speech/Diarizer/Sortformer/SortformerModels.hpp"
#include "speech/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "speech/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "speech/Shared/AppLogger.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "speech/Shared/AudioSampleSource.hpp"
#include "speech/Shared/ModelSet/ManagerLife.hpp"

namespace vd::speech {

class SortformerDiarizer final : public Diarizer {
public:
    // The timeline gets TIMELINE_CONFIG with the model's speaker count.
    explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaultPreset(),
                                DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());

    // Loads the model folder and installs it (fresh state, buffers and
    // timeline emptied); a model exported with other sizes than the config
    // is logged as an error and still used.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<vd::ml::ComputeUnits> computeUnits = std::nullopt);
    void initialize(SortformerModels models);

    const SortformerConfig& config() const noexcept { return config_; }
    SortformerStreamingState state() const;

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate(); }
    std::optional<double> modelFrameHz() const override;
    std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers(); }
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    // After finalizeSession() audio is dropped (one warning) until reset().
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt,
                                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                      bool finalizeOnCompletion = true,
                                                      const ProgressCallback& progressCallback = {}) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                      bool finalizeOnCompletion = true,
                                                      const ProgressCallback& progressCallback = {}) override;
    // 16 kHz samples read a window at a time, for recordings that do not sit
    // in memory.
    std::shared_ptr<DiarizerTimeline> processComplete(const AudioSampleSource& source,
                                                      std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                                                      bool finalizeOnCompletion = true,
                                                      const ProgressCallback& progressCallback = {});
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate = std::nullopt,
                                                   std::optional<std::string> named = std::nullopt,
                                                   bool overwritingAssignedSpeakerName = false) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession() override;

private:
    struct Window {
        std::vector<float> features;
        std::int64_t length = 0;
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
        std::int64_t coreEnd = 0;  // in the feature buffer; streaming windows only
    };
    // What a run of windows produced; ERROR set when a window failed after
    // the others ran.
    struct Run {
        std::vector<float> confirmed;
        std::vector<float> tentative;
        std::int64_t windows = 0;
        std::exception_ptr error;
    };

    void install(SortformerModels models, const char* message);
    void validateConfigMatch(const SortformerModels& models) const;
    void intakeLocked(std::span<const float> samples);
    bool refusesAudioLocked();
    void emitMelFramesLocked(std::int64_t count);
    void resetMelStreamLocked();
    void padAndEmitRemainingMelLocked();
    // The next window, left in the feature buffer until consumeWindowLocked.
    std::optional<Window> nextWindowLocked(bool isFinal);
    void consumeWindowLocked(const Window& window);
    // One window through the model and the state update, appended to RUN.
    void runWindowLocked(SortformerModels& models, const Window& window, Run& run);
    Run runChunksLocked(SortformerModels& models, bool isFinal);
    std::optional<DiarizerTimelineUpdate> processLocked(SortformerModels& models);
    std::optional<DiarizerTimelineUpdate> finalizeSessionLocked(SortformerModels& models);
    std::shared_ptr<DiarizerSpeaker> enrollLocked(SortformerModels& models, std::span<const float> audio,
                                                  const std::string& description,
                                                  const std::optional<std::string>& named,
                                                  bool overwritingAssignedSpeakerName);
    void resetBuffersLocked(bool keepingSpeakers);
    // A whole recording of SAMPLE_COUNT samples given by READ, once models
    // are installed.
    std::shared_ptr<DiarizerTimeline> processCompleteServed(
        std::int64_t sampleCount, const std::function<void(float*, std::int64_t, std::int64_t)>& read,
        std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
        const ProgressCallback& progressCallback);
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(
        SortformerModels& models, std::int64_t sampleCount,
        const std::function<void(float*, std::int64_t, std::int64_t)>& read,
        std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
        const ProgressCallback& progressCallback);

    // The models; everything below is the stream, touched only inside the
    // life's calls.
    ManagerLife<SortformerModels> life_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    AudioMelSpectrogram melSpectrogram_;
    // Samples not yet consumed by emitted frames, from the left pad on.
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    // Mel frames not yet fully used, frame-major.
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace vd::speech
