#pragma once

// What every streaming end-to-end diarizer offers: audio in (any rate; the
// diarizer converts it to its own), speaker segments out through the
// DiarizerTimeline it feeds. Each diarizer serialises its own calls; the
// timeline it returns may be read from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "speech/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"

namespace vd::speech {

class Diarizer {
public:
    // (processed, total, chunks done): called while the diarizer works; it
    // must not call back into the diarizer.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    // The models are present and audio can be processed.
    virtual bool isAvailable() const = 0;
    // Model frames produced so far.
    virtual std::int64_t numFramesProcessed() const = 0;
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

    // Samples at SOURCE_SAMPLE_RATE (the diarizer's own rate when absent).
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs what the buffered audio allows; nothing when no frame came out.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate) = 0;
    // A whole recording in one call, into the returned timeline.
    virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    virtual std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFile,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) = 0;
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    // Runs AUDIO alone and gives the slot that spoke the name; nothing when
    // no slot could be chosen.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> named,
                                                           bool overwritingAssignedSpeakerName) = 0;
    // End of the stream: the rest of the audio is run and the timeline
    // finalized.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession() = 0;
};

}  // namespace vd::speech
