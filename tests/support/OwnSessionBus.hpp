#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vd::test {

// Starts dbus-daemon (DAEMON) with the bus configuration CONFIG, listening
// on SOCKET, its output in LOG, with ENVIRONMENT for the services it
// starts; waits up to WAIT for the socket. Its pid, or -1 when the socket
// did not appear (the daemon then stopped).
pid_t startBusDaemon(const std::string& daemon, const std::filesystem::path& config,
                     const std::filesystem::path& socket, const std::filesystem::path& log,
                     const std::vector<std::string>& environment, std::chrono::milliseconds wait);

// The address of a session bus of this test process's own, set up as the
// test environment's (tools/test-env.sh: the desktop's services without
// its portals), started at the first call and ended with the process. The
// accessibility bus it starts on demand hears only the windows this
// process's tests start: on the suite's one bus, a field focused by
// another test program running side by side was taken for this test's.
// Empty where the environment names no bus configuration
// (VD_TEST_BUS_CONFIG) or dbus-daemon is missing. Call it from the main
// thread: the daemon ends when the thread that started it does.
std::string ownSessionBus();

}  // namespace vd::test
