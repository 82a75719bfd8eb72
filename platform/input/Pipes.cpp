/*
 * Moves clipboard bytes through pipes in both directions and words the limits for error messages.
 * Reading blocks in poll() until the end, a size limit or a deadline, and gives back either the
 * whole content or none of it. Writing never waits for room: it takes a non-blocking pipe as far
 * as it goes and leaves the position in done for the next call.
 */
#include "platform/input/Pipes.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vd::input::detail {

using Clock = std::chrono::steady_clock;

PipeRead readPipeSaying(int fd, std::size_t limit, Clock::time_point deadline) {
    PipeRead r;
    char buffer[65536];
    for (;;) {
        // Measured anew each round, so interruptions and small reads cannot stretch the deadline.
        // The cast drops fractions: with less than 1 ms left the read is late.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            r.end = PipeRead::End::late;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            r.end = PipeRead::End::late;
            break;
        }
        // end still has its initial value, failed, as it has after a read error below.
        if (ready < 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            r.end = PipeRead::End::whole;
            return r;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        // Exactly limit bytes still pass. The test comes before the append, so the string never
        // holds more than that.
        if (r.bytes.size() + static_cast<std::size_t>(n) > limit) {
            r.end = PipeRead::End::tooLarge;
            break;
        }
        r.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    r.bytes.clear();
    return r;
}

std::optional<std::string> readPipe(int fd, std::size_t limit, Clock::time_point deadline) {
    auto r = readPipeSaying(fd, limit, deadline);
    if (r.end != PipeRead::End::whole) return std::nullopt;
    return std::move(r.bytes);
}

std::string sizeText(std::size_t bytes) {
    // Rounds down to whole megabytes: 1048576 bytes give "1 MB", while 1048575 shift to 0 and are
    // told as bytes.
    const std::size_t mb = bytes >> 20;
    return mb > 0 ? std::to_string(mb) + " MB" : std::to_string(bytes) + " bytes";
}

std::string timeText(std::chrono::milliseconds time) {
    const auto ms = time.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

namespace {

// Holds back, on this thread, the signal a write to a pipe whose reader has
// let go raises (it would end the process), and takes it if it came.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&signal_);
        sigaddset(&signal_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &signal_, &before_);
        sigset_t pending;
        // A SIGPIPE that was waiting before the write is not ours, and the destructor leaves it
        // pending.
        wasPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    ~PipeSignalHeld() {
        // Must come before the old mask returns, since unblocking would deliver the signal. The
        // zero timeout means it never waits for one.
        if (raised && !wasPending_) {
            const timespec now{0, 0};
            while (::sigtimedwait(&signal_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

    bool raised = false;  // a write met a reader that had let go

private:
    sigset_t signal_, before_;
    bool wasPending_ = false;
};

}  // namespace

PipeWrite writeAvailable(int fd, const std::string& bytes, std::size_t& done) {
    PipeSignalHeld held;
    // Empty bytes skip the loop and are whole at once.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return PipeWrite::waiting;
        if (n < 0 && errno == EPIPE) held.raised = true;
        return PipeWrite::closed;
    }
    return PipeWrite::whole;
}

}  // namespace vd::input::detail
