#pragma once

// A session bus of the test's own that can start no service at all: the
// desktop's portals and its accessibility bus are missing on it. It is the
// session bus (DBUS_SESSION_BUS_ADDRESS) while it lives.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/types.h>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/OwnSessionBus.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::test {

class EmptyBus {
public:
    EmptyBus() {
        const auto config = dir_ / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << (dir_ / "bus").string() << "</listen><auth>EXTERNAL</auth><servicedir>" << (dir_ / "none").string()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        std::filesystem::create_directories(dir_ / "none");
        pid_ = startBusDaemon(findProgram("dbus-daemon"), config, dir_ / "bus", dir_ / "bus.log", environmentWithout({}),
                              std::chrono::seconds(5));
        address_.emplace("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "bus").string()).c_str());
    }
    ~EmptyBus() {
        address_.reset();
        stopChild(pid_);
    }
    static bool installed() { return !findProgram("dbus-daemon").empty(); }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::optional<ScopedEnv> address_;
};

}  // namespace vd::test
