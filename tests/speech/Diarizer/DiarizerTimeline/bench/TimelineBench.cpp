// The timeline's cost over one hour of a streaming diarizer's output: 45,000
// frames of four slots fed as 7,500 chunks of 6 finalized and 7 tentative
// frames, on one core, beside the same segment making in Python and numpy
// (segment_pass.py). Target: ≤ 100 ms for the hour. Run by hand:
// diarizer_timeline_bench [repeats].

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

#include "speech/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"

namespace {

// Makes a synthetic meeting, times the whole feed several times in this process and prints the
// median, then hands the same probabilities to the Python script through a temporary file and
// prints both results side by side. The peer is optional: if it gives no usable output, a line
// says so. Neither a missed target nor a different segment count changes the exit code, so the
// printed text has to be read.
constexpr std::int64_t slots = 4;
constexpr std::int64_t frames = 45000;
constexpr std::int64_t finalizedPerChunk = 6;
constexpr std::int64_t tentativePerChunk = 7;

// Four people taking turns with pauses and some overlap.
std::vector<float> meeting() {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<float> out(static_cast<std::size_t>(frames * slots));
    for (std::int64_t t = 0; t < frames; ++t) {
        const std::int64_t turn = (t / 90) % slots;
        // Frames 81 to 89 of each 90-frame turn are the pause, when every slot stays below about
        // 0.2.
        const bool pause = (t % 90) > 80;
        for (std::int64_t s = 0; s < slots; ++s) {
            float p = 0.2f * unit(random);
            if (!pause && s == turn) p = 0.4f + 0.6f * unit(random);
            // The next speaker comes in during the first 6 frames of the current turn: at frames
            // 90 to 95 slot 1 has the turn and slot 2 overlaps it.
            if (s == (turn + 1) % slots && (t % 90) < 6) p = 0.6f + 0.3f * unit(random);
            out[static_cast<std::size_t>(t * slots + s)] = p;
        }
    }
    return out;
}

double runOnce(const std::vector<float>& probabilities, std::int64_t& finalizedSegments) {
    using Clock = std::chrono::steady_clock;
    vd::speech::DiarizerTimeline timeline(vd::speech::DiarizerTimelineConfig::sortformerDefault());
    // Zeroed per run, so after several repeats the caller holds the count of the last run and not
    // a sum.
    finalizedSegments = 0;
    const auto begin = Clock::now();
    for (std::int64_t t = 0; t < frames; t += finalizedPerChunk) {
        // Clamping keeps the iterators inside the data near the end: the last chunk starts at
        // 44,994 and gets an empty tentative part.
        const auto at = [&](std::int64_t frame) { return probabilities.begin() + std::min(frame, frames) * slots; };
        std::vector<float> finalized(at(t), at(t + finalizedPerChunk));
        // Tentative frames come again as finalized ones: the chunk at 0 previews frames 6 to 12,
        // and the chunk at 6 finalizes 6 to 11.
        std::vector<float> tentative(at(t + finalizedPerChunk), at(t + finalizedPerChunk + tentativePerChunk));
        const auto update = timeline.addPredictions(std::move(finalized), std::move(tentative));
        finalizedSegments += static_cast<std::int64_t>(update.finalizedSegments.size());
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument reads as 0 and is raised to 1, so the median below always has a
    // value.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    // One core, for us and for the Python peer we start.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    // Set before popen, because a child process inherits the affinity mask.
    sched_setaffinity(0, sizeof one, &one);

    const auto probabilities = meeting();
    std::vector<double> seconds;
    std::int64_t segments = 0;
    for (int i = 0; i < repeats; ++i) seconds.push_back(runOnce(probabilities, segments));
    std::sort(seconds.begin(), seconds.end());
    const double ours = seconds[seconds.size() / 2];
    std::printf(
        "timeline: 1 h of 4-slot frames (7,500 chunks of 6 + 7) in %.1f ms (target <= 100 ms), "
        "%lld finalized segments\n",
        ours * 1000, static_cast<long long>(segments));

    const auto path = std::filesystem::temp_directory_path() / "diarizer-timeline-bench.f32";
    {
        // The inner scope closes the stream, which flushes the file before Python opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(probabilities.data()),
                  static_cast<std::streamsize>(probabilities.size() * sizeof(float)));
    }
    // The file is bare floats with no header, so the slot count and chunk sizes travel as
    // arguments.
    const std::string command = "/usr/bin/python3 '" VD_SEGMENT_PASS_SCRIPT "' '" + path.string() + "' " +
                                std::to_string(slots) + " " + std::to_string(finalizedPerChunk) + " " +
                                std::to_string(tentativePerChunk);
    FILE* pipe = popen(command.c_str(), "r");
    double peer = 0;
    long long peerSegments = -1, peerTentative = -1;
    if (pipe) {
        // Fewer than three parsed numbers put peer back to 0, which selects the "not run" message.
        if (std::fscanf(pipe, "%lf %lld %lld", &peer, &peerSegments, &peerTentative) != 3) peer = 0;
        pclose(pipe);
    }
    // pclose has waited for the child to exit, so the file is no longer being read.
    std::filesystem::remove(path);
    if (peer > 0) {
        std::printf("numpy reference: %.1f ms, %lld finalized segments (%s); ours / reference = %.4f\n", peer * 1000,
                    peerSegments, peerSegments == segments ? "same" : "DIFFERENT", ours / peer);
    } else {
        std::printf("numpy reference: not run (needs /usr/bin/python3 with numpy)\n");
    }
    return 0;
}
