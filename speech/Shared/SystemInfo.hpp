#pragma once

// A one-line description of the host, logged once per process by the first
// model loader that asks, and readings of this process's memory use.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shims/TaskPort/TaskPort.h"
#include "speech/Shared/AppLogger.hpp"

namespace vd::speech {

struct SystemInfo {
#if defined(__aarch64__)
    static constexpr bool isAppleSilicon = true;
    static constexpr bool isIntelMac = false;
#else
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = true;
#endif

    // "Linux <OS version>, arch=<build architecture>, chip=<processor brand,
    // else the machine's model, else UnknownChip>, cores=<active>/<all>,
    // mem=<installed memory>, rosetta=false".
    static std::string summary();

    // The first call in the process logs "Host environment: " + summary() at
    // info level through `logger`; later calls, from any logger, do nothing.
    static void logOnce(const AppLogger& logger);

    // Byte counts of this process; nothing when the system cannot tell.
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();
    static std::optional<std::uint64_t> currentPhysicalFootprintBytes();
    static std::optional<std::uint64_t> peakPhysicalFootprintBytes();
};

// Remembers whether the host summary was logged; one per process.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();
    // True for the one caller that gets to log.
    bool claimFirstLog();

private:
    SystemInfoReporter() = default;
    std::mutex lock_;
    bool didLog_ = false;
};

}  // namespace vd::speech
