/*
 * Makes FIFOs and runs an attempt under a time limit, freeing a reader that is stuck opening one.
 */
#include "tests/support/Fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <future>

namespace vd::test {

bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::optional<std::string> errorWithin(const std::filesystem::path& fifo, std::chrono::seconds limit,
                                       const std::function<void()>& attempt) {
    auto running = std::async(std::launch::async, [&attempt]() -> std::string {
        try {
            attempt();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    });
    if (running.wait_for(limit) == std::future_status::ready) return running.get();
    // Opening the write end releases a blocked reader; O_NONBLOCK makes this open fail at once
    // when nobody is reading, so this thread is not caught too.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    running.wait();
    return std::nullopt;
}

}  // namespace vd::test
