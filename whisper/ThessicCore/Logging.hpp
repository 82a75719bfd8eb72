#pragma once

// The one logger of the Whisper package and its core module. Components
// call the static debug, info and error; a message below the process-wide
// level is dropped before anything is rendered. A message that passes goes
// to the host's callback when one is installed, otherwise through the
// program's logging front (subsystem "com.thessic.thessiccore", category
// "Thessic") to the system log and the host's sinks.

#include "platform/sys/Logger.hpp"

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace vd::whisper {

namespace logdetail {

// The plain text form of one logged item: strings as they are, numbers in
// their shortest exact decimal form, Booleans as true/false.
inline std::string describe(std::string_view text) { return std::string(text); }
inline std::string describe(const std::string& text) { return text; }
inline std::string describe(const char* text) { return text ? std::string(text) : std::string(); }
inline std::string describe(bool value) { return value ? "true" : "false"; }
std::string describe(double value);
std::string describe(float value);
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string describe(T value) {
    return std::to_string(value);
}
template <typename T>
requires requires(std::ostream& out, const T& value) {
    out << value;
} &&(!std::is_arithmetic_v<T>)&&(!std::is_convertible_v<T, std::string_view>)std::string describe(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

template <typename... Items>
std::string join(std::string_view separator, const Items&... items) {
    std::string text;
    bool first = true;
    ((text += (first ? std::string() : std::string(separator)), text += describe(items), first = false), ...);
    return text;
}

}  // namespace logdetail

class Logging {
public:
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    // Exactly 1 to 4; nothing for any other number.
    static std::optional<LogLevel> levelFromRawValue(int raw);

    using Callback = std::function<void(const std::string& message)>;

    static Logging& shared();

    LogLevel logLevel() const;
    void setLogLevel(LogLevel level);
    // An empty function removes the callback.
    void setLoggingCallback(Callback callback);
    bool hasLoggingCallback() const;

    // Emits MESSAGE whatever the level: to the callback when installed,
    // otherwise to the logging front with TYPE.
    void log(const std::string& message, vd::sys::LogType type) const;

    // Whether a message of LEVEL passes the current level.
    static bool enabled(LogLevel level);

    template <typename... Items>
    static void debug(const Items&... items) {
        write(LogLevel::debug, " ", items...);
    }
    template <typename... Items>
    static void info(const Items&... items) {
        write(LogLevel::info, " ", items...);
    }
    template <typename... Items>
    static void error(const Items&... items) {
        write(LogLevel::error, " ", items...);
    }
    // Joins the items with SEPARATOR; the terminator of a line is not part
    // of the message.
    template <typename... Items>
    static void write(LogLevel level, std::string_view separator, const Items&... items) {
        if (!enabled(level)) return;
        shared().log(logdetail::join(separator, items...), typeFor(level));
    }

    // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" of the stage time in
    // milliseconds, the run count, the time per run (0 without runs) and the
    // share of TOTAL_MILLISECONDS.
    static std::string formatTimeWithPercentage(double seconds, double runs, double totalMilliseconds);

    // Resident memory of the process in whole mebibytes; 0 when unknown.
    static std::uint64_t getMemoryUsage();
    // Debug line LABEL + " - Memory usage: " + n + " MB".
    static void logCurrentMemoryUsage(const std::string& label);

private:
    Logging();
    static vd::sys::LogType typeFor(LogLevel level);

    mutable std::mutex mutex_;
    std::shared_ptr<const Callback> callback_;
    vd::sys::Logger logger_;
};

std::string_view toString(Logging::LogLevel level) noexcept;

}  // namespace vd::whisper
