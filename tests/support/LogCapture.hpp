#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace vd::test {

// Collects the application's log lines (without the "VellumoxDadez: "
// prefix) while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    // Whether a line starts with PREFIX.
    bool containsPrefix(const std::string& prefix) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vd::test
