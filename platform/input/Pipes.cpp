#include "platform/input/Pipes.hpp"

#include <fcntl.h>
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
    const std::size_t mb = bytes >> 20;
    return mb > 0 ? std::to_string(mb) + " MB" : std::to_string(bytes) + " bytes";
}

std::string timeText(std::chrono::milliseconds time) {
    const auto ms = time.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

bool writePipe(int fd, const std::string& bytes, std::chrono::milliseconds time) {
    // A reader that lets go of its end early (it wanted less, or it is
    // hostile) must not end this process: the signal a write to a closed
    // pipe raises is held back on this thread, and taken if it came.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const bool wasPending = [&] {
        sigset_t pending;
        return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }();
    bool closed = false;
    const auto deadline = Clock::now() + time;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t done = 0;
    bool whole = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EPIPE) closed = true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            whole = false;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            whole = false;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    if (closed && !wasPending) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return whole;
}

}  // namespace vd::input::detail
