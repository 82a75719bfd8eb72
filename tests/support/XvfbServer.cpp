#include "tests/support/XvfbServer.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "tests/support/ChildProcess.hpp"

namespace vd::test {

bool XvfbServer::installed() { return !findProgram("Xvfb").empty(); }

XvfbServer::XvfbServer(int width, int height) {
    const std::string program = findProgram("Xvfb");
    if (program.empty()) throw std::runtime_error("Xvfb is not installed");
    // Xvfb writes the display number it chose to this pipe once it is ready,
    // so parallel test runs never race for a number.
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("cannot create a pipe");
    char logName[] = "/tmp/vd-xvfb-XXXXXX";
    const int logFd = ::mkstemp(logName);
    if (logFd >= 0) ::close(logFd);
    log_ = logName;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = spawnChild({program, "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten",
                       "tcp", "-noreset"},
                      environmentWithout({}), "/dev/null", log_.string());
    ::close(ready[1]);
    std::string number;
    pollfd fd{ready[0], POLLIN, 0};
    for (;;) {
        if (::poll(&fd, 1, 15000) <= 0) break;
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    ::close(ready[0]);
    if (number.empty()) {
        stopChild(pid_);
        pid_ = -1;
        throw std::runtime_error("Xvfb did not start; see " + log_.string());
    }
    display_ = ":" + number;
    const char* old = std::getenv("DISPLAY");
    hadPreviousDisplay_ = old != nullptr;
    if (old) previousDisplay_ = old;
    setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    stopChild(pid_);
    if (hadPreviousDisplay_) {
        setenv("DISPLAY", previousDisplay_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    std::error_code ec;
    std::filesystem::remove(log_, ec);
}

}  // namespace vd::test
