/*
 * Turns one 64-bit seed into four state words and advances them on every draw, so equal seeds
 * followed by equal calls give equal sequences.
 */
#include "speech/TTS/PocketTTS/Pipeline/SeededRNG.hpp"

#include <bit>
#include <random>

namespace vd::speech {

SeededRNG::SeededRNG(std::uint64_t seed) {
    for (std::uint64_t k = 0; k < 4; ++k) {
        std::uint64_t z = seed + (k + 1) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        s_[k] = z ^ (z >> 31);
    }
}

std::uint64_t SeededRNG::next() {
    // The result and the shifted copy below are both read from s_[1] before the update changes it.
    const std::uint64_t result = std::rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return result;
}

std::uint32_t SeededRNG::nextBelow(std::uint32_t bound) {
    std::uint64_t m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
    auto low = static_cast<std::uint32_t>(m);
    if (low < bound) {
        // This is 2^32 mod bound, the number of low values to reject so that all results are
        // equally likely; for bound 6 it is 4, so a low of 0 to 3 draws again.
        const std::uint32_t threshold = (0u - bound) % bound;
        while (low < threshold) {
            m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
            low = static_cast<std::uint32_t>(m);
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

std::uint64_t seedOrRandom(std::optional<std::uint64_t> seed) {
    if (seed) return *seed;
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
}

}  // namespace vd::speech
