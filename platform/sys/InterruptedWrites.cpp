#include "platform/sys/InterruptedWrites.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/sys/ProcessInfo.hpp"

namespace vd::sys {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Temporary {
    std::optional<std::int64_t> pid;  // the writer, when the name gives one
};

// What NAME tells of its writer, when it is a temporary under NAMES.
std::optional<Temporary> temporary(std::string_view name, TemporaryNames names) {
    const auto mark = name.find(".tmp-");
    if (!name.starts_with(".") || mark == std::string_view::npos || mark == 0) return std::nullopt;
    const std::string_view rest = name.substr(mark + 5);
    const auto dash = rest.find('-');
    const std::string_view number = rest.substr(0, dash);
    const bool named = dash != std::string_view::npos && allDigits(number) && number.size() <= 10;
    if (names == TemporaryNames::atomicWrites) {
        if (!named) return std::nullopt;
        const std::string_view tail = rest.substr(dash + 1);
        const auto second = tail.find('-');
        if (second == std::string_view::npos || !allDigits(tail.substr(0, second)) ||
            !allDigits(tail.substr(second + 1)))
            return std::nullopt;
    }
    Temporary found;
    if (named) {
        const std::int64_t pid = std::stoll(std::string(number));
        if (pid > 0) found.pid = pid;
    }
    if (names == TemporaryNames::atomicWrites && !found.pid) return std::nullopt;
    return found;
}

// Whether process PID, named by a file last written at WRITTEN, is gone:
// none has the number, or the one that has it has ended (a program killed
// a moment ago and not yet reaped), or it began after the file was last
// written. The margin covers a start counted in clock ticks and a wall
// clock set since.
bool writerGone(std::int64_t pid, std::optional<Clock::time_point> written) {
    const auto writer = processFacts(pid);
    if (!writer || writer->ended()) return true;
    return writer->started && written && *writer->started > *written + std::chrono::seconds(5);
}

std::optional<Clock::time_point> lastWritten(const fs::path& path) {
    std::error_code error;
    const auto at = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return std::chrono::time_point_cast<Clock::duration>(fs::file_time_type::clock::to_sys(at));
}

// When FOLDER or anything directly in it was last written.
std::optional<Clock::time_point> folderLastWritten(const fs::path& folder) {
    std::optional<Clock::time_point> newest = lastWritten(folder);
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (fs::is_symlink(it->symlink_status(linkError))) continue;
        if (const auto at = lastWritten(it->path()); at && (!newest || *at > *newest)) newest = at;
    }
    return newest;
}

// Removes the temporaries of FOLDER under NAMES whose names begin with
// PREFIX, as sweepInterruptedWrites says; the folders of that form instead
// of the files where FOLDERS.
int sweep(const fs::path& folder, TemporaryNames names, std::string_view prefix, std::chrono::seconds abandonedAfter,
          Clock::time_point now, bool folders = false) {
    const std::int64_t self = ::getpid();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const auto found = temporary(name, names);
        if (!found) continue;
        if (found->pid == self) continue;  // a write of this process, perhaps under way
        std::error_code entryError;
        const fs::file_status status = fs::symlink_status(it->path(), entryError);
        if (folders ? !fs::is_directory(status) : !fs::is_regular_file(status)) continue;
        const std::optional<Clock::time_point> written =
            folders ? folderLastWritten(it->path()) : lastWritten(it->path());
        const bool abandoned = written && now - *written > abandonedAfter;
        if (!abandoned && !(found->pid && writerGone(*found->pid, written))) continue;
        if (folders ? fs::remove_all(it->path(), entryError) > 0 && !entryError : fs::remove(it->path(), entryError))
            ++removed;
    }
    return removed;
}

}  // namespace

int sweepInterruptedWrites(const fs::path& folder, TemporaryNames names, std::chrono::seconds abandonedAfter,
                           Clock::time_point now) {
    return sweep(folder, names, {}, abandonedAfter, now);
}

int sweepInterruptedFolders(const fs::path& folder, std::chrono::seconds abandonedAfter, Clock::time_point now) {
    return sweep(folder, TemporaryNames::anyOfOurs, {}, abandonedAfter, now, true);
}

int sweepInterruptedWritesOf(const fs::path& file, std::chrono::seconds abandonedAfter, Clock::time_point now) {
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    return sweep(folder, TemporaryNames::atomicWrites, "." + file.filename().string() + ".tmp-", abandonedAfter, now);
}

}  // namespace vd::sys
