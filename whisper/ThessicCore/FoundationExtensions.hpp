#pragma once

// Small additions to the basic types: facts about the machine, decimal
// rounding, path resolution, batching, de-duplication, natural text
// boundaries, trimming and glob filtering.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vd::whisper {

// Machine facts, each read once on first use. The keys follow the names
// the package has always used ("hw.model", "machdep.cpu.brand_string", …);
// on this platform they are read from /proc and /sys, and a key the
// machine does not have reads as an empty text.
struct ProcessInfo {
    static std::string stringFromSysctl(const std::string& key);
    static const std::string& processor();
    static const std::string& cores();
    static const std::string& threads();
    static const std::string& vendor();
    static const std::string& family();
    // The machine's model identifier: the name by which models are chosen.
    static const std::string& hwModel();
};

// VALUE × 10^PLACES rounded half away from zero, divided by 10^PLACES, all
// in single precision. Negative places round to tens, hundreds, ….
float rounded(float value, int places);

// VALUE written by the printf PATTERN for one number ("%.2f", "%.3g", …).
std::string formatted(const char* pattern, double value);

// A leading tilde becomes the home folder; a relative path is put below the
// current working folder (no "." or ".." clean-up).
std::string resolveAbsolutePath(const std::string& path);

// Consecutive pieces of SIZE elements, the last holding the rest. SIZE must
// be at least 1.
template <typename T>
std::vector<std::vector<T>> batched(const std::vector<T>& items, std::size_t size) {
    std::vector<std::vector<T>> batches;
    if (size == 0) return batches;
    for (std::size_t start = 0; start < items.size(); start += size) {
        const std::size_t end = std::min(items.size(), start + size);
        batches.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                             items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return batches;
}

// The elements in order, each kept the first time it occurs.
template <typename T, typename Hash = std::hash<T>>
std::vector<T> orderedSet(const std::vector<T>& items) {
    std::unordered_set<T, Hash> seen;
    std::vector<T> out;
    for (const auto& item : items)
        if (seen.insert(item).second) out.push_back(item);
    return out;
}

// The longest prefix of TEXT that ends at a natural boundary and encodes to
// at least MIN_TOKEN_COUNT tokens: first the last sentence end (. ! ? line
// feed), then the last clause mark (, ; : - en dash), then the text before
// the last space; each candidate trimmed of white space. Characters are
// compared as whole user-perceived characters.
std::optional<std::string> lastNaturalBoundary(const std::string& text, int minTokenCount,
                                               const std::function<std::vector<int>(const std::string&)>& encode);

// Removes CHARACTER (one user-perceived character) from the end of TEXT,
// at most UPTO times.
std::string trimmingFromEnd(const std::string& text, std::string_view character, int upto);

// The texts the shell-style PATTERN matches (POSIX filename matching with
// no flags: "*" and "?" also match "/" and a leading full stop).
std::vector<std::string> matchingGlob(const std::vector<std::string>& texts, const std::string& pattern);
bool globMatches(const std::string& pattern, const std::string& text);

}  // namespace vd::whisper
