#pragma once

// The options that steer one transcription.

#include "whisper/Core/Models/DecodingTypes.hpp"

#include "platform/json/JsonFwd.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::whisper {

struct DecodingOptions {
    // The engine logs details of each window while decoding.
    bool verbose = false;
    DecodingTask task = DecodingTask::transcribe;
    // Language code to decode in; absent leaves it to detection or "en".
    std::optional<std::string> language;
    // Temperature of the first attempt and the step of each fallback.
    float temperature = 0.0f;
    float temperatureIncrementOnFallback = 0.2f;
    // Attempts after the first: at most six attempts per window.
    std::int64_t temperatureFallbackCount = 5;
    // Most tokens decoded for one window.
    std::int64_t sampleLength = 224;
    // Candidates kept when sampling above temperature 0.
    std::int64_t topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    // Run language detection before decoding. Left absent it follows the
    // prompt: detection runs exactly when the prefill prompt is off.
    std::optional<bool> detectLanguage;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    // Latest time (seconds) the first timestamp of a window may take.
    std::optional<float> maxInitialTimestamp;
    // Farthest one window may move the seek position, in samples.
    std::optional<std::int64_t> maxWindowSeek;
    // Clip boundaries in seconds: start, end, start, end, …
    std::vector<float> clipTimestamps;
    // Seconds at a clip's end that are not decoded as a window of their own.
    float windowClipTime = 1.0f;
    std::optional<std::vector<Token>> promptTokens;
    std::optional<std::vector<Token>> prefixTokens;
    bool suppressBlank = false;
    // Tokens that are never produced (the name is spelt so in files too).
    std::vector<Token> supressTokens;
    // The quality thresholds; an absent one switches its test off.
    std::optional<float> compressionRatioThreshold = 2.4f;
    std::optional<float> logProbThreshold = -1.0f;
    std::optional<float> firstTokenLogProbThreshold = -1.5f;
    std::optional<float> noSpeechThreshold = 0.6f;
    // Transcriptions a batch runs at once.
    std::int64_t concurrentWorkerCount = 16;
    std::optional<ChunkingStrategy> chunkingStrategy;

    static DecodingOptions defaults() { return {}; }

    bool shouldDetectLanguage() const { return detectLanguage.value_or(!usePrefillPrompt); }

    // The clips of a run as (start, end) sample pairs: each clip time becomes
    // seconds × 16,000 rounded half away from zero; no times mean one clip
    // (0, CONTENT_FRAMES); an odd count gets CONTENT_FRAMES appended. Nothing
    // is sorted or clamped. Throws std::invalid_argument for a time that is
    // not finite or whose sample index does not fit in 64 bits.
    std::vector<std::pair<std::int64_t, std::int64_t>> prepareSeekClips(std::int64_t contentFrames) const;
};

// The JSON form: keys are the field names in field order, optional fields
// left out when absent. Reading needs every required key (detectLanguage
// included) with a value of its type and throws vd::json::JsonError
// otherwise; unknown keys are ignored.
nlohmann::ordered_json toOrderedJson(const DecodingOptions& options);
std::string toJsonString(const DecodingOptions& options);
VD_JSON_RECORD(DecodingOptions);
DecodingOptions decodingOptionsFromJsonString(const std::string& text);

}  // namespace vd::whisper
