// Throughput of the log-mel spectrogram and of the conversion to 16 kHz on a
// 60-second clip. The "x_realtime" counter is seconds of audio per second of
// processing on one thread.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <vector>

#include "platform/dsp/Fft.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/media/WavFile.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"

namespace {

// Both the clip length and the realtime counter use this value; they have to agree or the reported
// speed is wrong.
constexpr double kSeconds = 60.0;

// Two tones plus faint noise, interleaved, with the same sample in each channel. The noise comes
// from a generator with a fixed seed that relies on unsigned wrap-around, so each run measures
// identical input. The peak stays near 0.41, well inside the range of 16-bit PCM. At 44100 Hz in
// stereo this gives 2646000 frames, or 5292000 floats.
std::vector<float> clip(double rate, int channels = 1) {
    const auto frames = static_cast<std::size_t>(kSeconds * rate);
    std::vector<float> x(frames * static_cast<std::size_t>(channels));
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const double v = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                         0.1 * std::sin(2 * std::numbers::pi * 3100 * t) +
                         (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
        for (int c = 0; c < channels; ++c)
            x[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = static_cast<float>(v);
    }
    return x;
}

// Call it after the timing loop, when the iteration count is final. A rate counter is divided by
// the elapsed time: 10 iterations in 0.5 s give 600 / 0.5 = 1200.
void realtime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MelSpectrogram60s(benchmark::State& state) {
    vd::speech::AudioMelSpectrogram mel;  // 16 kHz, 128 bands, nFFT 512, hop 160, window 400
    // The clip and the spectrogram object are made before the loop, so neither signal generation
    // nor construction is timed.
    const auto audio = clip(16000);
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio);
        benchmark::DoNotOptimize(result.mel.data());
    }
    realtime(state);
}
BENCHMARK(BM_MelSpectrogram60s)->Unit(benchmark::kMillisecond);

void BM_MelSpectrogram80Bands60s(benchmark::State& state) {
    // Only the band count is changed from the defaults, but the loop also calls the untransposed
    // variant, so the difference from the 128-band figure is not due to the bands alone.
    vd::speech::AudioMelSpectrogram mel({.nMels = 80});
    const auto audio = clip(16000);
    for (auto _ : state) {
        auto result = mel.computeFlat(audio);
        benchmark::DoNotOptimize(result.mel.data());
    }
    realtime(state);
}
BENCHMARK(BM_MelSpectrogram80Bands60s)->Unit(benchmark::kMillisecond);

// For comparison: the textbook layout of torchaudio-style implementations,
// all frames' power spectra first and then one dense matrix product with the
// whole filter bank (OpenBLAS sgemm, one thread) before the logarithm.
void BM_MelDenseMatrixProduct60s(benchmark::State& state) {
    // This object only lends its filter bank and window, so the hand-written path works with the
    // same tables.
    vd::speech::AudioMelSpectrogram mel;
    const auto audio = clip(16000);
    std::vector<float> bank;
    // Flattened row by row into 128 rows of 257 bins, the contiguous layout the matrix product
    // reads.
    for (const auto& row : mel.getFilterbank()) bank.insert(bank.end(), row.begin(), row.end());
    const auto& window = mel.getHannWindow();
    // A real transform of 512 points has 512 / 2 + 1 = 257 bins. The 400-sample window sits in the
    // middle of the frame, (512 - 400) / 2 = 56 from its start. With 256 zeros padded at each end,
    // 960000 samples give 960112 / 160 + 1 = 6001 frames.
    vd::dsp::RealFft fft(512);
    const std::size_t bins = 257, mels = 128, hop = 160, pad = 256, offset = 56;
    std::vector<float> y(audio.size() + 2 * pad, 0.0f);
    const std::size_t frames = (y.size() - 400) / hop + 1;
    std::vector<float> power(frames * bins), out(frames * mels), frame(512, 0.0f);
    for (auto _ : state) {
        // The first sample has no predecessor and is copied as it is. Pre-emphasis writes to a
        // separate buffer, so each iteration starts from the unchanged clip.
        y[pad] = audio[0];
        for (std::size_t i = 1; i < audio.size(); ++i) y[pad + i] = audio[i] - 0.97f * audio[i - 1];
        for (std::size_t t = 0; t < frames; ++t) {
            // Only entries 56 to 455 are written; the zeros around them come from the initial
            // fill.
            for (std::size_t j = 0; j < 400; ++j) frame[offset + j] = y[t * hop + offset + j] * window[j];
            fft.powerSpectrum(frame.data(), power.data() + t * bins);
        }
        // The bank is stored as bands by bins, so it is taken transposed to make frames by bands.
        vd::dsp::matrixMultiply(power.data(), bank.data(), out.data(), frames, mels, bins, true);
        // The small addend keeps silent bands finite: zero power gives about -16.6 instead of
        // minus infinity.
        for (float& v : out) v = std::log(v + 5.9604645e-8f);
        benchmark::DoNotOptimize(out.data());
    }
    realtime(state);
}
BENCHMARK(BM_MelDenseMatrixProduct60s)->Unit(benchmark::kMillisecond);

void BM_Resample48kArrayTo16k60s(benchmark::State& state) {
    vd::speech::AudioConverter converter;
    const auto audio = clip(48000);
    for (auto _ : state) {
        auto result = converter.resample(audio, 48000);
        benchmark::DoNotOptimize(result.data());
    }
    realtime(state);
}
BENCHMARK(BM_Resample48kArrayTo16k60s)->Unit(benchmark::kMillisecond);

void BM_ConvertStereo44kWavFileTo16k60s(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "vd-bench-stereo-44k.wav";
    const auto audio = clip(44100, 2);
    // The writer takes a frame count, hence half the interleaved sample count. Writing happens
    // once, outside the timing, while each iteration starts from the path and so includes reading
    // the file.
    vd::media::writeWavFile(path, audio.data(), audio.size() / 2, 2, 44100, vd::media::WavEncoding::pcm16);
    vd::speech::AudioConverter converter;
    for (auto _ : state) {
        auto result = converter.resampleAudioFile(path);
        benchmark::DoNotOptimize(result.data());
    }
    realtime(state);
    std::filesystem::remove(path);
}
BENCHMARK(BM_ConvertStereo44kWavFileTo16k60s)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
