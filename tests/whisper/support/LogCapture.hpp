/*
 * Gathers log lines from the shared logger into a mutex-guarded list while an object lives, so a
 * test can log, then query the list by substring.
 */
#pragma once

// Captures the Whisper package's log lines for one test: sets the level and
// installs a callback, and puts both back afterwards.

#include "whisper/ThessicCore/Logging.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vd::whisper::test {

class LogCapture {
public:
    explicit LogCapture(Logging::LogLevel level = Logging::LogLevel::debug) {
        // Read before the level changes, or the destructor would restore the test's own level.
        previous_ = Logging::shared().logLevel();
        Logging::shared().setLogLevel(level);
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() {
        // The callback captures this, so it is removed before the members it writes to are
        // destroyed.
        Logging::shared().setLoggingCallback(nullptr);
        Logging::shared().setLogLevel(previous_);
    }
    // A copy would not be the object the callback writes to, yet its destructor would still end
    // the capture.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(mutex_);
        // Returns a copy made under the lock, so callers can search it while logging continues.
        return lines_;
    }
    bool contains(const std::string& text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // Counts matching lines, not occurrences: "a a" counts once for "a".
    std::size_t count(const std::string& text) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    void clear() {
        std::lock_guard guard(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Logging::LogLevel previous_;
};

}  // namespace vd::whisper::test
