#pragma once

// The PocketTTS noise generator: xoshiro256** seeded by SplitMix64, so a
// seed fixes every frame's noise. A value: copying it copies the state.

#include <array>
#include <cstdint>
#include <optional>

namespace vd::speech {

class SeededRNG {
public:
    explicit SeededRNG(std::uint64_t seed);

    std::uint64_t next();
    // A draw from 0 … BOUND − 1 by multiply-and-reject over the low 32 bits
    // of next(). BOUND must be above 0.
    std::uint32_t nextBelow(std::uint32_t bound);

    const std::array<std::uint64_t, 4>& state() const noexcept { return s_; }
    bool operator==(const SeededRNG&) const = default;

private:
    std::array<std::uint64_t, 4> s_{};
};

// SEED, or 64 bits from the system's random source when there is none.
std::uint64_t seedOrRandom(std::optional<std::uint64_t> seed);

}  // namespace vd::speech
