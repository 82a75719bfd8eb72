#pragma once

// The program's one logging front. The speech library, the Whisper package
// and the application each keep their own calls (levels, subsystems,
// categories) and hand every record they keep to this front, which passes
// it to every registered sink. The system log is a sink from the start; a
// host adds its own (a log file) with addSink and removes it by dropping
// the returned registration. Writing never fails towards the caller: a
// sink that throws is skipped for that record.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sys/SystemLog.hpp"

namespace vd::sys {

struct LogRecord {
    std::string_view subsystem;
    std::string_view category;
    LogType type = LogType::defaultType;
    std::string_view message;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    // Whether a record of TYPE from SUBSYSTEM and CATEGORY would be kept; a
    // front asks before it renders a costly message.
    virtual bool accepts(std::string_view subsystem, std::string_view category, LogType type) const = 0;
    // Called on the logging thread, possibly from several threads at once.
    virtual void write(const LogRecord& record) = 0;
};

// Keeps a sink registered while it lives.
class LogSinkRegistration {
public:
    LogSinkRegistration() = default;
    ~LogSinkRegistration();
    LogSinkRegistration(LogSinkRegistration&& other) noexcept;
    LogSinkRegistration& operator=(LogSinkRegistration&& other) noexcept;
    LogSinkRegistration(const LogSinkRegistration&) = delete;
    LogSinkRegistration& operator=(const LogSinkRegistration&) = delete;

    // Removes the sink now.
    void reset();

private:
    friend class Logger;
    explicit LogSinkRegistration(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;
};

// One subsystem and category writing through the front.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Whether any sink keeps a record of TYPE from this logger.
    bool isEnabled(LogType type) const;
    // Hands one record to every sink that keeps it.
    void write(LogType type, std::string_view message) const;

    // Adds SINK beside the system log; it receives records until the
    // registration goes.
    [[nodiscard]] static LogSinkRegistration addSink(std::shared_ptr<LogSink> sink);

private:
    std::string subsystem_;
    std::string category_;
    SystemLog systemLog_;
};

}  // namespace vd::sys
