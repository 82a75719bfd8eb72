#include "whisper/Core/Models/TranscriptionRecords.hpp"

#include "platform/json/Json.hpp"
#include "whisper/ThessicCore/FoundationExtensions.hpp"
#include "whisper/ThessicCore/Logging.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vd::whisper {

using vd::json::Json;
using vd::json::require;

double absoluteTimeNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

TranscriptionResult::TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments,
                                         std::string language, TranscriptionTimings timings,
                                         std::optional<float> seekTime)
    : text_(std::move(text)),
      segments_(std::move(segments)),
      language_(std::move(language)),
      timings_(timings),
      seekTime_(seekTime) {}

std::vector<WordTiming> TranscriptionResult::allWords() const {
    std::vector<WordTiming> words;
    for (const auto& segment : segments())
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    return words;
}

void TranscriptionResult::logSegments() const {
    const auto all = segments();
    for (std::size_t i = 0; i < all.size(); ++i) {
        Logging::debug("[Segment " + std::to_string(i) + "] [" + formatted("%.2f", all[i].start) + " --> " +
                       formatted("%.2f", all[i].end) + "] " + all[i].text);
    }
}

std::string TranscriptionResult::timingsReport() const {
    const TranscriptionTimings t = timings();
    const auto all = segments();
    const double total = std::max(t.decodingLoop, t.fullPipeline) * 1000.0;
    auto stage = [&](const char* label, double seconds, double runs) {
        return std::string(label) + Logging::formatTimeWithPercentage(seconds, runs, total);
    };
    std::size_t tokens = 0;
    for (const auto& segment : all) tokens += segment.tokens.size();
    const double rtf = t.fullPipeline / t.inputAudioSeconds;
    const std::vector<std::string> lines = {
        "---- Transcription Timings ----",
        stage("Audio Load:          ", t.audioLoading, 1),
        stage("Audio Processing:    ", t.audioProcessing, t.totalAudioProcessingRuns),
        stage("Mels:                ", t.logmels, t.totalLogmelRuns),
        stage("Encoding:            ", t.encoding, t.totalEncodingRuns),
        stage("Matrices Init:       ", t.decodingInit, 1),
        stage("Prefill:             ", t.prefill, 1),
        stage("Decoding:            ", t.decodingPredictions, t.totalDecodingLoops),
        stage("Non-inference:       ", t.decodingNonPrediction, t.totalDecodingLoops),
        stage("- Logit Filtering:   ", t.decodingFiltering, t.totalDecodingLoops),
        stage("- Sampling:          ", t.decodingSampling, t.totalDecodingLoops),
        stage("- Kv Caching:        ", t.decodingKvCaching, t.totalKVUpdateRuns),
        stage("- Word Timestamps:   ", t.decodingWordTimestamps, t.totalTimestampAlignmentRuns),
        stage("- Windowing:         ", t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows),
        stage("Fallbacks:           ", t.decodingFallback, t.totalDecodingFallbacks),
        stage("Decoding Full Loop:  ", t.decodingLoop, t.totalDecodingLoops),
        "-------------------------------",
        "Model Load Time:               " + formatted("%.2f", t.modelLoading) + " seconds",
        "- Prewarm:                     " + formatted("%.2f", t.prewarmLoadTime) + " seconds",
        "- Encoder:                     " + formatted("%.2f", t.encoderLoadTime) + " seconds",
        "- Decoder:                     " + formatted("%.2f", t.decoderLoadTime) + " seconds",
        "- Tokenizer:                   " + formatted("%.2f", t.tokenizerLoadTime) + " seconds",
        "Inference Duration (Global):   " + formatted("%.2f", t.fullPipeline) + " seconds",
        "- Decoding Loop (Avg/window):  " + formatted("%.2f", t.decodingLoop / t.totalAudioProcessingRuns) + " seconds",
        "- Audio Windows:               " + formatted("%.2f", t.totalAudioProcessingRuns),
        "Time to first token:           " + formatted("%.2f", t.firstTokenTime - t.pipelineStart) + " seconds",
        "Total Tokens:                  " + std::to_string(tokens),
        "Tokens per Second:             " + formatted("%.2f", t.totalDecodingLoops / t.fullPipeline) + " tok/s",
        "Real Time Factor:              " + formatted("%.3f", rtf),
        "Speed Factor:                  " + formatted("%.3f", 1.0 / rtf),
        "Fallbacks:                     " + logdetail::describe(t.totalDecodingFallbacks),
    };
    std::string report;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) report += '\n';
        report += lines[i];
    }
    return report;
}

void TranscriptionResult::logTimings() const {
    if (!Logging::enabled(Logging::LogLevel::info)) return;
    Logging::info(timingsReport());
}

// ---- JSON ----

namespace {

double finite(double value, const char* key) {
    if (!std::isfinite(value))
        throw std::domain_error(std::string("Unable to encode the non-finite number ") + std::to_string(value) +
                                " of \"" + key + "\" in JSON.");
    return value;
}

double finiteFloat(float value, const char* key) { return jsonNumber(static_cast<float>(finite(value, key))); }

Json logProbsJson(const std::vector<std::map<Token, float>>& maps) {
    Json array = Json::array();
    for (const auto& map : maps) {
        Json object = Json::object();
        for (const auto& [token, logProb] : map) object[std::to_string(token)] = finiteFloat(logProb, "tokenLogProbs");
        array.push_back(std::move(object));
    }
    return array;
}

std::vector<std::map<Token, float>> logProbsFromJson(const Json& j) {
    if (!j.is_array())
        throw vd::json::JsonError(vd::json::JsonError::Code::typeMismatch, "tokenLogProbs", "Expected an array.");
    std::vector<std::map<Token, float>> out;
    for (const auto& object : j) {
        const auto map = vd::json::strictGet<std::map<std::string, float>>(object, "tokenLogProbs");
        std::map<Token, float> entry;
        for (const auto& [key, value] : map) {
            std::size_t used = 0;
            long long id = 0;
            try {
                id = std::stoll(key, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (key.empty() || used != key.size())
                throw vd::json::JsonError(vd::json::JsonError::Code::dataCorrupted, "tokenLogProbs",
                                          "Token id key \"" + key + "\" is not a decimal integer.");
            entry[id] = value;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

void to_json(Json& j, const WordTiming& w) {
    j = Json::object();
    j["word"] = w.word;
    j["tokens"] = w.tokens;
    j["start"] = finiteFloat(w.start, "start");
    j["end"] = finiteFloat(w.end, "end");
    j["probability"] = finiteFloat(w.probability, "probability");
}

void from_json(const Json& j, WordTiming& w) {
    if (!j.is_object())
        throw vd::json::JsonError(vd::json::JsonError::Code::typeMismatch, "word", "Expected an object.");
    require(j, "word", w.word);
    require(j, "tokens", w.tokens);
    require(j, "start", w.start);
    require(j, "end", w.end);
    require(j, "probability", w.probability);
}

void to_json(Json& j, const TranscriptionSegment& s) {
    j = Json::object();
    j["id"] = s.id;
    j["seek"] = s.seek;
    j["start"] = finiteFloat(s.start, "start");
    j["end"] = finiteFloat(s.end, "end");
    j["text"] = s.text;
    j["tokens"] = s.tokens;
    j["tokenLogProbs"] = logProbsJson(s.tokenLogProbs);
    j["temperature"] = finiteFloat(s.temperature, "temperature");
    j["avgLogprob"] = finiteFloat(s.avgLogprob, "avgLogprob");
    j["compressionRatio"] = finiteFloat(s.compressionRatio, "compressionRatio");
    j["noSpeechProb"] = finiteFloat(s.noSpeechProb, "noSpeechProb");
    if (s.words) j["words"] = *s.words;
}

void from_json(const Json& j, TranscriptionSegment& s) {
    if (!j.is_object())
        throw vd::json::JsonError(vd::json::JsonError::Code::typeMismatch, "segment", "Expected an object.");
    require(j, "id", s.id);
    require(j, "seek", s.seek);
    require(j, "start", s.start);
    require(j, "end", s.end);
    require(j, "text", s.text);
    require(j, "tokens", s.tokens);
    auto it = j.find("tokenLogProbs");
    if (it == j.end())
        throw vd::json::JsonError(vd::json::JsonError::Code::keyNotFound, "tokenLogProbs",
                                  "No value associated with key \"tokenLogProbs\".");
    s.tokenLogProbs = logProbsFromJson(*it);
    require(j, "temperature", s.temperature);
    require(j, "avgLogprob", s.avgLogprob);
    require(j, "compressionRatio", s.compressionRatio);
    require(j, "noSpeechProb", s.noSpeechProb);
    auto words = j.find("words");
    if (words == j.end() || words->is_null()) s.words.reset();
    else s.words = vd::json::strictGet<std::vector<WordTiming>>(*words, "words");
}

void to_json(Json& j, const TranscriptionTimings& t) {
    j = Json::object();
#define VD_WRITE_TIMING(name) j[#name] = finite(t.name, #name);
    VD_WHISPER_TIMING_FIELDS(VD_WRITE_TIMING)
#undef VD_WRITE_TIMING
}

void from_json(const Json& j, TranscriptionTimings& t) {
    if (!j.is_object())
        throw vd::json::JsonError(vd::json::JsonError::Code::typeMismatch, "timings", "Expected an object.");
#define VD_READ_TIMING(name) require(j, #name, t.name);
    VD_WHISPER_TIMING_FIELDS(VD_READ_TIMING)
#undef VD_READ_TIMING
}

namespace {
template <typename Source>
Json resultJson(const Source& text, const std::vector<TranscriptionSegment>& segments, const std::string& language,
                const TranscriptionTimings& timings, const std::optional<float>& seekTime, bool writeNullSeek) {
    Json j = Json::object();
    j["text"] = text;
    j["segments"] = segments;
    j["language"] = language;
    j["timings"] = timings;
    if (seekTime) j["seekTime"] = finiteFloat(*seekTime, "seekTime");
    else if (writeNullSeek) j["seekTime"] = nullptr;
    return j;
}
}  // namespace

void to_json(Json& j, const TranscriptionResult& r) {
    j = resultJson(r.text(), r.segments(), r.language(), r.timings(), r.seekTime(), true);
}

TranscriptionResultPtr transcriptionResultFromJson(const Json& j) {
    if (!j.is_object())
        throw vd::json::JsonError(vd::json::JsonError::Code::typeMismatch, "result", "Expected an object.");
    TranscriptionResultStruct value;
    from_json(j, value);
    if (!j.contains("seekTime"))
        throw vd::json::JsonError(vd::json::JsonError::Code::keyNotFound, "seekTime",
                                  "No value associated with key \"seekTime\".");
    return std::make_shared<TranscriptionResult>(std::move(value.text), std::move(value.segments),
                                                 std::move(value.language), value.timings, value.seekTime);
}

void to_json(Json& j, const TranscriptionResultStruct& r) {
    j = resultJson(r.text, r.segments, r.language, r.timings, r.seekTime, false);
}

void from_json(const Json& j, TranscriptionResultStruct& r) {
    if (!j.is_object())
        throw vd::json::JsonError(vd::json::JsonError::Code::typeMismatch, "result", "Expected an object.");
    require(j, "text", r.text);
    require(j, "segments", r.segments);
    require(j, "language", r.language);
    require(j, "timings", r.timings);
    vd::json::optional(j, "seekTime", r.seekTime);
}

}  // namespace vd::whisper
