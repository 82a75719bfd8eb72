// How fast Lorvane's host work runs, each figure beside its target and a
// peer: the seeded noise of a 192-channel latent of 2,048 frames beside
// numpy drawing as many Box-Muller values, the host work of a whole
// 2,048-frame chunk whose models cost nothing, and chunking and mapping
// 10,000 IPA characters. Usage: lorvane_bench.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "speech/TTS/Lorvane/Assets/LorvaneModelStore.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSymbols.hpp"
#include "speech/TTS/Lorvane/Pipeline/LorvaneSynthesizer.hpp"
#include "speech/TTS/Shared/PhonemeChunker.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/InstantModel.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::MultiArray;
using vd::test::bestOfSeconds;
using vd::test::InstantModel;

}  // namespace

// Each figure is timed over ten repetitions and printed beside its target; a missed target does
// not change the exit code.
int main() {
    using namespace vd::speech;
    vd::test::TempDir dir;
    // Collects something from every timed body and decides the exit code, so the compiler cannot
    // discard the measured work as unused.
    std::size_t sink = 0;
    constexpr int channels = 192;
    constexpr int frames = 2048;

    // The latent's noise alone, beside numpy's Box-Muller.
    const double noise = bestOfSeconds(10, [&] {
        // A new source per repetition restarts the stream, so every pass draws the same 393,216
        // values.
        LorvaneNoise source(42);
        float sum = 0;
        for (int i = 0; i < channels * frames; ++i) sum += source.nextGaussian();
        sink += sum != 12345.0f ? 1 : 0;
    });
    std::string peer = "numpy not available";
    // Without numpy the figure is still printed, with the text above in place of a comparison.
    if (vd::test::pythonHas({"numpy"})) {
        // Each pass draws 196,608 pairs, which make the same 393,216 values. The 2^-24 added to u1
        // keeps the logarithm finite when numpy draws 0. The script prints its best time in
        // seconds, which atof reads back.
        const double numpy = std::atof(vd::test::runPythonSource(R"(
import time
import numpy as np
rng = np.random.default_rng(42)
best = 1e9
for _ in range(10):
    t = time.perf_counter()
    u1 = rng.random(196608, dtype=np.float32) + np.float32(2 ** -24)
    u2 = rng.random(196608, dtype=np.float32)
    r = np.sqrt(-2 * np.log(u1))
    z = np.concatenate([r * np.cos(u2 * np.float32(6.283185)), r * np.sin(u2 * np.float32(6.283185))])
    best = min(best, time.perf_counter() - t)
print(best)
)")
                                           .c_str());
        char text[96];
        // A ratio above 1 means that numpy took longer.
        std::snprintf(text, sizeof text, "numpy %.3f ms (numpy / ours x%.1f)", numpy * 1000, numpy / noise);
        peer = text;
    }
    vd::test::printFigure("noise of a 192 x 2,048 latent", noise * 1000, "ms", "<= 10 ms", peer);

    // A whole 2,048-frame chunk with free models: 512 tokens of 4 frames.
    const auto instant = [](const fs::path& folder, const vd::ml::ModelConfiguration&) {
        // Stands in for model loading: it looks only at the folder's name and returns a model with
        // ready-made outputs, so the timing leaves out inference.
        vd::ml::DictionaryFeatureProvider out;
        if (folder.filename() == "encoder.mlmodelc") {
            MultiArray logw({1, 1, 512}, DataType::float32);
            // The duration of 3.5 rounds up to 4 frames and is far enough from a whole number that
            // float error cannot change it. 512 x 4 fills the 2,048-frame bucket.
            for (int i = 0; i < 512; ++i) logw.dataAs<float>()[i] = std::log(3.5f);
            out.set("m_p", MultiArray({1, channels, 512}, DataType::float32));
            out.set("logs_p", MultiArray({1, channels, 512}, DataType::float32));
            out.set("logw", logw);
        } else {
            out.set("audio", MultiArray({1, frames * 256}, DataType::float32));
        }
        return std::make_shared<InstantModel>(std::move(out));
    };
    const fs::path folder = dir / "lorvane-v2-coreml" / "micro";
    // Empty folders are enough, because the store checks for the nine names and the loader above
    // never reads their contents.
    fs::create_directories(folder / "encoder.mlmodelc");
    for (const int b : {256, 384, 512, 640, 768, 896, 1024, 2048})
        fs::create_directories(folder / ("synthesizer_f" + std::to_string(b) + ".mlmodelc"));
    LorvaneModelStore store(LorvaneVariant::micro, dir.path(), vd::ml::ComputeUnits::all, instant);
    store.loadIfNeeded();
    const LorvaneSynthesizer synthesizer(store, LorvaneVariant::micro);
    // The id's value has no effect on the length here, since the encoder's durations are fixed;
    // only the count of 512 matters.
    const std::vector<std::int32_t> ids(512, 43);
    const double chunk = bestOfSeconds(10, [&] { sink += synthesizer.synthesize(ids, 0.667f, 1.0f, 42).size(); });
    vd::test::printFigure("host work of a 2,048-frame chunk (models free)", chunk * 1000, "ms", "(none)",
                          "noise, latent, trim, fade, clamp");

    // Chunking and mapping 10,000 IPA characters.
    std::string ipa;
    // The text grows until it maps to at least 10,000 ids, counted in symbols and not bytes.
    // Mapping the whole string on every pass is slow but happens outside the timing. Every fourth
    // word ends in a full stop and the others in a comma, which gives the chunker places to split.
    for (int i = 0; vd::speech::LorvaneSymbols::sequence(ipa).size() < 10000; ++i)
        ipa += i % 4 == 3 ? "h\u0259l\u02C8o\u028A. " : "w\u02C8\u025C\u0279ld, ";
    // Pieces are mapped one at a time and then interspersed, so the figure covers the whole path
    // from phoneme text to token ids.
    const double map = bestOfSeconds(10, [&] {
        for (const auto& piece : PhonemeChunker::chunk(ipa, 240))
            sink += LorvaneSymbols::intersperse(LorvaneSymbols::sequence(piece)).size();
    });
    vd::test::printFigure("chunk and map 10,000 IPA characters", map * 1000, "ms", "<= 5 ms", "");
    return sink == 0 ? 1 : 0;
}
