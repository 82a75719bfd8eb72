/*
 * Turns a transcription result into words, log lines, a timing report and JSON. The reports work
 * on copies taken through the result's accessors, and the JSON path goes through a plain struct
 * with the same contents. Field tables tie each JSON key to a member, while FiniteNumber and
 * TokenLogProbs handle the values that need more than the default conversion. Writing fails on a
 * non-finite number, and reading builds the shared result only after every field has been read.
 */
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

double absoluteTimeNow() {
    using namespace std::chrono;
    // Wall-clock seconds since the Unix epoch, with the fraction kept. The clock can be set back
    // or forward, so a difference between two readings is only as steady as the system time.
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

// Words come in segment order; a segment without word timings adds nothing, so the list can be
// empty although there is text.
std::vector<WordTiming> TranscriptionResult::allWords() const {
    std::vector<WordTiming> words;
    for (const auto& segment : segments())
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    return words;
}

void TranscriptionResult::logSegments() const {
    // One copy is taken up front so that the size and every index in the loop refer to the same
    // list. A line reads like "[Segment 0] [0.00 --> 2.50] text".
    const auto all = segments();
    for (std::size_t i = 0; i < all.size(); ++i) {
        Logging::debug("[Segment " + std::to_string(i) + "] [" + formatted("%.2f", all[i].start) + " --> " +
                       formatted("%.2f", all[i].end) + "] " + all[i].text);
    }
}

std::string TranscriptionResult::timingsReport() const {
    // Timings and segments are each copied once, so all lines of the report rest on the same
    // figures.
    const TranscriptionTimings t = timings();
    const auto all = segments();
    // The base for the percentages, in milliseconds: the longer of the decoding loop and the full
    // pipeline. A loop of 8 s in a pipeline of 10 s gives 10000. The stage times themselves are
    // handed over in seconds.
    const double total = std::max(t.decodingLoop, t.fullPipeline) * 1000.0;
    auto stage = [&](const char* label, double seconds, double runs) {
        return std::string(label) + Logging::formatTimeWithPercentage(seconds, runs, total);
    };
    // Counts the tokens kept in the segments. The tokens-per-second line does not use this count;
    // it divides the number of decoding loops by the pipeline time, so the two lines need not
    // agree.
    std::size_t tokens = 0;
    for (const auto& segment : all) tokens += segment.tokens.size();
    // Processing time per second of audio: 5 s spent on 20 s of audio gives 0.25, and the speed
    // factor is the inverse, 4. With no audio the floating-point division gives infinity or NaN,
    // which is printed rather than thrown.
    const double rtf = t.fullPipeline / t.inputAudioSeconds;
    // The windowing line is shown net of word timestamps, which have their own line: 1.5 s of
    // windowing with 0.5 s of timestamps appears as 1.0 s. Time to first token is the gap between
    // two recorded moments, not a duration measured by itself.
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
    // Newlines go between the lines only, so the report does not end with one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) report += '\n';
        report += lines[i];
    }
    return report;
}

void TranscriptionResult::logTimings() const {
    // Tested first because the report copies all segments and formats every line, which is wasted
    // work when info messages are off.
    if (!Logging::enabled(Logging::LogLevel::info)) return;
    Logging::info(timingsReport());
}

// ---- JSON ----

namespace {

// Hands the value back so that the check can sit inside an expression; the key goes into the
// message to show which field failed.
double finite(double value, std::string_view key) {
    if (!std::isfinite(value))
        throw std::domain_error(std::string("Unable to encode the non-finite number ") + std::to_string(value) +
                                " of \"" + std::string(key) + "\" in JSON.");
    return value;
}

// JSON holds no NaN or infinity: writing one throws std::domain_error.
// Single-precision numbers are written as their shortest decimal form.
struct FiniteNumber {
    static Json write(double value, std::string_view key) { return finite(value, key); }
    // The value is widened only for the check, which loses nothing, and then narrowed again so
    // that jsonNumber sees a float. Left as a double, 0.1f would be written as 0.10000000149011612
    // instead of 0.1.
    static Json write(float value, std::string_view key) { return jsonNumber(static_cast<float>(finite(value, key))); }
    template <typename T>
    static void read(const Json& j, std::string_view key, T& out) {
        out = vd::json::strictGet<T>(j, key);
    }
};

// Per token, an object from the token id's decimal text to its
// log-probability.
struct TokenLogProbs {
    using Maps = std::vector<std::map<Token, float>>;

    // The array keeps one object per map, empty ones included, so positions still line up with the
    // list. JSON keys must be strings, hence the id as text: {42: -0.5} becomes {"42": -0.5}. A
    // log-probability of minus infinity makes the whole write throw.
    static Json write(const Maps& maps, std::string_view key) {
        Json array = Json::array();
        for (const auto& map : maps) {
            Json object = Json::object();
            for (const auto& [token, logProb] : map) object[std::to_string(token)] = FiniteNumber::write(logProb, key);
            array.push_back(std::move(object));
        }
        return array;
    }

    static void read(const Json& j, std::string_view key, Maps& out) {
        // Starts from an empty list so that earlier contents do not stay in front of the entries
        // read. An error further down can leave the list partly filled.
        out = Maps();
        for (const auto& object : vd::json::strictGet<std::vector<Json>>(j, key)) {
            const auto map = vd::json::strictGet<std::map<std::string, float>>(object, key);
            std::map<Token, float> entry;
            for (const auto& [text, value] : map) {
                // Receives how many characters stoll consumed. It stops quietly at the first
                // character that is no digit: "12a" yields 12 with used = 2.
                std::size_t used = 0;
                long long id = 0;
                try {
                    id = std::stoll(text, &used);
                } catch (const std::exception&) {
                    // Text without digits and ids too large for long long both end here; zero
                    // sends them to the same error as trailing characters.
                    used = 0;
                }
                // The length comparison rejects "12a" (2 of 3 characters used). The empty key
                // needs its own test, since its used count of 0 equals its size.
                if (text.empty() || used != text.size())
                    throw vd::json::JsonError(
                        vd::json::JsonError::Code::dataCorrupted, std::string(key),
                        "Token id key \"" + vd::json::excerpt(text) + "\" is not a decimal integer.");
                // Different spellings of one id share an entry and the last in text order wins:
                // with "07" and "7", the value of "7" stays.
                entry[id] = value;
            }
            out.push_back(std::move(entry));
        }
    }
};

}  // namespace

// The key strings are the stored format and are separate from the member names, so a member can be
// renamed freely but a changed key no longer matches existing JSON. Times and probabilities go
// through FiniteNumber, so a NaN there stops the write and names its key.
VD_JSON_FIELDS(WordTiming, vd::json::field("word", &WordTiming::word), vd::json::field("tokens", &WordTiming::tokens),
               vd::json::field<FiniteNumber>("start", &WordTiming::start),
               vd::json::field<FiniteNumber>("end", &WordTiming::end),
               vd::json::field<FiniteNumber>("probability", &WordTiming::probability))

VD_JSON_FIELDS(TranscriptionSegment, vd::json::field("id", &TranscriptionSegment::id),
               vd::json::field("seek", &TranscriptionSegment::seek),
               vd::json::field<FiniteNumber>("start", &TranscriptionSegment::start),
               vd::json::field<FiniteNumber>("end", &TranscriptionSegment::end),
               vd::json::field("text", &TranscriptionSegment::text),
               vd::json::field("tokens", &TranscriptionSegment::tokens),
               vd::json::field<TokenLogProbs>("tokenLogProbs", &TranscriptionSegment::tokenLogProbs),
               vd::json::field<FiniteNumber>("temperature", &TranscriptionSegment::temperature),
               vd::json::field<FiniteNumber>("avgLogprob", &TranscriptionSegment::avgLogprob),
               vd::json::field<FiniteNumber>("compressionRatio", &TranscriptionSegment::compressionRatio),
               vd::json::field<FiniteNumber>("noSpeechProb", &TranscriptionSegment::noSpeechProb),
               vd::json::field("words", &TranscriptionSegment::words))

#define VD_TIMING(name) vd::json::field<FiniteNumber>(#name, &TranscriptionTimings::name)
VD_JSON_FIELDS(TranscriptionTimings, VD_TIMING(pipelineStart), VD_TIMING(firstTokenTime), VD_TIMING(inputAudioSeconds),
               VD_TIMING(modelLoading), VD_TIMING(prewarmLoadTime), VD_TIMING(encoderLoadTime),
               VD_TIMING(decoderLoadTime), VD_TIMING(encoderSpecializationTime), VD_TIMING(decoderSpecializationTime),
               VD_TIMING(tokenizerLoadTime), VD_TIMING(audioLoading), VD_TIMING(audioProcessing), VD_TIMING(logmels),
               VD_TIMING(encoding), VD_TIMING(prefill), VD_TIMING(decodingInit), VD_TIMING(decodingLoop),
               VD_TIMING(decodingPredictions), VD_TIMING(decodingFiltering), VD_TIMING(decodingSampling),
               VD_TIMING(decodingFallback), VD_TIMING(decodingWindowing), VD_TIMING(decodingKvCaching),
               VD_TIMING(decodingWordTimestamps), VD_TIMING(decodingNonPrediction), VD_TIMING(totalAudioProcessingRuns),
               VD_TIMING(totalLogmelRuns), VD_TIMING(totalEncodingRuns), VD_TIMING(totalDecodingLoops),
               VD_TIMING(totalKVUpdateRuns), VD_TIMING(totalTimestampAlignmentRuns), VD_TIMING(totalDecodingFallbacks),
               VD_TIMING(totalDecodingWindows), VD_TIMING(fullPipeline))
#undef VD_TIMING

VD_JSON_FIELDS(TranscriptionResultStruct, vd::json::field("text", &TranscriptionResultStruct::text),
               vd::json::field("segments", &TranscriptionResultStruct::segments),
               vd::json::field("language", &TranscriptionResultStruct::language),
               vd::json::field("timings", &TranscriptionResultStruct::timings),
               vd::json::field<FiniteNumber>("seekTime", &TranscriptionResultStruct::seekTime))

// The locked result writes its seek time even when absent (as null) and
// needs the key when read.
void to_json(Json& j, const TranscriptionResult& r) {
    // Writing through the plain struct keeps one field table for both forms of the result.
    to_json(j, TranscriptionResultStruct{r.text(), r.segments(), r.language(), r.timings(), r.seekTime()});
    if (!j.contains("seekTime")) j["seekTime"] = nullptr;
}

TranscriptionResultPtr transcriptionResultFromJson(const Json& j) {
    TranscriptionResultStruct value;
    from_json(j, value);
    // Only the key's presence is tested, so an explicit null, as written above for an absent seek
    // time, is accepted. The test follows the field read, so a fault in another field is reported
    // first.
    if (!j.contains("seekTime"))
        throw vd::json::JsonError(vd::json::JsonError::Code::keyNotFound, "seekTime",
                                  "No value associated with key \"seekTime\".");
    // Text, segments and language are moved out of the local struct, which is not used again.
    return std::make_shared<TranscriptionResult>(std::move(value.text), std::move(value.segments),
                                                 std::move(value.language), value.timings, value.seekTime);
}

}  // namespace vd::whisper
