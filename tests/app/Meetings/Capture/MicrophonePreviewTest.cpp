#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <filesystem>
#include <set>
#include <thread>

#include "app/Meetings/Capture/MicrophonePreview.hpp"
#include "app/core/MicDevices.hpp"
#include "platform/paths/Paths.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/SilentSoundServer.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace fs = std::filesystem;

namespace {

// Plays a tone into the fake microphone's room while the test runs.
class RoomTone {
public:
    explicit RoomTone(double seconds) {
        thread_ = std::thread(
            [seconds] { vd::test::meetingPulse().play(vd::test::tone(500, seconds, 0.3f, 16000), "room"); });
    }
    ~RoomTone() { thread_.join(); }

private:
    std::thread thread_;
};

class MicrophonePreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
        vd::test::meetingPulse();
        // An earlier test's silent server leaves the line taken for silent
        // until the running server is heard again: wait for that here, so
        // a test that leans on a server that answers starts from one.
        VD_WAIT_TRUE(!MicDevices::serverSilent(), 8000);
    }

    // Records a take of a second's room tone with PREVIEW, plays it and
    // stops the playback, so the take waits to be played again; its file,
    // none (the test failed) when no take was made.
    static std::optional<fs::path> recordedTake(MeetingMicrophonePreview& preview) {
        RoomTone tone(1.0);
        preview.start("");
        if (!QTest::qWaitFor([&] { return preview.level() > 0.1f || preview.error(); }, 5000)) {
            ADD_FAILURE() << "no level heard";
            return std::nullopt;
        }
        if (preview.error()) {
            ADD_FAILURE() << *preview.error();
            return std::nullopt;
        }
        preview.finishAndPlay();
        if (!QTest::qWaitFor([&] { return preview.hasRecording() || preview.error(); }, 5000)) {
            ADD_FAILURE() << "no take";
            return std::nullopt;
        }
        if (preview.error()) {
            ADD_FAILURE() << *preview.error();
            return std::nullopt;
        }
        preview.stopPlayback();
        return preview.clipURL();
    }
};

// A sound server that goes on answering on the connection it took first
// and never answers a later one, as a server that stops answering between
// a look-up on the probes' open connection and the opening of a stream: the
// first connection is relayed to SERVER byte for byte, later ones are taken
// and never read. Its clients share no memory with the server (a relay
// passes no file descriptors): PULSE_CLIENTCONFIG says so while it lives.
class FirstConnectionRelay {
public:
    explicit FirstConnectionRelay(const std::string& server)
        : upstream_(server.substr(server.find(':') + 1)), path_((dir_ / "native").string()) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(path_);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("cannot listen on " + path_);
        std::ofstream(dir_ / "client.conf") << "enable-shm = no\nenable-memfd = no\n";
        clientConfig_.emplace("PULSE_CLIENTCONFIG", (dir_ / "client.conf").c_str());
        thread_ = std::thread([this] { run(); });
    }
    ~FirstConnectionRelay() {
        stop_ = true;
        thread_.join();
        for (int fd : held_) ::close(fd);
        for (const auto& [from, to] : pairs_) ::close(from);
        ::close(listener_);
    }
    FirstConnectionRelay(const FirstConnectionRelay&) = delete;
    FirstConnectionRelay& operator=(const FirstConnectionRelay&) = delete;

    std::string address() const { return "unix:" + path_; }
    // The connections taken and never answered.
    int held() const {
        std::lock_guard guard(lock_);
        return static_cast<int>(held_.size());
    }

private:
    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
        return address;
    }

    void run() {
        while (!stop_) {
            std::vector<pollfd> ready{{listener_, POLLIN, 0}};
            for (const auto& [from, to] : pairs_) ready.push_back({from, POLLIN, 0});
            if (::poll(ready.data(), ready.size(), 20) <= 0) continue;
            if (ready[0].revents & POLLIN) accept();
            for (std::size_t i = 1; i < ready.size(); ++i) {
                if (ready[i].revents & (POLLIN | POLLHUP | POLLERR)) relay(ready[i].fd);
            }
        }
    }

    void accept() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        if (answered_) {
            std::lock_guard guard(lock_);
            held_.push_back(client);
            return;
        }
        answered_ = true;
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(upstream_);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            if (server >= 0) ::close(server);
            return;
        }
        pairs_[client] = server;
        pairs_[server] = client;
    }

    // One read from FROM, written whole to its partner; an end closes both.
    void relay(int from) {
        const int to = pairs_.at(from);
        char data[65536];
        const ssize_t n = ::recv(from, data, sizeof data, 0);
        if (n <= 0) {
            pairs_.erase(from);
            pairs_.erase(to);
            ::close(from);
            ::close(to);
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const ssize_t sent = ::send(to, data + at, static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
            if (sent <= 0) break;
            at += sent;
        }
    }

    vd::test::TempDir dir_;
    std::optional<vd::test::ScopedEnv> clientConfig_;
    const std::string upstream_;
    const std::string path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    bool answered_ = false;
    std::map<int, int> pairs_;  // each relayed end and its partner
    mutable std::mutex lock_;
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace

TEST(MeetingMicTestClip, KeepsItsLimitPlusTheCrossingBuffer) {
    vd::test::TempDir dir;
    MeetingMicTestClip clip(dir / "take.caf", 100, 1, 1000);
    const std::vector<float> buffer(600, 0.25f);
    clip.append(buffer.data(), 600);
    clip.append(buffer.data(), 600);  // crosses the limit: written whole
    clip.append(buffer.data(), 600);  // beyond it: ignored
    EXPECT_EQ(clip.frames(), 1200);
    EXPECT_FALSE(clip.close());
    clip.append(buffer.data(), 600);  // closed
    EXPECT_EQ(clip.frames(), 1200);
    struct stat st {};
    ASSERT_EQ(stat((dir / "take.caf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(dir / "take.caf");
        ASSERT_TRUE(probe);
        EXPECT_NEAR(probe->duration, 12.0, 0.01);
    }
}

TEST(MeetingMicTestClip, AFailedWriteIsReportedAtTheEnd) {
    vd::test::TempDir dir;
    MeetingMicTestClip clip(dir / "take.caf", 16000, 1, 160000);
    const std::vector<float> buffer(200000, 0.25f);
    {
        vd::test::FileSizeLimit full(4096);
        clip.append(buffer.data(), buffer.size());
    }
    clip.append(buffer.data(), 100);  // after a failure: ignored
    EXPECT_EQ(clip.close(), "Couldn't save the microphone test. Try recording again.");
}

TEST_F(MicrophonePreviewTest, RecordsATakeShowsItsLevelAndPlaysItBack) {
    MeetingMicrophonePreview preview;
    RoomTone tone(2.0);
    preview.start("");
    EXPECT_TRUE(preview.running());
    VD_WAIT_TRUE(preview.clipURL() || preview.error(), 5000);
    ASSERT_FALSE(preview.error()) << *preview.error();
    EXPECT_TRUE(preview.running());
    ASSERT_TRUE(preview.clipURL());
    const fs::path take = *preview.clipURL();
    EXPECT_EQ(take.filename().string().rfind("dadez-mic-test-", 0), 0u);
    EXPECT_EQ(take.extension(), ".caf");
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.level() > 0.1f; }, 5000));
    preview.play();  // nothing while recording
    EXPECT_FALSE(preview.playing());

    QTest::qWait(600);
    preview.finishAndPlay();
    EXPECT_FALSE(preview.running());
    EXPECT_EQ(preview.level(), 0.0f);
    EXPECT_TRUE(preview.playing());
    VD_WAIT_TRUE(preview.hasRecording() || preview.error(), 5000);
    ASSERT_FALSE(preview.error()) << *preview.error();
    EXPECT_TRUE(preview.playing());
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(take);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->first("audio")->codecName, "pcm_f32le");
        EXPECT_GT(probe->duration, 0.3);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.playing(); }, 10000));
    EXPECT_FALSE(preview.error());
    EXPECT_TRUE(preview.hasRecording());
    preview.play();  // the same take again
    EXPECT_TRUE(preview.playing());

    preview.stop();
    EXPECT_FALSE(preview.playing());
    EXPECT_FALSE(preview.hasRecording());
    EXPECT_FALSE(preview.clipURL());
    VD_WAIT_TRUE(!fs::exists(take), 5000);
}

TEST_F(MicrophonePreviewTest, ATakeEndsByItselfAtItsLength) {
    MeetingMicrophonePreview::Config config;
    config.takeLength = std::chrono::milliseconds(800);
    MeetingMicrophonePreview preview(config);
    RoomTone tone(3.0);
    {
        // Wait until the room's sound reaches the microphone.
        MeetingMicrophonePreview listener;
        listener.start("");
        VD_WAIT_TRUE(listener.level() > 0.1f, 5000);
        listener.stop();
    }
    preview.start("");
    ASSERT_TRUE(preview.running());
    VD_WAIT_TRUE(!preview.running(), 5000);
    VD_WAIT_TRUE(preview.hasRecording() || preview.error(), 5000);
    EXPECT_FALSE(preview.error()) << *preview.error();
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(*preview.clipURL());
        ASSERT_TRUE(probe);
        // What arrived by then (the server delivers with some latency), and
        // never more than the limit and the buffer crossing it.
        EXPECT_GT(probe->duration, 0.4);
        EXPECT_LT(probe->duration, 0.9);
    }
    preview.stop();
}

TEST_F(MicrophonePreviewTest, AMissingMicrophoneSaysSoAndLeavesNothing) {
    MeetingMicrophonePreview preview;
    preview.finishAndPlay();  // nothing being recorded
    EXPECT_FALSE(preview.playing());
    preview.start("no-such-microphone");
    VD_WAIT_TRUE(preview.error(), 5000);
    EXPECT_EQ(*preview.error(), "The selected microphone isn't connected.");
    EXPECT_FALSE(preview.running());
    EXPECT_FALSE(preview.clipURL());

    // A new test discards the earlier take and its file.
    preview.start("");
    VD_WAIT_TRUE(preview.clipURL(), 5000);
    const fs::path first = *preview.clipURL();
    preview.start("");
    VD_WAIT_TRUE(!fs::exists(first), 5000);
    EXPECT_TRUE(preview.running());
    preview.stop();
}

int recordingStreams() { return vd::test::meetingPulse().clientRecordings(); }

// Files of microphone tests in the temporary folder.
std::set<fs::path> takesOnDisk() {
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(vd::paths::temporaryDirectory(), ec)) {
        if (e.path().filename().string().rfind("dadez-mic-test-", 0) == 0) out.insert(e.path());
    }
    return out;
}

// The takes on disk now that were not among BEFORE (an earlier test's take
// may still be on its way out).
std::set<fs::path> newTakes(const std::set<fs::path>& before) {
    std::set<fs::path> out;
    for (const auto& take : takesOnDisk())
        if (!before.count(take)) out.insert(take);
    return out;
}

// Takes asked for one after another, each stopped or replaced before it
// could have opened: the latest wins, and none of the others leaves a
// stream recording or a file behind.
TEST_F(MicrophonePreviewTest, OnlyTheLatestTakeIsKept) {
    const auto before = takesOnDisk();
    {
        MeetingMicrophonePreview preview;
        preview.start("");
        preview.stop();  // before it opened
        preview.start("");
        preview.start("");  // replaces the one still opening
        VD_WAIT_TRUE(preview.clipURL() || preview.error(), 5000);
        ASSERT_FALSE(preview.error()) << *preview.error();
        const fs::path kept = *preview.clipURL();
        // The replaced openings come back and let go of what they made; an
        // earlier one may come back after the kept one opened.
        VD_WAIT_STEADY_EQ(recordingStreams(), 1, 1000, 8000);
        VD_WAIT_EQ(newTakes(before), std::set<fs::path>{kept}, 5000);
        preview.stop();
        VD_WAIT_EQ(recordingStreams(), 0, 5000);
        VD_WAIT_TRUE(newTakes(before).empty(), 5000);

        // Started, then gone before it opened.
        auto early = std::make_unique<MeetingMicrophonePreview>();
        early->start("");
        early.reset();
    }
    VD_WAIT_STEADY_EQ(recordingStreams(), 0, 1000, 8000);
    VD_WAIT_TRUE(newTakes(before).empty(), 5000);
}

// A sound server stopped in its tracks takes the connection and never
// answers. The window goes on (a UI timer keeps ticking all along) and the
// test ends with a clear error instead of hanging.
TEST_F(MicrophonePreviewTest, ASilentSoundServerDoesNotHoldTheWindow) {
    struct Case {
        const char* name;
        std::string uid;
    };
    const std::vector<Case> cases = {{"the default input", ""}, {"a chosen input", "no-such-microphone"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Let go last, so every libpulse call still waiting on it ends.
        vd::test::SilentSoundServer silent;
        vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
        const auto before = takesOnDisk();
        MeetingMicrophonePreview::Config config;
        config.openLimit = std::chrono::milliseconds(3000);
        MeetingMicrophonePreview preview(config);

        using Clock = std::chrono::steady_clock;
        Clock::duration longestGap{};
        auto last = Clock::now();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longestGap = std::max(longestGap, now - last);
            last = now;
        });
        timer.start(10);
        const auto began = Clock::now();
        preview.start(c.uid);
        EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(200)) << "start() waited for the server";
        EXPECT_TRUE(preview.running());
        VD_WAIT_TRUE(preview.error(), 6000);
        EXPECT_EQ(*preview.error(), "The sound server isn't answering. Try again once it answers.");
        EXPECT_FALSE(preview.running());
        EXPECT_FALSE(preview.clipURL());
        EXPECT_LT(longestGap, std::chrono::milliseconds(300)) << "the UI thread was held";
        EXPECT_TRUE(newTakes(before).empty());
        preview.stop();
    }
}

}  // namespace vd::app

namespace vd::app {

// The server stops answering after a take was recorded: playing it again
// does not hold the window, the take is not said to be playing when its
// playback cannot start, and it is kept for a later try. Whether the
// window's own limit ends the wait, or (that limit far off) the playback's
// opening gives up within seconds of its own (libpulse alone would hold
// the worker half a minute).
TEST_F(MicrophonePreviewTest, PlayingWhileTheServerIsSilentSaysSoWithinSeconds) {
    struct Case {
        const char* what;
        std::chrono::milliseconds openLimit;
        int errorWithinMs;
    };
    const Case cases[] = {
        {"the window's limit", std::chrono::milliseconds(2000), 5000},
        {"the opening's own bound", std::chrono::milliseconds(120000), 12000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MeetingMicrophonePreview::Config config;
        config.openLimit = c.openLimit;
        MeetingMicrophonePreview preview(config);
        const auto recorded = recordedTake(preview);
        ASSERT_TRUE(recorded);
        const fs::path take = *recorded;

        vd::test::SilentSoundServer silent;
        vd::test::ScopedEnv stopped("PULSE_SERVER", silent.address().c_str());
        const auto began = std::chrono::steady_clock::now();
        preview.play();
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200)) << "play() waited";
        EXPECT_TRUE(preview.playing());
        VD_WAIT_TRUE(preview.error(), c.errorWithinMs);
        EXPECT_EQ(*preview.error(), "The sound server isn't answering. Try again once it answers.");
        EXPECT_FALSE(preview.playing());
        EXPECT_TRUE(preview.hasRecording());
        EXPECT_TRUE(fs::exists(take));
        preview.stop();
        VD_WAIT_TRUE(!fs::exists(take), 5000);
    }
}

}  // namespace vd::app

namespace vd::app {

// The server answers the look-up of the microphone and then stops answering
// before the take's stream opens: the opening gives up within seconds and
// says the server isn't answering (the window's own limit is set far off,
// so what ends the wait is the opening itself), leaving no take behind.
TEST_F(MicrophonePreviewTest, AServerThatStopsAnsweringBeforeTheStreamOpensIsSaidWithinSeconds) {
    FirstConnectionRelay relay(vd::test::meetingPulse().address());
    vd::test::ScopedEnv stuck("PULSE_SERVER", relay.address().c_str());
    VD_WAIT_TRUE(!MicDevices::serverSilent(), 8000);  // the probes' line, relayed, answers
    const auto before = takesOnDisk();
    MeetingMicrophonePreview::Config config;
    config.openLimit = std::chrono::milliseconds(120000);
    MeetingMicrophonePreview preview(config);
    preview.start("");
    // libpulse alone would hold the stream's opening half a minute.
    VD_WAIT_TRUE(preview.error(), 12000);
    // Given up on the stream's connection, not on the probes' line.
    EXPECT_EQ(relay.held(), 1);
    EXPECT_FALSE(MicDevices::serverSilent());
    EXPECT_EQ(preview.error().value_or(""), "The sound server isn't answering. Try again once it answers.");
    EXPECT_FALSE(preview.running());
    EXPECT_FALSE(preview.clipURL());
    EXPECT_TRUE(newTakes(before).empty());
    preview.stop();
}

}  // namespace vd::app

