#pragma once

// What a transcription hands back: the result of one audio input with its
// segments, word timings and stage timings, and the progress snapshots
// given to callbacks while a window is decoded. The JSON forms are a file
// format of the package (the JSON result writer produces them).

#include "whisper/Core/Models/DecodingTypes.hpp"
#include "whisper/ThessicCore/ConcurrencyUtilities.hpp"

#include "platform/json/JsonFwd.hpp"

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

struct WordTiming {
    std::string word;
    std::vector<Token> tokens;
    float start = 0;
    float end = 0;
    float probability = 0;

    float duration() const { return end - start; }
    bool operator==(const WordTiming&) const = default;
};

struct TranscriptionSegment {
    std::int64_t id = 0;
    // Seek position (16 kHz samples) of the window the segment came from.
    std::int64_t seek = 0;
    float start = 0;
    float end = 0;
    std::string text;
    std::vector<Token> tokens;
    // Per token, its id mapped to its log-probability.
    std::vector<std::map<Token, float>> tokenLogProbs;
    float temperature = 0;
    float avgLogprob = 0;
    float compressionRatio = 0;
    float noSpeechProb = 0;
    std::optional<std::vector<WordTiming>> words;

    float duration() const { return end - start; }
    // Field by field; a NaN field makes a segment unequal to itself.
    bool operator==(const TranscriptionSegment&) const = default;
};

// The stage clock of one transcription, every field a double: durations in
// seconds, run counts as whole numbers, the two clock readings in seconds of
// the absolute clock (only differences are used).
struct TranscriptionTimings {
    double pipelineStart = DBL_MAX;
    double firstTokenTime = DBL_MAX;
    double inputAudioSeconds = 0.001;
    double modelLoading = 0;
    double prewarmLoadTime = 0;
    double encoderLoadTime = 0;
    double decoderLoadTime = 0;
    double encoderSpecializationTime = 0;
    double decoderSpecializationTime = 0;
    double tokenizerLoadTime = 0;
    double audioLoading = 0;
    double audioProcessing = 0;
    double logmels = 0;
    double encoding = 0;
    double prefill = 0;
    double decodingInit = 0;
    double decodingLoop = 0;
    double decodingPredictions = 0;
    double decodingFiltering = 0;
    double decodingSampling = 0;
    double decodingFallback = 0;
    double decodingWindowing = 0;
    double decodingKvCaching = 0;
    double decodingWordTimestamps = 0;
    double decodingNonPrediction = 0;
    double totalAudioProcessingRuns = 0;
    double totalLogmelRuns = 0;
    double totalEncodingRuns = 0;
    double totalDecodingLoops = 0;
    double totalKVUpdateRuns = 0;
    double totalTimestampAlignmentRuns = 0;
    double totalDecodingFallbacks = 0;
    double totalDecodingWindows = 0;
    double fullPipeline = 0;

    // Unguarded quotients: a zero divisor gives infinity or NaN.
    double tokensPerSecond() const { return totalDecodingLoops / fullPipeline; }
    double realTimeFactor() const { return fullPipeline / inputAudioSeconds; }
    double speedFactor() const { return inputAudioSeconds / fullPipeline; }

    bool operator==(const TranscriptionTimings&) const = default;
};

// The absolute clock in seconds.
double absoluteTimeNow();

struct TranscriptionProgress {
    TranscriptionTimings timings;
    std::string text;
    std::vector<Token> tokens;
    std::optional<float> temperature;
    std::optional<float> avgLogprob;
    std::optional<float> compressionRatio;
    std::int64_t windowId = 0;
};

// The transcription of one audio input. Each property sits behind its own
// lock, so a result may be read and changed from several threads; there is
// no lock across properties.
class TranscriptionResult {
public:
    TranscriptionResult() = default;
    TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                        TranscriptionTimings timings, std::optional<float> seekTime = std::nullopt);

    std::string text() const { return text_.get(); }
    void setText(std::string text) { text_.set(std::move(text)); }
    std::vector<TranscriptionSegment> segments() const { return segments_.get(); }
    void setSegments(std::vector<TranscriptionSegment> segments) { segments_.set(std::move(segments)); }
    std::string language() const { return language_.get(); }
    void setLanguage(std::string language) { language_.set(std::move(language)); }
    TranscriptionTimings timings() const { return timings_.get(); }
    void setTimings(TranscriptionTimings timings) { timings_.set(timings); }
    std::optional<float> seekTime() const { return seekTime_.get(); }
    void setSeekTime(std::optional<float> seekTime) { seekTime_.set(seekTime); }

    // The word timings of every segment that has them, in order.
    std::vector<WordTiming> allWords() const;

    // One debug line per segment: "[Segment i] [start --> end] text".
    void logSegments() const;
    // One info message of the stage timings.
    void logTimings() const;
    // The text of that message (31 lines).
    std::string timingsReport() const;

private:
    PropertyLock<std::string> text_;
    PropertyLock<std::vector<TranscriptionSegment>> segments_;
    PropertyLock<std::string> language_;
    PropertyLock<TranscriptionTimings> timings_;
    PropertyLock<std::optional<float>> seekTime_;
};

using TranscriptionResultPtr = std::shared_ptr<TranscriptionResult>;

// The value twin of a result, without locks; its JSON leaves out an absent
// seek time.
struct TranscriptionResultStruct {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language;
    TranscriptionTimings timings;
    std::optional<float> seekTime;
};

// JSON forms. Writing throws std::domain_error for a NaN or infinite number,
// which JSON cannot hold; reading throws vd::json::JsonError for a missing
// key or a value of the wrong type.
VD_JSON_RECORD(WordTiming);
VD_JSON_RECORD(TranscriptionSegment);
VD_JSON_RECORD(TranscriptionTimings);
// "seekTime" is always written (null when absent) and must be present.
void to_json(nlohmann::json& j, const TranscriptionResult& result);
TranscriptionResultPtr transcriptionResultFromJson(const nlohmann::json& j);
VD_JSON_RECORD(TranscriptionResultStruct);

}  // namespace vd::whisper
