// The X server going away under the program's own connections: each thread
// that reads one ends, the calls after it fail at once, and the process goes
// on. Xlib's own answer would be to end the process from that thread (status
// 1), so each case runs in a child process of its own, with its own server.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/Input.hpp"
#include "platform/sys/Logger.hpp"
#include "platform/screen/Screen.hpp"
#include "tests/support/XvfbServer.hpp"

namespace {

// Whether CONDITION holds within a few seconds.
bool soon(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Ends the child with a status the parent reports, and why.
[[noreturn]] void finish(const char* failure) {
    if (failure) std::fprintf(stderr, "%s\n", failure);
    std::fflush(stderr);
    std::_Exit(failure ? 2 : 0);
}

// The records of the X connections' log.
class LossLog : public vd::sys::LogSink {
public:
    bool accepts(std::string_view subsystem, std::string_view category, vd::sys::LogType) const override {
        return subsystem == "x11" && category == "connection";
    }
    void write(const vd::sys::LogRecord& record) override {
        std::lock_guard guard(mutex_);
        lines_.emplace_back(record.message);
    }
    // Each watcher's loss said once, naming what stopped.
    bool saidOnceEach() {
        const std::vector<std::string> expected = {"the X server went away; the clipboard watch stopped",
                                                   "the X server went away; the global keys stopped",
                                                   "the X server went away; the key watcher stopped"};
        std::lock_guard guard(mutex_);
        auto lines = lines_;
        std::sort(lines.begin(), lines.end());
        for (const auto& line : lines) std::fprintf(stderr, "logged: %s\n", line.c_str());
        return lines == expected;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class X11ConnectionLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vd::test::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(X11ConnectionLossTest, TheInputThreadsEndAndLaterCallsFail) {
    EXPECT_EXIT(
        {
            const char* failure = nullptr;
            auto log = std::make_shared<LossLog>();
            const auto registration = vd::sys::Logger::addSink(log);
            {
                vd::test::XvfbServer server;
                vd::input::KeyWatcher watcher;
                watcher.start([](vd::input::Key, bool) {});
                vd::input::HotKeys keys;
                const auto registered = keys.add(XK_F9, 0, [] {});
                vd::input::ClipboardChanges clipboard;
                const bool watching = clipboard.start();
                if (!watcher.running() || !registered.id || !watching) finish("the watchers did not start");

                ::kill(server.pid(), SIGKILL);

                if (!soon([&] { return !watcher.running(); })) {
                    failure = "the key watcher's thread still runs";
                } else if (!soon([&] { return keys.add(XK_F10, 0, [] {}).status == -1; })) {
                    failure = "a global key is still taken";
                } else if (!soon([&] { return !clipboard.start(); })) {
                    failure = "the clipboard watch still starts";
                } else {
                    try {
                        watcher.start([](vd::input::Key, bool) {});
                        failure = "the key watcher started again";
                    } catch (const vd::input::InputError& e) {
                        if (e.code() != vd::input::InputError::Code::noDisplay) failure = "the wrong error";
                    }
                }
                // The watchers close their dead connections here.
            }
            if (!failure && !log->saidOnceEach()) failure = "the losses were not logged once each";
            finish(failure);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(X11ConnectionLossTest, AScreenStreamStopsWithTheReason) {
    EXPECT_EXIT(
        {
            const char* failure = nullptr;
            {
                vd::test::XvfbServer server(320, 200);
                const auto content = vd::screen::shareableContent();
                if (content.displays.empty()) finish("no screen listed");
                std::mutex mutex;
                std::optional<std::string> reason;
                vd::screen::ScreenStream stream;
                auto config = vd::screen::ScreenStream::Config::defaults();
                config.framesPerSecond = 50;
                stream.start({vd::screen::Target::Kind::display, content.displays.front().id}, config,
                             [](const vd::screen::ImageView&) {},
                             [&](const std::string& why) {
                                 std::lock_guard guard(mutex);
                                 reason = why;
                             });

                ::kill(server.pid(), SIGKILL);

                if (!soon([&] {
                        std::lock_guard guard(mutex);
                        return reason.has_value();
                    })) {
                    failure = "the stream did not stop";
                } else if (*reason != "The X server went away.") {
                    std::fprintf(stderr, "stopped because: %s\n", reason->c_str());
                    failure = "the stream gave another reason";
                }
                // Another thread than the grab that found the loss lets go
                // of the connection: that must not wait for ever.
                std::atomic<bool> stopped{false};
                std::thread stopper([&] {
                    stream.stop();
                    stopped = true;
                });
                if (!soon([&] { return stopped.load(); })) finish("stopping the stream hangs");
                stopper.join();
            }
            finish(failure);
        },
        ::testing::ExitedWithCode(0), "");
}

// A connection the program does not own (the toolkit's) still meets the
// handler the toolkit installed, which ends the process as before.
TEST_F(X11ConnectionLossTest, AnotherConnectionKeepsItsOwnHandler) {
    EXPECT_EXIT(
        {
            vd::test::XvfbServer server;
            XSetIOErrorHandler([](Display*) -> int { std::_Exit(7); });
            Display* toolkit = XOpenDisplay(nullptr);
            vd::input::KeyWatcher watcher;
            watcher.start([](vd::input::Key, bool) {});
            if (!toolkit || !watcher.running()) finish("nothing started");
            ::kill(server.pid(), SIGKILL);
            if (!soon([&] { return !watcher.running(); })) finish("the key watcher's thread still runs");
            XSync(toolkit, False);
            finish("the toolkit's handler did not run");
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
