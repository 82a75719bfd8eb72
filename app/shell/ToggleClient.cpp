#include "app/shell/ToggleClient.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

bool privateFolder(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string defaultFolder() {
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    if (privateFolder(runtime)) return runtime;
    std::string temporary = variable("TMPDIR");
    while (temporary.size() > 1 && temporary.back() == '/') temporary.pop_back();
    if (temporary.empty()) temporary = "/tmp";
    return temporary + "/vellumox-dadez-" + std::to_string(::getuid());
}

bool send(const std::string& folder, bool action) {
    if (!privateFolder(folder)) return false;
    const std::string path = folder + "/" + kSocketName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    vd::sys::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    struct ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        return false;
    }
    const std::string line = action ? kToggleActionLine : kToggleLine;
    if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return false;
    }
    // The answer is one short line; a server that says more, or nothing
    // within three seconds, did not take the tap.
    std::string answer;
    const std::string expected = kAnswerLine;
    while (answer.size() < expected.size()) {
        pollfd ready{socket.get(), POLLIN, 0};
        if (::poll(&ready, 1, 3000) <= 0) return false;
        char buffer[8];
        const ssize_t n = ::recv(socket.get(), buffer, expected.size() - answer.size(), 0);
        if (n <= 0) return false;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer == expected;
}

}  // namespace vd::app::toggle
