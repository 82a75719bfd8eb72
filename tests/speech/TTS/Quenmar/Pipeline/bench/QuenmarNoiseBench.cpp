// The Quenmar acoustic model's noise for its longest call, 4,000 frames
// (2.4 million values), beside its target and beside the same generator
// written with numpy's whole-array operations. Single-threaded; run on one
// core (taskset -c 0).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "speech/TTS/Quenmar/Pipeline/QuenmarSynthesizer.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"

// Only prints figures: the exit code is 0 even when the target is missed or the values differ.
int main() {
    constexpr std::size_t count = 4000 * 600;
    std::vector<float> values;
    // Each run overwrites the values with the same ones, as the seed is fixed, so those of the
    // last run can serve for the comparison below.
    const double ours = vd::test::bestOfSeconds(5, [&] { values = vd::speech::QuenmarSynthesizer::noise(count, 42); });
    std::printf("noise for 4000 frames (%zu values): %.1f ms (target <= 25 ms)", count, ours * 1e3);
    if (!vd::test::pythonHas({"numpy"})) {
        std::printf("; numpy not installed\n");
        return 0;
    }
    // The uint64 sums and products are meant to wrap at 2^64. The count is rounded up to even
    // because values are made in pairs. Adding 1 to the 24-bit number before scaling keeps u
    // within 2^-24...1, so the logarithm never meets 0.
    const std::string script = R"(
import sys, time
import numpy as np
n, seed = int(sys.argv[1]), np.uint64(int(sys.argv[2]))
def noise(n, seed):
    g = np.uint64(0x9E3779B97F4A7C15)
    k = np.arange(1, n + n % 2 + 1, dtype=np.uint64)
    with np.errstate(over="ignore"):
        s = seed + k * g
        z = (s ^ (s >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    u = ((z >> np.uint64(40)) + np.uint64(1)).astype(np.float32) * np.float32(2.0 ** -24)
    w = np.sqrt(np.float32(-2) * np.log(u[0::2]))
    a = u[1::2] * np.float32(6.283185)
    out = np.empty(len(u), np.float32)
    out[0::2] = np.cos(a) * w
    out[1::2] = np.sin(a) * w
    return out[:n]
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    values = noise(n, seed)
    best = min(best, time.perf_counter() - t)
print(best * 1000, " ".join(repr(float(v)) for v in values[:4]))
)";
    const std::string out = vd::test::runPythonSource(script, {std::to_string(count), "42"});
    double numpyMs = 0;
    float first[4] = {};
    // The order must match the script's print: the best time in milliseconds, then four values.
    std::sscanf(out.c_str(), "%lf %f %f %f %f", &numpyMs, &first[0], &first[1], &first[2], &first[3]);
    double difference = 0;
    for (int i = 0; i < 4; ++i) difference = std::max(difference, static_cast<double>(std::abs(first[i] - values[i])));
    // A ratio below 1 means that our generator took less time than numpy.
    std::printf("; numpy %.1f ms (ratio %.2f; first values differ by %.1e)\n", numpyMs, ours * 1e3 / numpyMs,
                difference);
    return 0;
}
