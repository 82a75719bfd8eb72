/*
 * Measures the native final pass over recorded track pairs against a reference service reached
 * over HTTP, or sweeps clustering thresholds over single tracks. The folder is listed once; that
 * listing either goes to the sweep or yields the sorted microphone tracks, each paired with its
 * system track by name. Native segments and the service's segments pass through one counting
 * template, so the columns of a row are comparable. The HTTP helpers turn a failed exchange or an
 * undecodable reply into an empty optional, and a failed pass or diarization is caught inside its
 * loop, so the remaining work still runs.
 */
#include "app/Meetings/Transcription/MeetingBenchCommand.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/TranscriptText.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/json/Json.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/Url.hpp"
#include "speech/OfflineDiarization.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

// Short, because the probe runs before the table header is printed and an absent service must not
// hold up the native rows.
constexpr double kProbeTimeoutSeconds = 2.0;
// Used as the idle timeout of a POST; no total timeout is set there.
constexpr double kPostTimeoutSeconds = 60.0;
// Both dump widths count characters, not bytes, so text outside ASCII is not cut inside a
// character.
constexpr std::size_t kDumpKeyWidth = 9;
constexpr std::size_t kDumpTextCharacters = 110;

// Replaces each occurrence of FROM, left to right. The search resumes behind the inserted text, so
// a TO that contains FROM is not expanded again. FROM must not be empty, since an empty string
// matches at every position.
std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct Started {
    std::string sessionId;
};

// One poll's answer. The optional keeps "no result yet" apart from a result whose segment list is
// empty, which counts as a finished transcript with zero segments.
struct Progress {
    struct Segment {
        std::string text;
        std::string speakerKey;
    };
    std::string status;
    std::optional<std::vector<Segment>> segments;  // the result's, when there is one
};

// Parse errors and exceptions from reading the field both end as none, so the caller has a single
// failure case to handle.
std::optional<Started> decodeStarted(const std::string& body) {
    try {
        const auto j = json::parse(body);
        if (!j.is_object()) return std::nullopt;
        Started started;
        json::require(j, "session_id", started.sessionId);
        return started;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An absent or null result is normal while the service works and leaves the segments unset. A
// result of the wrong shape makes the whole reply unreadable, even when its status could be read.
std::optional<Progress> decodeProgress(const std::string& body) {
    try {
        const auto j = json::parse(body);
        if (!j.is_object()) return std::nullopt;
        Progress progress;
        json::require(j, "status", progress.status);
        const auto result = j.find("result");
        if (result != j.end() && !result->is_null()) {
            if (!result->is_object()) return std::nullopt;
            const auto segments = result->find("segments");
            if (segments == result->end() || !segments->is_array()) return std::nullopt;
            // Filled apart from the progress and moved in at the end: one malformed segment
            // rejects the reply, so partial counts are never reported.
            std::vector<Progress::Segment> list;
            for (const auto& s : *segments) {
                if (!s.is_object()) return std::nullopt;
                Progress::Segment segment;
                json::require(s, "text", segment.text);
                json::require(s, "speaker_key", segment.speakerKey);
                list.push_back(std::move(segment));
            }
            progress.segments = std::move(list);
        }
        return progress;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One request to the reference service: the reply, or none on a transport
// failure.
std::optional<net::HttpResponse> exchange(net::HttpRequest request) {
    // A whole meeting's segments at most.
    request.replyLimitBytes = net::replyLimit::serviceJson;
    try {
        return net::HttpClient().send(request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A JSON POST; only a 2xx reply's body counts as an answer.
std::optional<std::string> post(const BenchMeetings::Config& config, const std::string& path,
                                const nlohmann::json& body) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = config.referenceBase + path;
    request.setHeader("Content-Type", "application/json");
    request.body = body.dump();
    request.idleTimeoutSeconds = kPostTimeoutSeconds;
    const auto response = exchange(request);
    if (!response || !response->isSuccess()) return std::nullopt;
    return response->body;
}

struct Counts {
    std::size_t speakers = 0;
    std::size_t segments = 0;
    std::size_t characters = 0;
};

// KEY and TEXT are accessors, which lets two unrelated segment types share the count. Speakers are
// the distinct keys: segments keyed A, B, A give 2 speakers and 3 segments. An empty key counts as
// a speaker too.
template <typename Segments, typename Key, typename Text>
Counts count(const Segments& segments, Key key, Text text) {
    std::set<std::string> keys;
    Counts counts;
    for (const auto& segment : segments) {
        keys.insert(key(segment));
        counts.characters += vd::unicode::characterCount(text(segment));
    }
    counts.speakers = keys.size();
    counts.segments = segments.size();
    return counts;
}

// KEY padded with spaces or cut to exactly WIDTH characters.
std::string fixedWidth(const std::string& key, std::size_t width) {
    std::string cut = vd::unicode::firstCharacters(key, width);
    const std::size_t length = vd::unicode::characterCount(cut);
    // Padding is worked out from the character count: a key of 2 characters at width 9 gets 7
    // spaces, however many bytes it takes.
    if (length < width) cut.append(width - length, ' ');
    return cut;
}

// Tracks are handled singly, so one without a partner is swept too. Sorting by name puts the
// microphone tracks ahead of the system ones. Samples are read once per track and reused for each
// threshold.
void sweep(const std::vector<fs::path>& entries, const std::vector<double>& thresholds, std::ostream& out) {
    std::vector<fs::path> files;
    for (const auto& entry : entries) {
        const std::string name = entry.filename().string();
        if (vd::text::startsWith(name, "mic_") || vd::text::startsWith(name, "system_")) files.push_back(entry);
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& file : files) {
        std::vector<float> samples;
        try {
            samples = FinalizeEngine::samples(file);
        } catch (const std::exception&) {
            continue;
        }
        // Negated so that a level that is not a number also counts as silent; such tracks get no
        // heading at all.
        if (samples.empty() ||
            !(vd::dsp::rootMeanSquare(samples.data(), samples.size()) > FinalizeEngine::kSilentTrack))
            continue;
        out << "== " << file.filename().string() << std::endl;
        for (const double threshold : thresholds) {
            const std::string t = BenchMeetings::formatThreshold(threshold);
            std::vector<speech::DiarizedSegment> segments;
            try {
                // Built anew for each threshold, which is given at construction. A failure costs
                // only this threshold's lines.
                speech::OfflineDiarizer diarizer(threshold);
                segments = diarizer.process(samples);
            } catch (const std::exception&) {
                out << "  t=" << t << " FAILED" << std::endl;
                continue;
            }
            std::string voices;
            const auto found = FinalizeEngine::voices(segments);
            for (const auto& dadez : found) {
                // The cast drops the fraction: 12.9 seconds prints as 12s.
                voices += (voices.empty() ? "" : " ") + dadez.id + "=" +
                          std::to_string(static_cast<long long>(dadez.seconds)) + "s";
            }
            out << "  t=" << t << " " << found.size() << " voices [" << voices << "]" << std::endl;

            float last = 0.0f;
            // Takes the maximum over all segments, so the timeline does not depend on their order.
            // Without segments the end stays 0 and the timeline is empty.
            for (const auto& segment : segments) last = std::max(last, segment.endSeconds);
            const auto end = static_cast<long long>(last);
            std::string timeline;
            // One mark per ten seconds, sampled at the middle of the slot. With the last end at
            // 34.2 the slots start at 0, 10, 20 and 30 and are probed at 5, 15, 25 and 35; the
            // last probe lies past the end and gives a dot.
            for (long long k = 0; k < end; k += 10) {
                const auto probe = static_cast<float>(k + 5);
                std::string mark = ".";
                for (const auto& segment : segments) {
                    if (segment.startSeconds <= probe && probe <= segment.endSeconds) {
                        // The mark is the id without its first character, so S2 shows as 2 and S12
                        // takes two columns. The empty check is needed because substr(1) throws on
                        // an empty string. Where segments overlap, the first in the list wins.
                        mark = segment.speakerId.empty() ? std::string() : segment.speakerId.substr(1);
                        break;
                    }
                }
                timeline += mark;
            }
            out << "    " << timeline << std::endl;
        }
    }
}

}  // namespace

// For "0.5,,+0.7, 0.9" the result is 0.5 and 0.7: the empty piece is skipped and the leading space
// makes the last one unreadable.
std::vector<double> BenchMeetings::thresholds(const std::string& list) {
    std::vector<double> out;
    std::size_t from = 0;
    while (from <= list.size()) {
        // Without a further comma the minimum turns npos into the list's length, so the last piece
        // runs to the end and the next start lies past it, ending the loop.
        const std::size_t comma = std::min(list.find(',', from), list.size());
        const std::string piece = list.substr(from, comma - from);
        from = comma + 1;
        if (piece.empty()) continue;
        // A leading "+" reads as a number too; spaces do not.
        const char* begin = piece.data() + (piece[0] == '+' && piece.size() > 1 && piece[1] != '-' ? 1 : 0);
        const char* end = piece.data() + piece.size();
        double value = 0;
        const auto [at, error] = std::from_chars(begin, end, value);
        // The whole piece must be consumed, so "0.5x" is dropped rather than read as 0.5.
        if (error == std::errc() && at == end) out.push_back(value);
    }
    return out;
}

std::string BenchMeetings::formatThreshold(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // 1 becomes "1.0", while 0.7 and exponent forms such as "1e+20" stay as they are. The finite
    // check keeps ".0" off "inf" and "nan", which from_chars accepts as thresholds.
    if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

bool BenchMeetings::referenceUp(const Config& config) {
    net::HttpRequest request;
    request.url = config.referenceBase + "/status";
    request.totalTimeoutSeconds = kProbeTimeoutSeconds;
    request.idleTimeoutSeconds = kProbeTimeoutSeconds;
    const auto response = exchange(request);
    // Exactly 200 is required here, whereas the POSTs accept any success status.
    return response && response->status == 200;
}

std::optional<BenchMeetings::ReferenceStats> BenchMeetings::referenceFinalize(const Config& config,
                                                                              const std::string& micPath,
                                                                              const std::string& systemPath) {
    const auto startBody =
        post(config, "/live/start", {{"mic_audio_path", micPath}, {"system_audio_path", systemPath}});
    if (!startBody) return std::nullopt;
    const auto started = decodeStarted(*startBody);
    if (!started) return std::nullopt;
    // The id goes into a path: escaped so that it stays one segment.
    const std::string session = "/live/" + net::percentEncode(started->sessionId);
    // A session the service refused to stop or finalize will never finish.
    if (!post(config, session + "/stop", nlohmann::json::object())) return std::nullopt;
    if (!post(config, session + "/finalize", nlohmann::json::object())) return std::nullopt;

    // Waits before each request, the first included. With the defaults, 450 polls of 2 seconds
    // allow about 15 minutes plus request time. A transport failure or unreadable reply uses up
    // one poll; a refusal or an "error" status ends the wait at once.
    for (int poll = 0; poll < config.maxPolls; ++poll) {
        std::this_thread::sleep_for(config.pollInterval);
        net::HttpRequest request;
        request.url = config.referenceBase + session + "/finalize/progress";
        const auto response = exchange(request);
        if (!response) continue;
        if (!response->isSuccess()) return std::nullopt;
        const auto progress = decodeProgress(response->body);
        if (!progress) continue;
        if (progress->status == "error") return std::nullopt;
        // "complete" without segments does not end the wait; polling goes on until they arrive or
        // the polls run out.
        if (progress->status == "complete" && progress->segments) {
            const auto counts = count(
                *progress->segments, [](const Progress::Segment& s) { return s.speakerKey; },
                [](const Progress::Segment& s) { return s.text; });
            return ReferenceStats{counts.speakers, counts.segments, counts.characters};
        }
    }
    return std::nullopt;
}

int BenchMeetings::run(const std::string& directory, const std::string& model, std::ostream& out,
                       const Config& config) {
    const fs::path folder(directory);
    std::vector<fs::path> entries;
    try {
        for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    } catch (const std::exception&) {
        out << "bench-meetings: can't read " << directory << std::endl;
        return 1;
    }
    std::vector<fs::path> mics;
    for (const auto& entry : entries) {
        // Mix files from earlier runs start with "mix_" and so are not taken for microphone
        // tracks.
        if (vd::text::startsWith(entry.filename().string(), "mic_")) mics.push_back(entry);
    }
    // Directory iteration has no defined order; sorting keeps the rows of repeated runs in the
    // same order.
    std::sort(mics.begin(), mics.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    if (mics.empty()) {
        out << "bench-meetings: no mic_*.wav pairs in " << directory << std::endl;
        return 1;
    }
    // Checked after the microphone test, so a folder holding only system tracks returns 1 even for
    // a sweep.
    if (const char* list = std::getenv("BENCH_SWEEP")) {
        sweep(entries, thresholds(list), out);
        return 0;
    }

    // Probed once for the whole table. If the service goes away later, the rows show ERR instead
    // of dashes.
    const bool up = referenceUp(config);
    out << "bench-meetings: " << mics.size()
        << " pair(s); pyannote reference: " << (up ? "UP" : "down — native-only stats") << std::endl;
    out << "pair | native spk | native segs | native chars | ref spk | ref segs | ref chars" << std::endl;

    FinalizeEngine engine;
    // Only the variable's presence matters, not its value.
    const bool dump = std::getenv("BENCH_DUMP") != nullptr;
    for (const auto& mic : mics) {
        const std::string name = mic.filename().string();
        // Only the file name is rewritten, so a folder whose own path contains "mic_" is left
        // alone: mic_42.wav looks for system_42.wav beside it.
        const fs::path system = folder / replacedAll(name, "mic_", "system_");
        if (!fs::exists(system)) {
            out << name << " | SKIP — no system pair" << std::endl;
            continue;
        }
        FinalizeEngine::Result result;
        try {
            result = engine.run(mic, system, model, {});
        } catch (const std::exception& e) {
            out << name << " | native FAILED: " << e.what() << std::endl;
            continue;
        }
        const auto native = count(
            result.segments, [](const LiveSegment& s) { return s.speakerKey; },
            [](const LiveSegment& s) { return s.text; });
        std::string reference = "— | — | —";
        if (up) {
            // Absolute paths, because the service is a separate process and need not share this
            // one's working directory.
            const auto stats = referenceFinalize(config, fs::absolute(mic).string(), fs::absolute(system).string());
            reference = stats ? std::to_string(stats->speakerCount) + " | " + std::to_string(stats->segmentCount) +
                                    " | " + std::to_string(stats->characterCount)
                              : "ERR | ERR | ERR";
        }
        out << name << " | " << native.speakers << " | " << native.segments << " | " << native.characters << " | "
            << reference << std::endl;
        if (dump) {
            for (const auto& segment : result.segments) {
                // Milliseconds to seconds, right-aligned in seven columns: 12300 prints as 12.3.
                const std::string start = vd::text::formatC("%7.1f", static_cast<double>(segment.startMs) / 1000.0);
                out << "  " << start << " " << fixedWidth(segment.speakerKey, kDumpKeyWidth) << " "
                    << vd::unicode::firstCharacters(segment.text, kDumpTextCharacters) << std::endl;
            }
        }
    }
    out << "bench-meetings: done. Judge speaker splits by ear on disagreements —" << std::endl;
    out << "the table flags candidates; parity is a human call on real meetings." << std::endl;
    return 0;
}

}  // namespace vd::app
