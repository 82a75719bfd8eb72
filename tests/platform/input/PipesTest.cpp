// Clipboard data through pipes: a reader gets every byte a writer sends,
// and a clipboard's owner writing to a reader that lets go of its end
// before the end must not end the process (the signal a write to a closed
// pipe raises would, by default).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <future>

#include "platform/input/Pipes.hpp"

namespace {

using namespace std::chrono_literals;

std::string bytesOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 253);
    return bytes;
}

TEST(ClipboardPipes, AReaderThatReadsToTheEndGetsEveryByte) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string bytes = bytesOf(3 << 20);  // many times what a pipe holds
    auto read = std::async(std::launch::async, [&] {
        auto got = vd::input::detail::readPipe(fds[0], 4 << 20, std::chrono::steady_clock::now() + 5s);
        ::close(fds[0]);
        return got;
    });
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    const auto got = read.get();
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == bytes) << got->size() << " bytes read";
}

// A clipboard's owner serving a reader from its event loop writes what the
// pipe takes now and the rest as it drains: a full pipe waits, a reader
// that lets go ends the serving, and neither blocks nor ends the process.
TEST(ClipboardPipes, AWriteOfWhatThePipeTakesNowWaitsWhenFullAndEndsWhenTheReaderGoes) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string bytes = bytesOf(1 << 20);
    std::size_t done = 0;
    EXPECT_EQ(vd::input::detail::writeAvailable(fds[1], bytes, done), vd::input::detail::PipeWrite::waiting);
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, bytes.size());
    const std::size_t held = done;
    EXPECT_EQ(vd::input::detail::writeAvailable(fds[1], bytes, done), vd::input::detail::PipeWrite::waiting);
    EXPECT_EQ(done, held) << "a full pipe took more";

    // What was read makes room for as much again, in order.
    std::string got(held, '\0');
    ASSERT_EQ(::read(fds[0], got.data(), held), static_cast<ssize_t>(held));
    EXPECT_TRUE(got == bytes.substr(0, held));
    EXPECT_EQ(vd::input::detail::writeAvailable(fds[1], bytes, done), vd::input::detail::PipeWrite::waiting);
    EXPECT_GT(done, held);

    ::close(fds[0]);
    EXPECT_EQ(vd::input::detail::writeAvailable(fds[1], bytes, done), vd::input::detail::PipeWrite::closed);
    ::close(fds[1]);
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
