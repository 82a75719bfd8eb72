// The input devices and word of them coming and going, over a private
// sound server.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/core/MicDevices.hpp"
#include "tests/support/FrozenServer.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using vd::app::MicDevices;
using vd::app::Subscription;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

bool listed(const std::string& uid) {
    for (const auto& d : MicDevices::inputs())
        if (d.uid == uid) return true;
    return false;
}

TEST(MicDevicesWatchTest, TellsOfAMicrophoneComingAndGoingAndOfTheServerGoing) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    std::optional<vd::test::PulseTestServer> server(std::in_place);
    std::atomic<int> heard{0};
    Subscription watch = MicDevices::watch([&] { ++heard; });
    ASSERT_TRUE(watch) << "a running server is watched";

    const std::uint32_t mic = server->addMicrophone("deskmic", "DeskMic");
    ASSERT_TRUE(waitFor([&] { return heard > 0; }));
    EXPECT_TRUE(listed("deskmic")) << "word comes once the device is listed";

    int before = heard;
    server->unloadModule(mic);
    ASSERT_TRUE(waitFor([&] { return heard > before; }));
    EXPECT_FALSE(listed("deskmic"));

    before = heard;
    server.reset();
    EXPECT_TRUE(waitFor([&] { return heard > before; })) << "the server going is a change too";
    watch.reset();
}

TEST(MicDevicesWatchTest, NothingIsWatchedWithoutAServerAndAnEndedWatchIsQuiet) {
    {
        vd::test::ScopedEnv noServer("PULSE_SERVER", vd::test::kNoSoundServer);
        EXPECT_FALSE(MicDevices::watch([] {}));
    }
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    std::atomic<int> heard{0};
    Subscription watch = MicDevices::watch([&] { ++heard; });
    ASSERT_TRUE(watch);
    watch.reset();
    const std::uint32_t mic = server.addMicrophone("latemic", "LateMic");
    ASSERT_TRUE(waitFor([] { return listed("latemic"); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(heard, 0);
    server.unloadModule(mic);
}

// The connections the server holds for word of devices.
int deviceWatchConnections(const vd::test::PulseTestServer& server) {
    const std::string listed = server.pactl("list clients");
    int count = 0;
    for (auto at = listed.find("\"vellumox-dadez-devices\""); at != std::string::npos;
         at = listed.find("\"vellumox-dadez-devices\"", at + 1)) {
        ++count;
    }
    return count;
}

TEST(MicDevicesWatchTest, WatchersShareOneConnectionAndAnEndedOneHearsNothing) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    Subscription one = MicDevices::watch([&] { ++first; });
    Subscription two = MicDevices::watch([&] { ++second; });
    ASSERT_TRUE(one && two);
    EXPECT_EQ(deviceWatchConnections(server), 1);

    const std::uint32_t mic = server.addMicrophone("roommic", "RoomMic");
    ASSERT_TRUE(waitFor([&] { return first > 0 && second > 0; })) << "each watcher hears the device come";

    one.reset();
    const int firstHeard = first;
    const int secondHeard = second;
    server.unloadModule(mic);
    ASSERT_TRUE(waitFor([&] { return second > secondHeard; })) << "the other watcher still hears";
    EXPECT_EQ(first, firstHeard) << "an ended watcher heard a change";

    two.reset();
    EXPECT_TRUE(waitFor([&] { return deviceWatchConnections(server) == 0; })) << "the last watcher lets it go";
}

TEST(MicDevicesWatchTest, AServerThatNeverAnswersIsNotWatchedAndHoldsTheWatcherBriefly) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    {
        vd::test::FrozenServer frozen(server.address());
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(MicDevices::watch([] {}));
        // libpulse alone would wait half a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
    }
    EXPECT_TRUE(MicDevices::watch([] {})) << "watched once it answers";
}

// A sound server restarted under its watchers (by its user, by an update)
// is followed: they hear it go and come back, and hear devices plugged
// into it afterwards, over one connection again, however often it restarts.
TEST(MicDevicesWatchTest, WatchersFollowASoundServerThatRestarts) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    std::atomic<int> heard{0};
    Subscription watch = MicDevices::watch([&] { ++heard; });
    ASSERT_TRUE(watch);
    for (int restart = 0; restart < 2; ++restart) {
        const int before = heard;
        server.restart();
        // Gone, then back.
        ASSERT_TRUE(waitFor([&] { return heard >= before + 2; })) << "restart " << restart;
        EXPECT_EQ(deviceWatchConnections(server), 1) << "restart " << restart;
        const int back = heard;
        const std::uint32_t mic = server.addMicrophone("afterrestart", "AfterRestart");
        ASSERT_TRUE(waitFor([&] { return heard > back; })) << "a microphone plugged in after restart " << restart;
        EXPECT_TRUE(listed("afterrestart"));
        const int plugged = heard;
        server.unloadModule(mic);
        ASSERT_TRUE(waitFor([&] { return heard > plugged; })) << "and pulled out again";
    }
    watch.reset();
    EXPECT_TRUE(waitFor([&] { return deviceWatchConnections(server) == 0; }));
}

// CPU time this process has spent, in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// While the server is away the watch tries again at pauses, not in a loop,
// and its watchers hear it once it is back.
TEST(MicDevicesWatchTest, AWatchWaitsForAServerThatStaysAwayWithoutSpinning) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    std::atomic<int> heard{0};
    Subscription watch = MicDevices::watch([&] { ++heard; });
    ASSERT_TRUE(watch);
    server.stop();
    ASSERT_TRUE(waitFor([&] { return heard == 1; })) << "the server going is a change";
    const double before = cpuSeconds();
    std::this_thread::sleep_for(3s);
    // A try costs a failed connect; trying without pause would take a
    // core's whole time.
    EXPECT_LT(cpuSeconds() - before, 0.3);
    server.restart();
    ASSERT_TRUE(waitFor([&] { return heard >= 2; })) << "heard the server back";
    const int back = heard;
    const std::uint32_t mic = server.addMicrophone("latecomer", "Latecomer");
    EXPECT_TRUE(waitFor([&] { return heard > back; }));
    server.unloadModule(mic);
}

// The sockets this process holds open.
int openSockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.string().rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

// A server that comes back stuck (it takes connections and answers none)
// holds one try of the watch at a time: each is let go after its three
// seconds, before the next.
TEST(MicDevicesWatchTest, AServerThatComesBackStuckHoldsOneTryAtATime) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    std::atomic<int> heard{0};
    Subscription watch = MicDevices::watch([&] { ++heard; });
    ASSERT_TRUE(watch);
    server.stop();
    ASSERT_TRUE(waitFor([&] { return heard == 1; }));
    const int before = openSockets();
    {
        const std::string socket = server.address().substr(std::string("unix:").size());
        vd::test::SilentSoundServer stuck(socket);
        std::this_thread::sleep_for(8s);
        const int tries = stuck.connections();
        EXPECT_GE(tries, 2) << "a try left unanswered is given up and made again";
        EXPECT_LE(tries, 4) << "tries come at pauses";
        // Ours: what is open beyond the stuck server's listener and the
        // ends it took.
        EXPECT_LE(openSockets() - before - 1 - tries, 1) << "tries given up on are still open";
    }
    EXPECT_EQ(heard, 1) << "a server that never answered is not back";
    server.restart();
    ASSERT_TRUE(waitFor([&] { return heard >= 2; })) << "heard the server back once it answers";
    EXPECT_TRUE(waitFor([&] { return deviceWatchConnections(server) == 1; }));
}

// The index the server gave its newest connection: pactl's own, made
// just now. Indices grow by one per connection.
std::uint32_t newestClient(const vd::test::PulseTestServer& server) {
    std::istringstream listed(server.pactl("list short clients"));
    std::uint32_t newest = 0;
    for (std::string line; std::getline(listed, line);) {
        if (!line.empty()) newest = std::max<std::uint32_t>(newest, std::stoul(line));
    }
    return newest;
}

TEST(MicDevicesTest, QuestionsShareOneConnectionAndFollowTheDevices) {
    if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
    vd::test::PulseTestServer server;
    const std::uint32_t mic = server.addMicrophone("podmic", "PodMic");
    server.pactl("set-default-source podmic");
    ASSERT_TRUE(listed("podmic"));  // the first question may connect

    const std::uint32_t before = newestClient(server);
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(listed("podmic"));
        const auto id = MicDevices::deviceID("podmic");
        ASSERT_TRUE(id);
        EXPECT_EQ(MicDevices::defaultInput(), id);
        EXPECT_EQ(MicDevices::stringProperty(*id, MicDevices::Property::name), "PodMic");
        EXPECT_EQ(MicDevices::stringProperty(*id, MicDevices::Property::uid), "podmic");
    }
    // Only the second pactl connected meanwhile.
    EXPECT_EQ(newestClient(server), before + 1) << "a question made a connection of its own";

    server.unloadModule(mic);
    EXPECT_FALSE(listed("podmic")) << "the shared connection sees the device go";
    EXPECT_FALSE(MicDevices::deviceID("podmic"));
}

}  // namespace
