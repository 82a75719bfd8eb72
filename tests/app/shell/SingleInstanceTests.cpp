// One program per user session: the socket in the private runtime folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "app/shell/SingleInstance.hpp"
#include "tests/app/shell/QtTestApp.hpp"
#include "tests/support/TempHome.hpp"

using vd::app::SingleInstance;
using Role = SingleInstance::Role;
namespace fs = std::filesystem;

namespace {

// A folder only this user may use, like the session's runtime folder.
struct RuntimeFolder {
    vd::test::TempDir dir;
    RuntimeFolder() { ::chmod(dir.path().c_str(), 0700); }
    QString path() const { return QString::fromStdString(dir.path().string()); }
};

// Claims from another thread (a second launch) while this thread serves.
Role claimFromAnotherLaunch(const QString& folder) {
    auto second = std::async(std::launch::async, [folder] { return SingleInstance(folder).claim(); });
    while (second.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return second.get();
}

// The address of the local socket at PATH.
sockaddr_un localAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

// A socket file at PATH that nobody listens on.
void leaveDeadSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = localAddress(path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

}  // namespace

TEST(SingleInstanceTest, TheSecondLaunchBringsTheFirstForward) {
    vd::test::qtApp();
    RuntimeFolder folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), Role::primary);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    EXPECT_EQ(claimFromAnotherLaunch(folder.path()), Role::secondary);
    EXPECT_EQ(activations.count(), 1);
    EXPECT_EQ(claimFromAnotherLaunch(folder.path()), Role::secondary);
    EXPECT_EQ(activations.count(), 2);
}

TEST(SingleInstanceTest, LeftoversOfACrashedInstanceAreReplaced) {
    vd::test::qtApp();
    RuntimeFolder folder;
    SingleInstance probe(folder.path());
    leaveDeadSocket(probe.socketPath().toStdString());
    SingleInstance first(folder.path());
    EXPECT_EQ(first.claim(), Role::primary);

    RuntimeFolder other;
    SingleInstance probe2(other.path());
    std::ofstream(probe2.socketPath().toStdString()) << "not a socket";
    SingleInstance second(other.path());
    EXPECT_EQ(second.claim(), Role::primary);
}

// An instance that died without a word (a crash, SIGKILL) leaves its socket
// and the mark that it ran: the next launch takes both over and serves.
TEST(SingleInstanceTest, AnInstanceThatDiedIsReplacedThoughItsMarkIsLeft) {
    vd::test::qtApp();
    RuntimeFolder folder;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstance dying(folder.path());
        ::_exit(dying.claim() == Role::primary ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(SingleInstance(folder.path()).socketPath().toStdString()));
    SingleInstance next(folder.path());
    EXPECT_EQ(next.claim(), Role::primary);
    QSignalSpy activations(&next, &SingleInstance::activationRequested);
    EXPECT_EQ(claimFromAnotherLaunch(folder.path()), Role::secondary);
    EXPECT_EQ(activations.count(), 1);
}

TEST(SingleInstanceTest, NoSocketInAFolderOthersCanUseOrThatIsNotOurs) {
    vd::test::qtApp();
    vd::test::TempDir open;
    ::chmod(open.path().c_str(), 0777);
    EXPECT_EQ(SingleInstance(QString::fromStdString(open.path().string())).claim(), Role::unavailable);
    EXPECT_EQ(SingleInstance(QStringLiteral("/nonexistent/runtime")).claim(), Role::unavailable);

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave another user's socket";
    RuntimeFolder folder;
    SingleInstance probe(folder.path());
    const std::string path = probe.socketPath().toStdString();
    leaveDeadSocket(path);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(SingleInstance(folder.path()).claim(), Role::unavailable);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));  // another user's file is left alone
}

// A local client of this user that writes without ending its line: the
// instance refuses it past 64 KB and closes the connection, rather than
// keep everything it is sent.
TEST(SingleInstanceTest, AMessageOverSixtyFourKilobytesIsRefusedAndTheConnectionClosed) {
    vd::test::qtApp();
    RuntimeFolder folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), Role::primary);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address = localAddress(first.socketPath().toStdString());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Four megabytes offered, no newline; the server must hang up well before.
    const std::string chunk(16 * 1024, 'x');
    std::size_t sent = 0;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        if (sent < (4u << 20)) {
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
            if (n < 0 && errno == EPIPE) closed = true;
        }
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ::close(fd);
    EXPECT_TRUE(closed) << sent << " bytes sent and the connection is still open";
    EXPECT_LT(sent, 1u << 20) << "the instance took in far more than 64 KB";
    EXPECT_EQ(activations.count(), 0);
    // The instance still serves well-formed launches.
    EXPECT_EQ(claimFromAnotherLaunch(folder.path()), Role::secondary);
    EXPECT_EQ(activations.count(), 1);
}

// This process's resident memory, in bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Connections of this user that never end their line, thousands at once: the
// instance keeps a bounded number of them, closes one that stays silent,
// gives back what they took once they have gone, and meanwhile still
// answers a launch.
TEST(SingleInstanceTest, AFloodOfUnfinishedConnectionsIsBoundedAndItsMemoryGivenBack) {
    vd::test::qtApp();
    RuntimeFolder folder;
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), Role::primary);
    first.setIdleLimit(std::chrono::milliseconds(1500));
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    const sockaddr_un address = localAddress(first.socketPath().toStdString());
    // Both ends of every connection are this process's.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const std::size_t wanted = 2000;
    if (files.rlim_cur < 2 * wanted + 200) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * wanted + 200);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    const std::size_t count = std::min<std::size_t>(wanted, (files.rlim_cur - 200) / 2);
    const auto pump = [](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    // N connections made (a full backlog waits for the instance to accept).
    const auto flood = [&](std::size_t n) {
        std::vector<int> fds;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fds.size() < n && std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                QCoreApplication::processEvents();
                continue;
            }
            // The start of a line, never ended.
            (void)::send(fd, "activ", 5, MSG_NOSIGNAL);
            fds.push_back(fd);
            if (fds.size() % 16 == 0) QCoreApplication::processEvents();
        }
        EXPECT_EQ(fds.size(), n);
        return fds;
    };
    // Never done, and closed by the instance once its bound has passed.
    const std::vector<int> quiet = flood(1);
    ASSERT_EQ(quiet.size(), 1u);
    pump(100);
    char byte = 0;
    EXPECT_EQ(::recv(quiet[0], &byte, 1, 0), -1) << "closed before its bound";
    pump(2000);
    EXPECT_EQ(::recv(quiet[0], &byte, 1, 0), 0) << "an unfinished connection is still open past its bound";
    ::close(quiet[0]);

    // The heap warmed by a few connections that came and went.
    for (int round = 0; round < 2; ++round) {
        for (const int fd : flood(200)) ::close(fd);
        pump(200);
    }
    const std::size_t before = residentBytes();
    const std::vector<int> held = flood(count);
    pump(300);
    EXPECT_LE(first.openConnections(), SingleInstance::maxConnections);
    // A launch in the middle of the flood is answered.
    EXPECT_EQ(claimFromAnotherLaunch(folder.path()), Role::secondary);
    EXPECT_EQ(activations.count(), 1);
    const std::size_t during = residentBytes();
    for (const int fd : held) ::close(fd);
    pump(300);
    const std::size_t after = residentBytes();
    const double mb = 1024.0 * 1024.0;
    std::printf("%zu connections: %.1f MB before, %.1f MB held open, %.1f MB once closed\n", held.size(),
                before / mb, during / mb, after / mb);
    EXPECT_EQ(first.openConnections(), 0u);
    EXPECT_LT(static_cast<double>(after) - static_cast<double>(before), 5 * mb)
        << "what the connections took was kept after they closed";
}

TEST(SingleInstanceTest, DefaultFolderIsPrivate) {
    const QString folder = SingleInstance::defaultFolder();
    struct stat st {};
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// The real program: a second launch, even one a session manager restarts
// with Qt's "-session <id>", exits at once and leaves the first running.
TEST(SingleInstanceTest, TheProgramKeepsOneInstancePerSession) {
    vd::test::qtApp();
    vd::test::TempHome home;
    RuntimeFolder runtime;
    QProcessEnvironment env;
    env.insert("HOME", QString::fromStdString(home.path().string()));
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VD_KEYCHAIN", "file");
    env.insert("VD_UPDATE_FEED_URL", "http://127.0.0.1:9/appcast.xml");
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(QStringLiteral(VD_PROGRAM_PATH), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const std::string socket = runtime.path().toStdString() + "/vellumox-dadez.socket";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline && first.state() == QProcess::Running)
        first.waitForFinished(50);
    ASSERT_TRUE(fs::exists(socket)) << first.readAllStandardError().toStdString();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VD_PROGRAM_PATH), {QStringLiteral("-session"), QStringLiteral("10d3f_1")});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardOutput().contains("already running"));
    EXPECT_EQ(first.state(), QProcess::Running);

    // Stopped for a moment (as a start still building its windows is, or a
    // busy spell), the first is waited for: the launch brings it forward.
    const auto firstPid = static_cast<pid_t>(first.processId());
    ::kill(firstPid, SIGSTOP);
    QProcess brief;
    brief.setProcessEnvironment(env);
    brief.start(QStringLiteral(VD_PROGRAM_PATH), {});
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ::kill(firstPid, SIGCONT);
    ASSERT_TRUE(brief.waitForFinished(60000));
    EXPECT_EQ(brief.exitCode(), 0) << brief.readAllStandardError().toStdString();
    EXPECT_TRUE(brief.readAllStandardOutput().contains("already running"));

    // Stopped past the wait for its answer, the first is still the program:
    // a launch meanwhile says so and starts no second program beside it on
    // the same library and settings.
    ::kill(firstPid, SIGSTOP);
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(QStringLiteral(VD_PROGRAM_PATH), {});
    const bool thirdEnded = third.waitForFinished(60000);
    ::kill(firstPid, SIGCONT);
    if (!thirdEnded) {
        third.kill();
        third.waitForFinished(5000);
    }
    EXPECT_TRUE(thirdEnded) << "a second program started beside the stopped first";
    EXPECT_EQ(third.exitCode(), 1);
    EXPECT_TRUE(third.readAllStandardError().contains("did not answer"));
    // The socket is still the first's, which answers again.
    QProcess fourth;
    fourth.setProcessEnvironment(env);
    fourth.start(QStringLiteral(VD_PROGRAM_PATH), {});
    ASSERT_TRUE(fourth.waitForFinished(60000));
    EXPECT_EQ(fourth.exitCode(), 0);
    EXPECT_TRUE(fourth.readAllStandardOutput().contains("already running"));
    EXPECT_EQ(first.state(), QProcess::Running);
    first.terminate();
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
}

TEST(SingleInstanceTest, ADesktopShortcutsLaunchTogglesDictationInTheRunningOne) {
    vd::test::qtApp();
    RuntimeFolder folder;
    // Nobody runs yet: the toggle says so rather than start anything.
    EXPECT_FALSE(SingleInstance(folder.path()).requestDictationToggle(false));
    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), Role::primary);
    QSignalSpy toggles(&first, &SingleInstance::dictationToggleRequested);
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    for (const bool action : {false, true}) {
        auto toggle = std::async(std::launch::async, [&folder, action] {
            return SingleInstance(folder.path()).requestDictationToggle(action);
        });
        while (toggle.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            QCoreApplication::processEvents();
        EXPECT_TRUE(toggle.get());
    }
    ASSERT_EQ(toggles.count(), 2);
    EXPECT_FALSE(toggles.at(0).at(0).toBool());
    EXPECT_TRUE(toggles.at(1).at(0).toBool());
    EXPECT_EQ(activations.count(), 0) << "a toggle brought the window forward";
}

namespace {

// The small client a GNOME shortcut runs: the same taps through the same
// socket, found where the program finds it (XDG_RUNTIME_DIR), and a clear
// failure when nothing runs or the words are wrong.
TEST(SingleInstanceTest, TheToggleClientTapsTheRunningInstance) {
    vd::test::qtApp();
    RuntimeFolder folder;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    const auto run = [&env](const QStringList& arguments, QString* errors = nullptr) {
        QProcess client;
        client.setProcessEnvironment(env);
        client.start(QStringLiteral(VD_TOGGLE_PATH), arguments);
        // The instance answers on this thread's event loop.
        while (!client.waitForFinished(10)) {
            if (client.state() == QProcess::NotRunning) break;
            QCoreApplication::processEvents();
        }
        if (errors) *errors = QString::fromUtf8(client.readAllStandardError());
        return client.exitCode();
    };
    QString errors;
    EXPECT_EQ(run({}, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("is not running"))) << errors.toStdString();

    SingleInstance first(folder.path());
    ASSERT_EQ(first.claim(), Role::primary);
    QSignalSpy toggles(&first, &SingleInstance::dictationToggleRequested);
    struct Case {
        QStringList arguments;
        int exitCode;
        int togglesAfter;
    };
    for (const Case& c :
         {Case{{}, 0, 1}, Case{{QStringLiteral("action")}, 0, 2}, Case{{QStringLiteral("nonsense")}, 2, 2},
          Case{{QStringLiteral("action"), QStringLiteral("x")}, 2, 2}}) {
        EXPECT_EQ(run(c.arguments), c.exitCode) << c.arguments.join(' ').toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(toggles.count(), c.togglesAfter) << c.arguments.join(' ').toStdString();
    }
    ASSERT_EQ(toggles.count(), 2);
    EXPECT_FALSE(toggles.at(0).at(0).toBool());
    EXPECT_TRUE(toggles.at(1).at(0).toBool());
}

}  // namespace
