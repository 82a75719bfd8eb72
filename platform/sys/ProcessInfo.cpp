/*
 * Gathers facts about the machine and its processes, keeping nothing between calls, and formats
 * byte counts. Where a source is missing, most queries give an empty optional or a fallback
 * instead of failing. The process queries build on each other: numberTaken filters the number,
 * readProcessStat parses the entry and throws on any surprise, and processFacts turns that throw
 * into either no process or facts that carry the reason. A start time is ticks since boot added to
 * a boot time worked out anew from two clocks, so two readings of one process can differ slightly.
 */
#include "platform/sys/ProcessInfo.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "platform/text/CFormat.hpp"

namespace vd::sys {
namespace {

// Reads "Key:   123 kB" lines of a /proc status file into bytes.
std::map<std::string, std::uint64_t> readStatusKilobytes() {
    std::map<std::string, std::uint64_t> values;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream rest(line.substr(colon + 1));
        std::uint64_t number = 0;
        std::string unit;
        // Lines whose value is not a number followed by kB are passed over; "VmRSS: 2048 kB" is
        // stored as 2097152.
        if (rest >> number >> unit && unit == "kB") {
            values[line.substr(0, colon)] = number * 1024;
        }
    }
    return values;
}

std::optional<std::uint64_t> statusValue(const char* key) {
    const auto values = readStatusKilobytes();
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    line = std::string(vd::text::trimAsciiWhitespace(line));
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace

std::string operatingSystemVersionString() {
    std::string name;
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=". The quotes come off only as a pair, and if the
            // key appears twice the later line wins.
            name = line.substr(12);
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
            }
        }
    }
    utsname u{};
    std::string kernel;
    if (uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release;
    if (name.empty()) return kernel.empty() ? "Linux" : kernel;
    return kernel.empty() ? name : name + ", " + kernel;
}

std::string buildArchitecture() {
#if defined(__aarch64__)
    return "arm64";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

std::optional<std::string> cpuBrandString() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                auto v = std::string(vd::text::trimAsciiWhitespace(line.substr(colon + 1)));
                if (!v.empty()) return v;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> hardwareModel() { return firstLine("/sys/devices/virtual/dmi/id/product_name"); }

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask reflects pinning: a thread held to 2 of 8 processors gets 2. The call
    // fails when the kernel's mask is larger than cpu_set_t, and then the count of online
    // processors serves, with 1 as the floor.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int processorCount() {
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<int>(n) : activeProcessorCount();
}

std::uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 on failure, which the casts below would turn into a huge size, so both
    // values are checked first.
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::optional<std::uint64_t> residentMemoryBytes() { return statusValue("VmRSS"); }
std::optional<std::uint64_t> peakResidentMemoryBytes() { return statusValue("VmHWM"); }

std::optional<std::uint64_t> physicalFootprintBytes() {
    const auto values = readStatusKilobytes();
    auto anon = values.find("RssAnon");
    // RssAnon is required, while a missing RssShmem just adds nothing, so the sum is never made of
    // shared memory alone.
    if (anon == values.end()) return std::nullopt;
    std::uint64_t total = anon->second;
    if (auto shm = values.find("RssShmem"); shm != values.end()) total += shm->second;
    return total;
}

std::optional<std::uint64_t> peakPhysicalFootprintBytes() {
    // Linux keeps no peak of the anonymous footprint; the resident peak is
    // the closest bound the kernel records.
    return statusValue("VmHWM");
}

std::string formatByteCountBinary(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    // Starts one before the first unit because the loop runs at least once for 1024 bytes or more.
    // The bound of 5 keeps the index within the six units.
    int unit = -1;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // 1536 bytes become 1.5 and print as "1.5 KB"; 2048 become 2.0, which is within 0.05 of a
    // whole number, and print as "2 KB". From 10 units up the value is rounded to a whole number.
    if (value < 10.0 && std::fabs(value - std::round(value)) >= 0.05)
        return vd::text::formatC("%.1f %s", value, units[unit]);
    return vd::text::formatC("%.0f %s", std::round(value), units[unit]);
}

namespace {

// Whether any process has the number PID: another user's answers EPERM,
// and is there all the same.
bool numberTaken(std::int64_t pid) {
    // kill takes 0 and negative numbers as process groups, and a number too large for pid_t would
    // be cut to some other process's, so neither may reach the call.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // Signal 0 delivers nothing; the kernel only checks that the target exists and may be
    // signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// When the machine started, on the wall clock: a process's start is
// counted from it. Both clocks are read now, so a wall clock set since boot
// moves it as it moves the start the kernel reports.
std::chrono::system_clock::time_point bootedAt() {
    timespec wall{}, sinceBoot{};
    // CLOCK_BOOTTIME goes on counting while the machine is suspended, so time spent asleep does
    // not push the computed boot time later.
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
        throw std::runtime_error("cannot read the time since the machine started");
    }
    const auto ns = [](const timespec& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(ns(wall) - ns(sinceBoot)));
}

}  // namespace

ProcessFacts readProcessStat(const std::filesystem::path& file) {
    // An entry is a few hundred bytes: a name of 15 at most and some fifty
    // numbers of 20 digits at most.
    constexpr std::uintmax_t kLongestEntry = 4096;
    const std::string stat = vd::paths::readRegularFile(file, kLongestEntry);
    const auto malformed = [&](const std::string& why) -> ProcessFacts {
        throw std::runtime_error("cannot read " + file.string() + ": " + why);
    };
    // "<pid> (<name>) <state> <ppid> ...": the name may hold any byte but
    // NUL, spaces and ')' among them, so it ends at the last ')'.
    const auto nameOpens = stat.find(" (");
    const auto nameCloses = stat.rfind(')');
    // The first character that is not a digit must be the space before the name, which proves that
    // the entry opens with a number. In "12 (a) b) S 1" the name opens at index 2 and closes at
    // the second ')'.
    if (nameOpens == std::string::npos || nameOpens == 0 || nameCloses == std::string::npos || nameCloses < nameOpens ||
        stat.find_first_not_of("0123456789") != nameOpens) {
        return malformed("not a process entry");
    }
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(stat).substr(nameCloses + 1);
    // Splitting starts after the name, so the entry's third field lands at index 0 and its 22nd at
    // index 19. Later fields are not needed and stay unread.
    while (fields.size() < 20) {
        const auto begin = rest.find_first_not_of(" \n");
        if (begin == std::string_view::npos) break;
        rest.remove_prefix(begin);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // The state is the entry's third field, the start its 22nd.
    if (fields.size() < 20) return malformed("the entry ends before the process's start");
    const std::string_view state = fields[0], start = fields[19];
    if (state.size() != 1 || !((state[0] >= 'A' && state[0] <= 'Z') || (state[0] >= 'a' && state[0] <= 'z'))) {
        return malformed("no process state");
    }
    std::uint64_t ticks = 0;
    const auto parsed = std::from_chars(start.data(), start.data() + start.size(), ticks);
    const long hz = ::sysconf(_SC_CLK_TCK);
    // from_chars stops at the first character that is not a digit, so the end is compared too:
    // "12x" is refused instead of read as 12.
    if (parsed.ec != std::errc() || parsed.ptr != start.data() + start.size() || hz <= 0) {
        return malformed("no start time");
    }
    // Past some 136 years since boot the sum would not fit the clock.
    const std::uint64_t seconds = ticks / static_cast<std::uint64_t>(hz);
    if (seconds > std::numeric_limits<std::uint32_t>::max()) return malformed("a start time out of range");
    // Whole seconds and the remainder are converted apart, so that the product with a billion
    // stays small. At 100 ticks a second, 12345 ticks give 123 seconds and 45 ticks, which are
    // 450,000,000 ns.
    const std::uint64_t part = ticks % static_cast<std::uint64_t>(hz);
    ProcessFacts facts;
    facts.state = state[0];
    facts.started = bootedAt() + std::chrono::seconds(seconds) +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(
                        static_cast<std::int64_t>(part * 1'000'000'000ull / static_cast<std::uint64_t>(hz))));
    return facts;
}

// An empty result means that no process has the number. A process that is there but unreadable
// comes back with error set and no start, so callers must check started before using it.
std::optional<ProcessFacts> processFacts(std::int64_t pid) {
    if (!numberTaken(pid)) return std::nullopt;
    try {
        return readProcessStat("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception& e) {
        // Reaped between the two looks: no process after all.
        if (!numberTaken(pid)) return std::nullopt;
        ProcessFacts facts;
        facts.error = e.what();
        return facts;
    }
}

std::optional<std::string> processName(std::int64_t pid) {
    if (!numberTaken(pid)) return std::nullopt;
    try {
        // 15 bytes and a line break; anything longer is no such entry.
        std::string name = vd::paths::readRegularFile("/proc/" + std::to_string(pid) + "/comm", 64);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        // The length 2 is needed to make NUL part of the set; built from the literal alone, the
        // string would end before it. A name with an inner line break or NUL is reported as none.
        if (name.empty() || name.find_first_of(std::string("\n\0", 2)) != std::string::npos) return std::nullopt;
        return name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool processRuns(std::int64_t pid) {
    const auto facts = processFacts(pid);
    // An entry that could not be read has state 0, which ended() does not count as ended, so such
    // a process is taken to be running.
    return facts && !facts->ended();
}

}  // namespace vd::sys
