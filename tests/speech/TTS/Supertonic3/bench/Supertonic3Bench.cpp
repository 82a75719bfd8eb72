// How fast Supertonic-3's host work runs, each figure beside its target and
// a peer: normalising and encoding one 70-character chunk and chunking
// 10,000 characters, beside Python doing the core of the same (NFKD, a
// white-space pass and the indexer lookup; a sentence split), and the host
// work of one flow-matching step when the models cost nothing (the step's
// inputs, the call, taking the output back as the next latent) beside the
// whole chunk's. Usage: supertonic3_bench.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "speech/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3Text.hpp"
#include "speech/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/InstantModel.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::ml::DataType;
using vd::ml::MultiArray;
using vd::test::bestOfSeconds;
using vd::test::InstantModel;

// Python's best time in seconds for SOURCE, which prints it; negative
// without Python.
double python(const std::string& source) {
    if (!vd::test::pythonHas({"unicodedata"})) return -1;
    // The source must print nothing but the number, since atof reads from the start of the output
    // and gives 0 when no number stands there.
    return std::atof(vd::test::runPythonSource(source).c_str());
}

// PEER and OURS are both in seconds; SCALE changes only the printed time, not the ratio. With a
// peer of 50e-6, ours of 10e-6 and a scale of 1e6 it gives "python 50.000 us (python / ours
// x5.0)", so a ratio above 1 means ours is faster.
std::string versus(double peer, double ours, double scale, const char* unit) {
    if (peer < 0) return "python not available";
    char text[96];
    std::snprintf(text, sizeof text, "python %.3f %s (python / ours x%.1f)", peer * scale, unit, peer / ours);
    return text;
}

}  // namespace

int main() {
    using namespace vd::speech;
    vd::test::TempDir dir;
    // Collects something from every timed result, so that the compiler can't drop the work as
    // unused; the exit code reads it at the end.
    std::size_t sink = 0;

    // One chunk: normalised, tagged and encoded to ids and mask.
    std::vector<std::int64_t> indexer(0x3000);
    // The same table as the Python source builds, so both sides look up the same ids.
    for (std::size_t v = 0; v < indexer.size(); ++v) indexer[v] = static_cast<std::int64_t>(v % 300);
    const Supertonic3UnicodeProcessor processor(indexer);
    const std::string chunk = "The quick brown fox \u2014 \u201Cthat one\u201D \u2014 jumps over 3 lazy dogs, twice!";
    // Position 5 is the 'h' of "The" after "<en>", whose id is 104 and not 7, so each round adds
    // 1.
    const double encode = bestOfSeconds(2000, [&] { sink += processor.encode({chunk}, {"en"}).ids[0][5] != 7; });
    const double encodePeer = python(R"(
import re, time, unicodedata
indexer = [v % 300 for v in range(0x3000)]
text = "The quick brown fox \u2014 \u201Cthat one\u201D \u2014 jumps over 3 lazy dogs, twice!"
best = 1e9
for _ in range(2000):
    t = time.perf_counter()
    s = unicodedata.normalize("NFKD", text)
    s = re.sub(r"\s+", " ", s).strip()
    s = "<en>" + s + "</en>"
    ids = [indexer[ord(c)] if ord(c) < len(indexer) else -1 for c in s][:128]
    ids += [0] * (128 - len(ids))
    mask = [1.0 if i < len(s) else 0.0 for i in range(128)]
    best = min(best, time.perf_counter() - t)
print(best)
)");
    vd::test::printFigure("normalise and encode one 70-character chunk", encode * 1e6, "us", "<= 100 us",
                          versus(encodePeer, encode, 1e6, "us"));

    // Chunking 10,000 characters of sentences.
    std::string text;
    while (text.size() < 10000) text += "Sentences come one after another, some long and winding. Short ones too! ";
    // The loop overshoots by part of a repeat. The text is ASCII, so cutting bytes cuts
    // characters, and Python's slice gives the same 10,000.
    text.resize(10000);
    const double chunking = bestOfSeconds(50, [&] { sink += Supertonic3TextChunker::chunk(text, 70).size(); });
    // The peer packs whole sentences greedily. These have 56 and 15 characters, and 56 + 15 + 1 =
    // 72 is over 70, so no two of them join.
    const double chunkingPeer = python(R"(
import re, time
text = ("Sentences come one after another, some long and winding. Short ones too! " * 200)[:10000]
best = 1e9
for _ in range(50):
    t = time.perf_counter()
    out, cur = [], ""
    for s in re.split(r"(?<=[.!?])\s+", text):
        if len(cur) + len(s) + 1 <= 70: cur = (cur + " " + s).strip()
        else:
            if cur: out.append(cur)
            cur = s
    out.append(cur)
    best = min(best, time.perf_counter() - t)
print(best)
)");
    vd::test::printFigure("chunk 10,000 characters", chunking * 1000, "ms", "<= 5 ms",
                          versus(chunkingPeer, chunking, 1000, "ms"));

    // Flow-matching steps with free models: 5 s of speech, 72 latent frames
    // padded to the 128-frame build.
    const auto instant = [](const fs::path& folder, const vd::ml::ModelConfiguration&) {
        // Stands in for the model loader: it looks only at the folder's name and returns a model
        // with a ready answer. Prefixes are compared because the names carry version and length
        // suffixes, and what matches none is taken as the vocoder.
        vd::ml::DictionaryFeatureProvider out;
        const std::string name = folder.filename().string();
        if (name.starts_with("DurationPredictor")) {
            MultiArray duration({1}, DataType::float32);
            // At 44,100 Hz, 5 s are 220,500 samples; a latent frame covers 512 × 6 = 3,072, so
            // 71.8 rounds up to 72 frames.
            duration.dataAs<float>()[0] = 5.0f;
            out.set("duration", duration);
        } else if (name.starts_with("TextEncoder")) {
            out.set("text_emb", MultiArray({1, 256, 128}, DataType::float32));
        } else if (name.starts_with("VectorEstimator")) {
            // 144 channels are the latent_dim of 24 times the compress factor of 6 from tts.json
            // below; the two places must change together.
            out.set("denoised_latent", MultiArray({1, 144, 128}, DataType::float32));
        } else {
            out.set("wav", MultiArray({1, 72 * 3072}, DataType::float32));
        }
        return std::make_shared<InstantModel>(std::move(out));
    };
    const fs::path folder = dir / "supertonic-3";
    // The model folders can stay empty, since the loader above never opens them.
    for (const auto* model : {"TextEncoder_v2", "DurationPredictor_v2", "Vocoder"})
        fs::create_directories(folder / (std::string(model) + ".mlmodelc"));
    for (const int bucket : {128, 256, 512})
        fs::create_directories(folder / "VectorEstimatorVariants" /
                               ("VectorEstimator_v2_L" + std::to_string(bucket) + "_int4.mlmodelc"));
    vd::test::writeFile(folder / "tts.json", R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512},
                                              "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
    // A token table is enough here: the synthesizer is handed the processor built above with its
    // full table.
    vd::test::writeFile(folder / "unicode_indexer.json", "[0]");
    auto store = std::make_shared<Supertonic3ModelStore>(dir.path(), vd::ml::ComputeUnits::all,
                                                         Supertonic3VectorEstimator::defaults(), instant);
    // Loaded before the timing, so that loading counts in neither figure.
    store->loadIfNeeded();
    const Supertonic3Synthesizer synthesizer(store, processor);
    // Zeros will do as the models ignore their inputs, but the number of values has to match each
    // shape: 50 × 256 and 8 × 16.
    const auto style = Supertonic3DadezStyle{
        "bench", std::vector<float>(50 * 256), {1, 50, 256}, std::vector<float>(8 * 16), {1, 8, 16}};
    constexpr int steps = 64;
    // Zero steps leave the work done once per chunk, which the subtraction below takes out of the
    // figure.
    const double none =
        bestOfSeconds(20, [&] { sink += synthesizer.infer(chunk, "en", style, 0, 1.0f).samples.size(); });
    const double many =
        bestOfSeconds(20, [&] { sink += synthesizer.infer(chunk, "en", style, steps, 1.0f).samples.size(); });
    char whole[96];
    std::snprintf(whole, sizeof whole, "whole 5 s chunk without steps %.3f ms", none * 1000);
    // For example, 1 ms without steps and 9 ms with 64 give 8 / 64 = 0.125 ms per step.
    vd::test::printFigure("host work per flow-matching step (models free)", (many - none) / steps * 1000, "ms",
                          "<= 0.5 ms", whole);
    return sink == 0 ? 1 : 0;
}
