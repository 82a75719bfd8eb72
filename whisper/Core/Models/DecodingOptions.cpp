/*
 * Turns clip times into sample ranges and moves the decoding options to and from JSON. A single
 * field list, optionFields(), drives the ordered writer, the plain writer and the reader, so the
 * three cannot disagree on key names. Float fields pass through ShortestFloat, which changes how
 * they are written but not how they are read.
 */
#include "whisper/Core/Models/DecodingOptions.hpp"

#include "platform/json/Json.hpp"
#include "platform/text/CFormat.hpp"

#include <cmath>
#include <stdexcept>

namespace vd::whisper {

using vd::json::Json;

std::vector<std::pair<std::int64_t, std::int64_t>> DecodingOptions::prepareSeekClips(std::int64_t contentFrames) const {
    std::vector<std::int64_t> points;
    points.reserve(clipTimestamps.size() + 1);
    for (const float seconds : clipTimestamps) {
        // Widening to double before the multiplication keeps sample indices exact where float
        // would run out of its 24 bits, past about 1,048 seconds. For example, 1.25 s becomes
        // sample 20,000.
        const double samples = std::round(static_cast<double>(seconds) * 16000.0);
        // Tested before the cast, because converting NaN, infinity or an out-of-range double to an
        // integer is undefined. The limit sits just under 2^63, about 9.223e18.
        if (!std::isfinite(samples) || samples >= 9.2e18 || samples <= -9.2e18)
            throw std::invalid_argument("Clip timestamp " + vd::text::formatC("%f", static_cast<double>(seconds)) +
                                        " is not a usable time");
        points.push_back(static_cast<std::int64_t>(samples));
    }
    // This must come before the odd-count step: an empty list becomes {0}, which is odd, and so
    // ends as {0, contentFrames}. A lone time of 5 s with 480,000 frames gives the single clip
    // (80000, 480000).
    if (points.empty()) points.push_back(0);
    if (points.size() % 2 == 1) points.push_back(contentFrames);
    std::vector<std::pair<std::int64_t, std::int64_t>> clips;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) clips.emplace_back(points[i], points[i + 1]);
    return clips;
}

namespace {

// Single-precision numbers are written as their shortest decimal form
// (0.2, not 0.20000000298023224); read by the strict rules.
struct ShortestFloat {
    static Json write(float value, std::string_view) { return jsonNumber(value); }
    static Json write(const std::vector<float>& values, std::string_view) {
        Json array = Json::array();
        for (const float v : values) array.push_back(jsonNumber(v));
        return array;
    }
    template <typename T>
    static void read(const Json& j, std::string_view key, T& out) {
        out = vd::json::strictGet<T>(j, key);
    }
};

// In field order, which the ordered form keeps.
auto optionFields() {
    using O = DecodingOptions;
    using vd::json::field;
    // A new option has to be added here as well as to the struct, or it is silently lost in both
    // directions.
    return vd::json::fields(
        field("verbose", &O::verbose), field("task", &O::task), field("language", &O::language),
        field<ShortestFloat>("temperature", &O::temperature),
        field<ShortestFloat>("temperatureIncrementOnFallback", &O::temperatureIncrementOnFallback),
        field("temperatureFallbackCount", &O::temperatureFallbackCount), field("sampleLength", &O::sampleLength),
        field("topK", &O::topK), field("usePrefillPrompt", &O::usePrefillPrompt),
        field("usePrefillCache", &O::usePrefillCache),
        // Written as decided (absent follows the prompt), so a reader needs it.
        vd::json::computed(
            "detectLanguage", [](const O& o) { return o.shouldDetectLanguage(); },
            [](O& o, bool detect) { o.detectLanguage = detect; }),
        field("skipSpecialTokens", &O::skipSpecialTokens), field("withoutTimestamps", &O::withoutTimestamps),
        field("wordTimestamps", &O::wordTimestamps),
        field<ShortestFloat>("maxInitialTimestamp", &O::maxInitialTimestamp), field("maxWindowSeek", &O::maxWindowSeek),
        field<ShortestFloat>("clipTimestamps", &O::clipTimestamps),
        field<ShortestFloat>("windowClipTime", &O::windowClipTime), field("promptTokens", &O::promptTokens),
        field("prefixTokens", &O::prefixTokens), field("suppressBlank", &O::suppressBlank),
        field("supressTokens", &O::supressTokens),
        field<ShortestFloat>("compressionRatioThreshold", &O::compressionRatioThreshold),
        field<ShortestFloat>("logProbThreshold", &O::logProbThreshold),
        field<ShortestFloat>("firstTokenLogProbThreshold", &O::firstTokenLogProbThreshold),
        field<ShortestFloat>("noSpeechThreshold", &O::noSpeechThreshold),
        field("concurrentWorkerCount", &O::concurrentWorkerCount),
        field<vd::json::Converted>("chunkingStrategy", &O::chunkingStrategy));
}

}  // namespace

nlohmann::ordered_json toOrderedJson(const DecodingOptions& options) {
    nlohmann::ordered_json j;
    optionFields().write(j, options);
    return j;
}

std::string toJsonString(const DecodingOptions& options) { return toOrderedJson(options).dump(); }

// The plain nlohmann::json object sorts its keys by name, so field order survives only through
// toOrderedJson.
void to_json(Json& j, const DecodingOptions& options) { optionFields().write(j, options); }

void from_json(const Json& j, DecodingOptions& options) {
    // Reading into a fresh object means that a throw leaves the caller's options untouched, and
    // that nothing from their old value mixes with what was read.
    DecodingOptions read;
    optionFields().read(j, read);
    options = std::move(read);
}

DecodingOptions decodingOptionsFromJsonString(const std::string& text) {
    return vd::json::parse(text).get<DecodingOptions>();
}

}  // namespace vd::whisper
