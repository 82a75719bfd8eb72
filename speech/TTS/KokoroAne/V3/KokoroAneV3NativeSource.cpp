#include "speech/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <system_error>

#include "platform/dsp/VectorOps.hpp"
#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "speech/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"

namespace vd::speech {

namespace json = vd::json;

VD_JSON_FIELDS(KokoroAneV3NativeSource::Parameters,
               json::field("linear_weights", &KokoroAneV3NativeSource::Parameters::linearWeights),
               json::field("linear_bias", &KokoroAneV3NativeSource::Parameters::linearBias),
               json::field("real_basis", &KokoroAneV3NativeSource::Parameters::realBasis),
               json::field("imag_basis", &KokoroAneV3NativeSource::Parameters::imagBasis));

namespace {

constexpr std::size_t harmonics = 9;
constexpr float phaseScale = 6.283185F;
constexpr float voicedThreshold = 10.0F;
constexpr float sineAmplitude = 0.1F;
constexpr float voicedNoise = 0.003F;
constexpr float unvoicedNoise = 0.033333335F;
// Stands where a random normal draw would be, so runs repeat exactly.
constexpr float fixedNoise = 0.01F;
constexpr float magnitudeFloor = 1e-14F;
constexpr int edgePadding = 10;
// The parameters are a few kilobytes; a larger file is not one.
constexpr std::uintmax_t maxParameterBytes = 4u << 20;

bool allFinite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Branch-free selections and the vector kernels below: comparisons are
// made on the bits, never on floats, so strict floating point still lets
// the compiler run each loop over whole registers.
// Not under ThreadSanitizer: the loader runs a clone's resolver before the
// sanitizer's runtime is up, and the instrumented resolver then crashes
// every program that links this file.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_THREAD__)
// Wider registers where the processor has them; every version computes the
// same operations in the same order (no fused multiply-add), so results do
// not depend on the machine.
#define VD_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define VD_WIDE_VECTORS
#endif

inline std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }
inline float floatOf(std::uint32_t v) { return std::bit_cast<float>(v); }
inline float pick(std::uint32_t mask, float yes, float no) {
    return floatOf((bitsOf(yes) & mask) | (bitsOf(no) & ~mask));
}
inline std::uint32_t maskOf(bool b) { return 0U - static_cast<std::uint32_t>(b); }

// sin of each phase, exact to a few units in the last place at any size:
// the phases reach a million radians, so the quadrant is taken in double
// precision and only the remainder, within pi/4, goes through the float
// polynomials.
VD_WIDE_VECTORS void sineOf(const float* __restrict x, float* __restrict out, std::size_t n) {
    constexpr double twoOverPi = 0.63661977236758134308;
    constexpr double halfPi = 1.57079632679489661923;
    constexpr double shifter = 6755399441055744.0;  // 1.5 x 2^52: adding it rounds to an integer
    for (std::size_t m = 0; m < n; ++m) {
        // The quadrant comes from the phase held below 2^30, where it
        // converts to an integer for certain; the remainder from the phase
        // itself, so a non-finite phase still gives no number.
        const std::uint32_t bits = bitsOf(x[m]);
        const std::uint32_t magnitude = bits & 0x7FFFFFFFU;
        const double held = floatOf((bits & 0x80000000U) | (magnitude < 0x4E800000U ? magnitude : 0x4E800000U));
        const double k = (held * twoOverPi + shifter) - shifter;
        const auto quadrant = static_cast<std::uint32_t>(static_cast<std::int32_t>(k));
        const float r = static_cast<float>(static_cast<double>(x[m]) - k * halfPi);
        const float r2 = r * r;
        const float s =
            r + r * r2 * (-1.6666667e-1F + r2 * (8.3333333e-3F + r2 * (-1.9841270e-4F + r2 * 2.7557319e-6F)));
        const float c =
            1.0F +
            r2 * (-0.5F + r2 * (4.1666667e-2F + r2 * (-1.3888889e-3F + r2 * (2.4801587e-5F + r2 * -2.7557319e-7F))));
        const float v = pick(maskOf((quadrant & 1U) != 0), c, s);
        out[m] = floatOf(bitsOf(v) ^ ((quadrant & 2U) << 30));
    }
}

// tanh in place through exp(-2|x|), which never overflows.
VD_WIDE_VECTORS void tanhOf(float* __restrict x, std::size_t n) {
    constexpr float log2e = 1.44269504F;
    constexpr float shifter = 12582912.0F;            // 1.5 x 2^23
    constexpr std::uint32_t saturated = 0x422E0000U;  // 43.5: tanh is 1 in float long before
    for (std::size_t m = 0; m < n; ++m) {
        const std::uint32_t bits = bitsOf(x[m]);
        const std::uint32_t magnitude = bits & 0x7FFFFFFFU;
        const float y = -2.0F * floatOf(magnitude < saturated ? magnitude : saturated);
        const float whole = (y * log2e + shifter) - shifter;
        const auto power = static_cast<std::int32_t>(whole);
        const float r = (y - whole * 0.693145752F) - whole * 1.42860677e-6F;
        const float p =
            1.0F + r * (1.0F + r * (0.5F + r * (1.6666667e-1F +
                                                r * (4.1666667e-2F +
                                                     r * (8.3333333e-3F + r * (1.3888889e-3F + r * 1.9841270e-4F))))));
        const float e = p * floatOf(static_cast<std::uint32_t>(power + 127) << 23);
        const std::uint32_t result = bitsOf((1.0F - e) / (1.0F + e)) | (bits & 0x80000000U);
        // A NaN stays one, as the library's tanh keeps it.
        x[m] = floatOf(magnitude > 0x7F800000U ? bits : result);
    }
}

// atan2 with the C library's signs and quadrants, to about 3e-7 radians.
VD_WIDE_VECTORS void atan2Of(const float* __restrict y, const float* __restrict x, float* __restrict out,
                             std::size_t n) {
    for (std::size_t m = 0; m < n; ++m) {
        const std::uint32_t xb = bitsOf(x[m]), yb = bitsOf(y[m]);
        const std::uint32_t ax = xb & 0x7FFFFFFFU, ay = yb & 0x7FFFFFFFU;
        const std::uint32_t swap = maskOf(ay > ax);
        const std::uint32_t hi = (ay & swap) | (ax & ~swap);
        const float lo = floatOf((ax & swap) | (ay & ~swap));
        const float a = lo / floatOf(hi > 1U ? hi : 1U);
        const float z = a * a;
        float r =
            a * (1.0F + z * (-0.3333314528F +
                             z * (0.1999355085F +
                                  z * (-0.1420889944F +
                                       z * (0.1065626393F +
                                            z * (-0.0752896400F +
                                                 z * (0.0429096138F + z * (-0.0161657367F + z * 0.0028662257F))))))));
        r = pick(swap, 1.57079637F - r, r);
        r = pick(0U - (xb >> 31), 3.14159274F - r, r);
        out[m] = floatOf(bitsOf(r) | (yb & 0x80000000U));
    }
}

// Powers are never negative here.
void squareRootOf(float* x, std::size_t n) {
    for (std::size_t m = 0; m < n; ++m) x[m] = std::sqrt(x[m]);
}

// For the 300 samples from FIRST on, the earlier of the two frames each
// falls between and its weight on the later one: g = (m + 0.5) / 300 - 0.5
// held to [0, n - 1].
void interpolationPositions(std::size_t first, std::size_t n, std::uint32_t* lower, float* weight) {
    const std::uint32_t last = bitsOf(static_cast<float>(n - 1));
    for (std::size_t r = 0; r < static_cast<std::size_t>(KokoroAneV3NativeSource::samplesPerF0); ++r) {
        const float g = (static_cast<float>(first + r) + 0.5F) * 0.0033333334F - 0.5F;
        // Non-negative floats order as their bits do.
        std::uint32_t bits = bitsOf(g) >> 31 ? 0U : bitsOf(g);
        bits = bits > last ? last : bits;
        const float held = floatOf(bits);
        const auto i = static_cast<std::int32_t>(held);
        lower[r] = static_cast<std::uint32_t>(i);
        weight[r] = held - static_cast<float>(i);
    }
}

struct Segment {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
};

KokoroAneV3NativeSource::Parameters readParameters(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size > maxParameterBytes) throw KokoroAneV3Error::invalidInput("Invalid native source parameters");
    const json::Json root = json::parse(vd::paths::readFile(file));
    return root.get<KokoroAneV3NativeSource::Parameters>();
}

}  // namespace

KokoroAneV3NativeSource::KokoroAneV3NativeSource(const std::filesystem::path& parametersFile)
    : KokoroAneV3NativeSource(readParameters(parametersFile)) {}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
    const auto& p = parameters_;
    if (p.linearWeights.size() != harmonics || p.realBasis.size() != bins * taps || p.imagBasis.size() != bins * taps ||
        !allFinite(p.linearWeights) || !allFinite(p.realBasis) || !allFinite(p.imagBasis) ||
        !std::isfinite(p.linearBias))
        throw KokoroAneV3Error::invalidInput("Invalid native source parameters");
}

std::vector<float> KokoroAneV3NativeSource::waveform(const std::vector<float>& f0) const {
    const std::size_t n = f0.size();
    if (n < 1 || n > static_cast<std::size_t>(maxF0Frames) || !allFinite(f0))
        throw KokoroAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");
    const std::size_t samples = n * samplesPerF0;

    // Frame phases of every harmonic. Each harmonic's per-frame total is a
    // chain of 300 single-precision additions; the chains of the nine
    // harmonics are independent, so they advance side by side.
    std::vector<float> phases(harmonics * n);
    {
        constexpr std::size_t lanes = 12;
        double sums[harmonics] = {};
        for (std::size_t l = 0; l < n; ++l) {
            float inc[lanes] = {};
            float total[lanes] = {};
            for (std::size_t k = 0; k < harmonics; ++k) inc[k] = (f0[l] * static_cast<float>(k + 1)) / 24000.0F;
            for (int r = 0; r < samplesPerF0; ++r)
                for (std::size_t k = 0; k < lanes; ++k) total[k] += inc[k];
            for (std::size_t k = 0; k < harmonics; ++k) {
                sums[k] += static_cast<double>(total[k] / static_cast<float>(samplesPerF0));
                phases[k * n + l] = (static_cast<float>(sums[k]) * phaseScale) * static_cast<float>(samplesPerF0);
            }
        }
    }

    // Frame by frame, every harmonic in turn, so each sample still
    // gathers the harmonics in order while the frame's buffers stay in the
    // cache. Where a sample falls between two frame phases does not depend
    // on the harmonic: it is worked out once per frame, as runs of samples
    // sharing their two frames.
    std::vector<float> acc(samples, parameters_.linearBias);
    std::uint32_t lower[samplesPerF0];
    float weight[samplesPerF0];
    float phase[samplesPerF0];
    float sines[samplesPerF0];
    Segment segments[samplesPerF0];
    const auto lastFrame = static_cast<std::uint32_t>(n - 1);
    for (std::size_t l = 0; l < n; ++l) {
        const std::size_t first = l * samplesPerF0;
        interpolationPositions(first, n, lower, weight);
        std::size_t runs = 0;
        for (std::size_t m = 0; m < static_cast<std::size_t>(samplesPerF0);) {
            std::size_t e = m + 1;
            while (e < static_cast<std::size_t>(samplesPerF0) && lower[e] == lower[m]) ++e;
            segments[runs++] = {m, e, lower[m], std::min(lower[m] + 1, lastFrame)};
            m = e;
        }
        const float v = f0[l] > voicedThreshold ? 1.0F : 0.0F;
        const float b = (v * voicedNoise + (1.0F - v) * unvoicedNoise) * fixedNoise;
        float* out = acc.data() + first;
        for (std::size_t k = 0; k < harmonics; ++k) {
            const float* kPhases = phases.data() + k * n;
            for (std::size_t r = 0; r < runs; ++r) {
                const Segment& run = segments[r];
                const float from = kPhases[run.lower];
                const float to = kPhases[run.upper];
                for (std::size_t m = run.begin; m < run.end; ++m) phase[m] = (1.0F - weight[m]) * from + weight[m] * to;
            }
            sineOf(phase, sines, samplesPerF0);
            const float w = parameters_.linearWeights[k];
            for (int r = 0; r < samplesPerF0; ++r) out[r] += w * (b + v * (sines[r] * sineAmplitude));
        }
    }
    tanhOf(acc.data(), samples);
    return acc;
}

std::vector<float> KokoroAneV3NativeSource::spectrum(const std::vector<float>& waveform) const {
    const std::size_t n = waveform.size();
    if (n < 1 || !allFinite(waveform)) throw KokoroAneV3Error::invalidInput("Expected finite nonempty waveform");
    std::vector<float> padded;
    padded.reserve(n + 2 * edgePadding);
    padded.insert(padded.end(), edgePadding, waveform.front());
    padded.insert(padded.end(), waveform.begin(), waveform.end());
    padded.insert(padded.end(), edgePadding, waveform.back());
    const std::size_t frames = n / hop + 1;
    std::vector<float> basis(parameters_.realBasis);
    basis.insert(basis.end(), parameters_.imagBasis.begin(), parameters_.imagBasis.end());
    std::vector<float> out(static_cast<std::size_t>(2 * bins) * frames);
    // Blocks of frames, so the frame matrix and the product stay in the
    // cache instead of costing passes over tens of megabytes.
    constexpr std::size_t block = 2048;
    std::vector<float> frameMatrix(static_cast<std::size_t>(taps) * block);
    std::vector<float> product(static_cast<std::size_t>(2 * bins) * block);
    const std::vector<float> zeros(block, 0.0F);
    for (std::size_t t0 = 0; t0 < frames; t0 += block) {
        const std::size_t count = std::min(block, frames - t0);
        for (std::size_t j = 0; j < static_cast<std::size_t>(taps); ++j) {
            float* row = frameMatrix.data() + j * count;
            const float* from = padded.data() + hop * t0 + j;
            for (std::size_t t = 0; t < count; ++t) row[t] = from[hop * t];
        }
        vd::dsp::matrixMultiply(basis.data(), frameMatrix.data(), product.data(), 2 * bins, count, taps);
        for (std::size_t b = 0; b < static_cast<std::size_t>(bins); ++b) {
            const float* re = product.data() + b * count;
            // Bins 0 and 10 are real by construction; their imaginary row
            // is dropped so rounding noise never shows up as a phase.
            const bool real = b == 0 || b == static_cast<std::size_t>(bins - 1);
            const float* im = real ? zeros.data() : product.data() + (bins + b) * count;
            float* magnitude = out.data() + b * frames + t0;
            for (std::size_t t = 0; t < count; ++t) magnitude[t] = re[t] * re[t] + im[t] * im[t] + magnitudeFloor;
            squareRootOf(magnitude, count);
            atan2Of(im, re, out.data() + (bins + b) * frames + t0, count);
        }
    }
    return out;
}

}  // namespace vd::speech
