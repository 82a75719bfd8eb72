#pragma once

// Speech to text with Canary: transcription in 25 European languages, and
// translation to or from English. One loaded model set is shared; each
// recogniser holds a language pair and takes turns on the models.
//
//   auto model = vd::speech::CanaryModel::load();          // int8, fetched when missing
//   vd::speech::CanaryRecognizer english(model);           // en -> en, punctuated
//   vd::speech::CanaryRecognizer toGerman(model, {.source = "en", .target = "de"});
//   std::string text = english.transcribe(samples16kMono);
//
// Audio longer than 15 s runs in overlapping windows merged at their seams;
// speech segments (from a VoiceActivityDetector) are packed into windows
// instead, which suits translation better. Calls block and may come from
// several threads. Errors are std::exceptions with a readable message
// ("ASR processing failed: …"; the model hub's vd::net::NetError for
// transport).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/exec/CancelToken.hpp"
#include "speech/VoiceActivity.hpp"

namespace vd::speech {

class CanaryModel {
public:
    // Weight precision of the encoder and decoder.
    enum class Precision { int4, fp16, int8 };

    struct Options {
        // Where models are kept; none: the speech package's model cache.
        std::optional<std::filesystem::path> modelsRoot;
        Precision precision = Precision::int8;

        static Options defaults() { return Options(); }
    };
    // The fraction fetched, 0 to 1, from any thread.
    using Progress = std::function<void(double fraction)>;

    // Fetches the precision's missing files into "canary-1b-v2" under the
    // models root and loads them.
    static std::shared_ptr<const CanaryModel> load(const Options& options = Options::defaults(),
                                                   const Progress& progress = {},
                                                   const vd::exec::CancelToken& cancel = vd::exec::CancelToken());
    // A model folder already on disk; nothing is fetched.
    static std::shared_ptr<const CanaryModel> loadFolder(const std::filesystem::path& folder, Precision precision);

    ~CanaryModel();
    CanaryModel(const CanaryModel&) = delete;
    CanaryModel& operator=(const CanaryModel&) = delete;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit CanaryModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class CanaryRecognizer {
public:
    struct Options {
        // Two-letter ISO 639-1 codes of the 25 languages ("en", "de", …).
        // Transcription (source = target) works in every one; translation
        // only to or from English.
        std::string source = "en";
        std::string target = "en";
        // Punctuation and capitalisation.
        bool punctuation = true;

        static Options defaults() { return Options(); }
    };

    // Throws std::invalid_argument for an unknown language code and
    // "ASR processing failed: …" for a pair that is not trained.
    explicit CanaryRecognizer(std::shared_ptr<const CanaryModel> model, const Options& options = Options::defaults());
    ~CanaryRecognizer();
    CanaryRecognizer(CanaryRecognizer&&) noexcept;
    CanaryRecognizer& operator=(CanaryRecognizer&&) noexcept;

    // SAMPLES: 16 kHz mono.
    std::string transcribe(std::span<const float> samples) const;
    // Any audio file the media layer reads.
    std::string transcribeFile(const std::filesystem::path& file) const;
    // Only the given speech segments, packed into windows; the texts joined
    // with spaces.
    std::string transcribe(std::span<const float> samples, std::span<const SpeechSegment> segments) const;
    // The speech DETECTOR finds in SAMPLES (prepared by the caller).
    std::string transcribeSpeech(std::span<const float> samples, const VoiceActivityDetector& detector) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
