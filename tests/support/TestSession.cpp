// vd_test_session PROGRAM [ARGUMENTS...]: runs a test program, as ctest's
// child, in a session of its own.
//
// The kernel shares the processors between sessions first and between
// threads only within a session (scheduler autogroups). In ctest's one
// session a program with a dozen busy threads took twelve times the share of
// a single-threaded one beside it: on two cores the end-of-utterance streams
// (one thread, 43 s alone) took 281 s beside the multi-threaded Nemotron
// shard, and the walk, which plays speech in real time, had to run alone. In
// sessions of their own, each program running gets a like share whatever
// its threads, and what one leaves idle the others take.
//
// Out of ctest's session a program no longer gets the terminal's interrupt,
// so it dies with ctest instead (the signal holds across the exec). The
// program keeps this process, so ctest's timeout still ends it.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vd_test_session PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        std::fprintf(stderr, "vd_test_session: cannot tie %s to ctest: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    if (::getppid() != parent) return 1;  // ctest ended already
    // A process that leads its group cannot start a session; it runs on in
    // its parent's, as without this launcher.
    (void)::setsid();
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "vd_test_session: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
