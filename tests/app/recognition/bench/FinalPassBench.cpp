// The final pass of a meeting as the program runs it once the recording
// stops (FinalizeEngine: both tracks diarized offline, every turn of the
// microphone and of the call transcribed again, the mix written) over a
// meeting of two tracks, with the shipped families at their real size and
// random weights: the default recogniser (ParakeetSet.hpp) and the offline
// diarizer (DiarizerSet.hpp). Prints the time as a share of the meeting
// (target <= 0.22), the first pass from a cold page cache for the sets'
// files (the models loaded as after a reboot) and then the next, with the
// turns and voices the pass found, and the process's resident memory at
// its peak during each pass (target <= 2 GB). Random weights make every speaker
// embedding alike, so the pass takes the user at the microphone for the
// call the microphone heard and leaves the microphone's turns out: the
// bench transcribes those turns as the pass would and prints the last
// pass's time with them, the figure to hold against the target.
//
//   recognition_final_pass_bench [--minutes N] [--threads N] [--runs N] [--parts] [--dictation]
//                                [--dictation-behind] [--compare-turns] [--turns-only]
//
// The meeting: the user at the microphone and two far-end voices on the
// call, taking turns of 3 to 12 s with short pauses, about four fifths of
// the time speech; the microphone hears the call faintly. --threads N
// forces the layer's thread count (0, the default: its own choice, what
// the program runs). --parts also times each track's diarization alone.
// --dictation has the user dictate 5 s of speech every 10 s while each
// pass after the first runs, through a transcriber sharing the pass's
// loaded recogniser as the program's dictation does, and prints how long
// each took from the release to the text, beside the same dictation with
// no pass running: a pass must not slow a dictation down. The dictation's
// work goes ahead of the pass's, as the program's does; --dictation-behind
// makes it as the others' instead (the pass does not make way), and in
// three or more runs the dictations alternate between the two, so one run
// of the bench compares them. --compare-turns then recognises the
// microphone's turns again, each on every core (as the pass does once
// nothing else of it runs) and with a core kept for the interface, in
// turn, so the load beside falls on both alike; --turns-only does that
// alone, without the passes.
//
// Run it pinned to the cores a user's machine would give it (taskset -c
// 11-14 for four). It restarts itself with the pool's threads set to sleep,
// as the program does, and says so; its thread choice is the program's.
// No peer runs the same pass here: it prints ours alone.

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/recognition/Transcriber.hpp"
#include "platform/exec/Interactive.hpp"
#include "platform/media/WavFile.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/VectorPath.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/ProcessInfo.hpp"
#include "speech/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "speech/OfflineDiarization.hpp"
#include "tests/app/recognition/bench/DiarizerSet.hpp"
#include "tests/app/recognition/bench/ParakeetSet.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/OrtPeer.hpp"
#include "tests/support/PageCache.hpp"
#include "tests/support/RuntimeSymbol.hpp"
#include "tests/support/TempHome.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace fs = std::filesystem;
using vd::test::loadAverage;

namespace {

constexpr int kRate = 16000;

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pool's wait setting this process was started with: the restart puts
// it in the environment it starts the program with and takes it out of the
// program's own again, and /proc keeps what the process began with.
std::string poolWait() {
    std::ifstream environ("/proc/self/environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');)
        if (entry.rfind("GOMP_SPINCOUNT=", 0) == 0 || entry.rfind("OMP_WAIT_POLICY=", 0) == 0) return entry;
    return "unsettled (the pool's threads spin)";
}

int allowedCores() {
    cpu_set_t set;
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

std::string processorName() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown processor";
}

// Noise at a LEVEL (its mean magnitude), a voice the segmentation reads by
// that level, under a slow tone so no two stretches are alike.
void speak(std::vector<float>& track, std::size_t first, std::size_t count, float level) {
    for (std::size_t i = first; i < std::min(first + count, track.size()); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double u = 0.5 * (vd::bench::uniform(1.0) + 1.0);
        const double tone = std::sin(2 * M_PI * (180 + 40 * std::sin(0.7 * t)) * t);
        track[i] = static_cast<float>(level * (0.8 + 0.4 * u) * (tone >= 0 ? 1 : -1));
    }
}

struct Meeting {
    std::vector<float> mic, system;
    double speech = 0;
};

// Turns of the user (on the microphone) and two far-end voices (on the
// call), in a fixed pseudo-random order.
Meeting meeting(double minutes) {
    Meeting m;
    const auto length = static_cast<std::size_t>(minutes * 60 * kRate);
    m.mic.assign(length, 0.0f);
    m.system.assign(length, 0.0f);
    speak(m.mic, 0, length, 0.004f);  // the room
    std::size_t at = kRate / 2;
    for (int turn = 0; at < length; ++turn) {
        const auto count = static_cast<std::size_t>((3 + 4.5 * (vd::bench::uniform(1.0) + 1.0)) * kRate);
        const int who = static_cast<int>(std::fabs(vd::bench::uniform(1.0)) * 2.999);
        if (who == 0) {
            speak(m.mic, at, count, vd::bench::kFirstVoice);
        } else {
            speak(m.system, at, count, who == 1 ? vd::bench::kFirstVoice : vd::bench::kSecondVoice);
            // The call from the loudspeaker, faintly.
            for (std::size_t i = at; i < std::min(at + count, length); ++i) m.mic[i] += 0.03f * m.system[i];
        }
        m.speech += static_cast<double>(std::min(count, length - at)) / kRate;
        at += count + static_cast<std::size_t>((0.3 + 0.35 * (vd::bench::uniform(1.0) + 1.0)) * kRate);
    }
    return m;
}

// Dictations of CLIP every PERIOD on a thread of their own until stopped,
// through TRANSCRIBER; the time each took from the release to the text.
class Dictations {
public:
    Dictations(vd::app::Transcriber& transcriber, const std::vector<float>& clip, std::chrono::seconds period)
        : thread_([this, &transcriber, &clip, period] {
              const auto start = std::chrono::steady_clock::now();
              std::unique_lock lock(mutex_);
              while (!changed_.wait_for(lock, period, [this] { return stopping_; })) {
                  lock.unlock();
                  const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                  const double took = seconds([&] { (void)transcriber.transcribe(clip); });
                  lock.lock();
                  times_.push_back(took);
                  char entry[48];
                  std::snprintf(entry, sizeof entry, "%s%.0f s: %.2f", moments_.empty() ? "" : ", ", at, took);
                  moments_ += entry;
              }
          }) {}
    ~Dictations() { stop(); }
    std::vector<double> stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return times_;
    }
    // Each dictation's start in the pass and its time, once stopped.
    const std::string& moments() const { return moments_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<double> times_;
    std::string moments_;
    std::thread thread_;
};

double gigabytes(std::optional<std::uint64_t> bytes) { return static_cast<double>(bytes.value_or(0)) / 1e9; }

std::string spread(std::vector<double> times) {
    if (times.empty()) return "none";
    std::sort(times.begin(), times.end());
    char line[160];
    std::snprintf(line, sizeof line, "%zu, median %.2f s, fastest %.2f s, slowest %.2f s", times.size(),
                  times[times.size() / 2], times.front(), times.back());
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    // libgomp is loaded before main here, as in the program: start again
    // with the pool's threads set to sleep, as the program's main does.
    vd::ml::restartWithThreadPoolSettled(argv);
    double minutes = 10;
    int threads = 0, runs = 2;
    bool parts = false, dictation = false, behind = false, compareTurns = false, turnsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc) minutes = std::atof(argv[++i]);
        else if (arg == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--parts") parts = true;
        else if (arg == "--compare-turns") compareTurns = true;
        else if (arg == "--turns-only") compareTurns = turnsOnly = true;
        else if (arg == "--dictation") dictation = true;
        else if (arg == "--dictation-behind") dictation = behind = true;
        else {
            std::printf(
                "usage: recognition_final_pass_bench [--minutes N] [--threads N] [--runs N] [--parts] "
                "[--dictation] [--dictation-behind] [--compare-turns] [--turns-only]\n"
                "Times the meeting's final pass (diarization and recognition of both tracks) with the\n"
                "shipped model families at their real size (random weights), as a share of the meeting.\n");
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    if (threads > 0) vd::ml::setIntraOpThreadCount(threads);

    vd::test::TempHome home;
    const fs::path speechModels = vd::paths::applicationSupportDirectory() / "CorvelAudio" / "Models";
    std::cout << "Writing the recogniser's set and the diarizer's (random weights, real shapes) ..." << std::endl;
    vd::bench::writeParakeetSet(speechModels / vd::bench::kSetName);
    const fs::path diarizerRoot = vd::speech::OfflineDiarizerModels::defaultModelsDirectory();
    vd::bench::installDiarizerSet(diarizerRoot);

    vd::bench::restartSequence();
    const Meeting m = meeting(minutes);
    const fs::path mic = home.path() / "mic_bench.wav", system = home.path() / "system_bench.wav";
    vd::media::writeWavFile(mic, m.mic.data(), m.mic.size(), 1, kRate, vd::media::WavEncoding::float32);
    vd::media::writeWavFile(system, m.system.data(), m.system.size(), 1, kRate, vd::media::WavEncoding::float32);
    const double length = minutes * 60;

    const char* isa = std::getenv("VD_ML_ISA");
    std::printf("%s; %d cores allowed; the pool's wait: %s\n", processorName().c_str(), allowedCores(),
                poolWait().c_str());
    std::printf("A %g-minute meeting of two tracks, %.0f s of speech in turns\n", minutes, m.speech);

    // One loaded recogniser for the pass and the dictation, as in the program.
    const auto loaded = std::make_shared<vd::app::LoadedModels>();
    vd::app::FinalizeEngine engine(loaded);
    vd::app::Transcriber dictating(loaded, vd::app::Transcriber::Precedence::interactive);
    vd::app::Transcriber dictatingBehind(loaded);
    // Speech-like noise at the user's level, 5 s of it.
    const std::vector<float> clip(m.mic.begin() + kRate, m.mic.begin() + 6 * kRate);
    double lastPass = 0;
    for (int run = 0; run < (turnsOnly ? 0 : runs); ++run) {
        const bool cold =
            run == 0 && vd::test::dropFromPageCache(speechModels) && vd::test::dropFromPageCache(diarizerRoot);
        vd::app::FinalizeEngine::Result result;
        const double load = loadAverage();
        std::optional<Dictations> dictations;
        // With --dictation-behind every run's dictations wait their turn;
        // with --dictation in three runs or more, every other run's do.
        const bool ahead = !behind && (runs < 3 || run % 2 == 1);
        if (dictation && run > 0) {
            if (!ahead) (void)dictatingBehind.prepare(vd::bench::kSetName, {});
            dictations.emplace(ahead ? dictating : dictatingBehind, clip, std::chrono::seconds(10));
        }
        // The peak from here on is the pass's (and the dictations').
        const double residentBefore = gigabytes(vd::sys::residentMemoryBytes());
        std::ofstream("/proc/self/clear_refs") << "5";
        const double took = seconds([&] { result = engine.run(mic, system, vd::bench::kSetName, {}); });
        const double peak = gigabytes(vd::sys::peakResidentMemoryBytes());
        const std::vector<double> dictated = dictations ? dictations->stop() : std::vector<double>{};
        lastPass = took;
        if (run == 0) {
            auto* path = reinterpret_cast<const char* (*)()>(vd::test::runtimeSymbol("vd_ml_vector_path"));
            std::printf("Vector path %s (%s); %d threads, %s\n", path ? path() : "unknown",
                        vd::ml::chooseVectorPath(isa).reason().c_str(),
                        vd::ml::intraOpThreadCount(), threads > 0 ? "forced" : "the layer's own choice");
        }
        std::map<std::string, std::size_t> voices;
        std::size_t characters = 0;
        for (const auto& segment : result.segments) {
            ++voices[segment.speakerKey];
            characters += segment.text.size();
        }
        std::string keys;
        for (const auto& [key, count] : voices) keys += (keys.empty() ? "" : ", ") + key + " x" + std::to_string(count);
        std::printf(
            "Final pass %d%s: %.1f s = %.3f of the meeting (target <= 0.22) [load %.1f before, %.1f after]; "
            "%zu turns (%s), %zu characters\n",
            run + 1, run == 0 ? (cold ? ", models from a cold page cache" : ", first (page cache not dropped)") : "",
            took, took / length, load, loadAverage(), result.segments.size(), keys.c_str(), characters);
        std::printf("  resident memory at its peak %.2f GB (target <= 2 GB), %.2f GB before the pass, %.2f GB after\n",
                    peak, residentBefore, gigabytes(vd::sys::residentMemoryBytes()));
        if (dictations)
            std::printf("  dictations of 5 s during the pass, %s: %s\n",
                        ahead ? "going ahead of the pass's work" : "behind the pass's work (the pass not making way)",
                        spread(dictated).c_str());
        if (dictations) std::printf("    at (into the pass): %s\n", dictations->moments().c_str());
        if (dictation && run == 0) {
            // The same dictation with nothing else running, for comparison.
            (void)dictating.prepare(vd::bench::kSetName, {});
            std::vector<double> alone;
            for (int i = 0; i < 5; ++i) alone.push_back(seconds([&] { (void)dictating.transcribe(clip); }));
            std::printf("  dictations of 5 s with no pass running: %s [load %.1f]\n", spread(alone).c_str(),
                        loadAverage());
        }
        std::fflush(stdout);
    }
    // Random weights make every speaker embedding alike, so the pass takes
    // the user at the microphone for the call the microphone heard and
    // transcribes none of the microphone's turns: they are transcribed here
    // as the pass would (its turns of one speaker, joined across 0.6 s and
    // at most 25 s long) and added to its time.
    {
        vd::speech::OfflineDiarizer diarizer(vd::app::FinalizeEngine::kClusteringThreshold);
        std::vector<vd::app::FinalizeEngine::Turn> raw;
        const double diarized = seconds([&] {
            for (const auto& segment : diarizer.process(m.mic))
                raw.push_back({segment.startSeconds, segment.endSeconds, "mic"});
        });
        const auto turns = vd::app::FinalizeEngine::turns(raw, 0.6f, 25.0f);
        vd::app::Transcriber transcriber(loaded);
        (void)transcriber.prepare(vd::bench::kSetName, {});
        (void)transcriber.transcribe(std::vector<float>(m.mic.begin(), m.mic.begin() + 5 * kRate));
        double speech = 0;
        // Each turn's recognition; with KEPT, as the pass did when it kept a
        // core for the interface throughout.
        double kept = 0, every = 0;
        const auto recognise = [&](const vd::app::FinalizeEngine::Turn& turn, bool keepOne) {
            const auto first = static_cast<std::size_t>(turn.start * kRate);
            const auto last = std::min(m.mic.size(), static_cast<std::size_t>(turn.end * kRate));
            if (last <= first + 4000) return 0.0;
            const std::vector<float> piece(m.mic.begin() + static_cast<std::ptrdiff_t>(first),
                                           m.mic.begin() + static_cast<std::ptrdiff_t>(last));
            // As the pass recognises them: nothing else of it runs then.
            std::optional<vd::exec::EveryCoreScope> alone;
            if (!keepOne) alone.emplace();
            (keepOne ? kept : every) += seconds([&] { (void)transcriber.transcribe(piece); });
            return static_cast<double>(last - first) / kRate;
        };
        const double took = seconds([&] {
            for (const auto& turn : turns) speech += recognise(turn, false);
        });
        if (compareTurns) {
            // The same turns again, each as the pass recognises it and with
            // a core kept, in turn, so the machine's load falls on both alike.
            kept = every = 0;
            bool keepFirst = false;
            for (const auto& turn : turns) {
                keepFirst = !keepFirst;
                if (recognise(turn, keepFirst) > 0) (void)recognise(turn, !keepFirst);
            }
            std::printf("  the microphone's turns in turn: %.1f s on every core, %.1f s with one kept for the "
                        "interface (%d threads) = %.2f [load %.1f]\n",
                        every, kept, vd::ml::intraOpThreadCount(), every / kept, loadAverage());
        }
        if (turnsOnly)
            std::printf("The microphone's %zu turns (%.0f s of speech), as the pass recognises them: %.1f s [load %.1f]\n",
                        turns.size(), speech, took, loadAverage());
        else
            std::printf(
                "The microphone's %zu turns (%.0f s of speech; the diarizer found them in %.1f s, counted in the pass), "
                "which the pass left untranscribed: %.1f s; the last pass with them: %.1f s = %.3f of the meeting "
                "(target <= 0.22) [load %.1f]\n",
                turns.size(), speech, diarized, took, lastPass + took, (lastPass + took) / length, loadAverage());
    }
    if (parts) {
        vd::speech::OfflineDiarizer diarizer(vd::app::FinalizeEngine::kClusteringThreshold);
        (void)diarizer.process(std::vector<float>(10 * kRate, 0.01f));
        for (const auto* track : {&m.system, &m.mic}) {
            std::vector<vd::speech::DiarizedSegment> segments;
            const double took = seconds([&] { segments = diarizer.process(*track); });
            double speech = 0;
            std::set<std::string> speakers;
            for (const auto& segment : segments) {
                speech += segment.endSeconds - segment.startSeconds;
                speakers.insert(segment.speakerId);
            }
            std::printf(
                "  diarization of the %s track alone: %.1f s = %.3f of the meeting; %zu segments, %.0f s, %zu "
                "speakers [load %.1f]\n",
                track == &m.mic ? "microphone" : "call", took, took / length, segments.size(), speech, speakers.size(),
                loadAverage());
        }
    }
    return 0;
}
