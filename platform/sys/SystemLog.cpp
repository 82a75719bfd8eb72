/*
 * Sends each record to one place: the observer if one is set, otherwise the backend, which is
 * chosen at first use and kept for the life of the process. The observer is shared by all
 * SystemLog objects and guarded by a single mutex, which is held just long enough to test, copy or
 * replace it.
 */
#include "platform/sys/SystemLog.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vd::sys {
namespace {

enum class Backend { syslog, stderrStream, off };

Backend backend() {
    // Later changes to VD_SYSTEM_LOG, or a log socket that appears afterwards, have no effect.
    // VD_SYSTEM_LOG_DEBUG, by contrast, is read again at each debug check.
    static const Backend chosen = [] {
        const char* v = std::getenv("VD_SYSTEM_LOG");
        if (v != nullptr && std::strcmp(v, "stderr") == 0) return Backend::stderrStream;
        if (v != nullptr && std::strcmp(v, "off") == 0) return Backend::off;
        return access("/dev/log", W_OK) == 0 ? Backend::syslog : Backend::off;
    }();
    return chosen;
}

std::mutex& observerMutex() {
    static std::mutex m;
    return m;
}

SystemLog::Observer& observer() {
    static SystemLog::Observer o;
    return o;
}

int priority(LogType type) {
    switch (type) {
        case LogType::debug: return LOG_DEBUG;
        case LogType::info: return LOG_INFO;
        case LogType::defaultType: return LOG_NOTICE;
        case LogType::error: return LOG_ERR;
        case LogType::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

const char* typeName(LogType type) {
    switch (type) {
        case LogType::debug: return "debug";
        case LogType::info: return "info";
        case LogType::defaultType: return "default";
        case LogType::error: return "error";
        case LogType::fault: return "fault";
    }
    return "default";
}

}  // namespace

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SystemLog::isEnabled(LogType type) const {
    {
        std::lock_guard lock(observerMutex());
        // With an observer set all types count as enabled, debug included, even when the backend
        // is off.
        if (observer()) return true;
    }
    if (backend() == Backend::off) return false;
    if (type == LogType::debug) {
        const char* v = std::getenv("VD_SYSTEM_LOG_DEBUG");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }
    return true;
}

void SystemLog::record(LogType type, std::string_view message) const {
    Observer watching;
    {
        std::lock_guard lock(observerMutex());
        // The copy is called after the lock is released, so an observer may itself call isEnabled
        // or replace the hook without locking the mutex twice.
        watching = observer();
    }
    if (watching) {
        watching(*this, type, message);
        return;
    }
    if (!isEnabled(type)) return;
    switch (backend()) {
        case Backend::syslog:
            // A string_view need not end in NUL, so the message goes with an explicit length. It
            // is an argument and not the format, so a '%' in it is printed as it stands.
            syslog(priority(type), "[%s:%s] %.*s", subsystem_.c_str(), category_.c_str(),
                   static_cast<int>(message.size()), message.data());
            break;
        case Backend::stderrStream: {
            // The line is built whole and handed over in one write, which helps keep the lines of
            // several threads apart.
            std::string line = "[" + subsystem_ + ":" + category_ + "] <" + typeName(type) + "> ";
            line.append(message);
            line.push_back('\n');
            [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
            break;
        }
        case Backend::off: break;
    }
}

void SystemLog::setObserverForTesting(Observer o) {
    std::lock_guard lock(observerMutex());
    observer() = std::move(o);
}

}  // namespace vd::sys
