// Dictation for real on Wayland desktops, end to end, under headless
// compositors: sway (run as an unprivileged user of the test's own, as sway
// refuses root), KWin (--virtual, with its own session bus and KDE's
// portals) and mutter (--headless, with its own session bus). The program
// runs on each with a tiny speech model this test builds and a fake
// microphone; a native Wayland Qt text field of the test's own has the
// focus; the key is held through the compositor's own means (a virtual
// keyboard on sway, RemoteDesktop portal keycodes on KWin, and on GNOME the
// commands its keyboard shortcut runs, tapped twice: the small toggle
// client to start, the program's --dictation-toggle to stop).
// The text must arrive in the field, the clipboard must hold what it held
// before, and the log must name the backend. A compositor that cannot start
// here is reported as skipped, in one line.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// GLib's headers before Qt's, whose "signals" macro they would trip over.
#include "platform/input/Desktop.hpp"
#include "platform/input/GLibLoop.hpp"
#include "platform/input/PortalSupport.hpp"
#include "platform/input/SwayIpc.hpp"
#include "platform/input/WaylandSeat.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/core/Settings.hpp"
#include "app/dictation/Dictionary.hpp"
#include "app/dictation/HistoryStore.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/TinyUnifiedModels.hpp"
#include "tests/app/dictation/wayland/Sessions.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The native Wayland text field: ARGV[2] gets "ready", then "focus" once
// its window has the keyboard focus, then "text:" and the text at every
// change.// The test starts this program again as the native text field.
extern "C" int vd_test_helper_program(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) != "--vd-wayland-field") return -1;
    return vd::test::wayland::runTextField(argc, argv);
}

namespace vd::app {
namespace {

using namespace vd::test::wayland;

struct Case {
    const char* name;
    std::optional<std::string> (*start)(Compositor&);
    const char* backend;  // the log line's backend
    std::uint16_t key;    // the stored dictation key
};

class WaylandDictationTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        try {
            vd::test::sharedPulse();
        } catch (const std::exception& e) {
            skip(e.what());
            return;
        }
        fs::remove_all(Settings::directory());
    }
    void TearDown() override {
        vd::test::stopChild(field_);
        vd::test::stopChild(app_);
        fs::remove_all(Settings::directory());
        fs::remove_all(ModelCatalog::corvelAudioRoot());
    }
    // One line for the run's log, whatever gtest's brief output leaves out.
    void skip(const std::string& why) {
        std::cerr << "wayland dictation: " << GetParam().name << " skipped: " << why << std::endl;
        skipped_ = why;
    }
    pid_t app_ = -1;
    pid_t field_ = -1;
    std::optional<std::string> skipped_;
};

TEST_P(WaylandDictationTest, HoldingTheKeyDictatesIntoANativeWaylandField) {
    if (skipped_) GTEST_SKIP() << *skipped_;
    const Case& c = GetParam();
    Compositor session;
    if (auto why = c.start(session)) {
        skip(*why);
        GTEST_SKIP() << *why;
    }
    const auto mic = vd::test::sharedPulse().addMicrophone("fakemic", "FakeMic");
    vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId),
                                      vd::ml::test::TinyForm::torchScript, {"run", "cube", "control", "now"});
    Settings::update([&](Settings& s) {
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.dictationKeyCode = c.key;
        s.soundCues = false;
    });
    DictionaryStore::save({{}, {{"1", "cube control", "kubectl"}}});

    // The program, on the session's display, home and sound server; no
    // network beyond a closed loopback port.
    auto appEnv = session.environment();
    for (const char* drop : {"XDG_CONFIG_HOME=", "XDG_DATA_HOME="}) {
        appEnv.erase(std::remove_if(appEnv.begin(), appEnv.end(),
                                    [drop](const std::string& v) { return v.rfind(drop, 0) == 0; }),
                     appEnv.end());
    }
    appEnv.push_back("XDG_CONFIG_HOME=" + Settings::directory().parent_path().string());
    appEnv.push_back("XDG_DATA_HOME=" + ModelCatalog::corvelAudioRoot().parent_path().parent_path().string());
    appEnv.push_back("VD_UPDATE_FEED_URL=http://127.0.0.1:9/appcast.xml");
    appEnv.push_back("HF_ENDPOINT=http://127.0.0.1:9");
    appEnv.push_back("MODEL_REGISTRY_URL=http://127.0.0.1:9");
    const fs::path log = Settings::directory() / "dadez.log";
    app_ = vd::test::spawnChild({VD_PROGRAM_PATH}, appEnv, "/dev/null", (session.dir / "app.log").string());
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find("model ready.") != std::string::npos; }, 60s))
        << readAll(log) << readAll(session.dir / "app.log");
    const std::string backendLine = std::string("input backend: ") + c.backend + " \u2014 Wayland";
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find(backendLine) != std::string::npos; }, 10s))
        << "the log did not name the backend:\n"
        << readAll(log);

    // What the clipboard holds before, set by a client of the test's own
    // through the session's own clipboard; it keeps serving it.
    std::vector<std::unique_ptr<vd::test::ScopedEnv>> scoped;
    for (const auto& v : session.environment(false)) {
        const auto eq = v.find('=');
        scoped.push_back(std::make_unique<vd::test::ScopedEnv>(v.substr(0, eq), v.substr(eq + 1).c_str()));
    }
    vd::test::TempDir testState;
    auto mine = vd::input::openDesktop(vd::input::SessionEnvironment::fromProcess(), testState.path());
    auto board = mine->clipboard();
    ASSERT_TRUE(board) << "the test reaches no clipboard on " << c.name;
    ASSERT_TRUE(board->write(vd::input::ClipboardContents::text("previous clip")));

    // The text field, started last so that it has the focus.
    const fs::path fieldFile = session.dir / "field.txt";
    auto fieldEnv = session.environment(false);
    fieldEnv.push_back("QT_QPA_PLATFORM=wayland");
    field_ =
        vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--vd-wayland-field", fieldFile.string()},
                             fieldEnv, "/dev/null", (session.dir / "field.log").string());
    ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, 20s))
        << "the field: " << readAll(fieldFile) << readAll(session.dir / "field.log");

    // The key, held through the compositor's own means.
    std::unique_ptr<vd::input::detail::GLibLoop> loop;
    std::unique_ptr<vd::input::detail::WaylandSeat> keyboard;
    std::unique_ptr<vd::input::detail::PortalKeyboard> remote;
    GDBusConnection* bus = nullptr;
    std::function<void(bool)> hold;
    const std::string name = c.name;
    if (name == "sway") {
        loop = std::make_unique<vd::input::detail::GLibLoop>();
        keyboard = std::make_unique<vd::input::detail::WaylandSeat>(*loop, session.socket);
        hold = [&](bool down) { ASSERT_TRUE(keyboard->sendKey(vd::input::Key::rightAlt, down)); };
    } else if (name == "kwin") {
        loop = std::make_unique<vd::input::detail::GLibLoop>();
        bus = loop->call([] { return vd::input::detail::openSessionBus(); });
        ASSERT_NE(bus, nullptr);
        remote = std::make_unique<vd::input::detail::PortalKeyboard>(*loop, bus, 2, fs::path());
        remote->start();
        hold = [&](bool down) { ASSERT_TRUE(remote->keycodes({{vd::input::evdevCode(vd::input::Key::f9), down}})); };
    } else {
        // GNOME: what the keyboard shortcut runs, once to start and once to
        // stop; either command reaches the running program.
        hold = [&](bool down) {
            const std::string program = VD_PROGRAM_PATH;
            const std::string client = (fs::path(program).parent_path() / "vellumox-dadez-toggle").string();
            const std::string command = down ? client : program + " --dictation-toggle";
            EXPECT_EQ(vd::test::runCommand(command + " >/dev/null 2>&1; echo $?"), "0\n") << command;
        };
    }
    const std::string press = "press key=" + std::to_string(c.key) + " mode=dictate";
    hold(true);
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find(press) != std::string::npos; }, 10s)) << readAll(log);
    vd::test::sharedPulse().play(vd::test::sineTone(330, 1.2, 0.4f));
    hold(false);

    ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "text:Run kubectl now."; }, 30s))
        << "field: " << readAll(fieldFile) << "\nlog: " << readAll(log);

    // The previous clipboard is back once the paste has fetched the text.
    std::string clipboard;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = board->read();
            clipboard = now && !now->empty() ? now->formats.front().second : std::string("(empty)");
            return clipboard == "previous clip";
        },
        5s))
        << "clipboard: " << clipboard;
    ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
    EXPECT_EQ(HistoryStore::load()[0].text, "Run kubectl now.");

    if (name == "sway") {
        // Quitting (the session's SIGTERM) takes the key's bindings away:
        // sway has none left to remove.
        vd::test::stopChild(app_);
        app_ = -1;
        vd::input::detail::SwayIpc ipc(session.swaySocket);
        std::string error;
        EXPECT_FALSE(ipc.run("unbindsym Alt_R", &error)) << "the press binding outlived the program";
        EXPECT_FALSE(ipc.run("unbindsym --release Alt_R", &error)) << "the release binding outlived the program";
    }

    remote.reset();
    keyboard.reset();
    if (bus) g_object_unref(bus);
    loop.reset();
    board.reset();
    mine.reset();
    vd::test::sharedPulse().unloadModule(mic);
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandDictationTest,
                         ::testing::Values(Case{"sway", startSway, "wlroots", 61},
                                           Case{"kwin", startKwin, "portals", 101},
                                           Case{"mutter", startMutter, "gnome", 101}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vd::app
