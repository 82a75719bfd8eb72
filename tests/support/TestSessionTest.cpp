// The launcher every test program registered with ctest runs in
// (TestSession.cpp): a session of its own, gone when ctest is.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;

std::string readWhole(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int exitStatusOf(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program gets its arguments as given, leads a session of its own (the
// kernel shares the processors between sessions before threads), and its
// exit status is the one ctest sees.
TEST(TestSession, RunsTheProgramInASessionOfItsOwn) {
    vd::test::TempDir dir;
    const fs::path out = dir.path() / "out";
    // Field 6 of /proc/PID/stat is the session.
    const pid_t child = vd::test::spawnChild(
        {VD_TEST_SESSION, "/bin/sh", "-c",
         "echo $$ $(cut -d' ' -f6 /proc/$$/stat) \"$1\" > '" + out.string() + "'; exit 3", "sh", "two words"},
        vd::test::environmentWithout({}), "", (dir.path() / "log").string());
    EXPECT_EQ(exitStatusOf(child), 3) << readWhole(dir.path() / "log");
    std::istringstream seen(readWhole(out));
    pid_t pid = 0, session = 0;
    std::string words;
    seen >> pid >> session;
    std::getline(seen >> std::ws, words);
    EXPECT_EQ(pid, child) << "the launcher did not become the program";
    EXPECT_EQ(session, pid) << "the program runs in another's session";
    EXPECT_NE(session, ::getsid(0));
    EXPECT_EQ(words, "two words");
}

// Out of ctest's session the terminal's interrupt no longer reaches the
// program: it dies with the process that started it instead, ctest.
TEST(TestSession, TheProgramDiesWithWhatStartedIt) {
    vd::test::TempDir dir;
    const fs::path pidFile = dir.path() / "pid";
    const pid_t starter = vd::test::spawnChild(
        {"/bin/sh", "-c",
         std::string("'") + VD_TEST_SESSION + "' /bin/sh -c 'echo $$ > \"$0\".part && mv \"$0\".part \"$0\"; exec sleep 60' '" +
             pidFile.string() + "' & wait"},
        vd::test::environmentWithout({}), "", (dir.path() / "log").string());
    pid_t program = 0;
    for (int i = 0; i < 2000 && !program; ++i) {
        std::ifstream(pidFile) >> program;
        if (!program) ::usleep(5000);
    }
    ASSERT_GT(program, 1) << readWhole(dir.path() / "log");
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
    ASSERT_GE(handle, 0);
    ::kill(starter, SIGKILL);
    ::waitpid(starter, nullptr, 0);
    pollfd gone{handle, POLLIN, 0};
    EXPECT_EQ(::poll(&gone, 1, 10000), 1) << "the program outlived what started it";
    ::close(handle);
    ::kill(program, SIGKILL);
}

TEST(TestSession, AProgramThatCannotRunIsNamed) {
    vd::test::TempDir dir;
    const fs::path log = dir.path() / "log";
    const pid_t child = vd::test::spawnChild({VD_TEST_SESSION, (dir.path() / "missing_tests").string()},
                                             vd::test::environmentWithout({}), "", log.string());
    EXPECT_EQ(exitStatusOf(child), 127);
    EXPECT_EQ(readWhole(log), "vd_test_session: cannot run " + (dir.path() / "missing_tests").string() +
                                  ": No such file or directory\n");
}

}  // namespace
