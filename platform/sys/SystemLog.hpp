#pragma once

// The system-log sink: one record per message, kept with its subsystem,
// category and type. Records go to syslog (the journal on systemd machines)
// when a log socket exists; VD_SYSTEM_LOG=stderr sends them to standard
// error instead and VD_SYSTEM_LOG=off drops them.

#include <functional>
#include <string>
#include <string_view>

namespace vd::sys {

enum class LogType { debug, info, defaultType, error, fault };

class SystemLog {
public:
    SystemLog(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Whether a record of this type would be kept. Debug records are kept
    // only when VD_SYSTEM_LOG_DEBUG=1, as system logs usually drop them.
    bool isEnabled(LogType type) const;

    // Writes one record; never fails towards the caller. (Not "emit": Qt
    // defines that word as a macro in every file that uses signals.)
    void record(LogType type, std::string_view message) const;

    // Tests observe records through this hook; while set, records go to it
    // instead of the system log. Pass nullptr to restore.
    using Observer = std::function<void(const SystemLog&, LogType, std::string_view)>;
    static void setObserverForTesting(Observer observer);

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace vd::sys
