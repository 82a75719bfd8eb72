// The speaker-cache update's cost on one core: one Sortformer update that
// compresses the cache (217 frames to 188, four speakers, 512 values a
// frame; target ≤ 0.3 ms) and one Nemotron-3 compression (304 frames to
// 264, eight speakers; target ≤ 0.6 ms), each beside the numpy reference
// on the same arrays (bench/speaker_cache_bench.py). Run by hand:
// diarizer_speaker_cache_bench [repeats].

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "speech/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "speech/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "tests/support/BenchFigures.hpp"

using vd::test::median;

namespace {

using Clock = std::chrono::steady_clock;

// Draws from the caller's generator, so adding or moving a call changes the arrays made after it.
std::vector<float> values(std::mt19937& random, std::size_t n, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> out(n);
    for (auto& v : out) v = d(random);
    return out;
}

// Probabilities with one likely speaker a frame, taking turns.
std::vector<float> turns(std::mt19937& random, std::int64_t frames, std::int64_t speakers) {
    // The background stays below 0.3 and the chosen speaker gets at least 0.55, so each frame has
    // one clear winner. Turns last 7 frames: with four speakers, frames 0 to 6 go to slot 0, 7 to
    // 13 to slot 1, and frame 28 is back at slot 0.
    auto out = values(random, static_cast<std::size_t>(frames * speakers), 0.0f, 0.3f);
    std::uniform_real_distribution<float> high(0.55f, 1.0f);
    for (std::int64_t t = 0; t < frames; ++t)
        out[static_cast<std::size_t>(t * speakers + (t / 7) % speakers)] = high(random);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one round, also when the argument is not a number, so the medians have a sample.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    // Pins the process to the core it is on. The Python child started below inherits the mask, so
    // both sides run on one core.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    std::mt19937 random(23);
    std::vector<float> file;
    // Joins the arrays with no counts or names between them. The order of the keep calls is
    // therefore the file format the script has to follow.
    const auto keep = [&](const std::vector<float>& v) { file.insert(file.end(), v.begin(), v.end()); };

    // Sortformer: a compressed cache of 186 frames and 36 FIFO frames; the
    // next chunk's 6 core frames overflow the FIFO, 31 move and the cache
    // reaches 217.
    const auto config = vd::speech::SortformerConfig::fastV2_1();
    const vd::speech::SortformerStateUpdater updater(config);
    vd::speech::SortformerStreamingState state(config);
    state.spkcache = values(random, 186 * 512, -1, 1);
    state.spkcacheLength = 186;
    state.spkcachePreds = turns(random, 186, 4);
    state.fifo = values(random, 36 * 512, -1, 1);
    state.fifoLength = 36;
    state.fifoPreds = turns(random, 36, 4);
    const auto chunk = values(random, 14 * 512, -1, 1);
    // One row for each cache, FIFO and chunk frame, in that order: 236 in all.
    const auto preds = turns(random, 186 + 36 + 14, 4);
    keep(state.spkcache);
    keep(*state.spkcachePreds);
    keep(state.fifo);
    keep(*state.fifoPreds);
    keep(chunk);
    keep(preds);
    std::vector<double> sortformer;
    for (int i = 0; i < repeats; ++i) {
        // The update changes the state it is given, so each round starts from a copy, made before
        // the clock starts. Reusing one state would begin the second round with 188 cache frames.
        auto fresh = state;
        const auto begin = Clock::now();
        // Taking 1 and 7 context frames from the chunk's 14 leaves the 6 core ones: 36 + 6 = 42 in
        // the FIFO, 31 move, and 186 + 31 = 217.
        updater.streamingUpdate(fresh, chunk, preds, 1, 7);
        sortformer.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
        // Shows that the round measured a compression and not a cheaper path; it only prints, and
        // the figure is still reported.
        if (fresh.spkcacheLength != 188) std::printf("the update did not compress\n");
    }

    // Nemotron-3: 264 cache frames and a FIFO overflow of 40.
    const auto embeddings = values(random, 304 * 512, -1, 1);
    const auto cachePreds = turns(random, 304, 8);
    const auto silence = values(random, 512, -1, 1);
    keep(embeddings);
    keep(cachePreds);
    keep(silence);
    const vd::speech::Nemotron3StateUpdater nemotron(vd::speech::Nemotron3Config::fast(), silence);
    std::vector<double> compression;
    // The inputs are const and the result is returned, so no copy is needed between rounds.
    for (int i = 0; i < repeats; ++i) {
        const auto begin = Clock::now();
        const auto out = nemotron.compressSpkcache(embeddings, cachePreds, 304);
        compression.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
        if (out.embeddings.size() != 264u * 512) std::printf("the compression gave another size\n");
    }

    const double ours1 = median(sortformer), ours2 = median(compression);
    std::printf("Sortformer update compressing 217 -> 188 frames: %.3f ms (target <= 0.3 ms)\n", ours1 * 1000);
    std::printf("Nemotron-3 compression 304 -> 264 frames, 8 speakers: %.3f ms (target <= 0.6 ms)\n", ours2 * 1000);

    const auto path = std::filesystem::temp_directory_path() / "diarizer-speaker-cache-bench.f32";
    {
        // The inner scope closes the stream, so the data is flushed before the script opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size() * 4));
    }
    const std::string command =
        "/usr/bin/python3 '" VD_SPEAKER_CACHE_BENCH_SCRIPT "' '" + path.string() + "' " + std::to_string(repeats);
    // Both figures stay 0 unless the script prints two numbers, and 0 is reported below as not
    // run. pclose waits for the script, so the file can be removed after it.
    double peer1 = 0, peer2 = 0;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        if (std::fscanf(pipe, "%lf %lf", &peer1, &peer2) != 2) peer1 = peer2 = 0;
        pclose(pipe);
    }
    std::filesystem::remove(path);
    if (peer1 > 0 && peer2 > 0) {
        std::printf("numpy reference: update %.3f ms (ours / reference = %.3f), compression %.3f ms (%.3f)\n",
                    peer1 * 1000, ours1 / peer1, peer2 * 1000, ours2 / peer2);
    } else {
        std::printf("numpy reference: not run (needs /usr/bin/python3 with numpy)\n");
    }
    return 0;
}
