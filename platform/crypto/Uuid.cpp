/*
 * Makes, reads, prints and hashes 16-byte UUIDs. Parsing takes either letter case and printing
 * gives upper case, so text that goes through both comes out in one form.
 */
#include "platform/crypto/Uuid.hpp"

#include <cstdio>
#include <random>

namespace vd::crypto {

Uuid Uuid::random() {
    // One generator per thread, seeded on its first use there, so calls need no lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 16; i += 8) {
        const auto value = generator();
        for (int k = 0; k < 8; ++k)
            bytes[static_cast<std::size_t>(i + k)] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    // Sets the version 4 and variant bits over the random ones: 0xB7 in byte 6 becomes 0x47, 0xF3
    // in byte 8 becomes 0xB3.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // 36 characters less four dashes leave 32 digits, so byte never passes 15 below.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    int half = 0;
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        // Two digits make a byte, the first one high: "3f" goes from 0x03 to 0x3F.
        value = static_cast<std::uint8_t>((value << 4) | digit);
        if (++half == 2) {
            bytes[byte++] = value;
            half = 0;
            value = 0;
        }
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    const auto& b = bytes_;
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

}  // namespace vd::crypto

std::size_t std::hash<vd::crypto::Uuid>::operator()(const vd::crypto::Uuid& uuid) const noexcept {
    std::uint64_t h = 1469598103934665603ull;
    for (const auto b : uuid.bytes()) {
        // Multiplying after each byte makes the order of the bytes count; the unsigned product
        // wraps on overflow.
        h ^= b;
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}
