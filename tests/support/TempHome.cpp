#include "tests/support/TempHome.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <iterator>
#include <system_error>

namespace vd::test {
namespace {

void removeQuietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

// The process root, kept where a signal handler can read it without
// allocating.
char rootPath[4096] = {};
pid_t rootOwner = 0;
std::atomic<bool> rootGone{true};

// Removes the root from any context, a signal handler or a dying
// sanitizer included: a child that only execs is safe there, a recursive
// removal in this process (which allocates) is not. vfork, not fork: glibc's
// fork takes the allocator's locks first, so a fault inside malloc would
// hang here until the suite's timeout instead of ending the test.
void removeRootFromAnyContext() {
    if (::getpid() != rootOwner || rootGone.exchange(true)) return;
    char rm[] = "rm";
    char force[] = "-rf";
    char end[] = "--";
    char* const argv[] = {rm, force, end, rootPath, nullptr};
    // Threads of the dying process may still be writing there: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const pid_t child = ::vfork();
        if (child < 0) return;
        if (child == 0) {
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) ::dup2(quiet, STDERR_FILENO);
            ::execv("/bin/rm", argv);
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    }
}

constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void onFatalSignal(int signal, siginfo_t* info, void*) {
    removeRootFromAnyContext();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] != signal) continue;
        ::sigaction(signal, &previousActions[i], nullptr);
        // A fault happens again when the handler returns, now reaching the
        // previous handler (a sanitizer's) with its own details; a signal
        // sent by a process (abort() included) is sent again.
        if (info == nullptr || info->si_code <= 0) ::raise(signal);
        return;
    }
}

}  // namespace

// Present in sanitizer builds: called before a sanitizer ends the process
// after a report, which it does with _exit.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

std::filesystem::path makeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    return std::filesystem::path(pattern);
}

ProcessTempRoot::ProcessTempRoot() : root_(makeTempFolder("vd-test-")), owner_(::getpid()) {
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    oldTmpdir_ = old ? old : "";
    setenv("TMPDIR", root_.c_str(), 1);
    if (root_.native().size() >= sizeof rootPath) return;
    std::memcpy(rootPath, root_.c_str(), root_.native().size() + 1);
    rootOwner = ::getpid();
    rootGone = false;
    std::atexit(removeRootFromAnyContext);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(removeRootFromAnyContext);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(kFatalSignals[i], &action, &previousActions[i]);
    }
}

ProcessTempRoot::~ProcessTempRoot() {
    if (::getpid() != owner_) return;
    rootGone = true;
    removeQuietly(root_);
    if (hadTmpdir_) {
        setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TempHome::TempHome() : root_(makeTempFolder("vd-home-")) {
    const std::pair<const char*, std::filesystem::path> vars[] = {
        {"HOME", root_},
        {"XDG_CONFIG_HOME", root_ / ".config"},
        {"XDG_DATA_HOME", root_ / ".local/share"},
        {"XDG_CACHE_HOME", root_ / ".cache"},
        {"XDG_STATE_HOME", root_ / ".local/state"},
        {"XDG_DOCUMENTS_DIR", root_ / "Documents"},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old ? old : ""});
        setenv(name, value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& s : saved_) {
        if (s.present) {
            setenv(s.name.c_str(), s.value.c_str(), 1);
        } else {
            unsetenv(s.name.c_str());
        }
    }
    removeQuietly(root_);
}

TempDir::TempDir() : root_(makeTempFolder("vd-tmp-")) {}

TempDir::~TempDir() { removeQuietly(root_); }

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    const char* old = std::getenv(name_.c_str());
    present_ = old != nullptr;
    old_ = old ? old : "";
    if (value) {
        setenv(name_.c_str(), value, 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (present_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace vd::test
