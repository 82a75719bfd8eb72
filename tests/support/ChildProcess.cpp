/*
 * Built on fork, exec and wait, with shell pipes for commands run to completion. A caller
 * typically resolves a program with findProgram, hands its path and an environment list to
 * spawnChild, and passes the returned pid to describeChild or stopChild. No table of children is
 * kept, so the pid is the only handle, and whichever call reaps it uses it up. Failures to start a
 * process throw std::runtime_error in the parent, while a failed exec shows only as the child's
 * exit status 127.
 */
#include "tests/support/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vd::test {

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound includes dirs.size() because a PATH ending in ':' leaves start there, where substr
    // still yields an empty entry. Empty entries are skipped, not read as the current directory.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

std::string runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // The status covers the whole shell command, so for a pipeline it is that of the last program.
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error(command + " failed: " + out);
    return out;
}

pid_t spawnChild(std::vector<std::string> args, const std::vector<std::string>& environment, const std::string& input,
                 const std::string& log) {
    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> env = environment;
    // argv and envp point into the strings of args and env, so neither vector may change between
    // here and execve.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Taken before the fork so that the child can tell whether it still has the same parent.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died between fork and prctl sends no signal any more; the changed parent
        // pid reveals that, and the child leaves at once.
        if (getppid() != parent) _exit(127);
        const int in = open(input.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // execve does no PATH search, hence the full path in args[0]. It returns only on failure.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

std::vector<std::string> environmentWithout(const std::vector<std::string>& drop) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool skip = false;
        for (const auto& name : drop) {
            // The "=" keeps longer names: dropping HOME removes "HOME=/x" but not "HOMEPAGE=/x".
            if (entry.rfind(name + "=", 0) == 0) skip = true;
        }
        if (!skip) env.push_back(entry);
    }
    return env;
}

std::string describeChild(pid_t pid) {
    if (pid <= 0) return "no child was started";
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs, and its pid once it has ended, which
    // also reaps it.
    if (waitpid(pid, &status, WNOHANG) == pid) {
        if (WIFEXITED(status)) return "the child exited with status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return "the child was killed by signal " + std::to_string(WTERMSIG(status));
        return "the child ended";
    }
    std::ostringstream out;
    out << "the child (" << pid << ") runs; its threads:\n";
    const long ticks = sysconf(_SC_CLK_TCK);
    std::error_code error;
    const std::string proc = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(proc, error)) {
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // pid (name) state … utime stime are the 14th and 15th fields.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // The name may itself hold spaces and parentheses, so fields are counted from the last
        // ')'. Skipping ") " starts at the state, field 3; the loop then passes fields 4 to 13,
        // leaving utime next.
        std::istringstream rest(stat.substr(close + 2));
        std::string state, skip;
        rest >> state;
        for (int field = 4; field < 14 && rest; ++field) rest >> skip;
        long utime = 0, stime = 0;
        rest >> utime >> stime;
        std::ifstream wchanFile(task.path() / "wchan");
        std::string wchan;
        std::getline(wchanFile, wchan);
        // Clock ticks become milliseconds: at 100 ticks a second, 250 ticks print as 2500 ms.
        out << "  " << task.path().filename().string() << " " << stat.substr(open, close - open + 1) << " " << state
            << " cpu " << (utime + stime) * 1000 / std::max(1L, ticks) << " ms, in " << (wchan.empty() ? "-" : wchan)
            << "\n";
    }
    if (!findProgram("gdb").empty()) {
        try {
            // grep fails when no line matches, so a gdb that yields no stacks arrives in the catch
            // below, and the thread list is still returned.
            out << runCommand("timeout 60 gdb -q -batch -nx -p " + std::to_string(pid) +
                              " -ex 'thread apply all bt 25' 2>/dev/null | grep -E '^(Thread|#)'");
        } catch (const std::exception& e) {
            out << "gdb: " << e.what() << "\n";
        }
    }
    return out.str();
}

void stopChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Goes on only while the child runs: its pid (now reaped) or -1 (no such child) ends the loop.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool killedPartway(const std::function<void()>& work, const std::function<bool()>& written) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        work();
        // Leaves without exit handlers or static destructors, which belong to the test process
        // this child was copied from.
        std::_Exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!written() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that finished before the SIGKILL keeps its exit status, so this is false for it.
    return WIFSIGNALED(status);
}


}  // namespace vd::test
