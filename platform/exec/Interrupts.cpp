#include "platform/exec/Interrupts.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/exec/Executor.hpp"

namespace vd::exec {

namespace {

// The eventfds of the living instances, each stored as its number + 1 (0
// in a free slot, so the array starts free before any code runs). The
// handler reads them and nothing else of the program's state.
constexpr std::size_t kSlots = 16;
std::array<std::atomic<int>, kSlots> slots{};
// Handlers running now: an instance closes its eventfd only once none runs,
// so a handler that read the descriptor before it was freed never writes
// into a file opened afterwards under the same number.
std::atomic<int> handlersRunning{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void tellInstances(int) {
    const int savedErrno = errno;
    handlersRunning.fetch_add(1);
    for (const auto& slot : slots) {
        const int fd = slot.load() - 1;
        if (fd < 0) continue;
        const std::uint64_t one = 1;
        // The eventfd never blocks; a full counter only drops the signal
        // for an instance that already knows of one.
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    }
    handlersRunning.fetch_sub(1);
    errno = savedErrno;
}

// The handlers are installed by the first living instance and the earlier
// ones put back by the last, whatever order instances end in.
std::mutex installMutex;
int living = 0;
struct sigaction earlierInt {};
struct sigaction earlierTerm {};

void install() {
    std::lock_guard lock(installMutex);
    if (living++ > 0) return;
    struct sigaction action {};
    action.sa_handler = tellInstances;
    sigemptyset(&action.sa_mask);
    // The work's reads and writes go on where a signal lands on them.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &earlierInt);
    ::sigaction(SIGTERM, &action, &earlierTerm);
}

void uninstall() {
    std::lock_guard lock(installMutex);
    if (--living > 0) return;
    ::sigaction(SIGINT, &earlierInt, nullptr);
    ::sigaction(SIGTERM, &earlierTerm, nullptr);
}

// Whether FD is readable, waiting at most TIMEOUT milliseconds (-1: no
// bound). A signal landing on the wait is not an answer.
bool readable(int fd, int timeout) {
    pollfd wait{fd, POLLIN, 0};
    const int n = ::poll(&wait, 1, timeout);
    return n > 0 && (wait.revents & POLLIN) != 0;
}

int millisecondsUntil(Interrupts::Clock::time_point deadline) {
    const auto left = deadline - Interrupts::Clock::now();
    if (left <= Interrupts::Clock::duration::zero()) return 0;
    // Rounded up: a wait never ends before its deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

Interrupts::Interrupts(CancelToken trips) : token_(std::move(trips)) {
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd (catching SIGINT and SIGTERM)");
    for (std::size_t i = 0; i < kSlots && slot_ < 0; ++i) {
        int free = 0;
        if (slots[i].compare_exchange_strong(free, fd_ + 1)) slot_ = static_cast<int>(i);
    }
    if (slot_ < 0) {
        ::close(fd_);
        throw std::runtime_error("Too many catchers of SIGINT and SIGTERM at once.");
    }
    install();
    sigset_t blocked;
    sigemptyset(&blocked);
    if (::pthread_sigmask(SIG_SETMASK, nullptr, &blocked) == 0) {
        unblockedInt_ = sigismember(&blocked, SIGINT) == 1;
        unblockedTerm_ = sigismember(&blocked, SIGTERM) == 1;
    }
    sigset_t unblock;
    sigemptyset(&unblock);
    if (unblockedInt_) sigaddset(&unblock, SIGINT);
    if (unblockedTerm_) sigaddset(&unblock, SIGTERM);
    if (unblockedInt_ || unblockedTerm_) ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

Interrupts::~Interrupts() {
    sigset_t block;
    sigemptyset(&block);
    if (unblockedInt_) sigaddset(&block, SIGINT);
    if (unblockedTerm_) sigaddset(&block, SIGTERM);
    if (unblockedInt_ || unblockedTerm_) ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
    uninstall();
    slots[static_cast<std::size_t>(slot_)].store(0);
    while (handlersRunning.load() != 0) std::this_thread::yield();
    ::close(fd_);
}

// The eventfd is never read: once a signal came it stays readable, so every
// later question, from any thread, sees it.
bool Interrupts::interrupted() const {
    if (!readable(fd_, 0)) return false;
    token_.cancel();
    return true;
}

bool Interrupts::waitUntil(Clock::time_point deadline) const {
    while (true) {
        const int timeout = millisecondsUntil(deadline);
        if (readable(fd_, timeout)) {
            token_.cancel();
            return true;
        }
        if (timeout == 0) return false;
    }
}

void Interrupts::runAndWait(const std::function<void()>& task) const {
    const int done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (done < 0) throw std::system_error(errno, std::generic_category(), "eventfd (waiting for interruptible work)");
    struct Closing {
        int fd;
        ~Closing() { ::close(fd); }
    } closing{done};
    std::future<void> ended = Executor::shared().submit([&task, done] {
        task();
        const std::uint64_t one = 1;
        while (::write(done, &one, sizeof one) < 0 && errno == EINTR) {
        }
    });
    while (true) {
        pollfd waits[2] = {{done, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            // Cannot wait on the descriptors any more: let the work finish.
            break;
        }
        // The signal's descriptor stays readable: once it has cancelled the
        // token, only the work's end is waited for.
        if (waits[1].revents & POLLIN) {
            token_.cancel();
            break;
        }
        if (waits[0].revents & POLLIN) break;
    }
    // The work has told its end before its future is ready, so the
    // descriptor is closed only once nothing writes to it.
    ended.get();
}

}  // namespace vd::exec
