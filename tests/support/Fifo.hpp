#pragma once

// Tests that something refuses a FIFO instead of blocking on it for ever:
// opening a FIFO for reading waits until someone opens it for writing.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vd::test {

// Makes a FIFO at PATH; false when it cannot.
bool makeFifo(const std::filesystem::path& path);

// Runs ATTEMPT on a thread of its own and returns the text of what it
// throws ("no error" when it returns), or none when it is still running
// after LIMIT: FIFO is then opened for writing once, so that a reader
// blocked on it goes on and the test can end.
std::optional<std::string> errorWithin(const std::filesystem::path& fifo, std::chrono::seconds limit,
                                       const std::function<void()>& attempt);

}  // namespace vd::test
