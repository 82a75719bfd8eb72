#include "whisper/Core/Models/DecodingOptions.hpp"

#include "platform/json/Json.hpp"

#include <cmath>
#include <stdexcept>

namespace vd::whisper {

using vd::json::Json;

std::vector<std::pair<std::int64_t, std::int64_t>> DecodingOptions::prepareSeekClips(std::int64_t contentFrames) const {
    std::vector<std::int64_t> points;
    points.reserve(clipTimestamps.size() + 1);
    for (const float seconds : clipTimestamps) {
        const double samples = std::round(static_cast<double>(seconds) * 16000.0);
        if (!std::isfinite(samples) || samples >= 9.2e18 || samples <= -9.2e18)
            throw std::invalid_argument("Clip timestamp " + std::to_string(seconds) + " is not a usable time");
        points.push_back(static_cast<std::int64_t>(samples));
    }
    if (points.empty()) points.push_back(0);
    if (points.size() % 2 == 1) points.push_back(contentFrames);
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) clips.emplace_back(points[i], points[i + 1]);
    return clips;
}

namespace {

template <typename J>
J floats(const std::vector<float>& values) {
    J array = J::array();
    for (const float v : values) array.push_back(jsonNumber(v));
    return array;
}

template <typename J>
void putFloat(J& j, const char* key, const std::optional<float>& value) {
    if (value) j[key] = jsonNumber(*value);
}

}  // namespace

nlohmann::ordered_json toOrderedJson(const DecodingOptions& o) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["verbose"] = o.verbose;
    j["task"] = nlohmann::ordered_json{{std::string(description(o.task)), nlohmann::ordered_json::object()}};
    if (o.language) j["language"] = *o.language;
    j["temperature"] = jsonNumber(o.temperature);
    j["temperatureIncrementOnFallback"] = jsonNumber(o.temperatureIncrementOnFallback);
    j["temperatureFallbackCount"] = o.temperatureFallbackCount;
    j["sampleLength"] = o.sampleLength;
    j["topK"] = o.topK;
    j["usePrefillPrompt"] = o.usePrefillPrompt;
    j["usePrefillCache"] = o.usePrefillCache;
    j["detectLanguage"] = o.shouldDetectLanguage();
    j["skipSpecialTokens"] = o.skipSpecialTokens;
    j["withoutTimestamps"] = o.withoutTimestamps;
    j["wordTimestamps"] = o.wordTimestamps;
    putFloat(j, "maxInitialTimestamp", o.maxInitialTimestamp);
    if (o.maxWindowSeek) j["maxWindowSeek"] = *o.maxWindowSeek;
    j["clipTimestamps"] = floats<nlohmann::ordered_json>(o.clipTimestamps);
    j["windowClipTime"] = jsonNumber(o.windowClipTime);
    if (o.promptTokens) j["promptTokens"] = *o.promptTokens;
    if (o.prefixTokens) j["prefixTokens"] = *o.prefixTokens;
    j["suppressBlank"] = o.suppressBlank;
    j["supressTokens"] = o.supressTokens;
    putFloat(j, "compressionRatioThreshold", o.compressionRatioThreshold);
    putFloat(j, "logProbThreshold", o.logProbThreshold);
    putFloat(j, "firstTokenLogProbThreshold", o.firstTokenLogProbThreshold);
    putFloat(j, "noSpeechThreshold", o.noSpeechThreshold);
    j["concurrentWorkerCount"] = o.concurrentWorkerCount;
    if (o.chunkingStrategy) j["chunkingStrategy"] = std::string(rawValue(*o.chunkingStrategy));
    return j;
}

std::string toJsonString(const DecodingOptions& options) { return toOrderedJson(options).dump(); }

void to_json(Json& j, const DecodingOptions& options) { j = Json::parse(toOrderedJson(options).dump()); }

void from_json(const Json& j, DecodingOptions& o) {
    using vd::json::optional;
    using vd::json::require;
    if (!j.is_object())
        throw vd::json::JsonError(vd::json::JsonError::Code::typeMismatch, "", "Decoding options must be an object.");
    DecodingOptions out;
    require(j, "verbose", out.verbose);
    auto task = j.find("task");
    if (task == j.end())
        throw vd::json::JsonError(vd::json::JsonError::Code::keyNotFound, "task",
                                  "No value associated with key \"task\".");
    out.task = task->get<DecodingTask>();
    optional(j, "language", out.language);
    require(j, "temperature", out.temperature);
    require(j, "temperatureIncrementOnFallback", out.temperatureIncrementOnFallback);
    require(j, "temperatureFallbackCount", out.temperatureFallbackCount);
    require(j, "sampleLength", out.sampleLength);
    require(j, "topK", out.topK);
    require(j, "usePrefillPrompt", out.usePrefillPrompt);
    require(j, "usePrefillCache", out.usePrefillCache);
    bool detect = false;
    require(j, "detectLanguage", detect);
    out.detectLanguage = detect;
    require(j, "skipSpecialTokens", out.skipSpecialTokens);
    require(j, "withoutTimestamps", out.withoutTimestamps);
    require(j, "wordTimestamps", out.wordTimestamps);
    optional(j, "maxInitialTimestamp", out.maxInitialTimestamp);
    optional(j, "maxWindowSeek", out.maxWindowSeek);
    require(j, "clipTimestamps", out.clipTimestamps);
    require(j, "windowClipTime", out.windowClipTime);
    optional(j, "promptTokens", out.promptTokens);
    optional(j, "prefixTokens", out.prefixTokens);
    require(j, "suppressBlank", out.suppressBlank);
    require(j, "supressTokens", out.supressTokens);
    optional(j, "compressionRatioThreshold", out.compressionRatioThreshold);
    optional(j, "logProbThreshold", out.logProbThreshold);
    optional(j, "firstTokenLogProbThreshold", out.firstTokenLogProbThreshold);
    optional(j, "noSpeechThreshold", out.noSpeechThreshold);
    require(j, "concurrentWorkerCount", out.concurrentWorkerCount);
    auto strategy = j.find("chunkingStrategy");
    if (strategy != j.end() && !strategy->is_null()) out.chunkingStrategy = strategy->get<ChunkingStrategy>();
    o = std::move(out);
}

DecodingOptions decodingOptionsFromJsonString(const std::string& text) {
    return vd::json::parse(text).get<DecodingOptions>();
}

}  // namespace vd::whisper
