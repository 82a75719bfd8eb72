// Nemotron Transcribe Lite's speed, each figure beside its target:
//
//   - the front end (log-mel with the set's own tables) and the per-bin
//     normalisation of 10 minutes: at most 0.5 s;
//   - with --rtf, the real-time factor of 2 minutes on random-weight models
//     (a real-size CTC head, a reduced encoder), beside the Python peer on
//     the same folder with libtorch's default threads.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteManager.hpp"
#include "speech/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/BenchSignals.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/TempHome.hpp"

namespace {

using namespace vd::speech;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

void frontEndFigure() {
    // The manager's front end: its window and filter bank come from the
    // model set; any of the right sizes costs the same.
    std::vector<float> bank;
    for (const auto& row : AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0.0f, 8000.0f)) {
        bank.insert(bank.end(), row.begin(), row.end());
    }
    AudioMelSpectrogram mel({.window = AudioMelSpectrogram::createHannWindow(400, false), .filterbank = bank});
    const auto audio = vd::test::speechLikeSignal(600 * 16000);
    const int c = static_cast<int>(audio.size() / 160);
    std::vector<double> times, melTimes;
    for (int run = 0; run < 5; ++run) {
        const auto start = Clock::now();
        const auto flat = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, c + 1);
        melTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        const auto features = NemotronTranscribeLiteManager::normalizePerFeature(flat.mel, c + 1, c, 128);
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (features.empty()) std::printf("(no features)\n");
    }
    std::sort(times.begin(), times.end());
    std::sort(melTimes.begin(), melTimes.end());
    std::printf(
        "Nemotron Transcribe Lite front end and normalisation, 10 minutes: %.3f s (target at most 0.5 s; "
        "the log-mel alone %.3f s)\n",
        times[times.size() / 2], melTimes[melTimes.size() / 2]);
}

void rtfFigure(const vd::test::TempDir& dir) {
    if (!vd::test::pythonHas({"numpy", "torch", "torchaudio"})) {
        std::printf("Real-time factor: skipped (the Python peer needs numpy, torch and torchaudio)\n");
        return;
    }
    const fs::path script =
        vd::test::sourceRoot() / "tests/speech/ASR/NemotronTranscribeLite/bench/nemotron_lite_peer.py";
    const fs::path folder = dir / "nemotron-3.5-transcribe-lite";
    vd::test::runPython(script, {"export", folder.string()});
    const auto audio = vd::test::speechLikeSignal(120 * 16000);
    vd::test::writeNpy(dir / "audio.npy", audio, {static_cast<std::int64_t>(audio.size())});

    NemotronTranscribeLiteManager manager(NemotronTranscribeLiteModels::load(folder, vd::ml::ComputeUnits::all));
    const auto result = manager.transcribe(audio);
    std::istringstream peerOutput(
        vd::test::runPython(script, {"decode", folder.string(), (dir / "audio.npy").string()}));
    double peer = 0;
    std::size_t peerWords = 0;
    peerOutput >> peer >> peerWords;
    std::printf(
        "Real-time factor, 2 minutes, reduced encoder, real-size CTC head: ours %.1fx (%zu words in %.2f s: "
        "encoder %.2f s, CTC %.2f s), python3-torch %.1fx (%zu words in %.2f s); ours / peer = %.2f\n",
        result.rtfx(), result.words.size(), result.timings.totalSeconds, result.timings.encoderSeconds,
        result.timings.ctcSeconds, 120.0 / peer, peerWords, peer, peer / result.timings.totalSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    vd::test::ProcessTempRoot temporary;
    vd::test::TempDir dir;
    frontEndFigure();
    if (argc > 1 && std::strcmp(argv[1], "--rtf") == 0) rtfFigure(dir);
    return 0;
}
