#include "speech/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"

#include <algorithm>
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

constexpr int harmonics = 9;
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
    std::vector<float> acc(samples, parameters_.linearBias);
    std::vector<float> phase(n);
    std::vector<float> sines(samples);
    // The interpolation positions do not depend on the harmonic.
    std::vector<std::uint32_t> lower(samples), upper(samples);
    std::vector<float> weight(samples);
    const float last = static_cast<float>(n - 1);
    for (std::size_t m = 0; m < samples; ++m) {
        float g = (static_cast<float>(m) + 0.5F) * 0.0033333334F - 0.5F;
        g = std::max(std::min(g, last), 0.0F);
        const auto i = static_cast<std::size_t>(g);
        lower[m] = static_cast<std::uint32_t>(i);
        upper[m] = static_cast<std::uint32_t>(std::min(i + 1, n - 1));
        weight[m] = g - static_cast<float>(i);
    }
    for (int k = 1; k <= harmonics; ++k) {
        double sum = 0;
        for (std::size_t l = 0; l < n; ++l) {
            const float inc = (f0[l] * static_cast<float>(k)) / 24000.0F;
            float total = 0;
            for (int r = 0; r < samplesPerF0; ++r) total += inc;
            sum += static_cast<double>(total / static_cast<float>(samplesPerF0));
            phase[l] = (static_cast<float>(sum) * phaseScale) * static_cast<float>(samplesPerF0);
        }
        for (std::size_t m = 0; m < samples; ++m) {
            const float u = weight[m];
            sines[m] = std::sin((1.0F - u) * phase[lower[m]] + u * phase[upper[m]]);
        }
        const float w = parameters_.linearWeights[static_cast<std::size_t>(k - 1)];
        for (std::size_t l = 0; l < n; ++l) {
            const float v = f0[l] > voicedThreshold ? 1.0F : 0.0F;
            const float b = (v * voicedNoise + (1.0F - v) * unvoicedNoise) * fixedNoise;
            float* out = acc.data() + l * samplesPerF0;
            const float* s = sines.data() + l * samplesPerF0;
            for (int r = 0; r < samplesPerF0; ++r) out[r] += w * (b + v * (s[r] * sineAmplitude));
        }
    }
    for (float& a : acc) a = std::tanh(a);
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
    std::vector<float> frameMatrix(static_cast<std::size_t>(taps) * frames);
    for (std::size_t j = 0; j < static_cast<std::size_t>(taps); ++j)
        for (std::size_t t = 0; t < frames; ++t) frameMatrix[j * frames + t] = padded[hop * t + j];
    std::vector<float> basis(parameters_.realBasis);
    basis.insert(basis.end(), parameters_.imagBasis.begin(), parameters_.imagBasis.end());
    std::vector<float> product(static_cast<std::size_t>(2 * bins) * frames);
    vd::dsp::matrixMultiply(basis.data(), frameMatrix.data(), product.data(), 2 * bins, frames, taps);
    std::vector<float> out(product.size());
    for (std::size_t b = 0; b < static_cast<std::size_t>(bins); ++b) {
        const float* re = product.data() + b * frames;
        // Bins 0 and 10 are real by construction; their imaginary row is
        // dropped so rounding noise never shows up as a phase.
        const bool real = b == 0 || b == static_cast<std::size_t>(bins - 1);
        const float* im = product.data() + (bins + b) * frames;
        float* magnitude = out.data() + b * frames;
        float* angle = out.data() + (bins + b) * frames;
        for (std::size_t t = 0; t < frames; ++t) {
            const float i = real ? 0.0F : im[t];
            magnitude[t] = std::sqrt(re[t] * re[t] + i * i + magnitudeFloor);
            angle[t] = std::atan2(i, re[t]);
        }
    }
    return out;
}

}  // namespace vd::speech
