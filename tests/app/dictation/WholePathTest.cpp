// Dictation for real, end to end: the program runs on a private X server
// with a private sound server whose fake microphone plays a known clip and
// a tiny speech model this test builds (in either form the model layer
// runs); xdotool holds the dictation key; a
// separate X client holds a focused text field. The cleaned, fixed text
// must arrive in that field, the clipboard must hold what it held before,
// and the history must record the dictation. The injector on that X server
// also puts the old clip back only where no other app copied meanwhile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <thread>

#include "app/dictation/stores/Dictionary.hpp"
#include "app/dictation/stores/HistoryStore.hpp"
#include "app/dictation/view/overlays/TodoConfirmHUDController.hpp"
#include "app/dictation/desktop/TextInjector.hpp"
#include "app/recognition/ModelCatalog.hpp"
#include "app/core/Settings.hpp"
#include "tests/app/dictation/Support.hpp"
#include "tests/support/FieldFile.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TinyUnifiedModels.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/EmptyBus.hpp"
#include "tests/support/OwnSessionBus.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"
#include "whisper/Whisper.hpp"

namespace vd::test {

// The other X client: one window with a focused text field whose text is
// written to the file ARGV[2] at every change ("ready" first, once shown).
// ARGV[3], when given, is the field's first text; ARGV[4] "password" makes
// it a password field, "terminal" a terminal's text area (as the
// accessibility bus tells it) in place of the field.
int runTextFieldClient(int argc, char** argv) {
    const std::string file = argv[2];
    const QString initial = argc > 3 ? QString::fromUtf8(argv[3]) : QString();
    const bool password = argc > 4 && std::string(argv[4]) == "password";
    QApplication app(argc, argv);
    auto write = [file](const QString& text) { vd::test::replaceFieldFile(file, text); };
    QWidget window;
    window.setWindowTitle(QStringLiteral("vd-text-field"));
    auto* field = new QLineEdit(initial, &window);
    if (password) field->setEchoMode(QLineEdit::Password);
    (new QVBoxLayout(&window))->addWidget(field);
    if (argc > 4 && std::string(argv[4]) == "terminal") {
        QAccessible::installFactory([](const QString& key, QObject* object) -> QAccessibleInterface* {
            if (key != QLatin1String("QWidget") || object->objectName() != QLatin1String("terminal")) return nullptr;
            return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Terminal);
        });
        field->hide();
        auto* terminal = new QWidget(&window);
        terminal->setObjectName(QStringLiteral("terminal"));
        terminal->setFocusPolicy(Qt::StrongFocus);
        terminal->setMinimumSize(200, 40);
        window.layout()->addWidget(terminal);
        field = nullptr;
        QTimer::singleShot(0, terminal, [terminal] { terminal->setFocus(); });
    }
    if (field) QObject::connect(field, &QLineEdit::textChanged, [&](const QString& text) { write("text:" + text); });
    window.resize(400, 80);
    window.show();
    window.activateWindow();
    if (field) field->setFocus();
    QTimer::singleShot(300, [&] { write(QStringLiteral("ready")); });
    return QApplication::exec();
}

// The injector on the test's X server: it pastes "dictated" over what
// the clipboard holds, and where ARGV[3] is "copy" another app (xclip)
// copies "newer copy" as the paste goes out. "ahead" takes the snapshot
// first, as a key press does; "ahead-copy" then has another app copy
// "copied while speaking" before the paste. FILE (ARGV[2]) gets "waited"
// once the restore's time has passed.
int runRestoreClient(int argc, char** argv) {
    const std::string file = argv[2];
    const std::string mode = argc > 3 ? argv[3] : "";
    const bool copy = mode == "copy";
    QApplication app(argc, argv);
    if (mode.rfind("ahead", 0) == 0) vd::app::TextInjector::readAhead();
    if (mode == "ahead-copy") {
        bool changed = false;
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [&](QClipboard::Mode m) {
            if (m == QClipboard::Clipboard) changed = true;
        });
        runCommand("printf 'copied while speaking' | xclip -selection clipboard -i >/dev/null 2>&1");
        QElapsedTimer clock;
        clock.start();
        while (!changed && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    vd::app::TextInjector::Keystrokes keys;
    keys.trusted = [] { return true; };
    keys.type = [](const std::string&) { return true; };
    keys.frontmostApplication = [] { return std::optional<std::string>("Mail"); };
    keys.paste = [copy](bool) {
        if (!copy) {
            // The app's paste: it fetches the text (served by this loop).
            auto* paste = new QProcess(QCoreApplication::instance());
            paste->start("xclip", {"-selection", "clipboard", "-o"});
            return true;
        }
        runCommand("printf 'newer copy' | xclip -selection clipboard -i >/dev/null 2>&1");
        // The selection's loss has reached this program before the restore
        // is due, however loaded the machine.
        QElapsedTimer clock;
        clock.start();
        while (QGuiApplication::clipboard()->ownsClipboard() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return true;
    };
    std::optional<vd::app::Delivery> heard;
    vd::app::TextInjector::insert("dictated", false, keys, [&](vd::app::Delivery d) { heard = d; });
    // Once the restore is over (or given up); what it set reaches the
    // server as the loop goes idle in between.
    auto* over = new QTimer(&app);
    QObject::connect(over, &QTimer::timeout, [&, file, over] {
        if (!heard) return;
        over->stop();
        QTimer::singleShot(50, [file] { std::ofstream(file) << "waited"; });
    });
    over->start(20);
    return QApplication::exec();
}

}  // namespace vd::test

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Waits until CONDITION holds, polling; false after TIMEOUT.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

// The shipped program's environment: this process's home, display and
// sound server, and no network beyond a closed loopback port.
std::vector<std::string> programEnvironment() {
    // A runtime folder of this test process's own: the program serves one
    // instance per folder, and a program another test process started at
    // the same time would take this one's launch for a second one.
    static const fs::path runtime = vd::test::makeTempFolder("vd-runtime-");
    auto env = vd::test::environmentWithout(
        {"QT_QPA_PLATFORM", "XCTestConfigurationFilePath", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"});
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    // The folders this process wrote to, whatever other tests did to the
    // environment since they were first worked out.
    env.push_back("XDG_CONFIG_HOME=" + Settings::directory().parent_path().string());
    env.push_back("XDG_DATA_HOME=" + ModelCatalog::corvelAudioRoot().parent_path().parent_path().string());
    env.push_back("VD_UPDATE_FEED_URL=http://127.0.0.1:9/appcast.xml");
    env.push_back("HF_ENDPOINT=http://127.0.0.1:9");
    env.push_back("MODEL_REGISTRY_URL=http://127.0.0.1:9");
    return env;
}

// The model set in each form the model layer runs: TorchScript, and the
// Core ML programs the model hub publishes.
class WholePathTest : public ::testing::TestWithParam<vd::ml::test::TinyForm> {
protected:
    void SetUp() override {
        if (!vd::test::XvfbServer::installed() || vd::test::findProgram("xdotool").empty() ||
            vd::test::findProgram("xclip").empty()) {
            GTEST_SKIP() << "Xvfb, xdotool or xclip is not installed";
        }
        try {
            vd::test::pulse();
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        fs::remove_all(Settings::directory());
    }
    void TearDown() override {
        vd::test::stopChild(app_);
        vd::test::stopChild(client_);
        fs::remove_all(Settings::directory());
        fs::remove_all(ModelCatalog::corvelAudioRoot());
    }
    // The tiny model that hears "run cube control now", the dictionary
    // that makes it "Run kubectl now.", the fake microphone chosen and the
    // right Alt key, no sound cues.
    static void prepareQuietDictation() {
        vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId),
                                          vd::ml::test::TinyForm::torchScript, {"run", "cube", "control", "now"});
        Settings::update([](Settings& s) {
            s.hasChosenModel = true;
            s.preferredMicUID = "fakemic";
            s.dictationKeyCode = 61;  // right Alt
            s.soundCues = false;
        });
        DictionaryStore::save({{}, {{"1", "cube control", "kubectl"}}});
    }
    // The program itself (programEnvironment). *LOG is its log, once its
    // model is ready. That takes a second here, but once a loaded machine
    // took more than a minute with nothing more in the log: the failure
    // says what the program's threads were doing.
    void startProgram(const fs::path& dir, fs::path* log, const std::vector<std::string>& moreEnvironment = {}) {
        auto env = programEnvironment();
        env.insert(env.end(), moreEnvironment.begin(), moreEnvironment.end());
        app_ = vd::test::spawnChild({VD_PROGRAM_PATH}, env, "/dev/null", (dir / "app.log").string());
        *log = Settings::directory() / "dadez.log";
        ASSERT_TRUE(waitUntil([&] { return readAll(*log).find("model ready.") != std::string::npos; }, 120s))
            << readAll(*log) << readAll(dir / "app.log") << vd::test::describeChild(app_);
    }
    // The dictation key (right Alt, by X keycode 108: see the input layer's
    // tests) held over a tone the tiny model hears as "run cube control
    // now", once the log says PRESSED; or another key of the X server.
    void dictateOverATone(const fs::path& log, int xKey = 108,
                          const std::string& pressed = "press key=61 mode=dictate") {
        const std::string key = std::to_string(xKey);
        vd::test::runCommand("xdotool keydown " + key);
        ASSERT_TRUE(waitUntil([&] { return readAll(log).find(pressed) != std::string::npos; }, 10s)) << readAll(log);
        vd::test::pulse().play(vd::test::sineTone(330, 1.2, 0.4f));
        vd::test::runCommand("xdotool keyup " + key);
    }
    // The dictation of "Run kubectl now." over: in the history, SELECTION
    // (xclip's name for it) holding BEFORE again, and the log saying it was
    // injected and never that it did not arrive.
    void expectDeliveredAndSelectionBack(const fs::path& log, const std::string& selection,
                                         const std::string& before) {
        ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
        EXPECT_EQ(HistoryStore::load()[0].text, "Run kubectl now.");
        std::string held;
        EXPECT_TRUE(waitUntil(
            [&] {
                held = vd::test::runCommand("xclip -selection " + selection + " -o 2>/dev/null || true");
                return held == before;
            },
            8s))
            << selection << ": " << held;
        const std::string said = readAll(log);
        EXPECT_NE(said.find("inject 16 chars"), std::string::npos) << said;
        EXPECT_EQ(said.find("text not delivered"), std::string::npos) << said;
    }
    pid_t app_ = -1;
    pid_t client_ = -1;
};

TEST_P(WholePathTest, HoldingTheKeyDictatesIntoAnotherApplication) {
    vd::test::XvfbServer x;
    vd::test::FakeMic mic;
    vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId), GetParam(),
                                      {"run", "cube", "control", "now"});
    ASSERT_TRUE(ModelCatalog::isDownloaded(ModelCatalog::parakeetId));
    Settings::update([](Settings& s) {
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.dictationKeyCode = 61;  // right Alt
    });
    DictionaryStore::save({{}, {{"1", "cube control", "kubectl"}}});

    // What the clipboard holds before: xclip keeps serving it.
    vd::test::runCommand("printf 'previous clip' | xclip -selection clipboard -i >/dev/null 2>&1");

    vd::test::TempDir dir;
    const fs::path fieldFile = dir / "field.txt";
    auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM", "XCTestConfigurationFilePath"});
    env.push_back("QT_QPA_PLATFORM=xcb");
    client_ = vd::test::spawnChild({fs::read_symlink("/proc/self/exe").string(), "--vd-text-field", fieldFile.string()},
                                   env, "/dev/null", (dir / "client.log").string());
    // A Qt program's start on a loaded machine can take a while; the wait
    // only bounds a field that never comes up.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(fieldFile); }, 60s)) << readAll(dir / "client.log");

    fs::path log;
    ASSERT_NO_FATAL_FAILURE(startProgram(dir.path(), &log));

    // Whatever the program showed at start, the text field has focus again.
    vd::test::focusWindowNamed("vd-text-field");
    ASSERT_NO_FATAL_FAILURE(dictateOverATone(log));

    ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "text:Run kubectl now."; }, 30s))
        << "field: " << readAll(fieldFile) << "\nlog: " << readAll(log);

    // The previous clipboard is back once the paste has been read.
    std::string clipboard;
    EXPECT_TRUE(waitUntil(
        [&] {
            clipboard = vd::test::runCommand("xclip -selection clipboard -o 2>/dev/null || true");
            return clipboard == "previous clip";
        },
        5s))
        << "clipboard: " << clipboard;

    ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
    const auto history = HistoryStore::load();
    EXPECT_EQ(history[0].text, "Run kubectl now.");
    EXPECT_EQ(history[0].mode, DictationMode::dictate);
    EXPECT_TRUE(history[0].sourceApp.has_value()) << "the text field's application was not named";
}

// xterm pastes neither Ctrl+V nor Ctrl+Shift+V: its keys paste the PRIMARY
// selection (Shift+Insert). A real xterm runs a program that writes what it
// receives to a file; the dictation must arrive there, and the log must
// never call a text that did not arrive delivered. The PRIMARY selection
// holds what it held before once the paste is over.
class XtermDictationTest : public WholePathTest {};

TEST_F(XtermDictationTest, TheDictationArrivesInARealXterm) {
    if (vd::test::findProgram("xterm").empty()) GTEST_SKIP() << "xterm is not installed";
    vd::test::XvfbServer x;
    vd::test::FakeMic mic;
    prepareQuietDictation();
    vd::test::runCommand("printf 'previous primary' | xclip -selection primary -i >/dev/null 2>&1");

    vd::test::TempDir dir;
    const fs::path received = dir / "received.txt";
    auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM"});
    // What the terminal's program reads, byte by byte, as it comes.
    client_ = vd::test::spawnChild({vd::test::findProgram("xterm"), "-title", "vd-xterm", "-e", "/bin/sh", "-c",
                                    "stty -icanon -echo min 1; touch '" + received.string() + "'; exec cat > '" +
                                        received.string() + "'"},
                                   env, "/dev/null", (dir / "xterm.log").string());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(received); }, 20s)) << readAll(dir / "xterm.log");

    fs::path log;
    ASSERT_NO_FATAL_FAILURE(startProgram(dir.path(), &log));

    vd::test::focusWindowNamed("vd-xterm");
    ASSERT_NO_FATAL_FAILURE(dictateOverATone(log));

    EXPECT_TRUE(waitUntil([&] { return readAll(received) == "Run kubectl now."; }, 30s))
        << "the xterm received: \"" << readAll(received) << "\"\nlog: " << readAll(log);
    // The paste is over, and said as it went.
    expectDeliveredAndSelectionBack(log, "primary", "previous primary");
}

// A browser's text field: a real Chromium on the X server under a window
// manager, its page's script posting the field's value to a loopback
// server at every input (wayland/browser_field.py). The dictation must
// arrive there exactly, the clipboard must hold what it held before, and
// the log must never call a text that did not arrive delivered.
class BrowserDictationTest : public WholePathTest {};

TEST_F(BrowserDictationTest, TheDictationArrivesInABrowsersTextField) {
    if (vd::test::findProgram("chromium").empty()) GTEST_SKIP() << "chromium is not installed";
    vd::test::XvfbServer x;
    const pid_t windowManager = vd::test::startWindowManager();
    struct StopManager {
        pid_t pid;
        ~StopManager() { vd::test::stopChild(pid); }
    } stopManager{windowManager};
    vd::test::FakeMic mic;
    prepareQuietDictation();
    vd::test::runCommand("printf 'previous clip' | xclip -selection clipboard -i >/dev/null 2>&1");

    vd::test::TempDir dir;
    const fs::path fieldFile = dir / "field.txt";
    auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"});
    client_ = vd::test::spawnChild({"/usr/bin/python3", VD_BROWSER_FIELD_SCRIPT, "x11", fieldFile.string()}, env,
                                   "/dev/null", (dir / "browser.log").string());
    ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile) == "focus"; }, 60s))
        << "the page: " << readAll(fieldFile) << "\n" << readAll(dir / "browser.log");

    fs::path log;
    ASSERT_NO_FATAL_FAILURE(startProgram(dir.path(), &log));

    vd::test::runCommand("xdotool search --name vd-browser-field windowactivate --sync >/dev/null 2>&1 || true");
    ASSERT_NO_FATAL_FAILURE(dictateOverATone(log));

    EXPECT_TRUE(waitUntil([&] { return readAll(fieldFile) == "text:Run kubectl now."; }, 30s))
        << "the page's field: " << readAll(fieldFile) << "\npaste types: " << readAll(fieldFile.string() + ".types")
        << "\nfocus: " << vd::test::runCommand("xdotool getwindowfocus getwindowname 2>&1 || true")
        << "\nlog: " << readAll(log);
    expectDeliveredAndSelectionBack(log, "clipboard", "previous clip");
}

// Two dictations in a row into the same field of another app read as the
// user would have typed them: "Run kubectl now. Run kubectl now.", one
// space apart, in a Qt field, a GTK 3 field and an xterm alike. Where the
// accessibility bus lets the program read the field it dictated into, a
// space the user typed after the first dictation is not doubled.
class SpacingWholePathTest : public WholePathTest {
protected:
    enum class Field { qt, gtk3, gtk4, xterm };

    void SetUp() override {
        WholePathTest::SetUp();
        if (IsSkipped()) return;
        x_ = std::make_unique<vd::test::XvfbServer>();
        mic_ = std::make_unique<vd::test::FakeMic>();
        prepareQuietDictation();
    }
    void TearDown() override {
        vd::test::stopChild(windowManager_);
        WholePathTest::TearDown();
    }

    // The accessibility bus for the program and the field's app, on a
    // session bus of this process's own; empty where none can be had.
    static std::vector<std::string> accessibilityEnvironment() {
        const std::string bus = vd::test::ownSessionBus();
        if (bus.empty()) return {};
        return {"DBUS_SESSION_BUS_ADDRESS=" + bus, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "GTK_A11Y=atspi"};
    }

    // Starts the field's app with FIELD focused; false (with the reason in
    // *WHY) where it cannot run here.
    bool startField(Field field, bool accessible, std::string* why) {
        auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"});
        if (accessible) {
            const auto more = accessibilityEnvironment();
            env.insert(env.end(), more.begin(), more.end());
        }
        fieldFile_ = dir_ / "field.txt";
        if (field == Field::qt) {
            env.push_back("QT_QPA_PLATFORM=xcb");
            client_ = vd::test::spawnChild(
                {fs::read_symlink("/proc/self/exe").string(), "--vd-text-field", fieldFile_.string()}, env,
                "/dev/null", (dir_ / "client.log").string());
            window_ = "vd-text-field";
            return waitUntil([&] { return readAll(fieldFile_) == "ready"; }, 20s);
        }
        if (field == Field::gtk3 || field == Field::gtk4) {
            const std::string version = field == Field::gtk3 ? "3" : "4";
            if (vd::test::runCommand("/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '" + version +
                                     ".0')\" 2>/dev/null && echo yes") != "yes\n") {
                *why = "GTK " + version + "'s Python bindings are not installed (python3-gi, gir1.2-gtk-" +
                       version + ".0)";
                return false;
            }
            // GTK's field has the focus only under a window manager.
            windowManager_ = vd::test::startWindowManager();
            env.push_back("GDK_BACKEND=x11");
            client_ = vd::test::spawnChild(
                {"/usr/bin/python3", VD_GTK_FIELD_SCRIPT, version + ".0", fieldFile_.string()}, env, "/dev/null",
                (dir_ / "client.log").string());
            window_ = "vd-field-gtk" + version;
            return waitUntil([&] { return readAll(fieldFile_) == "focus"; }, 20s);
        }
        if (vd::test::findProgram("xterm").empty()) {
            *why = "xterm is not installed";
            return false;
        }
        // What the terminal's program reads, byte by byte, as it comes.
        client_ = vd::test::spawnChild({vd::test::findProgram("xterm"), "-title", "vd-xterm", "-e", "/bin/sh", "-c",
                                        "stty -icanon -echo min 1; touch '" + fieldFile_.string() +
                                            "'; exec cat > '" + fieldFile_.string() + "'"},
                                       env, "/dev/null", (dir_ / "client.log").string());
        window_ = "vd-xterm";
        return waitUntil([&] { return fs::exists(fieldFile_); }, 20s);
    }

    // What the field shows now.
    std::string shown(Field field) const {
        const std::string text = readAll(fieldFile_);
        if (field == Field::xterm) return text;
        return text.rfind("text:", 0) == 0 ? text.substr(5) : std::string();
    }

    void focusField() {
        vd::test::focusWindowNamed(window_);
    }

    // The Nth dictation over the tone, N counted from 1; false when the
    // program did not hear the press.
    bool dictateOnce(const fs::path& log, int n) {
        focusField();
        vd::test::runCommand("xdotool keydown 108");
        const std::string pressed = "press key=61 mode=dictate";
        auto presses = [&] {
            const std::string said = readAll(log);
            int count = 0;
            for (auto at = said.find(pressed); at != std::string::npos; at = said.find(pressed, at + 1)) ++count;
            return count;
        };
        if (!waitUntil([&] { return presses() >= n; }, 10s)) {
            vd::test::runCommand("xdotool keyup 108");
            return false;
        }
        vd::test::pulse().play(vd::test::sineTone(330, 1.2, 0.4f));
        vd::test::runCommand("xdotool keyup 108");
        return true;
    }

    // The dictation, then the field holding EXPECTED; the history then
    // holds N entries (its words alone, never a space in front).
    void dictateAndSee(Field field, const fs::path& log, int n, const std::string& expected) {
        ASSERT_TRUE(dictateOnce(log, n)) << readAll(log);
        ASSERT_TRUE(waitUntil([&] { return shown(field) == expected; }, 30s))
            << "the field shows \"" << shown(field) << "\"\nlog: " << readAll(log);
        ASSERT_TRUE(waitUntil([&] { return HistoryStore::load().size() == static_cast<std::size_t>(n); }, 5s));
        EXPECT_EQ(HistoryStore::load()[0].text, "Run kubectl now.");
        // The field kept the focus: it said so, and was not looked for again.
        EXPECT_EQ(readAll(log).find("focus moved"), std::string::npos) << readAll(log);
    }

    // ACCESSIBLE: the field and the program on the accessibility bus, as
    // on a desktop that runs one (the program then reads what the field
    // holds rather than trusting what it pasted there last).
    void twoInARow(Field field, bool accessible = false) {
        if (accessible && accessibilityEnvironment().empty()) GTEST_SKIP() << "no session bus for the accessibility bus";
        std::string why;
        if (!startField(field, accessible, &why)) {
            if (!why.empty()) GTEST_SKIP() << why;
            FAIL() << "the field did not start: " << readAll(dir_ / "client.log");
        }
        fs::path log;
        ASSERT_NO_FATAL_FAILURE(
            startProgram(dir_.path(), &log, accessible ? accessibilityEnvironment() : std::vector<std::string>{}));
        ASSERT_NO_FATAL_FAILURE(dictateAndSee(field, log, 1, "Run kubectl now."));
        ASSERT_NO_FATAL_FAILURE(dictateAndSee(field, log, 2, "Run kubectl now. Run kubectl now."));
        EXPECT_EQ(readAll(log).find("text not delivered"), std::string::npos) << readAll(log);
    }

    // The user types a space after the first dictation: the second comes
    // after it with none more. The rule needs the field read over the
    // accessibility bus; where the program says its look found no field
    // (the field's app did not answer in time, as on a loaded machine), the
    // spacing rests on the last dictation alone and the try says nothing
    // of the rule: it is made again, at most three times in all.
    void afterATypedSpace(Field field) {
        if (accessibilityEnvironment().empty()) GTEST_SKIP() << "no session bus for the accessibility bus";
        std::string wrong;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            if (attempt > 1) startAgain();
            std::string why;
            if (!startField(field, true, &why)) {
                if (!why.empty()) GTEST_SKIP() << why;
                FAIL() << "the field did not start: " << readAll(dir_ / "client.log");
            }
            fs::path log;
            ASSERT_NO_FATAL_FAILURE(startProgram(dir_.path(), &log, accessibilityEnvironment()));
            wrong = typedSpaceTry(field, log);
            if (wrong.empty()) {
                ASSERT_TRUE(waitUntil([&] { return HistoryStore::load().size() == 3; }, 5s));
                for (const auto& entry : HistoryStore::load()) EXPECT_EQ(entry.text, "Run kubectl now.");
                // The field kept the focus: it said so, and was not looked for again.
                EXPECT_EQ(readAll(log).find("focus moved"), std::string::npos) << readAll(log);
                return;
            }
            const std::string said = readAll(log);
            if (said.find("no focused field") == std::string::npos &&
                said.find("accessibility look-up still running") == std::string::npos)
                break;
            std::cout << "try " << attempt << ": the field was not read over the accessibility bus: " << wrong
                      << "\n";
        }
        FAIL() << wrong;
    }

    // One try of the above: what went wrong, empty when all held.
    std::string typedSpaceTry(Field field, const fs::path& log) {
        auto see = [&](int n, const std::string& expected) -> std::string {
            if (!dictateOnce(log, n)) return "the press was not heard\nlog: " + readAll(log);
            if (!waitUntil([&] { return shown(field) == expected; }, 30s))
                return "the field shows \"" + shown(field) + "\", not \"" + expected + "\"\nlog: " + readAll(log);
            return {};
        };
        auto type = [&](const std::string& keys, const std::string& expected) -> std::string {
            focusField();
            vd::test::runCommand("xdotool type --delay 50 '" + keys + "'");
            if (!waitUntil([&] { return shown(field) == expected; }, 10s))
                return "after typing, the field shows \"" + shown(field) + "\"";
            return {};
        };
        for (const auto& step : std::vector<std::function<std::string()>>{
                 [&] { return see(1, "Run kubectl now."); },
                 [&] { return type(" and", "Run kubectl now. and"); },
                 [&] { return see(2, "Run kubectl now. and Run kubectl now."); },
                 [&] { return type(" ", "Run kubectl now. and Run kubectl now. "); },
                 [&] { return see(3, "Run kubectl now. and Run kubectl now. Run kubectl now."); },
             }) {
            if (auto wrong = step(); !wrong.empty()) return wrong;
        }
        return {};
    }

    // Everything of a try gone: the program, the field's app, the window
    // manager and the program's files; the dictation prepared again.
    void startAgain() {
        vd::test::stopChild(app_);
        vd::test::stopChild(client_);
        vd::test::stopChild(windowManager_);
        app_ = client_ = windowManager_ = -1;
        fs::remove_all(Settings::directory());
        for (const char* suffix : {"", ".times", ".types"}) fs::remove(fieldFile_.string() + suffix);
        prepareQuietDictation();
    }

    std::unique_ptr<vd::test::XvfbServer> x_;
    std::unique_ptr<vd::test::FakeMic> mic_;
    vd::test::TempDir dir_;
    fs::path fieldFile_;
    std::string window_;
    pid_t windowManager_ = -1;
};

TEST_F(SpacingWholePathTest, TwoDictationsInARowIntoAQtFieldAreOneSpaceApart) { twoInARow(Field::qt); }
TEST_F(SpacingWholePathTest, TwoDictationsInARowIntoAGtk3FieldAreOneSpaceApart) { twoInARow(Field::gtk3); }
TEST_F(SpacingWholePathTest, TwoDictationsInARowIntoAnXtermAreOneSpaceApart) { twoInARow(Field::xterm); }
// GTK 4 (4.8 at least) answers an accessibility bus's ask for "the whole
// text" (to offset -1) with nothing at all, which read as an empty field:
// the second dictation went in glued to the first ("weeks.We drove").
TEST_F(SpacingWholePathTest, TwoDictationsInARowIntoAGtk4FieldOnTheAccessibilityBusAreOneSpaceApart) {
    twoInARow(Field::gtk4, true);
}
TEST_F(SpacingWholePathTest, TwoDictationsInARowIntoAGtk3FieldOnTheAccessibilityBusAreOneSpaceApart) {
    twoInARow(Field::gtk3, true);
}
TEST_F(SpacingWholePathTest, WordsTypedAfterADictationIntoAQtFieldAreSpacedOnceAsTyped) {
    afterATypedSpace(Field::qt);
}
TEST_F(SpacingWholePathTest, WordsTypedAfterADictationIntoAGtk3FieldAreSpacedOnceAsTyped) {
    afterATypedSpace(Field::gtk3);
}

// The words of TEXT, lower case, without punctuation: what a listener
// compares.
std::vector<std::string> spokenWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c != ',' && c != '.' && !word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Dictation with real trained Whisper weights chosen in the app: a spoken
// sentence played into the microphone comes back, word for word, in
// another application's field. The converted model and the sentence come
// from the real-weights test (tests/whisper/real), which runs this case
// with VD_REAL_WHISPER_MODEL (a converted folder of the catalogue model it
// names, VD_REAL_WHISPER_ID), VD_REAL_SENTENCE_WAV and VD_REAL_SENTENCE_TEXT.
TEST(RealWhisperWholePath, ASpokenSentenceComesBackInTheField) {
    const char* model = std::getenv("VD_REAL_WHISPER_MODEL");
    const char* id = std::getenv("VD_REAL_WHISPER_ID");
    const char* wav = std::getenv("VD_REAL_SENTENCE_WAV");
    const char* said = std::getenv("VD_REAL_SENTENCE_TEXT");
    if (!model || !id || !wav || !said) GTEST_SKIP() << "run by whisper_real_tests, which converts a real model";
    if (!vd::test::XvfbServer::installed() || vd::test::findProgram("xdotool").empty() ||
        vd::test::findProgram("xclip").empty()) {
        GTEST_SKIP() << "Xvfb, xdotool or xclip is not installed";
    }
    ASSERT_TRUE(ModelCatalog::entry(id)) << id << " is not a model the app offers";
    fs::remove_all(Settings::directory());
    vd::test::XvfbServer x;
    vd::test::FakeMic mic;
    const fs::path folder = ModelCatalog::folder(id);
    fs::create_directories(folder.parent_path());
    fs::remove_all(folder);
    fs::create_directory_symlink(model, folder);
    struct Cleanup {
        fs::path folder;
        pid_t app = -1, client = -1;
        ~Cleanup() {
            vd::test::stopChild(app);
            vd::test::stopChild(client);
            fs::remove(folder);
            fs::remove_all(Settings::directory());
        }
    } cleanup{folder};
    ASSERT_TRUE(ModelCatalog::isDownloaded(id));
    Settings::update([&](Settings& s) {
        s.model = id;
        s.hasChosenModel = true;
        s.preferredMicUID = "fakemic";
        s.dictationKeyCode = 61;  // right Alt
    });
    const auto sentence = vd::whisper::loadAudioFile(wav);

    vd::test::TempDir dir;
    const fs::path fieldFile = dir / "field.txt";
    auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM", "XCTestConfigurationFilePath"});
    env.push_back("QT_QPA_PLATFORM=xcb");
    cleanup.client = vd::test::spawnChild(
        {fs::read_symlink("/proc/self/exe").string(), "--vd-text-field", fieldFile.string()}, env, "/dev/null",
        (dir / "client.log").string());
    // A Qt program's start on a loaded machine can take a while; the wait
    // only bounds a field that never comes up.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(fieldFile); }, 60s)) << readAll(dir / "client.log");
    cleanup.app = vd::test::spawnChild({VD_PROGRAM_PATH}, programEnvironment(), "/dev/null", (dir / "app.log").string());
    const fs::path log = Settings::directory() / "dadez.log";
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find("model ready.") != std::string::npos; }, 120s))
        << readAll(log) << readAll(dir / "app.log");

    vd::test::focusWindowNamed("vd-text-field");
    vd::test::runCommand("xdotool keydown 108");
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find("press key=61 mode=dictate") != std::string::npos; }, 10s))
        << readAll(log);
    vd::test::pulse().play(sentence);
    vd::test::runCommand("xdotool keyup 108");

    ASSERT_TRUE(waitUntil([&] { return readAll(fieldFile).rfind("text:", 0) == 0 && readAll(fieldFile).size() > 5; },
                          60s))
        << "field: " << readAll(fieldFile) << "\nlog: " << readAll(log);
    const std::string typed = readAll(fieldFile).substr(5);
    EXPECT_EQ(spokenWords(typed), spokenWords(said)) << "the field holds: " << typed;
}

TEST(InjectorOnX11, TheOldClipGoesBackUnlessAnotherAppCopiedDuringTheWait) {
    if (!vd::test::XvfbServer::installed() || vd::test::findProgram("xclip").empty()) {
        GTEST_SKIP() << "Xvfb or xclip is not installed";
    }
    vd::test::XvfbServer x;
    struct Row {
        const char* copy;
        const char* clipboard;  // what another client reads after the wait
    };
    // The snapshot taken at the key press serves only while nothing was
    // copied since: a copy made while the user spoke is what goes back.
    for (const Row& row : {Row{"none", "previous clip"}, Row{"copy", "newer copy"}, Row{"ahead", "previous clip"},
                           Row{"ahead-copy", "copied while speaking"}}) {
        SCOPED_TRACE(row.copy);
        vd::test::runCommand("printf 'previous clip' | xclip -selection clipboard -i >/dev/null 2>&1");
        vd::test::TempDir dir;
        const fs::path file = dir / "client.txt";
        auto env = vd::test::environmentWithout({"QT_QPA_PLATFORM"});
        env.push_back("QT_QPA_PLATFORM=xcb");
        const pid_t client = vd::test::spawnChild(
            {fs::read_symlink("/proc/self/exe").string(), "--vd-restore-client", file.string(), row.copy}, env,
            "/dev/null", (dir / "client.log").string());
        EXPECT_TRUE(waitUntil([&] { return readAll(file) == "waited"; }, 30s)) << readAll(dir / "client.log");
        EXPECT_EQ(vd::test::runCommand("xclip -selection clipboard -o 2>/dev/null || true"), row.clipboard)
            << readAll(dir / "client.log");
        vd::test::stopChild(client);
    }
}

// A filing the service takes, then the connection closes under its
// answer's body: the program cannot know whether the to-do is there.
vd::test::ScriptedResponse cutAnswer() { return vd::test::ScriptedResponse::cut(201, R"({"todo":{"id":)"); }

// A spoken to-do for real: the action key held over the tone, the words to
// a loopback service's parser, the card on the X server clicked with the
// pointer, the filing read back from what the service received and from
// the history on disk.
class TodoWholePathTest : public WholePathTest {
protected:
    static std::string trimmed(std::string text) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        return text;
    }
    // The id of the visible window whose name starts with NAME; empty when
    // none shows.
    static std::string visibleWindowId(const std::string& name) {
        return trimmed(vd::test::runCommand("xdotool search --onlyvisible --name '^" + name +
                                            "' 2>/dev/null | head -n 1"));
    }
    // The visible window whose name starts with NAME: its geometry as
    // xdotool gives it (X, Y, WIDTH, HEIGHT), none when not shown.
    static std::optional<std::array<int, 4>> visibleWindow(const std::string& name) {
        const std::string id = visibleWindowId(name);
        if (id.empty()) return std::nullopt;
        return geometry(id);
    }
    static std::optional<std::array<int, 4>> geometry(const std::string& id) {
        std::istringstream lines(
            vd::test::runCommand("xdotool getwindowgeometry --shell " + id + " 2>/dev/null || true"));
        std::map<std::string, int> values;
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
        for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"})
            if (!values.count(key)) return std::nullopt;
        return std::array<int, 4>{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
    }
    // The card whose name starts with NAME as the user meets it: shown and
    // faded in whole (its opacity property at full, or none), with its id
    // in *ID when given.
    static std::optional<std::array<int, 4>> shownCard(const std::string& name, std::string* id = nullptr) {
        const std::string found = visibleWindowId(name);
        if (found.empty()) return std::nullopt;
        const std::string opacity =
            vd::test::runCommand("xprop -id " + found + " _NET_WM_WINDOW_OPACITY 2>/dev/null || true");
        if (opacity.find("not found") == std::string::npos && opacity.find("= 4294967295") == std::string::npos)
            return std::nullopt;
        if (id) *id = found;
        return geometry(found);
    }
    // Whether the card flashed "Added ✓" on screen, as the program's log
    // says: the flash lasts 1.6 s, which looks at the screen from a loaded
    // machine can miss.
    static bool flashedAdded(const fs::path& log) {
        return waitUntil([&] { return readAll(log).find("todo card added \u2014 visible=true") != std::string::npos; },
                         20s);
    }
    // Clicks the confirm face's "Add" (the third button from the right, in
    // the card's top 56 points) as a user does: the pointer comes onto it,
    // then presses.
    static void clickAdd(const std::array<int, 4>& card) {
        const int x = card[0] + card[2] - 12 - 26 - 6 - 48 - 6 - 24;
        const int y = card[1] + 56 / 2;
        vd::test::runCommand("xdotool mousemove " + std::to_string(x - 30) + " " + std::to_string(y - 40) +
                             " mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    // Clicks the confirm face's "Edit", the second button from the right.
    static void clickEdit(const std::array<int, 4>& card) {
        const int x = card[0] + card[2] - 12 - 26 - 6 - 24;
        const int y = card[1] + 56 / 2;
        vd::test::runCommand("xdotool mousemove " + std::to_string(x - 30) + " " + std::to_string(y - 40) +
                             " mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    // What the program told, for a failure's message: its log, the card's
    // closings among it, what it wrote to its standard error, and whether
    // it has ended (a card gone with the program is not a card closed).
    std::string told(const fs::path& log) {
        std::string out = readAll(log);
        siginfo_t ended{};
        if (app_ > 0 && waitid(P_PID, app_, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == app_)
            out += std::string("\n[the program has ended: ") + (ended.si_code == CLD_EXITED ? "exit " : "signal ") +
                   std::to_string(ended.si_status) + "]";
        return out + "\n[its standard error]\n" + readAll(dir_.path() / "app.log");
    }
    std::size_t filedCount() {
        std::lock_guard guard(mutex_);
        return filed_.size();
    }
    // Adds the to-do on CARD, whose filing is to fail: the card goes, the
    // overlay says so, and the card comes back with the same to-do, as
    // *AGAIN (its window's id in *ID when given).
    void addAndSeeItComeBack(const fs::path& log, const std::array<int, 4>& card, std::array<int, 4>* again,
                             std::string* id = nullptr) {
        clickAdd(card);
        ASSERT_TRUE(waitUntil([&] { return filedCount() == 1; }, 10s)) << readAll(log);
        ASSERT_TRUE(waitUntil([&] { return !visibleWindow("Spoken to-do").has_value(); }, 5s));
        std::optional<std::array<int, 4>> shown;
        ASSERT_TRUE(waitUntil([&] { return (shown = shownCard("Spoken to-do: Call Bob", id)).has_value(); }, 10s))
            << "the to-do did not come back after its filing failed\n" << readAll(log);
        *again = *shown;
    }
    // The service lists every to-do filed so far as open, the query of each
    // listing in *LISTED when given.
    void serveTheFiledTodos(std::vector<std::string>* listed = nullptr) {
        service_.on("GET", "/api/v1/todos", [this, listed](const vd::test::RecordedRequest& r) {
            std::lock_guard guard(mutex_);
            if (listed) listed->push_back(r.query);
            nlohmann::json todos = nlohmann::json::array();
            for (std::size_t i = 0; i < filed_.size(); ++i) {
                auto todo = nlohmann::json::parse(filed_[i]);
                todo["id"] = "t" + std::to_string(i + 1);
                todos.push_back(todo);
            }
            return vd::test::ScriptedResponse::text(200, nlohmann::json{{"todos", todos}}.dump());
        });
    }
    // Filing answers that cut the first (the service took it) and take the rest.
    static std::function<vd::test::ScriptedResponse(std::size_t)> firstAnswerCut() {
        return [](std::size_t filing) {
            if (filing > 1) return vd::test::ScriptedResponse::text(201, R"({"todo":{"id":"t2","title":"Call Bob"}})");
            return cutAnswer();
        };
    }
    // How many times LINE is in the program's LOG.
    static std::size_t countIn(const fs::path& log, const std::string& line) {
        const std::string said = readAll(log);
        std::size_t n = 0;
        for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++n;
        return n;
    }
    // Filing answers that fail the first FAILURES filings after DELAY (the
    // service down for a moment) and take the rest.
    static std::function<vd::test::ScriptedResponse(std::size_t)> failingFirst(std::size_t failures,
                                                                            std::chrono::seconds delay) {
        return [failures, delay](std::size_t filing) {
            if (filing > failures)
                return vd::test::ScriptedResponse::text(201, R"({"todo":{"id":"t1","title":"Call Bob"}})");
            auto slow = vd::test::ScriptedResponse::text(503, "down for a moment");
            slow.delayBeforeHeaders = delay;
            return slow;
        };
    }
    // Speaks the next to-do with the action key, the first one's filing
    // still on its way, and gives its card once it shows.
    static void speakTheNextTodo(const fs::path& log, std::optional<std::array<int, 4>>* card) {
        vd::test::runCommand("xdotool keydown 64");
        ASSERT_TRUE(waitUntil([&] { return countIn(log, "press key=58 mode=todo") >= 2; }, 10s)) << readAll(log);
        vd::test::pulse().play(vd::test::sineTone(330, 1.2, 0.4f));
        vd::test::runCommand("xdotool keyup 64");
        ASSERT_TRUE(waitUntil([&] { return countIn(log, "todo card confirm \u2014 visible=true") >= 2; }, 30s))
            << readAll(log);
        ASSERT_TRUE(waitUntil([&] { return (*card = shownCard("Spoken to-do: Call Bob")).has_value(); }, 10s));
    }
    // Starts the program with the tiny model that hears "call bob about
    // lunch", the action key on left Alt, signed in to the loopback service,
    // as CHANGE leaves the settings.
    void startTodoProgram(const std::function<void(Settings&)>& change, fs::path* log) {
        vd::ml::test::writeTinyUnifiedSet(ModelCatalog::folder(ModelCatalog::parakeetId),
                                          vd::ml::test::TinyForm::torchScript, {"call", "bob", "about", "lunch"});
        Settings::update([&](Settings& s) {
            s.hasChosenModel = true;
            s.preferredMicUID = "fakemic";
            s.dictationKeyCode = 61;  // right Alt
            s.actionKeyCode = 58;     // left Alt
            s.soundCues = false;
            s.vellumoxBaseURL = service_.baseUrl() + "/api/v1";
            s.vellumoxAccessToken = "token";
            change(s);
        });
        ASSERT_NO_FATAL_FAILURE(startProgram(dir_.path(), log));
    }
    // What the dictation overlay showed, in order, as the program's log
    // tells it: each look by name ("todo", "working") and each message as
    // "message: " and its text.
    static std::vector<std::string> overlaySaid(const fs::path& log) {
        std::vector<std::string> said;
        std::istringstream lines(readAll(log));
        const std::string show = "HUD show ", message = "HUD message \u2014 \"";
        for (std::string line; std::getline(lines, line);) {
            if (const auto at = line.find(show); at != std::string::npos) {
                const auto from = at + show.size();
                said.push_back(line.substr(from, line.find(' ', from) - from));
            } else if (const auto at = line.find(message); at != std::string::npos && line.back() == '"') {
                const auto from = at + message.size();
                said.push_back("message: " + line.substr(from, line.size() - 1 - from));
            }
        }
        return said;
    }
    // Starts the program signed in to the loopback service, whose filing
    // answers are FILING's for the first, second, … request; speaks the
    // tone with the action key held and gives the card that shows the
    // parsed "Call Bob", once the service has heard the words.
    void speakTodo(std::function<vd::test::ScriptedResponse(std::size_t filing)> filing, fs::path* log,
                   std::array<int, 4>* card) {
        x_.emplace();
        mic_.emplace();
        service_.on("POST", "/api/v1/todos/parse", [this](const vd::test::RecordedRequest& r) {
            std::lock_guard guard(mutex_);
            parsed_.push_back(r.body);
            return vd::test::ScriptedResponse::text(200, R"({"title":"Call Bob","priority":"high"})");
        });
        service_.on("POST", "/api/v1/todos", [this, filing](const vd::test::RecordedRequest& r) {
            std::size_t n = 0;
            {
                std::lock_guard guard(mutex_);
                filed_.push_back(r.body);
                n = filed_.size();
            }
            return filing(n);
        });
        ASSERT_NO_FATAL_FAILURE(startTodoProgram([](Settings&) {}, log));
        ASSERT_NO_FATAL_FAILURE(dictateOverATone(*log, 64 /* left Alt */, "press key=58 mode=todo"));
        std::optional<std::array<int, 4>> shown;
        ASSERT_TRUE(waitUntil([&] { return (shown = shownCard("Spoken to-do: Call Bob")).has_value(); }, 30s))
            << readAll(*log);
        *card = *shown;
        std::lock_guard guard(mutex_);
        ASSERT_EQ(parsed_.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(parsed_[0]), nlohmann::json({{"text", "call bob about lunch"}}));
    }
    // The history on disk holds the one filed to-do, and the service
    // received it COUNT times, always the same bytes, and nothing else.
    void expectFiledOnce(std::size_t count) {
        const auto history = HistoryStore::load();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].text, "Call Bob");
        EXPECT_EQ(history[0].mode, DictationMode::todo);
        std::lock_guard guard(mutex_);
        ASSERT_EQ(filed_.size(), count);
        for (const auto& body : filed_)
            EXPECT_EQ(nlohmann::json::parse(body), nlohmann::json({{"title", "Call Bob"}, {"priority", "high"}}));
        EXPECT_EQ(parsed_.size(), 1u);
    }

    // Made by speakTodo, after SetUp has skipped where they cannot run.
    std::optional<vd::test::XvfbServer> x_;
    std::optional<vd::test::FakeMic> mic_;
    vd::test::TempDir dir_;
    std::mutex mutex_;
    std::vector<std::string> parsed_, filed_;  // what the service received
    vd::test::HttpTestServer service_;
};

TEST_F(TodoWholePathTest, AFilingTheServiceMissedComesBackOnTheCardAndIsFiledOnce) {
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(failingFirst(1, 0s), &log, &card));
    std::array<int, 4> again{};
    ASSERT_NO_FATAL_FAILURE(addAndSeeItComeBack(log, card, &again));
    EXPECT_TRUE(HistoryStore::load().empty()) << "nothing was filed yet";
    // The user has asked for it once: it waits for them past the 15 s a
    // fresh card gets.
    EXPECT_FALSE(waitUntil([&] { return !visibleWindow("Spoken to-do: Call Bob").has_value(); },
                           std::chrono::seconds(TodoConfirmHUDController::confirmLifetimeMs / 1000 + 3)))
        << "the card that came back closed by itself, and the to-do with it\n" << told(log);
    clickAdd(again);
    ASSERT_TRUE(waitUntil([&] { return filedCount() == 2; }, 20s))
        << "the click on the card that came back sent nothing\n" << told(log);
    EXPECT_TRUE(flashedAdded(log)) << readAll(log);
    ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
    expectFiledOnce(2);
}

// The service takes the first filing but its answer is lost on the way
// back: the card comes back saying the to-do may be there already, and
// "Add" on it finds the to-do among the open ones instead of sending it
// again. The service holds it once; the history has it once.
TEST_F(TodoWholePathTest, AFilingWhoseAnswerWasLostIsFoundOnTheRetryNotFiledAgain) {
    std::vector<std::string> listed;
    serveTheFiledTodos(&listed);
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(firstAnswerCut(), &log, &card));
    std::array<int, 4> again{};
    ASSERT_NO_FATAL_FAILURE(addAndSeeItComeBack(log, card, &again));
    clickAdd(again);
    EXPECT_TRUE(flashedAdded(log)) << readAll(log);
    ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
    expectFiledOnce(1);
    std::lock_guard guard(mutex_);
    // Listed once before the first filing went out, and once on the retry.
    EXPECT_EQ(listed, (std::vector<std::string>{"completed=false&limit=100", "completed=false&limit=100"}));
    const std::string said = readAll(log);
    EXPECT_NE(said.find("todo create failed: connection lost"), std::string::npos) << said;
    EXPECT_NE(said.find("todo already with Vellumox"), std::string::npos) << said;
}

// A desktop without a notification service, and a filing whose answer is
// cut: what the service holds is unknown (its list does not read), so the
// user must look before adding the to-do again. The card that comes back
// says so itself; the notification saying it is dropped on this desktop.
TEST_F(TodoWholePathTest, WithoutANotificationServiceTheCardThatComesBackSaysWhy) {
    if (!vd::test::EmptyBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    // The program's session bus: no org.freedesktop.Notifications on it.
    vd::test::EmptyBus bus;
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(
        [](std::size_t) {
            return cutAnswer();
        },
        &log, &card));
    EXPECT_EQ(card[3], 56) << "a first card has no note";
    std::array<int, 4> again{};
    std::string id;
    ASSERT_NO_FATAL_FAILURE(addAndSeeItComeBack(log, card, &again, &id));
    const std::string name = trimmed(vd::test::runCommand("xdotool getwindowname " + id));
    // In the user's words: the transport's own line is for the log.
    EXPECT_TRUE(name.starts_with("Spoken to-do: Call Bob \u2014 Couldn't add todo: Vellumox's reply was cut off."))
        << name;
    EXPECT_EQ(name.find("transfer closed"), std::string::npos) << name;
    EXPECT_NE(name.find(". The todo may already have been added: look in your to-dos before adding it again."),
              std::string::npos)
        << name;
    // The note is drawn on the card, below its row of title and buttons.
    EXPECT_GT(again[3], 56 + 20) << "the card has no room for the note";
    EXPECT_TRUE(HistoryStore::load().empty());
    EXPECT_NE(readAll(log).find("todo create failed: connection lost"), std::string::npos) << readAll(log);
}

// The card that came back after a cut answer, opened with "Edit": the
// edit face still says why, and saving it files what it shows, once.
TEST_F(TodoWholePathTest, EditingACardThatCameBackKeepsItsNoteAndFilesItOnce) {
    serveTheFiledTodos();
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(firstAnswerCut(), &log, &card));
    std::array<int, 4> again{};
    ASSERT_NO_FATAL_FAILURE(addAndSeeItComeBack(log, card, &again));
    // It came back once the overlay had said the filing failed, not over it.
    const auto at = [&](const std::string& line) {
        const std::string said = readAll(log);
        const auto found = said.find(line);
        if (found == std::string::npos) return -1;
        const auto start = said.rfind('\n', found);
        const std::string stamp = said.substr(start == std::string::npos ? 0 : start + 1, 12);  // HH:MM:SS.mmm
        return ((std::stoi(stamp.substr(0, 2)) * 60 + std::stoi(stamp.substr(3, 2))) * 60 + std::stoi(stamp.substr(6, 2))) *
                   1000 +
               std::stoi(stamp.substr(9, 3));
    };
    const int failed = at("todo create failed:"), back = at("todo card confirm with a note");
    ASSERT_GE(failed, 0);
    EXPECT_GE(back - failed, 2000) << "the card came back over the overlay's message\n" << readAll(log);
    clickEdit(again);
    std::optional<std::array<int, 4>> edit;
    ASSERT_TRUE(waitUntil([&] { return (edit = shownCard("Edit spoken to-do")).has_value(); }, 10s)) << readAll(log);
    EXPECT_NE(readAll(log).find("todo card edit with a note \u2014 visible=true"), std::string::npos)
        << "the note is gone from the edit face\n" << readAll(log);
    EXPECT_GT((*edit)[3], 104 + 20) << "the edit face has no room for the note";
    EXPECT_EQ((*edit)[2], 720);
    // Return in the title, which has the keyboard, saves it.
    vd::test::runCommand("xdotool key Return");
    EXPECT_TRUE(flashedAdded(log)) << readAll(log);
    ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s)) << readAll(log);
    expectFiledOnce(1);
}

// A dictation started while the card that came back is being edited closes
// the card, as any recording does, but not for good: once the dictation is
// over, the to-do comes back again as the user left it, and is filed once.
TEST_F(TodoWholePathTest, ACardThatCameBackAndGaveWayToADictationComesBackAfterIt) {
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(failingFirst(1, 0s), &log, &card));
    std::array<int, 4> shown{};
    ASSERT_NO_FATAL_FAILURE(addAndSeeItComeBack(log, card, &shown));
    clickEdit(shown);
    ASSERT_TRUE(waitUntil([&] { return shownCard("Edit spoken to-do").has_value(); }, 10s)) << readAll(log);
    vd::test::runCommand("xdotool key End type ' soon'");

    // The card with its note shows once on the failure, and once more after
    // the dictation that closed it.
    const auto offers = [&] {
        const std::string said = readAll(log);
        const std::string line = "todo card confirm with a note \u2014 visible=true";
        std::size_t n = 0;
        for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) ++n;
        return n;
    };
    ASSERT_EQ(offers(), 1u);
    ASSERT_NO_FATAL_FAILURE(dictateOverATone(log));
    ASSERT_TRUE(waitUntil([&] { return offers() >= 2; }, 20s))
        << "the to-do was lost with the card the dictation closed\n" << readAll(log);
    std::optional<std::array<int, 4>> again;
    ASSERT_TRUE(waitUntil([&] { return (again = shownCard("Spoken to-do: Call Bob soon")).has_value(); }, 10s))
        << "the to-do came back without what was typed into it\n" << readAll(log);
    clickAdd(*again);
    ASSERT_TRUE(waitUntil([&] { return filedCount() == 2; }, 20s)) << readAll(log);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto history = HistoryStore::load();
            return std::any_of(history.begin(), history.end(),
                               [](const DictationEntry& e) { return e.mode == DictationMode::todo; });
        },
        10s));
    const auto history = HistoryStore::load();
    EXPECT_EQ(std::count_if(history.begin(), history.end(),
                            [](const DictationEntry& e) { return e.mode == DictationMode::todo && e.text == "Call Bob"; }),
              1);
    std::lock_guard guard(mutex_);
    ASSERT_EQ(filed_.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(filed_[1]), nlohmann::json({{"title", "Call Bob soon"}, {"priority", "high"}}));
}

// A filing that fails while the card of a newer to-do shows waits behind
// it, and comes back as soon as that card closes: not only after the next
// recording, which may never come.
TEST_F(TodoWholePathTest, AFilingThatFailedBehindANewerCardComesBackWhenThatCardCloses) {
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(failingFirst(1, 4s), &log, &card));
    clickAdd(card);
    ASSERT_TRUE(waitUntil([&] { return filedCount() == 1; }, 10s)) << readAll(log);
    const auto count = [&](const std::string& line) { return countIn(log, line); };
    // The next to-do, spoken while the first is on its way.
    std::optional<std::array<int, 4>> newer;
    ASSERT_NO_FATAL_FAILURE(speakTheNextTodo(log, &newer));
    ASSERT_TRUE(waitUntil([&] { return readAll(log).find("todo create failed:") != std::string::npos; }, 10s))
        << readAll(log);
    // Past the time it would have come back over nothing, the newer card
    // still shows and the failed one waits.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(count("todo card confirm with a note"), 0u) << "the failed to-do replaced the newer card";
    // The newer card is dismissed with "✕", the rightmost button.
    const int x = (*newer)[0] + (*newer)[2] - 12 - 13;
    const int y = (*newer)[1] + 56 / 2;
    vd::test::runCommand("xdotool mousemove " + std::to_string(x - 30) + " " + std::to_string(y - 40) + " mousemove " +
                         std::to_string(x) + " " + std::to_string(y) + " click 1");
    std::optional<std::array<int, 4>> again;
    ASSERT_TRUE(waitUntil([&] { return count("todo card confirm with a note \u2014 visible=true") >= 1; }, 5s))
        << "the failed to-do did not come back when the card before it closed\n" << readAll(log);
    ASSERT_TRUE(waitUntil([&] { return (again = shownCard("Spoken to-do: Call Bob \u2014")).has_value(); }, 5s));
    clickAdd(*again);
    EXPECT_TRUE(flashedAdded(log)) << readAll(log);
    ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
    std::lock_guard guard(mutex_);
    EXPECT_EQ(filed_.size(), 2u);
    EXPECT_EQ(parsed_.size(), 2u);
}

// Two to-dos on their way while the service is down both fail: each comes
// back on the card in turn, the second never taking the first one's place.
TEST_F(TodoWholePathTest, TwoFilingsThatFailTogetherEachComeBack) {
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(failingFirst(2, 5s), &log, &card));
    clickAdd(card);
    ASSERT_TRUE(waitUntil([&] { return filedCount() == 1; }, 10s)) << readAll(log);
    const auto count = [&](const std::string& line) { return countIn(log, line); };
    // The second, spoken and added while the first is on its way.
    std::optional<std::array<int, 4>> second;
    ASSERT_NO_FATAL_FAILURE(speakTheNextTodo(log, &second));
    clickAdd(*second);
    ASSERT_TRUE(waitUntil([&] { return filedCount() == 2; }, 10s)) << readAll(log);
    ASSERT_TRUE(waitUntil([&] { return count("todo create failed:") >= 2; }, 20s)) << readAll(log);
    // Each comes back and is added.
    for (std::size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        std::optional<std::array<int, 4>> again;
        ASSERT_TRUE(waitUntil([&] { return count("todo card confirm with a note \u2014 visible=true") >= n; }, 15s))
            << readAll(log);
        ASSERT_TRUE(waitUntil([&] { return (again = shownCard("Spoken to-do: Call Bob \u2014")).has_value(); }, 5s));
        clickAdd(*again);
        ASSERT_TRUE(waitUntil([&] { return filedCount() == 2 + n; }, 10s)) << readAll(log);
        ASSERT_TRUE(waitUntil([&] { return count("todo card added \u2014 visible=true") >= n; }, 20s)) << readAll(log);
    }
    ASSERT_TRUE(waitUntil([&] { return HistoryStore::load().size() == 2; }, 5s));
    std::lock_guard guard(mutex_);
    EXPECT_EQ(parsed_.size(), 2u);
}

// The service turns the first filing away as a sign-in it refuses, then
// takes the same to-do from the card that came back: it takes the sign-in
// again, so the next press of the action key records the next to-do while
// "Added ✓" shows. The overlay says, in order, only what happened, and
// never that the program is not connected.
TEST_F(TodoWholePathTest, OnceTheServiceTakesTheTodoTheOverlayNeverSaysNotConnected) {
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(
        [](std::size_t filing) {
            if (filing == 1) return vd::test::ScriptedResponse::text(401, R"({"error":"unauthorized"})");
            return vd::test::ScriptedResponse::text(201, R"({"todo":{"id":"t1","title":"Call Bob"}})");
        },
        &log, &card));
    std::array<int, 4> again{};
    ASSERT_NO_FATAL_FAILURE(addAndSeeItComeBack(log, card, &again));
    clickAdd(again);
    ASSERT_TRUE(waitUntil([&] { return filedCount() == 2; }, 20s)) << told(log);
    EXPECT_TRUE(flashedAdded(log)) << readAll(log);
    ASSERT_TRUE(waitUntil([&] { return !HistoryStore::load().empty(); }, 5s));
    EXPECT_EQ(HistoryStore::load()[0].text, "Call Bob");

    // The next to-do, its key pressed while "Added ✓" shows.
    vd::test::runCommand("xdotool keydown 64");
    ASSERT_TRUE(waitUntil([&] { return countIn(log, "press key=58 mode=todo") >= 2; }, 10s)) << readAll(log);
    // What the overlay made of the press: the listening look, or a message.
    EXPECT_TRUE(waitUntil([&] { return overlaySaid(log).size() >= 4; }, 10s)) << readAll(log);
    vd::test::pulse().play(vd::test::sineTone(330, 1.2, 0.4f));
    vd::test::runCommand("xdotool keyup 64");
    EXPECT_TRUE(waitUntil([&] { return countIn(log, "todo card confirm \u2014 visible=true") >= 2; }, 30s))
        << "the next to-do was not taken\n" << readAll(log);
    EXPECT_EQ(overlaySaid(log), (std::vector<std::string>{"todo", "working",
                                                          "message: Couldn't add the todo \u2014 try again", "todo",
                                                          "working"}))
        << readAll(log);
    EXPECT_EQ(countIn(log, "action press ignored"), 0u) << readAll(log);
    std::lock_guard guard(mutex_);
    EXPECT_EQ(parsed_.size(), 2u);
}

// Where the program cannot file a to-do, the overlay says why in the words
// that are so: signed out, it says so at the press and sends nothing; signed
// in to a service that does not answer, it is not told it is signed out.
TEST_F(TodoWholePathTest, TheOverlaySaysNotConnectedOnlyWhenThatIsSo) {
    x_.emplace();
    mic_.emplace();
    service_.on("POST", "/api/v1/todos/parse", [this](const vd::test::RecordedRequest& r) {
        std::lock_guard guard(mutex_);
        parsed_.push_back(r.body);
        return vd::test::ScriptedResponse::text(200, R"({"title":"Call Bob","priority":"high"})");
    });
    const struct {
        const char* name;
        std::function<void(Settings&)> change;
        std::vector<std::string> said;
    } cases[] = {
        {"signed out", [](Settings& s) { s.vellumoxAccessToken.clear(); },
         {"message: Not connected to Vellumox \u2014 connect in Settings"}},
        // Nothing listens on port 9 of the loopback.
        {"signed in, the service unreachable", [](Settings& s) { s.vellumoxBaseURL = "http://127.0.0.1:9/api/v1"; },
         {"todo", "working", "message: Couldn't read that as a todo"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        vd::test::stopChild(app_);
        fs::remove_all(Settings::directory());
        fs::path log;
        ASSERT_NO_FATAL_FAILURE(startTodoProgram(row.change, &log));
        ASSERT_NO_FATAL_FAILURE(dictateOverATone(log, 64 /* left Alt */, "press key=58 mode=todo"));
        EXPECT_TRUE(waitUntil([&] { return overlaySaid(log).size() >= row.said.size(); }, 30s)) << readAll(log);
        // Nothing more comes after it.
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(overlaySaid(log), row.said) << readAll(log);
        EXPECT_EQ(visibleWindowId("Spoken to-do"), "") << readAll(log);
        std::lock_guard guard(mutex_);
        EXPECT_TRUE(parsed_.empty()) << "the stand-in heard the words";
    }
}

// Quitting while the service is still answering a filing: the program
// waits for the answer, so the filed to-do is in the history it leaves.
TEST_F(TodoWholePathTest, QuittingWhileAFilingIsOnItsWayKeepsItInTheHistory) {
    fs::path log;
    std::array<int, 4> card{};
    ASSERT_NO_FATAL_FAILURE(speakTodo(
        [](std::size_t) {
            auto slow = vd::test::ScriptedResponse::text(201, R"({"todo":{"id":"t1","title":"Call Bob"}})");
            slow.delayBeforeHeaders = 3s;
            return slow;
        },
        &log, &card));
    clickAdd(card);
    ASSERT_TRUE(waitUntil([&] { return filedCount() == 1; }, 10s)) << readAll(log);
    // The session ends the program as its menu's Quit does.
    ASSERT_EQ(::kill(app_, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(waitUntil([&] { return ::waitpid(app_, &status, WNOHANG) == app_; }, 20s)) << readAll(log);
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expectFiledOnce(1);
    EXPECT_NE(readAll(log).find("quitting: waiting for a to-do on its way to Vellumox"), std::string::npos)
        << readAll(log);
}

INSTANTIATE_TEST_SUITE_P(Forms, WholePathTest,
                         ::testing::Values(vd::ml::test::TinyForm::torchScript, vd::ml::test::TinyForm::program),
                         [](const auto& info) {
                             return info.param == vd::ml::test::TinyForm::program ? "Program" : "TorchScript";
                         });

}  // namespace
}  // namespace vd::app
