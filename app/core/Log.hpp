#pragma once

// The application's log. Every message goes at once to the system log with
// the "VellumoxDadez: " prefix and, unless the process runs under a test
// runner, is appended by a serial background writer to "dadez.log" in the
// settings folder as "HH:mm:ss.SSS", two spaces, the message, a line feed.
// Callers never wait for the disk.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/exec/SerialQueue.hpp"

namespace vd::app {

// One serial writer of time-stamped records to a file: the records are
// written one at a time, in the order they were queued, by work on the
// shared executor. The process uses one (behind Log::line); tests make
// their own.
class LogWriter {
public:
    // FILE is asked for the log file's path when a record is written, so it
    // follows the settings folder (and HOME) of that moment.
    explicit LogWriter(std::function<std::filesystem::path()> file);
    ~LogWriter();  // writes what is queued, then stops
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues one record; returns at once.
    void enqueue(std::string message);
    // Waits until every record queued so far is written (or dropped).
    void flush();

private:
    void write(const std::string& message);

    std::function<std::filesystem::path()> file_;
    // Last, so it drains while file_ still exists.
    vd::exec::SerialQueue queue_;
};

class Log {
public:
    // The one logging call; any thread.
    static void line(std::string_view message);

    // Writes "VellumoxDadez: " + MESSAGE to the system log only (for the
    // failures of the settings file, the token refresh and the project list).
    static void systemLine(std::string_view message);
    // Writes TEXT to the system log as it is, without the prefix.
    static void systemRaw(std::string_view text);

    // The log file: the settings folder + "dadez.log".
    static std::filesystem::path fileURL();

    // Whether this process runs under a test runner, decided once: the
    // variable XCTestConfigurationFilePath is set (any value), or a test
    // program linked the marker symbol (see Log.cpp).
    static bool isTesting();
    // The environment half of that check, read now.
    static bool environmentMarksTestRunner();

    // Waits until the records queued so far reach the file. Command-line
    // modes call it before they end the process.
    static void flush();
};

}  // namespace vd::app
