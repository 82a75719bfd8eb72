// Our clip served to its readers from one loop, each pipe written as it
// drains: the owner hears whether each reader got the whole (GNOME tells
// Mutter so), and a reader that stops reading is cut off without holding
// up the loop or the readers beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "platform/input/GLibLoop.hpp"
#include "platform/input/PipeServe.hpp"
#include "platform/sys/Logger.hpp"
#include "tests/support/LogCapture.hpp"

namespace {

using namespace std::chrono_literals;
using vd::input::detail::Fd;
using vd::input::detail::GLibLoop;
using vd::input::detail::PipeServer;

const vd::sys::Logger& serveLog() {
    static const vd::sys::Logger log("input", "pipe-serve-test");
    return log;
}

std::string servedBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 % 251);
    return bytes;
}

struct ServedPipe {
    int read = -1, write = -1;
    ServedPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
    }
    ~ServedPipe() {
        if (read >= 0) ::close(read);
    }
};

// What the server says once a reader's pipe is closed, on the loop.
struct ServeOutcome {
    std::promise<bool> whole;
    std::future<bool> future = whole.get_future();
};

// A server on a loop of its own, its pipes closed before either goes (a
// failed check returns early).
struct ServeLoop {
    GLibLoop loop;
    PipeServer server{loop, serveLog()};
    ~ServeLoop() {
        loop.call([this] { server.clear(); });
    }
};

// Serves BYTES (none: a type not held) to PIPE on LOOP.
void serveOn(GLibLoop& loop, PipeServer& server, ServedPipe& pipe, const std::shared_ptr<const std::string>& bytes,
             ServeOutcome& outcome) {
    const int fd = std::exchange(pipe.write, -1);
    loop.call([&] {
        server.serve(Fd(fd), bytes, bytes.get(), [&outcome](bool whole) { outcome.whole.set_value(whole); });
    });
}

TEST(PipeServe, EachReaderIsToldWholeOnlyWhenItHadEveryByte) {
    const auto image = std::make_shared<const std::string>(servedBytes(3 << 20));  // many pipes' worth
    struct Case {
        const char* what;
        bool held;           // the reader asks for a type we hold
        std::size_t readTo;  // it reads this much, then lets go (npos: to the end)
        bool whole;
    };
    const Case cases[] = {
        {"a reader that reads to the end", true, std::string::npos, true},
        {"a reader that lets go half way", true, 1 << 20, false},
        {"a reader that lets go at once", true, 0, false},
        {"a reader of a type not held", false, std::string::npos, false},
    };
    ServeLoop served;
    auto& loop = served.loop;
    auto& server = served.server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServedPipe pipe;
        ASSERT_GE(pipe.read, 0);
        if (c.readTo == 0) {
            ::close(pipe.read);
            pipe.read = -1;
        }
        ServeOutcome outcome;
        serveOn(loop, server, pipe, c.held ? image : nullptr, outcome);
        std::string got;
        if (pipe.read >= 0) {
            char buffer[65536];
            while (got.size() < c.readTo) {
                const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
            if (c.readTo != std::string::npos) {
                ::close(pipe.read);
                pipe.read = -1;
            }
        }
        ASSERT_EQ(outcome.future.wait_for(2s), std::future_status::ready) << "the server never finished";
        EXPECT_EQ(outcome.future.get(), c.whole);
        if (c.whole) {
            EXPECT_TRUE(got == *image) << got.size() << " bytes read";
        }
        if (!c.held) {
            EXPECT_TRUE(got.empty());
        }
    }
    loop.call([&] { EXPECT_EQ(server.serving(), 0u); });
}

TEST(PipeServe, AReaderThatStopsIsCutOffWithoutHoldingUpTheLoopOrTheOthers) {
    const auto image = std::make_shared<const std::string>(servedBytes(4 << 20));
    vd::test::LogCapture log;
    // Served last, so that they are closed while each outcome is there.
    ServedPipe stalled, next;
    ServeOutcome stalledOutcome, nextOutcome;
    ServeLoop served;
    auto& loop = served.loop;
    auto& server = served.server;
    const auto asked = std::chrono::steady_clock::now();
    serveOn(loop, server, stalled, image, stalledOutcome);

    // The loop answers at once, and the reader after it gets the whole.
    auto started = std::chrono::steady_clock::now();
    loop.call([] {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    serveOn(loop, server, next, image, nextOutcome);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(next.read, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
    EXPECT_TRUE(got == *image) << got.size() << " bytes read";
    ASSERT_EQ(nextOutcome.future.wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(nextOutcome.future.get());

    // The one that stopped has its pipe closed short after 2 s.
    ASSERT_EQ(stalledOutcome.future.wait_for(4s), std::future_status::ready) << "the stalled reader was never cut off";
    EXPECT_FALSE(stalledOutcome.future.get());
    EXPECT_GE(std::chrono::steady_clock::now() - asked, vd::input::detail::kServeStall);
    std::string rest;
    for (ssize_t n; (n = ::read(stalled.read, buffer, sizeof buffer)) > 0;)
        rest.append(buffer, static_cast<std::size_t>(n));
    EXPECT_LT(rest.size(), image->size());
    EXPECT_TRUE(log.contains("stopped reading"));
}

TEST(PipeServe, AReaderPastTheBoundIsRefusedAtOnceAndTheOthersServed) {
    const auto image = std::make_shared<const std::string>(servedBytes(1 << 20));
    vd::test::LogCapture log;
    std::vector<std::unique_ptr<ServedPipe>> pipes;
    std::vector<std::unique_ptr<ServeOutcome>> outcomes;
    ServeLoop served;
    auto& loop = served.loop;
    auto& server = served.server;
    for (std::size_t i = 0; i <= vd::input::detail::kMaxServes; ++i) {
        pipes.push_back(std::make_unique<ServedPipe>());
        outcomes.push_back(std::make_unique<ServeOutcome>());
        serveOn(loop, server, *pipes.back(), image, *outcomes.back());
    }
    ASSERT_EQ(outcomes.back()->future.wait_for(0s), std::future_status::ready) << "one reader too many was served";
    EXPECT_FALSE(outcomes.back()->future.get());
    EXPECT_TRUE(log.contains("one more is refused"));
    // The first is still served, whole.
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipes.front()->read, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_TRUE(got == *image) << got.size() << " bytes read";
    ASSERT_EQ(outcomes.front()->future.wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(outcomes.front()->future.get());
}

}  // namespace
