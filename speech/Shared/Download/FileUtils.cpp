/*
 * Builds temporary names beside a target, writes files with fixed permissions, reads sizes and
 * makes random UUIDs. The functions do not call one another; the state kept here is a process-wide
 * counter behind the temporary names and one random generator per thread behind the UUIDs.
 */
#include "speech/Shared/Download/FileUtils.hpp"
#include "platform/paths/Files.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace vd::speech::files {

// Only builds the name and creates nothing. The process id separates processes and the atomic
// counter separates calls within one: "a.bin" with tag "tmp" in process 42 first gives
// "a.bin.tmp-42-0", then "a.bin.tmp-42-1".
fs::path siblingTemporary(const fs::path& target, const std::string& tag) {
    static std::atomic<unsigned long long> counter{0};
    fs::path out = target;
    out += "." + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    return out;
}

void writeAtomically(const fs::path& path, const std::string& bytes) {
    using P = fs::perms;
    vd::paths::writeFileAtomically(path, bytes, P::owner_read | P::owner_write | P::group_read | P::others_read);
}

std::int64_t fileSize(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) return 0;
    return static_cast<std::int64_t>(size);
}

fs::path withSuffix(const fs::path& path, const std::string& suffix) {
    fs::path out = path;
    out += suffix;
    return out;
}

std::string makeUUID() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    unsigned char bytes[16];
    for (int i = 0; i < 16; i += 8) {
        // Two 64-bit draws fill the 16 bytes, lowest byte first.
        const auto value = generator();
        for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
    // Keeps the low four random bits, so 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace vd::speech::files
