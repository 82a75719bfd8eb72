#pragma once

// The de-essing figure both PocketTTS benchmarks print: the engines' shared
// post-processing (rumble filter and 6 kHz shelf) over 10 minutes at 24 kHz
// (target 30 ms), beside scipy.signal.lfilter running both filters over the
// same samples.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "speech/TTS/Shared/AudioPostProcessor.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"

namespace vd::test::pocket {

// Ten minutes of a swept tone with a little noise.
inline std::vector<float> tenMinutesAt24k() {
    const std::size_t n = 10 * 60 * 24000;
    auto samples = gaussian(n, 5, 0.05f);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] += 0.5f * std::sin(0.001f * static_cast<float>(i % 100000) * i * 1e-3f);
    return samples;
}

// Prints the figure (through REPORT, with its target) and scipy's; DIR
// holds the samples for the peer.
template <typename Report>
void deEssingFigures(const std::vector<float>& samples, const std::filesystem::path& dir, Report&& report) {
    std::vector<float> work;
    const double ours = 1e3 * bestOfSeconds(5, [&] {
                            work = samples;
                            vd::speech::AudioPostProcessor::applyTtsPostProcessing(work, 24000, -3, false);
                        });
    // The copy is not the filter's: take it out.
    const double copy = 1e3 * bestOfSeconds(5, [&] { work = samples; });
    report("de-essing 10 min at 24 kHz (rumble + shelf)", ours - copy, 30);
    if (!pythonHas({"numpy", "scipy"})) {
        std::printf("python3-scipy missing: no peer figure\n");
        return;
    }
    writeNpy(dir / "ten.npy", std::span<const float>(samples), {static_cast<std::int64_t>(samples.size())});
    const auto out = runPythonSource(R"(
import sys, time, numpy as np
from scipy.signal import lfilter
x = np.load(sys.argv[1]).astype(np.float32)
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    y = x.copy()
    y[1:] = lfilter(np.float32([0.98]), np.float32([1, -0.98]), np.diff(x))
    lfilter(np.float32([1, -1.9, 0.9]), np.float32([1, -1.8, 0.81]), y)
    best = min(best, time.perf_counter() - t)
print(best * 1e3)
)",
                                     {(dir / "ten.npy").string()});
    const double theirs = std::stod(out);
    std::printf("%-58s %9.3f ms   (ours / scipy = %.2f)\n", "de-essing, scipy.signal.lfilter (float32)", theirs,
                (ours - copy) / theirs);
}

}  // namespace vd::test::pocket
