#pragma once

// What the dictation pipeline's small JSON files (dictionary, snippets,
// history, suggestions) share: reading, dates, and a save that never
// destroys what it could not read.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vd::app::storefile {

// The file's bytes; none when it is missing or cannot be read.
std::optional<std::string> read(const std::filesystem::path& file);

// Creates the folder (with missing parents) and replaces FILE with BYTES
// atomically. When the file now on disk holds something DECODES_CLEANLY
// rejects (a damaged file, an entry this version does not know), that file
// is first moved aside as "<name>.unreadable-<UTC time>" (with "-2", "-3", …
// when that name is taken) and the move is logged, so nothing the user had
// is lost by the save. Temporaries a killed save left are removed. A path
// that is not a regular file (a FIFO) is left alone and nothing is saved.
// A failure is written
// to the system log as "VellumoxDadez: failed to save <WHAT>: <error>";
// nothing is thrown. Returns whether BYTES are now the file's content.
bool save(const std::filesystem::path& file, const std::string& bytes,
          const std::function<bool(const std::string& bytes)>& decodesCleanly, const std::string& what);

// The "decodes cleanly" test for a store whose DECODE(bytes, &clean)
// reports whether it understood every part.
template <typename Decode>
std::function<bool(const std::string&)> cleanTest(Decode decode) {
    return [decode](const std::string& bytes) {
        bool clean = false;
        decode(bytes, &clean);
        return clean;
    };
}

// Dates as the files store them: seconds since 2001-01-01 00:00:00 UTC.
// None for a number outside the years the clock can hold (a damaged entry).
double secondsSinceReferenceDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> fromReferenceSeconds(double seconds);

}  // namespace vd::app::storefile
