/*
 * Forks a child that caps its own file size and runs the callback, then tells from the child's
 * wait status whether the kernel killed it at the cap.
 */
#include "tests/support/KilledWriter.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vd::test {

bool killedMidWrite(std::uintmax_t limit, const std::function<void()>& write) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        // The child inherits the parent's signal mask; with SIGXFSZ blocked, the write would fail
        // with EFBIG instead of ending the process.
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, SIGXFSZ);
        ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit small{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            write();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

}  // namespace vd::test
