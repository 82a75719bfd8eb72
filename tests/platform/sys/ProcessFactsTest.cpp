// What the process table tells of a process: whether it runs, has ended,
// and when it began, read from entries the kernel writes and from entries
// that are not what they should be.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/paths/Files.hpp"
#include "platform/sys/ProcessInfo.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// A child process that takes NAME and waits to be killed; killed and
// reaped with the object.
class NamedChild {
public:
    explicit NamedChild(const char* name) : pid_(::fork()) {
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, name);
            for (;;) ::pause();
        }
        // The name is the child's first act: seen in its entry before the test reads.
        const std::string wanted = std::string(name) + "\n";
        for (int i = 0; i < 1000 && comm() != wanted; ++i) std::this_thread::sleep_for(5ms);
    }
    ~NamedChild() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    NamedChild(const NamedChild&) = delete;
    NamedChild& operator=(const NamedChild&) = delete;

    pid_t pid() const { return pid_; }
    std::string comm() const {
        return vd::paths::readFileIfReadable("/proc/" + std::to_string(pid_) + "/comm").value_or("");
    }

private:
    pid_t pid_;
};

TEST(ProcessFacts, ARunningProcessWhoseNameLooksLikeFieldsRunsAndBeganWhenItWasStarted) {
    // A name is the kernel's only text in the entry and the program chooses
    // it: this one reads as an ended process with other fields after it to
    // a reader that takes the first ')' for the name's end.
    const char* name = ") Z 0 0 0 0 0 0";
    const auto before = Clock::now();
    NamedChild child(name);
    const auto after = Clock::now();
    ASSERT_EQ(child.comm(), std::string(name) + "\n");

    const auto facts = vd::sys::processFacts(child.pid());
    ASSERT_TRUE(facts.has_value());
    EXPECT_TRUE(facts->error.empty()) << facts->error;
    EXPECT_NE(facts->state, 'Z');
    EXPECT_FALSE(facts->ended());
    EXPECT_TRUE(vd::sys::processRuns(child.pid()));
    ASSERT_TRUE(facts->started.has_value());
    // Clock ticks are a hundredth of a second; the second either side
    // covers a slow fork.
    EXPECT_GE(*facts->started, before - 1s);
    EXPECT_LE(*facts->started, after + 1s);
}

TEST(ProcessFacts, AnEndedProcessRunsNoMoreWhetherReapedOrNot) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    // Ended, and not yet reaped: its number still answers.
    std::optional<vd::sys::ProcessFacts> facts;
    for (int i = 0; i < 1000; ++i) {
        facts = vd::sys::processFacts(child);
        if (facts && facts->ended()) break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(facts.has_value());
    EXPECT_TRUE(facts->ended()) << "state " << facts->state;
    EXPECT_FALSE(vd::sys::processRuns(child));

    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(vd::sys::processFacts(child).has_value());
    EXPECT_FALSE(vd::sys::processRuns(child));
}

TEST(ProcessFacts, ThisProcessRunsAndNumbersNoProcessHoldsAreNone) {
    const auto self = vd::sys::processFacts(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_TRUE(self->error.empty()) << self->error;
    EXPECT_EQ(self->state, 'R');
    ASSERT_TRUE(self->started.has_value());
    EXPECT_LE(*self->started, Clock::now());
    EXPECT_TRUE(vd::sys::processRuns(::getpid()));

    for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-4242},
                                   std::int64_t{std::numeric_limits<pid_t>::max()} + 1,
                                   std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_FALSE(vd::sys::processFacts(pid).has_value()) << pid;
        EXPECT_FALSE(vd::sys::processRuns(pid)) << pid;
    }
}

// An entry as the kernel writes it: pid, name, state, then the fields up
// to the start (the 22nd) and a few after.
std::string entry(const std::string& name, const std::string& state, const std::string& start) {
    std::string text = "4242 (" + name + ") " + state;
    for (int field = 4; field < 22; ++field) text += " 7";
    return text + " " + start + " 1000 200 18446744073709551615\n";
}

TEST(ProcessFacts, AnEntryIsReadFromTheLastParenthesisOfItsName) {
    vd::test::TempDir dir;
    const long hz = ::sysconf(_SC_CLK_TCK);
    const std::pair<std::string, char> names[] = {
        {"plain", 'S'}, {"two words", 'R'}, {"(a) b", 'D'}, {") Z 1 2 3 (", 'S'}, {"x)\n) y", 'T'}, {"", 'I'},
    };
    for (const auto& [name, state] : names) {
        std::ofstream(dir / "early") << entry(name, std::string(1, state), std::to_string(hz * 10));
        std::ofstream(dir / "late") << entry(name, std::string(1, state), std::to_string(hz * 70 + hz / 2));
        const auto early = vd::sys::readProcessStat(dir / "early");
        const auto late = vd::sys::readProcessStat(dir / "late");
        EXPECT_EQ(early.state, state) << name;
        ASSERT_TRUE(early.started && late.started) << name;
        // Both are counted from the same boot.
        const auto apart = std::chrono::duration<double>(*late.started - *early.started).count();
        EXPECT_NEAR(apart, 60.5, 0.05) << name;
        EXPECT_LE(*early.started, Clock::now()) << name;
    }
}

TEST(ProcessFacts, AnEntryThatIsNotOneIsRefusedNamingItsFile) {
    vd::test::TempDir dir;
    const std::string start = "500";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"no name", "4242 S 1 2 3\n"},
        {"name never closed", "4242 (name S" + entry("x", "S", start).substr(10)},
        {"no number before the name", entry("x", "S", start).substr(5)},
        {"letters for a number", "42a2" + entry("x", "S", start).substr(4)},
        {"ends after the state", "4242 (x) S\n"},
        {"ends before the start", entry("x", "S", start).substr(0, entry("x", "S", start).rfind(" 7"))},
        {"a state of two letters", entry("x", "SS", start)},
        {"a state that is a digit", entry("x", "1", start)},
        {"a start with letters", entry("x", "S", "12x")},
        {"a negative start", entry("x", "S", "-5")},
        {"a start past 64 bits", entry("x", "S", "99999999999999999999999")},
        {"a start past the clock", entry("x", "S", "18446744073709551615")},
        {"longer than any entry", entry(std::string(5000, 'n'), "S", start)},
    };
    for (const auto& [what, text] : cases) {
        const fs::path file = dir / "stat";
        std::ofstream(file, std::ios::trunc) << text;
        try {
            const auto facts = vd::sys::readProcessStat(file);
            ADD_FAILURE() << what << ": read as state " << facts.state;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << what << ": " << e.what();
        }
    }
    // Nothing there, and something that is no file.
    for (const fs::path& file : {dir / "missing", dir.path()}) {
        try {
            vd::sys::readProcessStat(file);
            ADD_FAILURE() << file << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
    }
}

}  // namespace
