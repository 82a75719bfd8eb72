#include "app/core/Log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/paths/Paths.hpp"
#include "platform/sys/Logger.hpp"
#include "platform/sys/SystemLog.hpp"

// A test program defines this symbol to say it is one; the program itself
// never does, so the weak reference stays null there. This is how a test
// runner is recognised without an environment variable.
extern "C" {
extern const int vellumox_dadez_test_runner __attribute__((weak));
}

namespace vd::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSubsystem = "com.vellumox.dadez";
constexpr const char* kCategory = "app";
constexpr std::string_view kSystemPrefix = "VellumoxDadez: ";

const vd::sys::SystemLog& systemLog() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& log = *new const vd::sys::SystemLog(kSubsystem, kCategory);
    return log;
}

std::string stamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

LogWriter::LogWriter(std::function<fs::path()> file) : file_(std::move(file)) {}

LogWriter::~LogWriter() = default;

void LogWriter::enqueue(std::string message) {
    queue_.post([this, message = std::move(message)] { write(message); });
}

void LogWriter::flush() { queue_.drain(); }

void LogWriter::write(const std::string& message) {
    // The time of writing, not of the call.
    std::string record = stamp() + "  " + message + "\n";
    if (!validUtf8(record)) return;
    const fs::path file = file_();
    std::error_code ec;
    vd::paths::createDirectories(file.parent_path(), fs::perms::owner_all, ec);
    // The log holds dictated text: owner-only, and never through a link.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

namespace {

LogWriter& processWriter() {
    // Never destroyed: records still queued at exit are lost, and no static
    // destructor races a late caller.
    static LogWriter* writer = new LogWriter([] { return Log::fileURL(); });
    return *writer;
}

// The application's own records go to dadez.log as well as to the system
// log, through the one logging front that the speech library and the
// Whisper package write through too.
class LogFileSink : public vd::sys::LogSink {
public:
    bool accepts(std::string_view subsystem, std::string_view category, vd::sys::LogType) const override {
        return subsystem == kSubsystem && category == kCategory;
    }
    void write(const vd::sys::LogRecord& record) override {
        std::string_view message = record.message;
        // The system log's lines carry the program's name; the file's do not.
        if (message.starts_with(kSystemPrefix)) message.remove_prefix(kSystemPrefix.size());
        processWriter().enqueue(std::string(message));
    }
};

const vd::sys::Logger& appLogger() {
    static const auto& logger = *new const vd::sys::Logger(kSubsystem, kCategory);
    if (!Log::isTesting()) {
        [[maybe_unused]] static const auto& file = *new const vd::sys::LogSinkRegistration(
            vd::sys::Logger::addSink(std::make_shared<LogFileSink>()));
    }
    return logger;
}

}  // namespace

fs::path Log::fileURL() { return vd::paths::settingsDirectory() / "dadez.log"; }

bool Log::environmentMarksTestRunner() { return std::getenv("XCTestConfigurationFilePath") != nullptr; }

bool Log::isTesting() {
    static const bool testing = environmentMarksTestRunner() || &vellumox_dadez_test_runner != nullptr;
    return testing;
}

void Log::systemLine(std::string_view message) {
    std::string text(kSystemPrefix);
    text.append(message);
    systemLog().record(vd::sys::LogType::defaultType, text);
}

void Log::systemRaw(std::string_view text) { systemLog().record(vd::sys::LogType::defaultType, text); }

void Log::line(std::string_view message) {
    std::string text(kSystemPrefix);
    text.append(message);
    appLogger().write(vd::sys::LogType::defaultType, text);
}

void Log::flush() {
    if (isTesting()) return;
    processWriter().flush();
}

}  // namespace vd::app
