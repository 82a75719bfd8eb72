#pragma once

// Facts about the host and this process, read from /proc, /sys and uname.

#include <cstdint>
#include <optional>
#include <string>

namespace vd::sys {

// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0" or the nearest we can tell.
std::string operatingSystemVersionString();

// The name of the architecture the program was built for ("x86_64", "arm64").
std::string buildArchitecture();

// The processor's brand ("model name" in /proc/cpuinfo), when known.
std::optional<std::string> cpuBrandString();

// The machine's product name (DMI), when known.
std::optional<std::string> hardwareModel();

// Processors this process may run on, and processors the machine has.
int activeProcessorCount();
int processorCount();

// Whether a process numbered PID runs now, this user's or another's (a
// number no process has, or one past what a pid holds, is none).
bool processRuns(std::int64_t pid);

// Installed memory in bytes.
std::uint64_t physicalMemoryBytes();

// Memory of this process in bytes; absent when /proc cannot be read.
std::optional<std::uint64_t> residentMemoryBytes();      // VmRSS
std::optional<std::uint64_t> peakResidentMemoryBytes();  // VmHWM
std::optional<std::uint64_t> physicalFootprintBytes();   // RssAnon + RssShmem
std::optional<std::uint64_t> peakPhysicalFootprintBytes();

// A byte count in binary units, as a person reads it: "512 bytes",
// "1.5 KB", "24 GB" (1024-based, one decimal below 10 units where needed).
std::string formatByteCountBinary(std::uint64_t bytes);

}  // namespace vd::sys
