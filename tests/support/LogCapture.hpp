#pragma once

// Collects the system-log records while it lives: they go to it instead of
// the system log. One capture at a time (the hook is process-wide).

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/SystemLog.hpp"

namespace vd::test {

class LogCapture {
public:
    struct Record {
        std::string subsystem;
        std::string category;
        vd::sys::LogType type;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const;
    // Every record's text, in order.
    std::vector<std::string> lines() const;
    // The texts with the application log's "VellumoxDadez: " prefix taken
    // off (texts without it stay as they are).
    std::vector<std::string> messages() const;

    // Some record's text contains FRAGMENT.
    bool contains(std::string_view fragment) const;
    // Some message is exactly MESSAGE.
    bool hasMessage(std::string_view message) const;

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace vd::test
