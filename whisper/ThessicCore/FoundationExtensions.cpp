/*
 * Answers questions about the machine and supplies the text, path, rounding and glob helpers of
 * the module. A dotted key is mapped to a platform call, a /proc/cpuinfo field or a /proc/sys
 * file, and each named machine fact keeps its first answer for the life of the process. The
 * helpers that cut text do so at character boundaries rather than at bytes.
 */
#include "whisper/ThessicCore/FoundationExtensions.hpp"

#include "platform/text/CFormat.hpp"
#include "platform/sys/ProcessInfo.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/UnicodeText.hpp"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace vd::whisper {

namespace {

// A file that cannot be opened reads as an empty string, just like one whose first line is empty.
std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    return line;
}

// The value after "NAME :" of the first processor in /proc/cpuinfo.
std::string cpuinfoField(const std::string& name) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The names are padded before the colon, so "vendor_id\t: X" must lose its tab before it
        // can equal "vendor_id".
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        if (key != name) continue;
        std::string value = line.substr(colon + 1);
        const auto start = value.find_first_not_of(" \t");
        return start == std::string::npos ? std::string() : value.substr(start);
    }
    return {};
}

}  // namespace

std::string ProcessInfo::stringFromSysctl(const std::string& key) {
    if (key == "hw.model") return vd::sys::hardwareModel().value_or("");
    if (key == "machdep.cpu.brand_string") return vd::sys::cpuBrandString().value_or("");
    if (key == "machdep.cpu.core_count" || key == "machdep.cpu.thread_count")
        return std::to_string(vd::sys::processorCount());
    if (key == "machdep.cpu.vendor") return cpuinfoField("vendor_id");
    if (key == "machdep.cpu.family") return cpuinfoField("cpu family");
    // Other keys name the kernel's own settings, as /proc/sys does.
    std::string path = "/proc/sys/" + key;
    // Starts after the ten characters of "/proc/sys/", so only the key's dots change:
    // "kernel.ostype" is read from /proc/sys/kernel/ostype.
    std::replace(path.begin() + 10, path.end(), '.', '/');
    return readFirstLine(path);
}

// The static is filled once, even when several threads arrive together, and the returned reference
// stays valid until the program ends. The accessors below work the same way.
const std::string& ProcessInfo::processor() {
    static const std::string value = stringFromSysctl("machdep.cpu.brand_string");
    return value;
}
const std::string& ProcessInfo::cores() {
    static const std::string value = stringFromSysctl("machdep.cpu.core_count");
    return value;
}
const std::string& ProcessInfo::threads() {
    static const std::string value = stringFromSysctl("machdep.cpu.thread_count");
    return value;
}
const std::string& ProcessInfo::vendor() {
    static const std::string value = stringFromSysctl("machdep.cpu.vendor");
    return value;
}
const std::string& ProcessInfo::family() {
    static const std::string value = stringFromSysctl("machdep.cpu.family");
    return value;
}
const std::string& ProcessInfo::hwModel() {
    static const std::string value = stringFromSysctl("hw.model");
    return value;
}

std::string formatted(const char* pattern, double value) { return vd::text::formatC(pattern, value); }

// For example, 1.26 to one place is scaled to 12.6, rounded to 13 and divided back to 1.3.
float rounded(float value, int places) {
    const float scale = std::pow(10.0f, static_cast<float>(places));
    return std::round(value * scale) / scale;
}

std::string resolveAbsolutePath(const std::string& path) {
    std::string expanded = path;
    // Only "~" alone or "~/..." is expanded; "~name/x" is handled as a relative path. With HOME
    // unset the tilde simply vanishes, so "~/m" becomes "/m".
    if (!expanded.empty() && expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/')) {
        const char* home = std::getenv("HOME");
        expanded = std::string(home ? home : "") + expanded.substr(1);
    }
    if (!expanded.empty() && expanded[0] == '/') return expanded;
    // With an error code the call does not throw; on failure the path is empty and the result is
    // placed below "/".
    std::error_code error;
    std::string cwd = std::filesystem::current_path(error).string();
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    return cwd + expanded;
}

std::optional<std::string> lastNaturalBoundary(const std::string& text, int minTokenCount,
                                               const std::function<std::vector<int>(const std::string&)>& encode) {
    // The loops rely on this list holding each character's start and then the end of the text: n
    // characters give n + 1 entries, so bounds[i + 1] exists for each character i.
    const auto bounds = vd::unicode::characterBoundaries(text);
    auto grapheme = [&](std::size_t i) { return std::string_view(text).substr(bounds[i], bounds[i + 1] - bounds[i]); };
    auto accept = [&](std::size_t prefixEnd) -> std::optional<std::string> {
        std::string candidate(vd::text::trimWhitespace(std::string_view(text).substr(0, prefixEnd)));
        if (static_cast<int>(encode(candidate).size()) >= minTokenCount) return candidate;
        return std::nullopt;
    };
    const std::vector<std::vector<std::string_view>> groups = {
        {".", "!", "?", "\n"},
        {",", ";", ":", "-", "\u2013"},
    };
    for (const auto& group : groups) {
        // The test comes before the decrement, so the unsigned index stops after 0 instead of
        // wrapping.
        for (std::size_t i = bounds.size() - 1; i-- > 0;) {
            const auto g = grapheme(i);
            if (std::find(group.begin(), group.end(), g) == group.end()) continue;
            if (auto found = accept(bounds[i + 1])) return found;
            // Only the last mark of a group is tried, as an earlier one would give a shorter
            // prefix. With one token per word and a minimum of 3, "Hi. One two, three" fails at
            // "Hi." and succeeds in the next group with "Hi. One two,".
            break;
        }
    }
    for (std::size_t i = bounds.size() - 1; i-- > 0;) {
        if (grapheme(i) != " ") continue;
        // The prefix ends before the space, and its result is final: no earlier space is tried.
        return accept(bounds[i]);
    }
    return std::nullopt;
}

std::string trimmingFromEnd(const std::string& text, std::string_view character, int upto) {
    std::string out = text;
    for (int n = 0; n < upto && !out.empty(); ++n) {
        const auto bounds = vd::unicode::characterBoundaries(out);
        // The text is not empty here, so there are at least two boundaries and the last but one
        // starts the final character.
        const std::size_t lastStart = bounds[bounds.size() - 2];
        if (std::string_view(out).substr(lastStart) != character) break;
        out.erase(lastStart);
    }
    return out;
}

bool globMatches(const std::string& pattern, const std::string& text) {
    // fnmatch returns 0 only for a match; a mismatch and an error both read as false.
    return ::fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

std::vector<std::string> matchingGlob(const std::vector<std::string>& texts, const std::string& pattern) {
    std::vector<std::string> out;
    for (const auto& text : texts)
        if (globMatches(pattern, text)) out.push_back(text);
    return out;
}

}  // namespace vd::whisper
