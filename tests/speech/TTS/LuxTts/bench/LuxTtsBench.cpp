// How fast LuxTTS's host work runs, each figure beside its target and a
// peer: the English front end (normaliser and phonemiser) over a
// 10,000-word text beside espeak-ng phonemising the same text, loading the
// shipped lexicon, the log-mel of a 5 s prompt beside numpy's, the pause
// check over 20 s of 48 kHz audio, and the host work of one synthesizer pass
// whose models cost nothing. Single-threaded; run on one core
// (taskset -c 0). Usage: luxtts_bench [LEXICON_FOLDER] (default: the
// folder "luxtts" beside the program's build, bin/luxtts).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.hpp"
#include "speech/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "speech/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "speech/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "speech/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/InstantModel.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
using vd::test::InstantModel;

using vd::test::bestOfSeconds;
using vd::test::commandSeconds;

// Repeats five sentences until at least 10,000 space-separated words are reached. One round has 59
// words, so 169 rounds give 9,971 and three more sentences end the text at 10,012; the rates in
// main count it as 10,000.
std::string text10k() {
    const char* sentences[] = {
        "The quick brown fox jumps over the lazy dog near the river bank.",
        "On March 3rd, 2024, we paid $5.50 for 3 coffees and 1/2 a cake.",
        "Doctor Smith said the meeting starts at 10, not 11, so please be early!",
        "Would you like to read the report before Friday's review?",
        "Her well-known camelCase library parses XML files quickly.",
    };
    std::string text;
    int words = 0;
    for (int i = 0; words < 10000; ++i) {
        const std::string s = sentences[i % 5];
        text += s + " ";
        // Words are spaces plus one, so "$5.50" and "1/2" count as one word each, however many
        // spoken words they become.
        words += static_cast<int>(std::count(s.begin(), s.end(), ' ')) + 1;
    }
    return text;
}

// The target is only printed beside the value. Nothing compares the two, so a missed target does
// not change the exit status.
void line(const char* what, double value, const char* unit, const char* target, const std::string& peer) {
    std::printf("%-44s %10.3f %-8s target %-12s %s\n", what, value, unit, target, peer.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vd::speech;
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : LuxTtsG2p::resourceFolder();
    const fs::path lexicon = folder / LuxTtsG2p::lexiconFileName;
    const fs::path aux = folder / LuxTtsG2p::auxFileName;
    // Only the lexicon is checked here; the auxiliary file's path goes to the constructor as it
    // is.
    if (!fs::exists(lexicon)) {
        std::fprintf(stderr, "no lexicon at %s: build the luxtts_lexicon target first\n", lexicon.c_str());
        return 1;
    }

    // Loading the shipped lexicon.
    std::unique_ptr<LuxTtsG2p> g2p;
    // Each run builds a new lexicon before the assignment frees the one before it, so from the
    // second run on that release is part of the call. The last one built stays for the phonemiser
    // measure.
    const double load = bestOfSeconds(3, [&] { g2p = std::make_unique<LuxTtsG2p>(lexicon, aux); });
    line("load shipped lexicon", load * 1000, "ms", "<= 300 ms", std::to_string(g2p->entryCount()) + " words");

    // The front end over 10,000 words, beside espeak-ng.
    const std::string text = text10k();
    // Takes a size or count from the measured calls below and decides the exit status at the end,
    // so the compiler cannot drop their work as unused.
    std::size_t sink = 0;
    const double g2pSeconds = bestOfSeconds(3, [&] { sink += g2p->phonemize(text).size(); });
    vd::test::TempDir dir;
    // The stream is a temporary that closes at the end of this statement, so the text is fully on
    // disk before espeak-ng opens it.
    std::ofstream(dir / "text.txt") << text;
    // The phonemes go to /dev/null, which keeps terminal output out of the peer's time.
    const double espeak =
        commandSeconds("espeak-ng -q --ipa -v en-us -f '" + (dir / "text.txt").string() + "' > /dev/null");
    char peer[128];
    std::snprintf(peer, sizeof peer, "espeak-ng %.0f words/s (ours x%.1f)", 10000 / espeak, espeak / g2pSeconds);
    // A time that is not positive counts as a failed command, and the peer text formatted from it
    // is then left out.
    line("G2P over 10,000 words", 10000 / g2pSeconds, "words/s", ">= 50,000", espeak > 0 ? peer : "espeak-ng failed");

    // The log-mel of a 5 s prompt, beside numpy.
    std::mt19937 random(3);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    // 120,000 samples for 5 s means 24 kHz. The fixed seed repeats the same noise on each run with
    // the same standard library, and the synthesizer pass further down takes this prompt too.
    std::vector<float> prompt(120000);
    for (float& s : prompt) s = gauss(random);
    LuxTtsMelExtractor extractor;
    const double mel = bestOfSeconds(10, [&] { sink += extractor.extract(prompt).size(); });
    std::string melPeer = "numpy not available";
    if (vd::test::pythonHas({"numpy"})) {
        // numpy reads the very samples the extractor was given. Its script builds the filter bank
        // and window before the clock starts and keeps the best of ten runs, as the C++ side does;
        // 120,000 samples give (120000 + 128) // 256 = 469 frames.
        vd::test::writeNpy(dir / "prompt.npy", prompt, {120000});
        const std::string out = vd::test::runPythonSource(R"(
import sys, time
import numpy as np
x = np.load(sys.argv[1]).astype(np.float32)
mel = lambda f: 2595 * np.log10(1 + f / 700)
edges = 700 * (10 ** (np.linspace(0, mel(12000.0), 102) / 2595) - 1)
f = 12000 * np.arange(513) / 512
bank = np.maximum(0, np.minimum((f[None] - edges[:100, None]) / (edges[1:101, None] - edges[:100, None]),
                                (edges[2:, None] - f[None]) / (edges[2:, None] - edges[1:101, None]))).astype(np.float32)
window = ((1 - np.cos(2 * np.pi * np.arange(1024) / 1024)) / 2).astype(np.float32)
best = 1e9
for _ in range(10):
    t = time.perf_counter()
    ext = np.pad(x, 512, mode='reflect')
    frames = (len(x) + 128) // 256
    idx = np.arange(1024)[None] + 256 * np.arange(frames)[:, None]
    spec = np.abs(np.fft.rfft(ext[idx] * window, axis=1)).astype(np.float32)
    out = np.log(np.maximum(spec @ bank.T, 1e-7))
    best = min(best, time.perf_counter() - t)
print(best)
)",
                                                          {(dir / "prompt.npy").string()});
        // The script prints seconds, hence the factor of 1000 below. A ratio above 1 means the
        // extractor here took less time than numpy.
        const double numpy = std::atof(out.c_str());
        char text2[96];
        std::snprintf(text2, sizeof text2, "numpy %.3f ms (ours x%.1f)", numpy * 1000, numpy / mel);
        melPeer = text2;
    }
    line("log-mel of a 5 s prompt", mel * 1000, "ms", "<= 5 ms", melPeer);

    // The pause check over 20 s of 48 kHz audio.
    std::vector<float> speech(20 * 48000);
    for (std::size_t i = 0; i < speech.size(); ++i) {
        // 24,000 samples are half a second, and the fourth of every four such blocks is silent:
        // 1.5 s of tone, then 0.5 s of gap. The 20 s hold 40 blocks and so ten gaps, the last of
        // which ends the audio.
        const bool gap = (i / 24000) % 4 == 3;
        speech[i] = gap ? 0.0f : 0.4f * std::sin(0.03f * static_cast<float>(i));
    }
    // Finding the runs of speech and counting the pauses between them are timed together.
    const double pause = bestOfSeconds(20, [&] {
        sink += static_cast<std::size_t>(
            LuxTtsContinuation::innerPauseCount(LuxTtsContinuation::speechRuns(speech, 48000), 48000));
    });
    line("pause check, 20 s at 48 kHz", pause * 1000, "ms", "<= 2 ms", "");

    // One pass whose models cost nothing: 40 tokens, 5 s prompt, 555 bucket.
    const fs::path repo = dir / "luxtts";
    // The folders stay empty, because the loader below goes by the folder's name and opens nothing
    // inside.
    for (const char* model : {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                              "vocoder/Vocoder555.mlmodelc"}) {
        fs::create_directories(repo / model);
    }
    std::ofstream(repo / "tokens.txt") << "_\t0\na\t1\n";
    std::ofstream(repo / "config.json") << "{}";
    // Replaces the real loader with one whose models hold ready-made outputs, so that the pass
    // measures the code around the models. The keys and shapes are the ones handed to the
    // synthesizer in place of real results.
    const auto instant = [](const fs::path& folder,
                            const vd::ml::ModelConfiguration&) -> std::shared_ptr<vd::ml::Model> {
        const std::string name = folder.filename().string();
        if (name == "TextEncoder.mlmodelc") {
            return std::make_shared<InstantModel>(vd::ml::DictionaryFeatureProvider{
                {"token_embeds", vd::ml::MultiArray({1, 256, 100}, vd::ml::DataType::float32)}});
        }
        if (name == "FmDecoder.mlmodelc") {
            return std::make_shared<InstantModel>(vd::ml::DictionaryFeatureProvider{
                {"v", vd::ml::MultiArray({1, 1024, 100}, vd::ml::DataType::float32)}});
        }
        // A bucket gives 512 samples a frame, so 555 frames make 284,160 samples. Any name other
        // than the 282 vocoder ends up here as 555.
        const std::int64_t bucket = name == "Vocoder282.mlmodelc" ? 282 : 555;
        return std::make_shared<InstantModel>(vd::ml::DictionaryFeatureProvider{
            {"audio", vd::ml::MultiArray({1, bucket * 512}, vd::ml::DataType::float32)}});
    };
    LuxTtsModelStore store(dir.path(), "gpu", std::nullopt, instant);
    // Loading comes before the timed calls, so its cost stays out of the figure.
    store.loadIfNeeded();
    LuxTtsSynthesizer synthesizer(store);
    // The same twenty ids are passed twice, which makes the 40 tokens; id 1 is "a" in the
    // tokens.txt written above.
    const std::vector<int> ids(20, 1);
    const double host =
        bestOfSeconds(10, [&] { sink += synthesizer.synthesize(ids, ids, prompt, 1.0f, 42).samples.size(); });
    line("host work of one pass (models free)", host * 1000, "ms", "<= 10 ms", "");
    // Reading sink here is what keeps the measured results in use.
    return sink == 0 ? 1 : 0;
}
