/*
 * Draws random window identifiers and keeps one stop flag under each. Every flag call takes the
 * same mutex, so threads may set, read and remove flags at the same time.
 */
#include "whisper/ThessicCore/ConcurrencyUtilities.hpp"

#include "platform/sys/ProcessInfo.hpp"

#include <cstdio>
#include <random>

namespace vd::whisper {

Uuid Uuid::random() {
    // Each thread seeds its own engine once, so drawing needs no lock.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    Uuid id;
    for (std::size_t i = 0; i < id.bytes_.size(); i += 8) {
        std::uint64_t word = engine();
        for (std::size_t b = 0; b < 8; ++b) id.bytes_[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    // Marks version 4 in the top half of byte 6 and the variant in the top two bits of byte 8:
    // 0xAB in byte 6 becomes 0x4B.
    id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);
    id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);
    return id;
}

std::string Uuid::toString() const {
    // 32 hex digits, 4 hyphens and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes_[0],
                  bytes_[1], bytes_[2], bytes_[3], bytes_[4], bytes_[5], bytes_[6], bytes_[7], bytes_[8], bytes_[9],
                  bytes_[10], bytes_[11], bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
    return text;
}

std::size_t Uuid::hash() const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : bytes_) h = (h ^ b) * 1099511628211ull;
    return h;
}

void EarlyStopActor::set(bool flag, const Uuid& window) {
    std::lock_guard guard(mutex_);
    shouldStop_[window] = flag;
}

bool EarlyStopActor::get(const Uuid& window) const {
    std::lock_guard guard(mutex_);
    const auto it = shouldStop_.find(window);
    return it != shouldStop_.end() && it->second;
}

// Reads and erases in one critical section, so no other call can change the flag in between.
std::optional<bool> EarlyStopActor::remove(const Uuid& window) {
    std::lock_guard guard(mutex_);
    const auto it = shouldStop_.find(window);
    if (it == shouldStop_.end()) return std::nullopt;
    const bool flag = it->second;
    shouldStop_.erase(it);
    return flag;
}

int ConcurrencyUtilities::activeProcessorCount() { return vd::sys::activeProcessorCount(); }

}  // namespace vd::whisper
