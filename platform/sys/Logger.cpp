/*
 * Keeps one list of added sinks for the whole process and passes a record first to the logger's
 * own system log, then to those sinks. Adding or removing a sink builds a new list under the lock
 * and swaps the pointer, so a thread walking the old list finishes on it undisturbed. An id ties a
 * registration to its entry, and 0 stands for no entry.
 */
#include "platform/sys/Logger.hpp"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace vd::sys {
namespace {

struct Registered {
    std::uint64_t id;
    std::shared_ptr<LogSink> sink;
};

// The sinks a host added. Writers take a copy of the list under the lock
// and write outside it, so a slow sink does not hold up registration.
struct Sinks {
    std::mutex lock;
    std::uint64_t nextId = 1;
    std::shared_ptr<const std::vector<Registered>> list = std::make_shared<const std::vector<Registered>>();
};

Sinks& sinks() {
    static Sinks* s = new Sinks();  // lives for the whole process: logging may run during exit
    return *s;
}

std::shared_ptr<const std::vector<Registered>> currentSinks() {
    std::lock_guard guard(sinks().lock);
    return sinks().list;
}

// A writer that took its copy of the list before the swap may still call the sink after this
// returns; that copy keeps the sink alive until then.
void removeSink(std::uint64_t id) {
    if (id == 0) return;
    std::lock_guard guard(sinks().lock);
    auto next = std::make_shared<std::vector<Registered>>(*sinks().list);
    std::erase_if(*next, [id](const Registered& r) { return r.id == id; });
    sinks().list = std::move(next);
}

}  // namespace

LogSinkRegistration::~LogSinkRegistration() { reset(); }

LogSinkRegistration::LogSinkRegistration(LogSinkRegistration&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

LogSinkRegistration& LogSinkRegistration::operator=(LogSinkRegistration&& other) noexcept {
    if (this != &other) {
        // Without this the entry held so far would stay in the list with no registration left to
        // remove it.
        reset();
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

// The id is zeroed first, so a second reset, or the destructor of a moved-from registration,
// removes nothing.
void LogSinkRegistration::reset() { removeSink(std::exchange(id_, 0)); }

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(subsystem), category_(category), systemLog_(std::move(subsystem), std::move(category)) {}

bool Logger::isEnabled(LogType type) const {
    if (systemLog_.isEnabled(type)) return true;
    for (const auto& r : *currentSinks()) {
        try {
            if (r.sink->accepts(subsystem_, category_, type)) return true;
        } catch (...) {
        }
    }
    return false;
}

void Logger::write(LogType type, std::string_view message) const {
    if (systemLog_.isEnabled(type)) systemLog_.record(type, message);
    const auto list = currentSinks();
    if (list->empty()) return;
    const LogRecord record{subsystem_, category_, type, message};
    for (const auto& r : *list) {
        try {
            if (r.sink->accepts(subsystem_, category_, type)) r.sink->write(record);
        } catch (...) {
            // A failing sink must not take the caller down with it.
        }
    }
}

LogSinkRegistration Logger::addSink(std::shared_ptr<LogSink> sink) {
    // Null sinks never enter the list, which lets the loops above call through each pointer
    // unchecked.
    if (!sink) return LogSinkRegistration();
    std::lock_guard guard(sinks().lock);
    const std::uint64_t id = sinks().nextId++;
    auto next = std::make_shared<std::vector<Registered>>(*sinks().list);
    next->push_back({id, std::move(sink)});
    sinks().list = std::move(next);
    return LogSinkRegistration(id);
}

}  // namespace vd::sys
