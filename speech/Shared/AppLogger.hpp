#pragma once

// The speech package's logger. One logger per component, made with the
// component's name as category. Every message goes through the program's
// logging front (the system log, and any sink the host added) under
// (subsystem, category); warnings and worse are also written, at once and
// on the calling thread, as one line on standard error. Logging never fails
// towards the caller.

#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/Logger.hpp"

namespace vd::speech {

class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    // A level from its raw value 0…5; any other value gives none.
    static std::optional<Level> levelFromRaw(int raw);
    // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
    static const char* consoleLabel(Level level);

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        bool operator==(const Configuration&) const = default;
    };

    // Uses the default subsystem as it stands now.
    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const { return osLogger_.subsystem(); }
    const std::string& category() const { return osLogger_.category(); }

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }

    // Process-wide configuration, each access under one lock.
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool on);
    static Configuration configuration();

    // "com.corvelinference" unless changed; read when a logger is made.
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    // The console line for a message, time stamp "HH:mm:ss.SSS" in local
    // time: "[09:41:07.125] [WARN] [CorvelAudio.DownloadUtils] message\n".
    static std::string consoleLine(Level level, std::string_view category, std::string_view message);

    // Writes the console line to standard error in one write.
    static void logToConsoleSynchronously(Level level, std::string_view category, std::string_view message);

private:
    void log(Level level, std::string_view message) const;
    vd::sys::Logger osLogger_;
};

// Serialised console writes, for callers that want lines from several
// threads never to interleave in time order of their calls.
class LogConsole {
public:
    static LogConsole& shared();
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    LogConsole() = default;
};

}  // namespace vd::speech
