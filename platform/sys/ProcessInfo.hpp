#pragma once

// Facts about the host and this process, read from /proc, /sys and uname.

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// What the system's process table tells of one process.
struct ProcessFacts {
    // Its state letter: 'R' running, 'S' asleep, 'Z' ended and not yet
    // reaped, ...; 0 when its entry could not be read.
    char state = 0;
    // When it began: a number taken again by a later process tells itself
    // apart by this. None when its entry could not be read.
    std::optional<std::chrono::system_clock::time_point> started;
    // Why the entry could not be read, naming its file; empty when it was.
    std::string error;

    // A process that has ended runs no more, even while its parent has
    // not yet reaped it.
    bool ended() const { return state == 'Z' || state == 'X'; }
};

// The state letter and start of the process whose /proc/<pid>/stat is
// FILE. The process's name may hold spaces and parentheses, so the fields
// are counted from its last ')'. Throws std::runtime_error naming FILE when
// it cannot be read, is longer than any such entry, or is not one.
ProcessFacts readProcessStat(const std::filesystem::path& file);

// The facts of the process numbered PID, this user's or another's; none
// when no process has the number (or it is past what a pid holds). A
// process whose entry cannot be read (another user's, where /proc hides
// them) is there with no state and no start, and says why in error.
std::optional<ProcessFacts> processFacts(std::int64_t pid);

// Whether a process numbered PID runs now, this user's or another's: one
// that has ended, reaped or not, runs no more.
bool processRuns(std::int64_t pid);

// The short name the kernel keeps for the process numbered PID, its
// program's file name cut to 15 bytes ("gnome-terminal-"); none when no
// process has the number or its name cannot be read.
std::optional<std::string> processName(std::int64_t pid);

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
