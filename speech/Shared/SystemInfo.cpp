/*
 * Builds a one-line description of the host and forwards memory readings from vd::sys. logOnce
 * first claims a flag in the process-wide reporter and builds the summary only if the claim
 * succeeds, so later calls cost just a lock and a test.
 */
#include "speech/Shared/SystemInfo.hpp"

#include "platform/sys/ProcessInfo.hpp"

namespace vd::speech {

std::string SystemInfo::summary() {
    std::string chip = vd::sys::cpuBrandString().value_or("");
    // A missing value and an empty one are treated alike at both steps, so the chip field is never
    // blank.
    if (chip.empty()) chip = vd::sys::hardwareModel().value_or("");
    if (chip.empty()) chip = "UnknownChip";
    // Linux runs no translated processes, so the last field is always false.
    return "Linux " + vd::sys::operatingSystemVersionString() + ", arch=" + vd::sys::buildArchitecture() +
           ", chip=" + chip + ", cores=" + std::to_string(vd::sys::activeProcessorCount()) + "/" +
           std::to_string(vd::sys::processorCount()) +
           ", mem=" + vd::sys::formatByteCountBinary(vd::sys::physicalMemoryBytes()) + ", rosetta=false";
}

void SystemInfo::logOnce(const AppLogger& logger) {
    if (!SystemInfoReporter::shared().claimFirstLog()) return;
    logger.info("Host environment: " + summary());
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return vd::sys::residentMemoryBytes(); }
std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return vd::sys::peakResidentMemoryBytes(); }
std::optional<std::uint64_t> SystemInfo::currentPhysicalFootprintBytes() { return vd::sys::physicalFootprintBytes(); }
std::optional<std::uint64_t> SystemInfo::peakPhysicalFootprintBytes() { return vd::sys::peakPhysicalFootprintBytes(); }

SystemInfoReporter& SystemInfoReporter::shared() {
    // Created on first use and never deleted, so it can still be used while static objects are
    // destroyed at exit.
    static SystemInfoReporter* reporter = new SystemInfoReporter();
    return *reporter;
}

bool SystemInfoReporter::claimFirstLog() {
    // The test and the set share one lock, so of several threads arriving together exactly one
    // gets true.
    std::lock_guard guard(lock_);
    if (didLog_) return false;
    didLog_ = true;
    return true;
}

}  // namespace vd::speech
