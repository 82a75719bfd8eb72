#pragma once

// A 128-bit universally unique identifier as a value: random (version 4)
// identifiers for segments and records, and the canonical 36-character
// text form, upper-case, with hyphens.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vd::crypto {

class Uuid {
public:
    // The nil identifier (all zero bits).
    constexpr Uuid() = default;
    explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A fresh random (version 4, RFC 4122 variant) identifier.
    static Uuid random();

    // Reads "8-4-4-4-12" hexadecimal groups in either case; anything else
    // gives nothing.
    static std::optional<Uuid> parse(std::string_view text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string uuidString() const;

    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace vd::crypto

template <>
struct std::hash<vd::crypto::Uuid> {
    std::size_t operator()(const vd::crypto::Uuid& uuid) const noexcept;
};
