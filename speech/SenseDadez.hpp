#pragma once

// Offline recognition with SenseDadez: 16 kHz mono audio (or a file of any
// format) to text, with the spoken language, the tags the model writes
// (language, emotion, acoustic event, text normalisation) and probabilities
// over the language, emotion and event candidates of its vocabulary.
//
//   vd::speech::SenseDadezRecognizer recognizer;
//   recognizer.prepare();
//   auto result = recognizer.transcribeDetailed(samples);
//
// prepare() brings the chosen precision's files into
// <models>/sensevoice-small (fetching what is missing) and loads them once;
// a load that fails on cached files fetches them once more. Input longer
// than the encoder's largest frame count is cut with a warning in the log.
// Calls are serialised and block their caller. Errors are std::exceptions
// with a readable message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd::speech {

struct SenseDadezResult {
    struct Score {
        std::string tag;
        float probability = 0;
        friend bool operator==(const Score&, const Score&) = default;
    };
    std::string text;
    // The first known language tag, else the first tag; none without tags.
    std::optional<std::string> language;
    std::vector<std::string> tags;
    // Each sorted by falling probability; empty when the model gives none.
    std::vector<Score> languageScores;
    std::vector<Score> emotionScores;
    std::vector<Score> eventScores;
};

class SenseDadezRecognizer {
public:
    struct Options {
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;
        enum class Precision { fp16, int8, fp32 } precision = Precision::fp16;
        // The model's own language and text-normalisation ids.
        std::int32_t language = 0;
        std::int32_t textNorm = 15;

        static Options defaults() { return Options(); }
    };
    using Progress = std::function<void(double fraction)>;

    explicit SenseDadezRecognizer(Options options = Options::defaults());
    ~SenseDadezRecognizer();
    SenseDadezRecognizer(const SenseDadezRecognizer&) = delete;
    SenseDadezRecognizer& operator=(const SenseDadezRecognizer&) = delete;

    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    SenseDadezResult transcribeDetailed(std::span<const float> samples) const;
    SenseDadezResult transcribeDetailed(const std::filesystem::path& audioFile) const;
    std::string transcribe(std::span<const float> samples) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
