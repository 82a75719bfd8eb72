#pragma once

// Speech recognition by the LFM3 audio language model: clips and files
// (long audio in segments of at most 30 s cut at quiet points) and a live
// session whose transcript grows as audio arrives; and, when prepared with
// speech, speech from text at 24 kHz, streamed while it is generated.
//
//   vd::speech::AudioLanguageModel model;
//   model.prepare();
//   auto result = model.transcribe(samples, "French");
//
//   vd::speech::AudioLanguageModel speaker({.speech = true});
//   speaker.prepare();
//   auto speech = speaker.speak("Hello there", {.voice = Voice::male});
//   write(speech.wav());
//
// prepare() brings the chosen form onto the machine (fetching what is
// missing) and loads it once. The backbone runs as stage models; its
// bundle form needs a runtime Linux does not have and is refused. Calls
// block and may come from any thread: recognitions and live appends run
// one at a time in arrival order. Errors are std::exceptions with a
// readable message (vd::speech::LFM3AudioError for the model's own).

#include <cstdint>
#include <filesystem>
#include <vector>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/ml/Model.hpp"

namespace vd::speech {

class AudioLanguageModel {
public:
    enum class Backbone {
        // Stage models; the default.
        coreML,
        // One bundle; refused on this platform.
        coreAI,
    };

    struct Options {
        Backbone backbone = Backbone::coreML;
        // Also fetch and load the speech-output models.
        bool speech = false;
        vd::ml::ComputeUnits languageModel = vd::ml::ComputeUnits::cpuAndGPU;
        vd::ml::ComputeUnits offlineEncoder = vd::ml::ComputeUnits::cpuAndGPU;
        vd::ml::ComputeUnits liveEncoder = vd::ml::ComputeUnits::cpuAndNeuralEngine;
        vd::ml::ComputeUnits depthDecoder = vd::ml::ComputeUnits::cpuAndGPU;
        vd::ml::ComputeUnits codec = vd::ml::ComputeUnits::cpuAndNeuralEngine;
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;

        static Options defaults() { return Options(); }
    };

    struct Transcription {
        std::string text;
        double audioDuration = 0;
        double processingTime = 0;
        std::int64_t tokenCount = 0;

        double rtfx() const noexcept { return processingTime > 0 ? audioDuration / processingTime : 0; }
    };

    enum class Voice { female, male };

    struct SpeechOptions {
        Voice voice = Voice::female;
        // Named in the prompt as it is (no chat marker or line break).
        std::string language = "English";
        // Fixes every frame's random draw; none: a fresh one per call.
        std::optional<std::uint64_t> seed;
        // At most this many frames of 80 ms (the first is always made).
        std::int64_t maxFrames = 1500;
        // Each piece of audio as it is decoded, in order, from another thread.
        std::function<void(std::span<const float> samples)> onAudio;

        static SpeechOptions defaults() { return SpeechOptions(); }
    };

    struct Speech {
        std::vector<float> samples;  // mono
        int sampleRate = 24000;
        std::int64_t frames = 0;
        // The model ended on its own; false when the frame or text limit stopped it.
        bool finished = false;
        double processingTime = 0;
        // Seconds until the first piece of audio; none when none came early.
        std::optional<double> firstAudioLatency;

        double duration() const noexcept { return static_cast<double>(samples.size()) / sampleRate; }
        double rtfx() const noexcept { return processingTime > 0 ? duration() / processingTime : 0; }
        // A 16-bit mono WAV file of the samples.
        std::vector<std::uint8_t> wav() const;
    };

    using Progress = std::function<void(double fraction)>;

    explicit AudioLanguageModel(Options options = Options::defaults());
    ~AudioLanguageModel();
    AudioLanguageModel(const AudioLanguageModel&) = delete;
    AudioLanguageModel& operator=(const AudioLanguageModel&) = delete;

    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    // 16 kHz mono samples; LANGUAGE, when given, is named in the prompt.
    Transcription transcribe(std::span<const float> samples,
                             const std::optional<std::string>& language = std::nullopt) const;
    // A file of any format and rate.
    Transcription transcribe(const std::filesystem::path& audioFile,
                             const std::optional<std::string>& language = std::nullopt) const;

    // Live recognition: one session at a time; while it is open, transcribe
    // is refused.
    void startLive() const;
    // Any number of samples; the transcript so far.
    std::string appendLive(std::span<const float> samples) const;
    // The rest of the audio; the final transcript. The session ends.
    std::string finishLive() const;
    std::string liveTranscript() const;
    void cancelLive() const;

    // Speech from TEXT; needs Options::speech. Blocks until the audio is
    // complete; the calling thread's cancellation token stops it between
    // frames.
    Speech speak(const std::string& text, const SpeechOptions& options = SpeechOptions::defaults()) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
