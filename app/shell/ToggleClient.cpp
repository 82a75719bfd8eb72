/*
 * Asks the running instance for one tap of the dictation key over a plain Unix socket. tap()
 * checks the folder, the socket file and the process behind it in that order, then sends one line
 * and waits for the answer. Up to the send, a failed check or call ends as notRunning, except when
 * the connection queue is full; from the send on, a failure ends as noAnswer. Nothing is kept
 * between calls.
 */
#include "app/shell/ToggleClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/sys/Descriptor.hpp"

namespace vd::app::toggle {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// The mask 077 covers the group's and others' bits: mode 0700 leaves 0 and passes, 0750 leaves 050
// and fails.
bool privateFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string defaultFolder() {
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    if (privateFolder(runtime)) return runtime;
    // Trailing slashes go, so "/var/tmp/" and "/var/tmp" give the same socket path; a lone "/"
    // stays.
    std::string temporary = variable("TMPDIR");
    while (temporary.size() > 1 && temporary.back() == '/') temporary.pop_back();
    if (temporary.empty()) temporary = "/tmp";
    return temporary + "/vellumox-dadez-" + std::to_string(::getuid());
}

TapOutcome tap(const std::string& folder, bool action) {
    if (!privateFolder(folder)) return TapOutcome::notRunning;
    const std::string path = folder + "/" + kSocketName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
        return TapOutcome::notRunning;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path of exactly sizeof sun_path is refused too, as the copy below needs one more byte for
    // the closing zero.
    if (path.size() >= sizeof address.sun_path) return TapOutcome::notRunning;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking throughout: a blocking connect to an instance whose queue
    // of connections is full (it is stopped, or stuck) would wait for ever.
    vd::sys::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) return TapOutcome::notRunning;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // On a Unix socket EAGAIN means the listener's queue is full, so an instance does exist.
        return errno == EAGAIN ? TapOutcome::noAnswer : TapOutcome::notRunning;
    }
    struct ucred peer {};
    socklen_t length = sizeof peer;
    // Asks the kernel who serves the other end, before a byte is sent.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        return TapOutcome::notRunning;
    }
    const std::string line = action ? kToggleActionLine : kToggleLine;
    if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return TapOutcome::noAnswer;
    }
    // The answer is one short line; a server that says more, or nothing
    // within three seconds in all, did not take the tap.
    std::string answer;
    const std::string expected = kAnswerLine;
    // One deadline for the whole answer: each pass polls only for the time left, so an answer
    // trickling in byte by byte can't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (answer.size() < expected.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now());
        if (left.count() <= 0) return TapOutcome::noAnswer;
        pollfd ready{socket.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return TapOutcome::noAnswer;
        char buffer[8];
        // Asks only for the bytes still missing, at most 3, so the buffer can't overflow.
        const ssize_t n = ::recv(socket.get(), buffer, expected.size() - answer.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return TapOutcome::noAnswer;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer == expected ? TapOutcome::delivered : TapOutcome::noAnswer;
}

}  // namespace vd::app::toggle
