/*
 * Filters log messages by level, hands them to the system log and can mirror them to standard
 * error. AppLogger::log takes one snapshot of the shared configuration and decides both outputs
 * from it. LogConsole is a separate route that writes the same line format under its own mutex,
 * without looking at the configuration. The configuration and the default subsystem are
 * process-wide, each guarded by its own lock.
 */
#include "speech/Shared/AppLogger.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace vd::speech {
namespace {

// One lock covers the whole value, so a reader gets the minimum level and the mirror switch as
// they stood at the same moment.
struct SharedConfiguration {
    std::mutex lock;
    AppLogger::Configuration value;
};

SharedConfiguration& sharedConfiguration() {
    static SharedConfiguration* c = new SharedConfiguration();  // lives for the whole process
    return *c;
}

std::mutex& subsystemLock() {
    static std::mutex m;
    return m;
}

// Callers hold subsystemLock while they use the reference; defaultSubsystem makes its copy before
// the lock is released.
std::string& subsystemValue() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static auto& s = *new std::string("com.corvelinference");
    return s;
}

vd::sys::LogType systemType(AppLogger::Level level) {
    switch (level) {
        case AppLogger::Level::debug: return vd::sys::LogType::debug;
        case AppLogger::Level::info: return vd::sys::LogType::info;
        case AppLogger::Level::notice: return vd::sys::LogType::defaultType;
        // Warnings share the error type in the system log; only the console label tells the two
        // apart.
        case AppLogger::Level::warning:
        case AppLogger::Level::error: return vd::sys::LogType::error;
        case AppLogger::Level::fault: return vd::sys::LogType::fault;
    }
    return vd::sys::LogType::defaultType;
}

std::string timeStamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm local{};
    // The _r form fills a local struct, so threads logging at once do not share a buffer.
    localtime_r(&tv.tv_sec, &local);
    char text[32];
    // Microseconds are cut to milliseconds, not rounded: 999999 gives 999, so the field stays at
    // three digits.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return text;
}

// One write of the whole buffer (retried only for the part a short write
// left), so concurrent lines do not mix inside a line.
bool writeAll(const std::string& bytes, int& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal interrupted the call before it wrote anything, so the same bytes are tried
            // again.
            if (errno == EINTR) continue;
            // Saved at once, because later library calls may change errno.
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xE2 >> 4 is 0xE, so three bytes. A
        // continuation byte in this position, such as 0x96, gives 0 and is refused.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // A sequence cut short by the end of the text is refused before the loop below could read
        // past it.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRaw(int raw) {
    // This range has to grow along with the enumeration when a level is added.
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Level>(raw);
}

const char* AppLogger::consoleLabel(Level level) {
    switch (level) {
        case Level::debug: return "DEBUG";
        case Level::info: return "INFO";
        case Level::notice: return "NOTICE";
        case Level::warning: return "WARN";
        case Level::error: return "ERROR";
        case Level::fault: return "FAULT";
    }
    return "INFO";
}

// The default subsystem is read once, at construction; a later setDefaultSubsystem does not reach
// loggers that already exist.
AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(std::move(subsystem), std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() { return configuration().minimumLevel; }

void AppLogger::setMinimumLevel(Level level) {
    // Changes one field in place under the lock, so a simultaneous change of the mirror switch is
    // not lost.
    auto& c = sharedConfiguration();
    std::lock_guard guard(c.lock);
    c.value.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() { return configuration().mirrorsToConsole; }

void AppLogger::setMirrorsToConsole(bool on) {
    auto& c = sharedConfiguration();
    std::lock_guard guard(c.lock);
    c.value.mirrorsToConsole = on;
}

AppLogger::Configuration AppLogger::configuration() {
    auto& c = sharedConfiguration();
    std::lock_guard guard(c.lock);
    return c.value;
}

std::string AppLogger::defaultSubsystem() {
    std::lock_guard guard(subsystemLock());
    return subsystemValue();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard guard(subsystemLock());
    subsystemValue() = std::move(subsystem);
}

std::string AppLogger::consoleLine(Level level, std::string_view category, std::string_view message) {
    std::string line;
    // The fixed parts take at most 40 characters with the longest label, so the line is built
    // without growing the buffer.
    line.reserve(48 + category.size() + message.size());
    line += "[";
    line += timeStamp();
    line += "] [";
    line += consoleLabel(level);
    line += "] [CorvelAudio.";
    line += category;
    line += "] ";
    line += message;
    line += "\n";
    return line;
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) {
    int error = 0;
    if (!writeAll(consoleLine(level, category, message), error)) {
        // Standard error is what just failed, so the notice goes to standard output and is flushed
        // at once.
        std::printf("Failed to write to stderr: %s\n", std::strerror(error));
        std::fflush(stdout);
    }
}

void AppLogger::log(Level level, std::string_view message) const {
    const Configuration snapshot = configuration();
    if (static_cast<int>(level) < static_cast<int>(snapshot.minimumLevel)) return;
    const auto type = systemType(level);
    if (osLogger_.isEnabled(type)) osLogger_.write(type, message);
    // Mirroring starts at warning even when the minimum level is lower: with a minimum of debug, a
    // notice reaches the system log only. It does not depend on whether the system log accepted
    // the message.
    if (snapshot.mirrorsToConsole && static_cast<int>(level) >= static_cast<int>(Level::warning)) {
        logToConsoleSynchronously(level, category(), message);
    }
}

LogConsole& LogConsole::shared() {
    static LogConsole* console = new LogConsole();
    return *console;
}

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    static std::mutex serial;
    // Held across formatting and writing, so lines sent through here appear in the order of their
    // time stamps, barring clock changes.
    std::lock_guard guard(serial);
    const std::string line = AppLogger::consoleLine(level, category, message);
    // A line that is not well-formed UTF-8 is dropped silently, whereas logToConsoleSynchronously
    // writes its bytes as they are.
    if (!isValidUtf8(line)) return;
    int error = 0;
    if (!writeAll(line, error)) {
        std::printf("Fatal: Failed to write to standard error. Underlying error: %s\n", std::strerror(error));
        std::fflush(stdout);
    }
}

}  // namespace vd::speech
