/*
 * Turns a transcription result into JSON, SRT or VTT text, writes it under the output folder and
 * answers with a file URL. The two subtitle writers share one path: cues walks the segments and
 * calls back for each piece of timed text, the callback formats it, and writeText stores the
 * finished body. JSON is serialised from the whole result and written through its own stream.
 * Exceptions from formatting, serialising and writing are caught and handed back as failed
 * outcomes.
 */
#include "whisper/Utilities/ResultWriter.hpp"

#include "whisper/ThessicCore/FoundationExtensions.hpp"

#include "platform/paths/Files.hpp"
#include "platform/text/CFormat.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace vd::whisper {

namespace fs = std::filesystem;

// Each part is taken from the full number of seconds and then cut to an integer. For 3661.5 the
// parts are 1.017 hours, 1.025 minutes, 1.5 seconds and 500 milliseconds, giving "01:01:01,500"
// with a comma as marker. For 61.5 without forced hours and with a dot it is "01:01.500".
std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) const {
    const float hours = seconds / 3600.0f;
    const float minutes = std::fmod(seconds, 3600.0f) / 60.0f;
    const float secs = std::fmod(seconds, 60.0f);
    const float milliseconds = (seconds - std::floor(seconds)) * 1000.0f;
    const double limit = static_cast<double>(std::numeric_limits<long long>::max());
    // Converting NaN, infinity or an out-of-range value to an integer is undefined, so such times
    // throw first. Testing the hours is enough, since the remainders taken by fmod and floor are
    // small for any finite time. The subtitle writers turn this exception into a failed outcome.
    if (!std::isfinite(hours) || std::fabs(static_cast<double>(hours)) >= limit)
        throw std::domain_error("The time " + vd::text::formatC("%f", static_cast<double>(seconds)) +
                                " s has no text form");
    const long long h = static_cast<long long>(hours);
    const long long m = static_cast<long long>(minutes);
    const long long s = static_cast<long long>(secs);
    const long long ms = static_cast<long long>(milliseconds);
    char text[128];
    if (alwaysIncludeHours || h > 0)
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%s%03lld", h, m, s, decimalMarker.c_str(), ms);
    else std::snprintf(text, sizeof text, "%02lld:%02lld%s%03lld", m, s, decimalMarker.c_str(), ms);
    return text;
}

// SubRip wants the hours in every time and a comma before the milliseconds, so both are fixed
// here.
std::string ResultWriting::formatSegment(std::int64_t index, float start, float end, const std::string& text) const {
    return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
           text + "\n\n";
}

// WebVTT uses a dot and lets the hours be left out, so they appear only from 3600 seconds on.
std::string ResultWriting::formatTiming(float start, float end, const std::string& text) const {
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text + "\n\n";
}

std::string fileURLText(const std::string& path) {
    static const std::string allowed = "-._~!$&'()*+,;=:@/";
    std::string out = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

namespace {

fs::path target(const std::string& folder, const std::string& fileName, const char* extension) {
    // The extension is appended, never swapped in, so "talk.v1" becomes "talk.v1.srt".
    return fs::path(resolveAbsolutePath(folder)) / (fileName + extension);
}

// Every cue of RESULT: word cues for segments with words, else one per segment.
template <typename Cue>
std::string cues(const TranscriptionResult& result, Cue&& cue) {
    std::string body;
    for (const auto& segment : result.segments()) {
        // An empty word list counts as no words, so the segment's own text is not lost.
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) body += cue(word.start, word.end, word.word);
        } else {
            body += cue(segment.start, segment.end, segment.text);
        }
    }
    return body;
}

// Permissions are read and write for the owner, read for everyone else.
Outcome<std::string> writeText(const fs::path& file, const std::string& text) {
    try {
        vd::paths::writeFileAtomically(
            file, text,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        return Outcome<std::string>::success(fileURLText(file.string()));
    } catch (...) {
        return Outcome<std::string>::failure(std::current_exception());
    }
}

}  // namespace

Outcome<std::string> WriteJSON::write(const TranscriptionResult& result, const std::string& fileName,
                                      const std::optional<std::map<std::string, std::any>>&) {
    try {
        const fs::path file = target(outputDir_, fileName, ".json");
        // The text is complete before the file is opened, so a serialisation error leaves an
        // existing file untouched.
        const std::string text = nlohmann::json(result).dump(2);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out)
            throw fs::filesystem_error("Cannot write the file", file,
                                       std::make_error_code(std::errc::no_such_file_or_directory));
        out << text;
        // Closing flushes the buffered text, so the stream is tested afterwards to catch errors
        // that show only then.
        out.close();
        if (!out) throw fs::filesystem_error("Cannot write the file", file, std::make_error_code(std::errc::io_error));
        return Outcome<std::string>::success(fileURLText(file.string()));
    } catch (...) {
        return Outcome<std::string>::failure(std::current_exception());
    }
}

Outcome<std::string> WriteSRT::write(const TranscriptionResult& result, const std::string& fileName,
                                     const std::optional<std::map<std::string, std::any>>&) {
    std::string body;
    try {
        // SRT cues are numbered from 1. The counter lives outside the callback, so the numbers run
        // on across segments and across word cues.
        std::int64_t index = 1;
        body = cues(result, [&](float start, float end, const std::string& text) {
            return formatSegment(index++, start, end, text);
        });
    } catch (...) {
        return Outcome<std::string>::failure(std::current_exception());
    }
    return writeText(target(outputDir_, fileName, ".srt"), body);
}

Outcome<std::string> WriteVTT::write(const TranscriptionResult& result, const std::string& fileName,
                                     const std::optional<std::map<std::string, std::any>>&) {
    // The format requires this signature line and the blank line after it; a result without
    // segments yields just these.
    std::string body = "WEBVTT\n\n";
    try {
        body += cues(result,
                     [&](float start, float end, const std::string& text) { return formatTiming(start, end, text); });
    } catch (...) {
        return Outcome<std::string>::failure(std::current_exception());
    }
    return writeText(target(outputDir_, fileName, ".vtt"), body);
}

}  // namespace vd::whisper
