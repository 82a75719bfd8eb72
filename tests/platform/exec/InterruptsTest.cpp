// Ctrl+C and SIGTERM caught for a command-line mode's life, and given back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Interrupts.hpp"

using namespace vd::exec;
using namespace std::chrono_literals;

namespace {

std::atomic<int> earlierRuns{0};
extern "C" void countEarlier(int) { earlierRuns.fetch_add(1); }

// A handler of SIGINT and SIGTERM that counts, standing for whatever held
// the signals before a catcher; the test process's own come back after.
class EarlierHandlers {
public:
    EarlierHandlers() {
        earlierRuns = 0;
        struct sigaction counting {};
        counting.sa_handler = countEarlier;
        sigemptyset(&counting.sa_mask);
        sigaction(SIGINT, &counting, &savedInt_);
        sigaction(SIGTERM, &counting, &savedTerm_);
    }
    ~EarlierHandlers() {
        sigaction(SIGINT, &savedInt_, nullptr);
        sigaction(SIGTERM, &savedTerm_, nullptr);
    }

private:
    struct sigaction savedInt_ {};
    struct sigaction savedTerm_ {};
};

bool blockedHere(int signal) {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
}

}  // namespace

// Two catchers at once, ended in either order: a signal reaches those that
// live when it comes, none reaches the earlier handler while one lives, and
// once the last has ended the earlier handler has them again.
TEST(Interrupts, LivingCatchersTakeTheSignalsAndTheEarlierHandlerHasThemOnceTheLastEnds) {
    const EarlierHandlers earlier;
    for (const bool firstEndsFirst : {false, true}) {
        SCOPED_TRACE(firstEndsFirst ? "the first made ends first" : "the last made ends first");
        auto first = std::make_unique<Interrupts>();
        EXPECT_FALSE(first->interrupted());
        ::raise(SIGINT);
        EXPECT_TRUE(first->interrupted());
        EXPECT_TRUE(first->token().isCancelled());

        auto second = std::make_unique<Interrupts>();
        EXPECT_FALSE(second->interrupted()) << "a signal from before it was made";
        ::raise(SIGTERM);
        EXPECT_TRUE(second->interrupted());

        (firstEndsFirst ? first : second).reset();
        ::raise(SIGINT);
        ::raise(SIGTERM);
        EXPECT_EQ(earlierRuns.load(), 0) << "the earlier handler came back while a catcher lives";
        first.reset();
        second.reset();

        EXPECT_EQ(earlierRuns.load(), 0);
        ::raise(SIGINT);
        ::raise(SIGTERM);
        EXPECT_EQ(earlierRuns.exchange(0), 2);
    }
    // One made afterwards starts with nothing caught.
    const Interrupts later;
    EXPECT_FALSE(later.interrupted());
    EXPECT_FALSE(later.token().isCancelled());
}

// A signal sent to the process, whichever thread takes it, ends a wait on
// another thread long before its deadline and cancels the token given.
TEST(Interrupts, ASignalWakesAWaiterBeforeItsDeadlineAndCancelsTheToken) {
    const EarlierHandlers earlier;
    const CancelToken work;
    const Interrupts interrupts(work);
    std::promise<bool> woke;
    const auto deadline = Interrupts::Clock::now() + 120s;
    std::thread waiter([&] { woke.set_value(interrupts.waitUntil(deadline)); });
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_TRUE(woke.get_future().get());
    waiter.join();
    EXPECT_LT(Interrupts::Clock::now(), deadline);
    EXPECT_TRUE(work.isCancelled());
    EXPECT_TRUE(interrupts.waitFor(120s)) << "a later wait misses the signal";
    EXPECT_EQ(earlierRuns.load(), 0);
}

TEST(Interrupts, AWaitWithNoSignalEndsAtItsDeadlineAndNotBefore) {
    const Interrupts interrupts;
    const auto deadline = Interrupts::Clock::now() + 30ms;
    EXPECT_FALSE(interrupts.waitUntil(deadline));
    EXPECT_GE(Interrupts::Clock::now(), deadline);
    EXPECT_FALSE(interrupts.waitUntil(deadline - 1h));
    EXPECT_FALSE(interrupts.token().isCancelled());
}

// Work on the executor stops through its token when a signal comes while
// the caller waits for it; its result or its error reaches the caller.
TEST(Interrupts, RunCancelsTheWorksTokenOnASignalAndHandsBackWhatItGave) {
    const EarlierHandlers earlier;
    {
        Interrupts interrupts;
        bool heard = false;
        const int result = interrupts.run([&](const CancelToken& cancel) {
            std::promise<void> cancelled;
            const auto registration = cancel.onCancel([&] { cancelled.set_value(); });
            ::kill(::getpid(), SIGINT);
            heard = cancelled.get_future().wait_for(120s) == std::future_status::ready;
            return 7;
        });
        EXPECT_EQ(result, 7);
        EXPECT_TRUE(heard);
    }
    Interrupts quiet;
    bool cancelled = true;
    quiet.run([&](const CancelToken& cancel) { cancelled = cancel.isCancelled(); });
    EXPECT_FALSE(cancelled);
    EXPECT_THROW(quiet.run([](const CancelToken&) -> int { throw std::runtime_error("export failed"); }),
                 std::runtime_error);
    EXPECT_EQ(earlierRuns.load(), 0);
}

// A thread that had the signals blocked (a mask inherited from a parent
// would keep Ctrl+C away) takes them while the catcher lives, and has them
// blocked again afterwards.
TEST(Interrupts, CatchesOnAThreadThatBlockedTheSignalsAndBlocksThemAgainAfter) {
    const EarlierHandlers earlier;
    sigset_t both, saved;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &both, &saved), 0);
    {
        const Interrupts interrupts;
        EXPECT_FALSE(blockedHere(SIGINT));
        EXPECT_FALSE(blockedHere(SIGTERM));
        ::raise(SIGINT);
        EXPECT_TRUE(interrupts.interrupted());
    }
    EXPECT_TRUE(blockedHere(SIGINT));
    EXPECT_TRUE(blockedHere(SIGTERM));
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(earlierRuns.load(), 0);
}
