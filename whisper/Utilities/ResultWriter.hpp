#pragma once

// Writers of a transcription result into a folder chosen when the writer is
// made: the JSON form of the whole result, SubRip (SRT) and WebVTT (VTT)
// subtitles. A segment with word timings becomes one cue per word.

#include "whisper/Core/Models/Outcome.hpp"
#include "whisper/Core/Models/TranscriptionRecords.hpp"

#include <any>
#include <map>
#include <optional>
#include <string>

namespace vd::whisper {

class ResultWriting {
public:
    virtual ~ResultWriting() = default;
    virtual const std::string& outputDir() const = 0;
    // Writes OUTPUT_DIR/FILE_NAME + the writer's extension and answers the
    // written file's URL text ("file:///…", percent-escaped), or the error
    // of the encoding or the write. The folder is not created. OPTIONS are
    // accepted and not read.
    virtual Outcome<std::string> write(
        const TranscriptionResult& result, const std::string& fileName,
        const std::optional<std::map<std::string, std::any>>& options = std::nullopt) = 0;

    // hh:mm:ss<marker>mmm, or mm:ss<marker>mmm when hours are not forced and
    // zero; computed in single precision, milliseconds truncated.
    virtual std::string formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) const;
    // "n\nSTART --> END\ntext\n\n" with hours and ",".
    std::string formatSegment(std::int64_t index, float start, float end, const std::string& text) const;
    // "START --> END\ntext\n\n" with hours only above zero and ".".
    std::string formatTiming(float start, float end, const std::string& text) const;
};

class WriteJSON : public ResultWriting {
public:
    explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& fileName,
                               const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

class WriteSRT : public ResultWriting {
public:
    explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& fileName,
                               const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

class WriteVTT : public ResultWriting {
public:
    explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& fileName,
                               const std::optional<std::map<std::string, std::any>>& options = std::nullopt) override;

private:
    std::string outputDir_;
};

// The file URL text of an absolute PATH, percent-escaped.
std::string fileURLText(const std::string& path);

}  // namespace vd::whisper
