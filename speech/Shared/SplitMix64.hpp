#pragma once

// The seeded noise of the speech engines: the SplitMix64 generator over one
// 64-bit state, its uniform numbers in [0, 1) (the draw's top 53 bits), and
// standard normal numbers by Box-Muller from two uniforms (cosine branch
// only). The same seed gives the same numbers on every machine.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace vd::speech {

class SplitMix64 {
public:
    // Started directly from SEED.
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    // Started from SEED, a seed of 0 taken as 0xDEADBEEFCAFEBABE (the
    // generator's all-zero start is replaced as the engines do it).
    static SplitMix64 nonZero(std::uint64_t seed) { return SplitMix64(seed == 0 ? 0xDEADBEEFCAFEBABEull : seed); }

    // What each draw adds to the state.
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ull;

    std::uint64_t next() {
        state_ += increment;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1).
    double nextUniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Standard normal, from two uniforms each raised to the smallest normal
    // double (the logarithm of 0 would be infinite).
    float nextGaussian() {
        const double u1 = std::max(nextUniform(), std::numeric_limits<double>::min());
        const double u2 = std::max(nextUniform(), std::numeric_limits<double>::min());
        return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
    }
    // The same with only the first uniform raised, to FLOOR (engines that
    // keep the logarithm's argument at 1e-12).
    float nextGaussian(double floor) {
        const double u1 = std::max(nextUniform(), floor);
        const double u2 = nextUniform();
        return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
    }

    std::uint64_t state() const { return state_; }
    // The generator as it is after DRAWS more draws (a run of draws can be
    // split into pieces made apart).
    SplitMix64 after(std::uint64_t draws) const { return SplitMix64(state_ + draws * increment); }

private:
    std::uint64_t state_;
};

}  // namespace vd::speech
