// How fast Chatterbox's and Chatterbox Nano's host work runs, each figure
// beside its target and a peer: one sampling step over 8,194 logits (Nano:
// 6,563 with top-k 1,000 by partial selection), the vocoder's 4,320,000
// Gaussian draws (Nano's extended vocoder: 8,640,000) beside numpy making as
// many Box-Muller values, writing a production prefill cache into the
// float16 decode state, reading the production tables file, and the host
// work of one decode step when the models cost nothing. Usage:
// chatterbox_bench.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "speech/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "tests/speech/TTS/Chatterbox/ChatterboxFixtures.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"

namespace {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using vd::test::bestOfSeconds;
namespace fixture = vd::test::chatterbox;

// Field widths are minimums, so a longer name or target pushes the rest of its row to the right
// and is not cut. The peer comes last because it has no width, and it may be empty.
void line(const char* what, double value, const char* unit, const char* target, const std::string& peer) {
    std::printf("%-52s %10.3f %-3s target %-10s %s\n", what, value, unit, target, peer.c_str());
}

// COUNT Gaussian draws of the vocoder's noise, and numpy making as many
// Box-Muller values (best of five each).
std::pair<double, std::string> noiseFigures(std::size_t count, std::size_t& sink) {
    // The vector is made inside the timed call, so the figure covers allocating and zeroing COUNT
    // floats as well as filling them. The numpy loop likewise makes fresh arrays in each pass.
    const double ours = bestOfSeconds(5, [&] {
        vd::speech::SplitMix64 source(42);
        std::vector<float> out(count);
        vd::speech::ChatterboxStages::fillGaussians(source, out);
        // Reading one drawn value into the sink keeps the fill from being optimized away. The
        // fixed index means COUNT must be above 12,345.
        sink += out[12345] != 1234.0f ? 1 : 0;
    });
    // Without numpy our own figure still stands, and only the peer text changes.
    if (!vd::test::pythonHas({"numpy"})) return {ours, "numpy not available"};
    const std::string n = std::to_string(count);
    // The )" after "random(" closes the raw string, not the Python call, so with the count spliced
    // in the script reads rng.random(4320000). The 1e-12 floor keeps the logarithm finite when a
    // uniform draw is 0. The script prints its best time in seconds, which atof turns into a
    // number.
    const double numpy = std::atof(vd::test::runPythonSource(R"(
import time
import numpy as np
rng = np.random.default_rng(42)
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    u1 = np.maximum(rng.random()" + n + R"(), 1e-12)
    u2 = rng.random()" + n + R"()
    z = (np.sqrt(-2 * np.log(u1)) * np.cos(2 * np.pi * u2)).astype(np.float32)
    best = min(best, time.perf_counter() - t)
print(best)
)")
                                       .c_str());
    char text[96];
    // The ratio is numpy's time over ours, so above 1 means ours is faster: 120 ms against 60 ms
    // prints x2.00.
    std::snprintf(text, sizeof text, "numpy %.1f ms (ours x%.2f)", numpy * 1000, numpy / ours);
    return {ours, text};
}

}  // namespace

int main() {
    using namespace vd::speech;
    const ChatterboxGeometry g = ChatterboxGeometry::production();
    // Each timed body adds something to this count, so its work has a visible result; main's exit
    // code reads it at the end.
    std::size_t sink = 0;

    // One sampling step with every filter on.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-8.0f, 8.0f);
    std::vector<float> logits(8194);
    for (auto& l : logits) l = uniform(random);
    std::vector<std::int64_t> generated(400);
    // 37 shares no factor with 6,561 and there are only 400 entries, so the ids are all different:
    // entry 178 is 6,586 % 6,561 = 25. All lie below 6,561, so the same history fits both the
    // 8,194 and the 6,563 logits.
    for (std::size_t i = 0; i < generated.size(); ++i) generated[i] = static_cast<std::int64_t>((i * 37) % 6561);
    SplitMix64 rng(1);
    const double sample = bestOfSeconds(200, [&] {
        std::vector<float> work = logits;
        std::vector<float> guided(8194);
        // Guidance in the form c + 0.5 * (c - u), with the same logits read in another order as u:
        // element 2,000 is paired with 14,000 % 8,194 = 5,806. That costs the arithmetic of a real
        // pair without a second array.
        for (std::size_t i = 0; i < 8194; ++i) guided[i] = work[i] + 0.5f * (work[i] - work[(i * 7) % 8194]);
        sink += static_cast<std::size_t>(chatterboxSample(guided, generated, 0.8f, 2.0f, 0.05f, 0.95f, rng));
    });
    line("one sampling step over 8,194 logits", sample * 1000, "ms", "<= 0.3 ms", "guidance, penalty, min-p, top-p");

    // Nano's sampling step: top-k 1,000 of 6,563, top-p, the penalty.
    std::vector<float> nanoLogits(6563);
    for (auto& l : nanoLogits) l = uniform(random);
    const double nanoSample = bestOfSeconds(200, [&] {
        // The copy gives each round the same starting logits, and its cost is part of the figure.
        std::vector<float> work = nanoLogits;
        sink += static_cast<std::size_t>(chatterboxNanoSample(work, generated, 0.8f, 1000, 0.95f, 1.2f, rng));
    });
    line("Nano sampling step, 6,563 logits, top-k 1,000", nanoSample * 1000, "ms", "<= 0.5 ms",
         "temperature, partial selection, top-p, penalty");

    // The vocoders' noise.
    const auto [noise, peer] = noiseFigures(4320000, sink);
    line("vocoder noise, 4,320,000 Gaussian draws", noise * 1000, "ms", "<= 150 ms", peer);
    const auto [extended, extendedPeer] = noiseFigures(8640000, sink);
    line("Nano extended vocoder noise, 8,640,000 draws", extended * 1000, "ms", "<= 300 ms", extendedPeer);

    // The prefill cache into the float16 state.
    const std::int64_t layer = g.layerElements();
    MultiArray kvK({g.layerCount, layer}, DataType::float32);
    MultiArray kvV({g.layerCount, layer}, DataType::float32);
    // One element in 4,099 of the keys is set to 0.5, which makes the array uneven without a long
    // fill. The same two arrays later serve as the prefill model's outputs.
    for (std::int64_t i = 0; i < g.layerCount * layer; i += 4099) kvK.dataAs<float>()[i] = 0.5f;
    // cacheState returns a factory, called here once. All five rounds write into this one state,
    // so making it is not timed.
    auto state = fixture::cacheState(g)();
    const double seed = bestOfSeconds(5, [&] {
        ChatterboxMLSupport::seedState(*state, kvK, kvV, g.layerCount, layer);
        sink += state->buffers.size();
    });
    line("prefill cache into the float16 state (2 x 30 x 2M)", seed * 1000, "ms", "<= 150 ms", "");

    // The production tables file (float16, as the model set is).
    vd::test::TempDir dir;
    {
        // 0.25 is a power of two, so float16 holds it exactly.
        const auto rows = [](std::int64_t r) { return std::vector<float>(static_cast<std::size_t>(r * 1024), 0.25f); };
        vd::test::SafetensorsWriter writer;
        writer.add("text_emb", "F16", {2454, 1024}, fixture::halfBytes(rows(2454)))
            .add("speech_emb", "F16", {8194, 1024}, fixture::halfBytes(rows(8194)))
            .add("text_pos_emb", "F16", {256, 1024}, fixture::halfBytes(rows(256)))
            .add("speech_pos_emb", "F16", {1024, 1024}, fixture::halfBytes(rows(1024)));
        // The four tables have 2,454 + 8,194 + 256 + 1,024 = 11,928 rows, about 24.4 MB at two
        // bytes a value. Writing happens once, before the timing, so the rounds may well read the
        // file from the system's page cache.
        writer.write(dir / "tables.safetensors");
    }
    const double tables = bestOfSeconds(5, [&] {
        sink += static_cast<std::size_t>(ChatterboxTables::load(dir / "tables.safetensors").speechEmb.rows);
    });
    line("load the tables file (11,928 x 1,024 float16)", tables * 1000, "ms", "<= 100 ms", "");

    // Decode steps whose models cost nothing: zero logits, a flat attention.
    ChatterboxModels models;
    models.tokenizer =
        std::make_shared<const ChatterboxTokenizer>(ChatterboxTokenizer::fromJson(fixture::tokenizerJson()));
    auto t = std::make_shared<ChatterboxTables>();
    const auto zeros = [](std::int64_t r, std::int64_t c) {
        return ChatterboxTables::Table{r, c, std::vector<float>(static_cast<std::size_t>(r * c))};
    };
    t->textEmb = zeros(2454, 1024);
    t->speechEmb = zeros(8194, 1024);
    t->textPos = zeros(256, 1024);
    t->speechPos = zeros(1024, 1024);
    auto voice = std::make_shared<ChatterboxTables::Dadez>();
    voice->condEmb = zeros(34, 1024);
    // Zero rows give a table with no values that still states its width of 80.
    voice->promptFeat = zeros(0, 80);
    voice->embedding.assign(192, 0.0f);
    models.tables = t;
    models.dadez = voice;
    // The model lambdas below capture these providers by reference, so they must outlive the last
    // synthesize call. Handing back ready arrays is what makes a model call nearly free.
    const DictionaryFeatureProvider prefill{{"logits", MultiArray({2, 8194}, DataType::float32)},
                                            {"align_attn", MultiArray({3, 2, 1024}, DataType::float32)},
                                            {"kv_k", kvK},
                                            {"kv_v", kvV}};
    const DictionaryFeatureProvider decode{{"logits", MultiArray({2, 8194}, DataType::float32)},
                                           {"align_attn", MultiArray({3, 1024}, DataType::float32)}};
    models.prefill = std::make_shared<fixture::FunctionModel>([&](const auto&) { return prefill; });
    // Only the decode model gets a state factory, the same one that made the state for the prefill
    // figure.
    models.decode =
        std::make_shared<fixture::FunctionModel>([&](const auto&) { return decode; }, fixture::cacheState(g));
    models.flow = std::make_shared<fixture::FunctionModel>([](const auto&) {
        return DictionaryFeatureProvider{{"mel", MultiArray({1, 80, 1000}, DataType::float32)}};
    });
    models.vocoder = std::make_shared<fixture::FunctionModel>([](const auto&) {
        return DictionaryFeatureProvider{{"audio", MultiArray({1, 480000}, DataType::float32)}};
    });
    // The best of three rounds is kept. A round that throws prints its message and leaves both
    // variables as they were.
    double perStep = 1e9;
    std::int64_t steps = 0;
    for (int round = 0; round < 3; ++round) {
        ChatterboxRequest request;
        request.minP = 0;
        request.seed = static_cast<std::uint64_t>(round);
        try {
            const auto result = ChatterboxSynthesizer(models, g).synthesize("the", request);
            // perStep comes first in std::min on purpose: a run of zero steps divides to infinity
            // or NaN, and neither replaces the value held.
            perStep = std::min(perStep, result.decodeSeconds / static_cast<double>(result.decodeSteps));
            // This is the count of the last round that succeeded. The seeds differ by round, so it
            // need not belong to the round that gave the best time.
            steps = result.decodeSteps;
        } catch (const ChatterboxError& e) {
            std::printf("decode round %d: %s\n", round, e.what());
        }
    }
    line("host work per decode step (models free)", perStep * 1000, "ms", "<= 0.5 ms",
         std::to_string(steps) + " steps: guidance, analyzer, sampling, step input");
    // The exit code only confirms that the timed work left a result; a figure that misses its
    // target does not change it.
    return sink == 0 ? 1 : 0;
}
