#pragma once

// Where speech is in 16 kHz mono audio. Two detectors, each with a model
// of its own:
//
// - VoiceActivityDetector (the Silero model): a speech probability for every
//   256 ms (4,096 samples), the padded speech segments of a recording, and
//   live speech-start and speech-end events chunk by chunk.
// - FsmnVoiceActivityDetector (the FSMN model): speech segments in
//   milliseconds, decided over 10 ms frames by a fixed rule.
//
//   vd::speech::VoiceActivityDetector detector;
//   detector.prepare();
//   for (const auto& s : detector.speechSegments(samples)) ...
//
// prepare() brings the model onto the machine (fetching what is missing)
// and loads it once; a load that fails on cached files fetches them once
// more. Calls block their caller and may come from several threads.
// Errors are std::exceptions with a readable message; vd::net::NetError
// when the network failed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vd::speech {

// Seconds from the start of the audio.
struct SpeechSegment {
    double startTime = 0;
    double endTime = 0;
    friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

struct SpeechEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    // Sample position from the start of the stream.
    std::int64_t sampleIndex = 0;
    // The same in seconds, to the stream's time resolution.
    double time = 0;
    friend bool operator==(const SpeechEvent&, const SpeechEvent&) = default;
};

class VoiceActivityDetector {
public:
    // How probabilities become segments (seconds and probabilities).
    struct Segmentation {
        // Shorter speech is dropped.
        double minSpeechDuration = 0.15;
        // Silence that ends speech.
        double minSilenceDuration = 0.75;
        // Longer speech is split at its best silence (may be infinite).
        double maxSpeechDuration = 14.0;
        // Added around each segment (half the gap between close ones).
        double speechPadding = 0.1;
        // Silences whose lowest probability is at most this are preferred
        // as split points.
        float silenceThresholdForSplit = 0.3f;
        // Below this a chunk is silent; none: the threshold minus the offset.
        std::optional<float> negativeThreshold;
        float negativeThresholdOffset = 0.15f;
        // The shortest silence that may become a split point.
        double minSilenceAtMaxSpeech = 0.098;
        // Split at the longest such silence rather than the latest.
        bool useMaxPossibleSilenceAtMaxSpeech = true;
    };

    struct Options {
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;
        // A chunk at or above this probability is speech.
        float threshold = 0.85f;
        Segmentation segmentation;
        // Decimal places of the streams' event times (0 to 9).
        int timeResolution = 3;

        static Options defaults() { return Options(); }
    };

    // Receives the fraction done, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    // Throws std::invalid_argument, naming the field, for a segmentation
    // value outside its range or a time resolution outside 0 to 9.
    explicit VoiceActivityDetector(Options options = Options::defaults());
    ~VoiceActivityDetector();
    VoiceActivityDetector(const VoiceActivityDetector&) = delete;
    VoiceActivityDetector& operator=(const VoiceActivityDetector&) = delete;

    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    // One probability per 4,096 samples (the last chunk may be short).
    std::vector<float> speechProbabilities(std::span<const float> samples) const;
    // The padded speech segments of a recording.
    std::vector<SpeechSegment> speechSegments(std::span<const float> samples) const;
    // The same for a file of any format and rate.
    std::vector<SpeechSegment> speechSegments(const std::filesystem::path& audioFile) const;

    // Live detection: each push takes the next piece of audio (normally
    // 4,096 samples) and reports the speech start or end it completes.
    class Stream {
    public:
        ~Stream();
        Stream(Stream&&) noexcept;
        Stream& operator=(Stream&&) noexcept;

        std::optional<SpeechEvent> push(std::span<const float> samples);
        // The probability of the last piece pushed.
        float lastProbability() const;
        // Inside speech.
        bool inSpeech() const;

    private:
        friend class VoiceActivityDetector;
        struct State;
        explicit Stream(std::unique_ptr<State> state);
        std::unique_ptr<State> state_;
    };
    // Needs the detector prepared; the stream shares its model and must not
    // outlive it.
    Stream stream() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Speech in milliseconds from the start of the audio.
struct SpeechSpanMs {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    friend bool operator==(const SpeechSpanMs&, const SpeechSpanMs&) = default;
};

class FsmnVoiceActivityDetector {
public:
    struct Options {
        // Where models are kept; none: modelsDirectory().
        std::optional<std::filesystem::path> modelsRoot;

        static Options defaults() { return Options(); }
    };
    using Progress = std::function<void(double fraction)>;

    explicit FsmnVoiceActivityDetector(Options options = Options::defaults());
    ~FsmnVoiceActivityDetector();
    FsmnVoiceActivityDetector(const FsmnVoiceActivityDetector&) = delete;
    FsmnVoiceActivityDetector& operator=(const FsmnVoiceActivityDetector&) = delete;

    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    // The speech of a recording, in the order the segments close (a
    // segment cut at 60 s may overlap the next one by 350 ms).
    std::vector<SpeechSpanMs> speechSegments(std::span<const float> samples) const;
    std::vector<SpeechSpanMs> speechSegments(const std::filesystem::path& audioFile) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
