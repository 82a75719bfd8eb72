#pragma once

// Internal to platform/input: clipboard data through pipes, as the
// data-control protocol and Mutter's remote desktop hand it over.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace vd::input::detail {

// Owns a file descriptor: closed when the holder goes, handed on by a move.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&&) = delete;
};

// Bounds of one clipboard read: a format, the whole, the time it may take.
inline constexpr std::size_t kClipboardFormatLimit = std::size_t(32) << 20;
inline constexpr std::size_t kClipboardTotalLimit = std::size_t(64) << 20;
inline constexpr std::chrono::milliseconds kClipboardReadTime{1500};

// Reads FD to its end, within LIMIT bytes and until DEADLINE; none when it
// runs over either or fails.
std::optional<std::string> readPipe(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline);

// The same, saying which bound a read that gave up met.
struct PipeRead {
    enum class End { whole, tooLarge, late, failed } end = End::failed;
    std::string bytes;  // when whole
};
PipeRead readPipeSaying(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline);

// A bound as a clipboard read's error says it: "256 MB", "1000 bytes";
// "5 s", "800 ms".
std::string sizeText(std::size_t bytes);
std::string timeText(std::chrono::milliseconds time);


// Writes to the non-blocking FD as much of BYTES past DONE as it takes
// now, moving DONE on: whole when all of it has gone, waiting when the
// pipe is full (write more once it drains), closed when the reader has let
// go or the write failed. A reader that lets go never ends the process.
enum class PipeWrite { whole, waiting, closed };
PipeWrite writeAvailable(int fd, const std::string& bytes, std::size_t& done);

}  // namespace vd::input::detail
