#pragma once

// Offline Mandarin recognition with Paraformer: 16 kHz mono audio (or a
// file of any format) to text, or to segments of one piece or word each
// with start and end times moved onto the voiced stretches of the audio.
// One transcription covers at most the first 512 feature frames (about
// 30 s); longer input is cut with a warning in the log.
//
//   vd::speech::ParaformerRecognizer recognizer;
//   recognizer.prepare();
//   std::string text = recognizer.transcribe(samples);
//
// prepare() brings the chosen precision's files into
// <models>/paraformer-large-zh (fetching what is missing) and loads them
// once; a load that fails on cached files fetches them once more. Calls are
// serialised and block their caller. Errors are std::exceptions with a
// readable message.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vd::speech {

struct ParaformerSegment {
    // Seconds from the start of the audio.
    double startTime = 0;
    double endTime = 0;
    std::string text;
    friend bool operator==(const ParaformerSegment&, const ParaformerSegment&) = default;
};

class ParaformerRecognizer {
public:
    struct Options {
        // Where models are kept; none: modelsDirectory() (speech/Models.hpp).
        std::optional<std::filesystem::path> modelsRoot;
        // The encoder and decoder files: 16-bit floats, or 8-bit weights.
        enum class Precision { fp16, int8 } precision = Precision::fp16;

        static Options defaults() { return Options(); }
    };
    using Progress = std::function<void(double fraction)>;

    explicit ParaformerRecognizer(Options options = Options::defaults());
    ~ParaformerRecognizer();
    ParaformerRecognizer(const ParaformerRecognizer&) = delete;
    ParaformerRecognizer& operator=(const ParaformerRecognizer&) = delete;

    void prepare(const Progress& progress = {});
    bool isPrepared() const;

    // Empty when nothing was recognised.
    std::string transcribe(std::span<const float> samples) const;
    std::string transcribe(const std::filesystem::path& audioFile) const;
    std::vector<ParaformerSegment> transcribeWithTimestamps(std::span<const float> samples) const;
    std::vector<ParaformerSegment> transcribeWithTimestamps(const std::filesystem::path& audioFile) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::speech
