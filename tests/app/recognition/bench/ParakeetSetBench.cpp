// Key release to text with the default recogniser at its real size: writes
// a unified Parakeet English set of random weights in the published form
// (an int8 encoder of 24 FastConformer layers of width 1024 behind 8x
// subsampling, float16 prediction and joint networks; about 0.6 billion
// parameters) into the speech package's model folder, prepares it through
// the shipped Transcriber and times what a user waits for:
//
//   - the preparation with the first 5 s transcribed, from a cold page
//     cache for the set's files;
//   - 5 s and 15 s of speech, release to text (the whole transcribe call),
//     at the layer's own thread choice (what the program runs) and at each
//     count asked for;
//   - long audio, as times real time;
//   - the processor time of 5 s and of the long audio, and the cores they
//     kept busy: on a shared machine the time to text follows the cores the
//     other programs leave, the processor time does not;
//   - the tokens the set emits: 3 to 5 a second of audio, as speech gives
//     (a burst every 2.5 s), so the decoder steps a real transcript takes
//     are timed too;
//   - resident memory once loaded and used: the set's own, and this whole
//     process's and the program's (at its largest through the long audio)
//     by origin, beside the weight files;
//   - beside ONNX Runtime running the same set: python3-torch builds the
//     three programs again from their text and weight files
//     (export_parakeet_onnx.py) and exports them; onnxruntime-node runs
//     them (tests/platform/ml/bench/ort_peer.js) with the same greedy
//     decode, on the same features, in turns with ours; and its encoder
//     window, prediction network step and joint step alone;
//   - the same audio through the program itself (vellumox-dadez --longform
//     on WAV files of it, and --bench on its own clip; the program's own
//     thread choice), beside the in-process figures at the layer's own
//     choice; with --busy CORES again while one spinning process per core
//     of CORES keeps them busy;
//   - --bench on its clip again in turns with the same clip in this
//     process, round by round, each round's ratio printed: figures taken
//     minutes apart on a shared machine meet different loads, and one
//     process's figures at this load move by a tenth from one minute to
//     the next.
//
//   recognition_parakeet_bench [--threads 0,4,8] [--long SECONDS] [--no-peer]
//                              [--onnx DIR | --export-only DIR]
//                              [--program PATH | --no-program] [--busy CORES]
//
// Thread count 0 is the layer's own choice; it runs first. CORES is a list
// such as 2-9 (taskset's form).
//
// The ONNX files go to DIR and are taken from there when present (the
// weights are the same every run): --export-only writes them and stops, so
// the export need not hold the benchmark cores. The export runs Debian's
// python3-torch (/usr/bin/python3) once per program; the encoder's takes
// about 4 GB of memory and a minute.
//
// Run it pinned to as many cores as its largest thread count (taskset).
// With the peer, each thread count prints ours | ONNX Runtime's figure on
// one line, and ours over theirs round by round. To run the peer:
//
//   tests/app/recognition/bench/run-peer-bench.sh --cores 11-14 --threads 1,4 --no-program
//
// installs onnxruntime-node (npm, once, into
// ~/.cache/vellumox-dadez/ort-peer), builds this benchmark, exports the set
// once into ~/.cache/vellumox-dadez/parakeet-onnx and runs the benchmark
// pinned to CORES with --onnx there; its other arguments go to the
// benchmark. By hand, with NODE_PATH naming the folder that holds
// onnxruntime-node:
//
//   recognition_parakeet_bench --export-only DIR
//   taskset -c 11-14 recognition_parakeet_bench --onnx DIR --threads 1,4
//
// Without node, the package or python3-torch it says so and prints ours
// alone; --no-peer leaves the peer out. VD_ML_ISA=avx2 puts our kernels on
// the eight-lane path on any processor.
// Figures, not tests: each is printed beside its target.

#include "app/dictation/modes/Bench.hpp"
#include "app/recognition/Transcriber.hpp"
#include "platform/ml/Model.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "platform/media/WavFile.hpp"
#include "platform/text/CFormat.hpp"
#include "platform/paths/Paths.hpp"
#include "platform/sys/ProcessInfo.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "speech/ASR/Parakeet/Unified/UnifiedFeatures.hpp"
#include "tests/app/recognition/bench/ParakeetSet.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/MlProgramWriter.hpp"
#include "tests/support/OrtPeer.hpp"
#include "tests/support/PageCache.hpp"
#include "tests/support/TempHome.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <time.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using vd::ml::test::MilWriter;
using vd::ml::test::tensorType;
using namespace vd::bench;
using vd::test::loadAverage;
using vd::test::median;
namespace fs = std::filesystem;

namespace {

std::string F32(const std::vector<std::int64_t>& shape) { return tensorType("fp32", shape); }

double residentBytes() { return static_cast<double>(vd::sys::residentMemoryBytes().value_or(0)); }
double anonymousBytes() { return static_cast<double>(vd::sys::physicalFootprintBytes().value_or(0)); }
double peakResidentBytes() { return static_cast<double>(vd::sys::peakResidentMemoryBytes().value_or(0)); }
// Starts the peak resident size again from the present size.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Each mapping of /proc/PID/smaps once, with its Rss and Anonymous
// figures. A mapping that grows or splits while the file is read (a
// thread's heap growing as a program starts) may be listed again from where
// the reading had got to; listed so, one 31 MB heap came to 2.8 GB and a
// process of 0.93 GB read as 14 GB. The kernel lists mappings in address
// order, so an entry that starts below the end of the one before is such a
// repeat and is left out.
struct SmapsEntry {
    std::string header;
    double rss = 0, anonymous = 0;
};
std::vector<SmapsEntry> smapsEntries(const std::string& path) {
    std::vector<SmapsEntry> entries;
    std::ifstream smaps(path);
    unsigned long long end = 0;
    bool repeat = false;
    for (std::string line; std::getline(smaps, line);) {
        const auto dash = line.find('-'), space = line.find(' ');
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && dash < space &&
            space != std::string::npos) {
            const unsigned long long from = std::strtoull(line.c_str(), nullptr, 16);
            const unsigned long long to = std::strtoull(line.c_str() + dash + 1, nullptr, 16);
            repeat = from < end;
            if (repeat) continue;
            end = to;
            entries.push_back({line});
        } else if (repeat || entries.empty()) {
            continue;
        } else if (line.rfind("Rss:", 0) == 0) {
            entries.back().rss = std::atof(line.c_str() + 4) * 1024;
        } else if (line.rfind("Anonymous:", 0) == 0) {
            entries.back().anonymous = std::atof(line.c_str() + 10) * 1024;
        }
    }
    return entries;
}

// The resident bytes of this process's mappings of files under FOLDER (the
// set's weight files as they lie mapped).
double mappedResidentBytes(const fs::path& folder) {
    const std::string prefix = folder.string();
    double bytes = 0;
    for (const auto& entry : smapsEntries("/proc/self/smaps"))
        if (entry.header.find(prefix) != std::string::npos) bytes += entry.rss;
    return bytes;
}

// This process's processor time so far, every thread's.
double processorSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// WORK's processor time and the cores it kept busy on average: on a shared
// machine the time to text follows what the others leave, while the
// processor time is the work the program itself does.
struct Usage {
    double processor = 0, cores = 0;
};
Usage usageOf(const std::function<void()>& work) {
    const double first = processorSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = processorSeconds() - first;
    return {used, wall > 0 ? used / wall : 0};
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Speech-like noise: a few tones under noise, varying.
std::vector<float> audio(double length) {
    std::vector<float> samples(static_cast<std::size_t>(length * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        samples[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * (200 + 50 * std::sin(t)) * t) + uniform(0.05));
    }
    return samples;
}

// ---- beside ONNX Runtime ------------------------------------------------------
//
// The same three programs, rebuilt in python3-torch from their text and
// weight files and exported to ONNX, run by onnxruntime-node with the same
// greedy decode over the same features; ours and theirs take turns, so a
// change in the machine's load hits both alike.

constexpr std::int64_t kWindowSamples = 15 * 16000;

// The encoder's inputs for the window of SAMPLES from FIRST (at most 15 s),
// as the recogniser makes them.
struct WindowFeatures {
    vd::ml::MultiArray mel, length;
};
WindowFeatures featuresOf(const std::vector<float>& samples, std::size_t first = 0) {
    static const auto extractor = vd::speech::unified::UnifiedMelExtractor::make(kMel, kWindowSamples);
    std::vector<float> window(static_cast<std::size_t>(kWindowSamples), 0.0f);
    const auto count = std::min(samples.size() - std::min(first, samples.size()), window.size());
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), count, window.begin());
    auto features = extractor.features(window, static_cast<std::int64_t>(count));
    return {std::move(features.mel), std::move(features.length)};
}

// The windows the recogniser cuts SAMPLES into, as features.
std::vector<WindowFeatures> windowsOf(const std::vector<float>& samples) {
    const vd::speech::unified::UnifiedBatchLayout layout{vd::speech::unified::UnifiedConfig::defaults()};
    std::vector<WindowFeatures> windows;
    for (const auto start : layout.chunkStarts(static_cast<std::int64_t>(samples.size())))
        windows.push_back(featuresOf(samples, static_cast<std::size_t>(start)));
    return windows;
}

class Peer {
public:
    // Starts the peer and exports the set; false (having said why) when
    // either cannot be done.
    bool start(const fs::path& folder, const fs::path& dir, const fs::path& onnxDir) {
        std::string problem;
        if (!peer_.start(VD_ORT_PEER_SCRIPT, problem)) {
            std::cout << "ONNX Runtime is not available (" << problem
                      << "); tests/app/recognition/bench/run-peer-bench.sh installs onnxruntime-node: ours alone"
                      << std::endl;
            return false;
        }
        dir_ = dir;
        fs::create_directories(onnxDir);
        for (const auto* program : {kEncoder, kDecoder, kJoint}) {
            const fs::path onnx = onnxDir / (fs::path(program).stem().string() + ".onnx");
            if (fs::exists(onnx)) {
                onnx_.push_back(onnx);
                continue;
            }
            std::cout << "Exporting " << program << " to ONNX with python3-torch ..." << std::endl;
            if (!vd::test::exportOnnx(std::string(VD_PARAKEET_BENCH_DIR) + "/export_parakeet_onnx.py",
                                      (folder / program).string() + " " + onnx.string(), onnx, dir / "export.log"))
                return false;
            // The script's last line gives its peak memory.
            std::ifstream log(dir / "export.log");
            std::string line, last;
            while (std::getline(log, line))
                if (!line.empty()) last = line;
            std::cout << "  " << last << std::endl;
            onnx_.push_back(onnx);
        }
        return true;
    }

    void load(int threads) {
        drop();
        const std::string t = " " + std::to_string(threads);
        peer_.ask("load e " + onnx_[0].string() + t);
        peer_.ask("load d " + onnx_[1].string() + t);
        peer_.ask("load j " + onnx_[2].string() + t);
        const fs::path zeros = dir_ / "zeros.raw";
        vd::test::writeRaw(zeros, std::vector<float>(2 * kHidden, 0.0f));
        peer_.ask("input d h_in float32 2x1x" + std::to_string(kHidden) + " " + zeros.string());
        loaded_ = true;
    }

    // One greedy transcription of FEATURES: {seconds, encoder seconds,
    // tokens, the encoder's processor seconds}.
    std::vector<double> transcribe(const WindowFeatures& features) {
        feed(features);
        return peer_.askFigures("transcribe e d j " + std::to_string(kVocab) + " 10 1");
    }

    // The median seconds of one run of session ID ("d" the prediction
    // network, "j" the joint) on INPUTS, over REPEATS runs.
    double step(const std::string& id, const vd::ml::DictionaryFeatureProvider& inputs, int repeats) {
        for (const auto& name : inputs.featureNames()) {
            const auto array = *inputs.multiArray(name);
            const fs::path raw = dir_ / (id + "_" + name + ".raw");
            std::string dims;
            for (const auto extent : array.shape()) dims += (dims.empty() ? "" : "x") + std::to_string(extent);
            const bool integer = array.dataType() == vd::ml::DataType::int32;
            if (integer) {
                std::vector<std::int32_t> values(static_cast<std::size_t>(array.count()));
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = static_cast<std::int32_t>(array.get(static_cast<std::int64_t>(i)));
                vd::test::writeRaw(raw, values);
            } else {
                std::vector<float> values(static_cast<std::size_t>(array.count()));
                for (std::size_t i = 0; i < values.size(); ++i)
                    values[i] = static_cast<float>(array.get(static_cast<std::int64_t>(i)));
                vd::test::writeRaw(raw, values);
            }
            peer_.ask("input " + id + " " + name + " " + (integer ? "int32 " : "float32 ") + dims + " " + raw.string());
        }
        return peer_.ask("run " + id + " " + std::to_string(repeats) + " " + (dir_ / (id + ".out")).string());
    }

    // The largest difference of its encoder's output on FEATURES from OURS,
    // against the largest magnitude of ours.
    double encoderDifference(const WindowFeatures& features, const vd::ml::MultiArray& ours) {
        feed(features);
        const fs::path out = dir_ / "encoder.out";
        peer_.ask("run e 1 " + out.string());
        const auto theirs = vd::test::readRawFloats(out);
        if (static_cast<std::int64_t>(theirs.size()) != ours.count()) return INFINITY;
        double worst = 0, scale = 0;
        for (std::int64_t i = 0; i < ours.count(); ++i) {
            worst = std::max(worst, std::fabs(ours.get(i) - theirs[static_cast<std::size_t>(i)]));
            scale = std::max(scale, std::fabs(ours.get(i)));
        }
        return worst / std::max(scale, 1e-30);
    }

    void drop() {
        if (!loaded_) return;
        for (const auto* id : {"e", "d", "j"}) peer_.ask(std::string("drop ") + id);
        loaded_ = false;
    }

private:
    // FEATURES as the encoder session's inputs.
    void feed(const WindowFeatures& features) {
        std::vector<float> mel(static_cast<std::size_t>(features.mel.count()));
        for (std::size_t i = 0; i < mel.size(); ++i)
            mel[i] = static_cast<float>(features.mel.get(static_cast<std::int64_t>(i)));
        vd::test::writeRaw(dir_ / "mel.raw", mel);
        vd::test::writeRaw(dir_ / "length.raw",
                           std::vector<std::int32_t>{static_cast<std::int32_t>(features.length.get(0))});
        peer_.ask("input e mel float32 1x" + std::to_string(kMel) + "x" + std::to_string(kFrames) + " " +
                  (dir_ / "mel.raw").string());
        peer_.ask("input e mel_length int32 1 " + (dir_ / "length.raw").string());
    }

    vd::test::OrtPeer peer_;
    fs::path dir_;
    std::vector<fs::path> onnx_;
    bool loaded_ = false;
};

// The words of TEXT (each token of the set is one word).
std::size_t wordCount(const std::string& text) {
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string word; in >> word;) ++n;
    return n;
}

}  // namespace

// The cores of a taskset-style LIST ("2-9", "2,4,6-8").
std::vector<int> coreList(const std::string& list) {
    std::vector<int> cores;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        const auto dash = item.find('-');
        const int first = std::stoi(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
        for (int core = first; core <= last; ++core) cores.push_back(core);
    }
    return cores;
}

// One process spinning on each of CORES until the object goes: another
// program keeping those cores busy.
class BusyCores {
public:
    explicit BusyCores(const std::vector<int>& cores) {
        for (const int core : cores) {
            const pid_t child = ::fork();
            if (child == 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(core, &set);
                ::sched_setaffinity(0, sizeof set, &set);
                for (;;) asm volatile("" ::: "memory");
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyCores() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> children_;
};

// "1.02x, 0.97x, 1.05x".
std::string joinedRatios(const std::vector<double>& ratios) {
    std::string text;
    for (const double r : ratios) text += (text.empty() ? "" : ", ") + vd::text::formatC("%.2fx", r);
    return text;
}

// What `PROGRAM --bench` printed for its clip without a vocabulary prompt:
// its three timed transcriptions, in seconds; empty when it failed.
std::vector<double> programBenchTimes(const fs::path& program, std::string& output) {
    output.clear();
    FILE* pipe = ::popen(("'" + program.string() + "' --bench 2>&1").c_str(), "r");
    if (!pipe) return {};
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    if (::pclose(pipe) != 0) return {};
    const auto at = output.find("bench:   0 chars");
    if (at == std::string::npos) return {};
    std::istringstream line(output.substr(at + 16, output.find('\n', at) - at - 16));
    std::vector<double> times;
    for (std::string figure; line >> figure;) times.push_back(std::atof(figure.c_str()));
    return times;
}

// A process's resident memory by origin, from its /proc/PID/smaps: its
// anonymous pages (laid-out weights, buffers, heaps, libraries' written
// data), the set's weight files as mapped, and every other file (libraries'
// code and read-only data).
struct ResidentKinds {
    double resident = 0, anonymous = 0, weights = 0, otherFiles = 0, peak = 0;
};
ResidentKinds residentKinds(pid_t pid, const fs::path& folder) {
    ResidentKinds kinds;
    const std::string prefix = folder.string();
    for (const auto& entry : smapsEntries("/proc/" + std::to_string(pid) + "/smaps")) {
        const bool weights = entry.header.find(prefix) != std::string::npos;
        const bool file = entry.header.find(" /") != std::string::npos;
        kinds.resident += entry.rss;
        kinds.anonymous += entry.anonymous;
        if (weights) kinds.weights += entry.rss;
        // A library's written pages are its process's own.
        else if (file) kinds.otherFiles += entry.rss - entry.anonymous;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) kinds.peak = std::atof(line.c_str() + 6) * 1024;
    return kinds;
}

// Reads a running process's mappings every quarter second, keeping the
// reading of its largest resident size and its peak.
class ResidentSampler {
public:
    ResidentSampler(pid_t pid, fs::path folder) : pid_(pid), folder_(std::move(folder)) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const auto now = residentKinds(pid_, folder_);
                if (now.resident > largest_.resident) largest_ = now;
                if (now.peak > 0) largest_.peak = std::max(largest_.peak, now.peak);
                for (int i = 0; i < 25 && !stop_.load(); ++i) ::usleep(10000);
            }
        });
    }
    ~ResidentSampler() { stop(); }
    ResidentSampler(const ResidentSampler&) = delete;
    ResidentSampler& operator=(const ResidentSampler&) = delete;
    ResidentKinds stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return largest_;
    }

private:
    pid_t pid_;
    fs::path folder_;
    std::atomic<bool> stop_{false};
    ResidentKinds largest_;
    std::thread thread_;
};

// What `PROGRAM --longform FILE` printed for its two shipped transcriptions
// (the first of the process, then the next), in seconds; empty when it
// failed. MEMORY, when given, gets the program's resident memory by
// origin at its largest (the set's files under FOLDER).
std::vector<double> programTimes(const fs::path& program, const fs::path& file, std::string& output,
                                 ResidentKinds* memory = nullptr, const fs::path& folder = {}) {
    output.clear();
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        ::dup2(pipeEnds[1], 1);
        ::dup2(pipeEnds[1], 2);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execl(program.c_str(), program.c_str(), "--longform", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::optional<ResidentSampler> sampler;
    if (memory) sampler.emplace(child, folder);
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    if (sampler) *memory = sampler->stop();
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<double> times;
    for (auto at = output.find("=== SHIPPED"); at != std::string::npos; at = output.find("=== SHIPPED", at + 1)) {
        const auto line = output.find('\n', at);
        if (line != std::string::npos) times.push_back(std::atof(output.c_str() + line + 1));
    }
    return times;
}

// The same audio through the program, in processes of its own, with its
// own thread choice: what a user's program does, beside the in-process
// figure at the layer's own choice.
void programFigures(const fs::path& program, const fs::path& dir, const fs::path& folder, double files,
                    const std::vector<std::pair<std::string, const std::vector<float>*>>& clips,
                    const std::vector<double>& inProcess, double benchClip, const std::string& label) {
    std::printf("Through the program (%s --longform and --bench, its own thread choice)%s [load %.1f]:\n",
                program.filename().c_str(), label.c_str(), loadAverage());
    {
        std::string output;
        const auto times = programBenchTimes(program, output);
        if (times.empty()) std::printf("  --bench failed:\n%s\n", output.c_str());
        else
            std::printf(
                "  --bench's 8 s clip: %.2f s (median of %zu); in-process %.2f s = %.2fx of it (target: within "
                "10%%)\n",
                median(times), times.size(), benchClip, median(times) / benchClip);
    }
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const fs::path file = dir / (clips[i].first + ".wav");
        if (!fs::exists(file))
            vd::media::writeWavFile(file, clips[i].second->data(), clips[i].second->size(), 1, 16000,
                                    vd::media::WavEncoding::float32);
        std::string output;
        ResidentKinds memory;
        const bool longest = i + 1 == clips.size();
        const auto times = programTimes(program, file, output, longest ? &memory : nullptr, folder);
        if (times.size() < 2) {
            std::printf("  %s: the program failed:\n%s\n", clips[i].first.c_str(), output.c_str());
            continue;
        }
        const double seconds = static_cast<double>(clips[i].second->size()) / 16000;
        std::printf(
            "  %s: %.2f s (the process's first transcription %.2f s) = %.1fx real time; in-process %.2f s "
            "= %.2fx of it (target: within 10%%)\n",
            clips[i].first.c_str(), times[1], times[0], seconds / times[1], inProcess[i], times[1] / inProcess[i]);
        if (longest && memory.resident > 0)
            std::printf(
                "  the program through the %s, the whole process: resident at most %.2f GB = %.2fx the set's %.2f GB "
                "of weight files, peak %.2f GB = %.2fx (target <= 1.15x); anonymous %.2f GB, the weight files as "
                "mapped %.2f GB, libraries and other files %.2f GB\n",
                clips[i].first.c_str(), memory.resident / 1e9, memory.resident / files, files / 1e9, memory.peak / 1e9,
                memory.peak / files, memory.anonymous / 1e9, memory.weights / 1e9, memory.otherFiles / 1e9);
        std::fflush(stdout);
    }
}

int main(int argc, char** argv) {
    // This program links libtorch, so libgomp starts before main: start
    // again with the pool's threads set to sleep, as the application does.
    vd::ml::restartWithThreadPoolSettled(argv);
    std::vector<int> threadCounts{0, 4, 8};
    double longSeconds = 120;
    bool usePeer = true, exportOnly = false;
    fs::path onnxDir;
#ifdef VD_PROGRAM_PATH
    fs::path program = VD_PROGRAM_PATH;
#else
    fs::path program;
#endif
    std::vector<int> busy;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            threadCounts.clear();
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');) threadCounts.push_back(std::stoi(item));
        } else if ((arg == "--onnx" || arg == "--export-only") && i + 1 < argc) {
            exportOnly = arg == "--export-only";
            onnxDir = argv[++i];
        } else if (arg == "--no-peer") {
            usePeer = false;
        } else if (arg == "--long" && i + 1 < argc) {
            longSeconds = std::atof(argv[++i]);
        } else if (arg == "--program" && i + 1 < argc) {
            program = argv[++i];
        } else if (arg == "--no-program") {
            program.clear();
        } else if (arg == "--busy" && i + 1 < argc) {
            busy = coreList(argv[++i]);
        }
    }
    // The layer's own choice first: once a count is asked for, it holds.
    std::stable_partition(threadCounts.begin(), threadCounts.end(), [](int t) { return t <= 0; });
    vd::test::TempHome home;
    const fs::path folder =
        vd::paths::applicationSupportDirectory() / "CorvelAudio" / "Models" / "parakeet-unified-en-0.6b";
    std::cout << "Writing the unified Parakeet English set (random weights, real shapes) ..." << std::endl;
    vd::bench::writeParakeetSet(folder);
    double files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() == "weight.bin")
            files += static_cast<double>(fs::file_size(entry.path()));
    std::printf("  weight files %.2f GB\n", files / 1e9);

    // The runtime itself (libtorch and its kernels), opened by a one-op
    // program, is counted apart from the set.
    const double empty = residentBytes();
    {
        MilWriter w;
        w.function("main", {F32({1}) + " x"});
        w.op(F32({1}) + " y", "relu(x = x)");
        w.end({"y"});
        w.writeCompiled(home.path() / "Opener.mlmodelc");
        (void)vd::ml::loadModel(home.path() / "Opener.mlmodelc");
    }
    const double before = residentBytes(), anonymousBefore = anonymousBytes();
    std::printf("The model runtime itself: %.2f GB resident\n", (before - empty) / 1e9);
    const auto five = audio(5), fifteen = audio(15), longer = audio(longSeconds);
    // The load as after a reboot: the set's files out of the page cache,
    // and timed with the first transcription, which reads what the
    // preparation only mapped.
    const bool cold = vd::test::dropFromPageCache(folder);
    vd::app::Transcriber transcriber;
    resetPeakResident();
    double prepared = 0;
    std::string firstText;
    const double load = seconds([&] {
        prepared = seconds([&] {
            const auto result = transcriber.prepare("parakeet-unified-en-0.6b", {});
            if (result.kind != vd::app::Transcriber::PrepareResult::Kind::ready) {
                std::cout << "the set did not prepare: " << result.message << std::endl;
                std::exit(1);
            }
        });
        firstText = transcriber.transcribe(five);
    });
    std::printf(
        "Prepared, and the first 5 s transcribed, in %.2f s %s (the preparation alone %.2f s) [load %.1f], "
        "resident %.2f GB more than before\n",
        load, cold ? "from a cold page cache" : "(the page cache could not be dropped)", prepared, loadAverage(),
        (residentBytes() - before) / 1e9);

    const auto fiveFeatures = featuresOf(five), fifteenFeatures = featuresOf(fifteen);
    const auto longWindows = windowsOf(longer);
    Peer peer;
    const bool withPeer = usePeer && peer.start(folder, home.path(), onnxDir.empty() ? home.path() : onnxDir);
    if (exportOnly) return withPeer ? 0 : 1;
    // Our encoder alone, for the line beside theirs: loaded after the
    // resident figure below is taken from the recogniser's own.
    std::shared_ptr<vd::ml::Model> encoder, decoder, joint;
    double setResident = 0, setAnonymous = 0, setMapped = 0, setPeak = 0;
    ResidentKinds thisProcess;  // beside the set's own
    // One step of the prediction network (a token fed) and of the joint.
    vd::ml::MultiArray token({1, 1}, vd::ml::DataType::int32), tokenLength({1}, vd::ml::DataType::int32),
        state({2, 1, kHidden}, vd::ml::DataType::float32), encoderStep({1, kD, 1}, vd::ml::DataType::float32),
        decoderStep({1, kHidden, 1}, vd::ml::DataType::float32);
    token.set(0, 7);
    tokenLength.set(0, 1);
    vd::ml::fill(state, 0.1);
    vd::ml::fill(encoderStep, 0.1);
    vd::ml::fill(decoderStep, 0.1);
    const vd::ml::DictionaryFeatureProvider decoderInput{
        {"targets", token}, {"target_length", tokenLength}, {"h_in", state}, {"c_in", state}};
    const vd::ml::DictionaryFeatureProvider jointInput{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}};
    // At the layer's own choice: 5 s, 15 s and the long audio, for the
    // program's figures.
    std::vector<double> chosenFigures;
    double benchClip = 0;
    for (const int asked : threadCounts) {
        const bool chosen = asked <= 0;
        if (!chosen) vd::ml::setIntraOpThreadCount(asked);
        const int threads = chosen ? vd::ml::intraOpThreadCount() : asked;
        if (withPeer) peer.load(threads);
        std::string text5, text15, textLong;
        (void)transcriber.transcribe(five);  // the first window of this thread count
        if (withPeer) (void)peer.transcribe(fiveFeatures);  // and theirs
        std::vector<double> t5, t15, o5, o15;
        std::vector<double> tokens5, tokens15;
        for (int round = 0; round < 3; ++round) {
            t5.push_back(seconds([&] { text5 = transcriber.transcribe(five); }));
            if (withPeer) {
                const auto figures = peer.transcribe(fiveFeatures);
                o5.push_back(figures.at(0));
                tokens5.push_back(figures.at(2));
            }
            t15.push_back(seconds([&] { text15 = transcriber.transcribe(fifteen); }));
            if (withPeer) {
                const auto figures = peer.transcribe(fifteenFeatures);
                o15.push_back(figures.at(0));
                tokens15.push_back(figures.at(2));
            }
        }
        double whole = 0;
        const Usage usageLong = usageOf([&] { whole = seconds([&] { textLong = transcriber.transcribe(longer); }); });
        const Usage usage5 = usageOf([&] { (void)transcriber.transcribe(five); });
        // Theirs: each window transcribed in turn (the merge, a few
        // microseconds, left out).
        double theirsWhole = 0;
        if (withPeer)
            for (const auto& window : longWindows) theirsWhole += peer.transcribe(window).at(0);
        if (setResident == 0) {
            setResident = residentBytes() - before;
            setAnonymous = anonymousBytes() - anonymousBefore;
            setMapped = mappedResidentBytes(folder);
            setPeak = peakResidentBytes() - before;
            thisProcess = residentKinds(::getpid(), folder);
        }
        std::vector<double> tEncoder, oWindow, windowCores, windowProcessor, oWindowProcessor;
        double difference = 0;
        if (withPeer) {
            if (!encoder) encoder = vd::ml::loadModel(folder / kEncoder);
            const vd::speech::unified::UnifiedEncoderFeatureProvider input(fifteenFeatures.mel, fifteenFeatures.length,
                                                                           std::nullopt);
            const auto first = encoder->predict(input);
            difference = peer.encoderDifference(fifteenFeatures, *first.multiArray("encoder"));
            for (int round = 0; round < 3; ++round) {
                double wall = 0;
                const Usage usage = usageOf([&] { wall = seconds([&] { (void)encoder->predict(input); }); });
                tEncoder.push_back(wall);
                windowCores.push_back(usage.cores);
                windowProcessor.push_back(usage.processor);
                const auto figures = peer.transcribe(fifteenFeatures);
                oWindow.push_back(figures.at(1));
                oWindowProcessor.push_back(figures.at(3));
            }
        }
        std::vector<double> tDecoder, tJoint, oDecoder, oJoint;
        if (withPeer) {
            if (!decoder) decoder = vd::ml::loadModel(folder / kDecoder);
            if (!joint) joint = vd::ml::loadModel(folder / kJoint);
            constexpr int kSteps = 200;
            for (int round = 0; round < 3; ++round) {
                tDecoder.push_back(seconds([&] {
                                       for (int i = 0; i < kSteps; ++i) (void)decoder->predict(decoderInput);
                                   }) /
                                   kSteps);
                oDecoder.push_back(peer.step("d", decoderInput, kSteps));
                tJoint.push_back(seconds([&] {
                                     for (int i = 0; i < kSteps; ++i) (void)joint->predict(jointInput);
                                 }) /
                                 kSteps);
                oJoint.push_back(peer.step("j", jointInput, kSteps));
            }
        }
        const double target5 = threads >= 8 ? 0.7 : 1.2;
        const double targetLong = threads >= 8 ? 20 : 10;
        if (chosen) {
            chosenFigures = {median(t5), median(t15), whole};
            // The clip the program's --bench times, as it times it.
            const auto clip = vd::app::Bench::testClip();
            (void)transcriber.transcribe(clip);
            std::vector<double> times;
            for (int round = 0; round < 3; ++round)
                times.push_back(seconds([&] { (void)transcriber.transcribe(clip); }));
            benchClip = median(times);
            // The program's --bench in turns with the same clip here, so a
            // change in the machine's load meets both alike: each round the
            // median of three transcriptions here, then the program's.
            if (!program.empty()) {
                std::vector<double> ours, its, ratios;
                std::string output;
                for (int round = 0; round < 3; ++round) {
                    std::vector<double> here;
                    for (int run = 0; run < 3; ++run)
                        here.push_back(seconds([&] { (void)transcriber.transcribe(clip); }));
                    const auto theirs = programBenchTimes(program, output);
                    if (theirs.empty()) break;
                    ours.push_back(median(here));
                    its.push_back(median(theirs));
                    ratios.push_back(its.back() / ours.back());
                }
                if (ratios.empty()) std::printf("  --bench failed:\n%s\n", output.c_str());
                else
                    std::printf(
                        "  --bench's 8 s clip in turns with this process, %zu rounds [load %.1f]: the program "
                        "%.2f s, here %.2f s (medians); the program's over ours by round: %s (target: within "
                        "10%%)\n",
                        ratios.size(), loadAverage(), median(its), median(ours), joinedRatios(ratios).c_str());
            }
        }
        std::printf("%d thread%s%s [load %.1f]:%s\n", threads, threads == 1 ? "" : "s",
                    chosen ? ", the layer's own choice" : "", loadAverage(),
                    withPeer ? "  ours | ONNX Runtime (same set, same features, same greedy decode)" : "");
        const auto theirs = [&](const std::vector<double>& v, const char* format) {
            char line[120] = "";
            if (!v.empty()) std::snprintf(line, sizeof line, format, median(v));
            return std::string(line);
        };
        // Ours over theirs, round by round: each round ran ours, then
        // theirs, so a change in the machine's load meets both alike.
        const auto byRound = [](const std::vector<double>& ours, const std::vector<double>& peer) {
            std::vector<double> r;
            for (std::size_t i = 0; i < std::min(ours.size(), peer.size()); ++i) r.push_back(ours[i] / peer[i]);
            return joinedRatios(r);
        };
        if (withPeer) {
            std::printf(
                "  the encoder, one 15 s window: %.2f s | %.2f s (outputs differ by %.1e of their largest); ours kept "
                "%.1f cores busy\n",
                median(tEncoder), median(oWindow), difference, median(windowCores));
            std::printf("  the window's processor time, every thread's: %.2f s | %.2f s, ours over theirs by round %s\n",
                        median(windowProcessor), median(oWindowProcessor),
                        byRound(windowProcessor, oWindowProcessor).c_str());
            std::printf("  ours over ONNX Runtime's by round: the window %s; 5 s %s; 15 s %s\n",
                        byRound(tEncoder, oWindow).c_str(), byRound(t5, o5).c_str(), byRound(t15, o15).c_str());
        }
        if (withPeer)
            std::printf(
                "  a token through the prediction network: %.2f ms | %.2f ms; a frame through the joint: %.2f ms | "
                "%.2f ms\n",
                median(tDecoder) * 1000, median(oDecoder) * 1000, median(tJoint) * 1000, median(oJoint) * 1000);
        std::printf("  5 s of speech, release to text: %.2f s%s (target <= %.1f s); %zu | %s tokens\n", median(t5),
                    theirs(o5, " | %.2f s").c_str(), target5, wordCount(text5), theirs(tokens5, "%.0f").c_str());
        std::printf("  15 s of speech: %.2f s%s%s; %zu | %s tokens\n", median(t15), theirs(o15, " | %.2f s").c_str(),
                    threads < 8 ? " (target <= 2.4 s)" : "", wordCount(text15), theirs(tokens15, "%.0f").c_str());
        std::printf("  %.0f s of audio (%zu windows): %.1f s = %.1fx real time%s (target >= %.0fx)\n", longSeconds,
                    longWindows.size(), whole, longSeconds / whole,
                    theirsWhole > 0 ? theirs({longSeconds / theirsWhole}, " | %.1fx").c_str() : "", targetLong);
        std::printf(
            "  processor time: %.2f s for 5 s of speech (%.1f cores busy of the %d threads), %.1f s for the %.0f s "
            "(%.1f cores busy)\n",
            usage5.processor, usage5.cores, threads, usageLong.processor, longSeconds, usageLong.cores);
        // The set must emit tokens as speech does, or the decoder steps a
        // real transcript takes go untimed.
        const double rate5 = static_cast<double>(wordCount(text5)) / 5,
                     rate15 = static_cast<double>(wordCount(text15)) / 15,
                     rateLong = static_cast<double>(wordCount(textLong)) / longSeconds;
        const bool speechLike = std::min({rate5, rate15, rateLong}) >= 3 && std::max({rate5, rate15, rateLong}) <= 5;
        std::printf("  tokens a second of audio: %.1f, %.1f and %.1f (target 3 to 5, as speech gives)%s\n", rate5,
                    rate15, rateLong, speechLike ? "" : " OUTSIDE THE TARGET: the figures above time too few steps");
        std::fflush(stdout);
    }
    peer.drop();
    std::printf(
        "Resident memory of the set, loaded and used: %.2f GB = %.2fx its %.2f GB of weight files (target <= "
        "1.15x), at its peak from the preparation on %.2f GB = %.2fx; of it anonymous %.2f GB, its files as "
        "mapped %.2f GB\n",
        setResident / 1e9, setResident / files, files / 1e9, setPeak / 1e9, setPeak / files, setAnonymous / 1e9,
        setMapped / 1e9);
    std::printf(
        "  this whole process: resident %.2f GB = %.2fx the weight files, peak from the preparation on %.2f GB = "
        "%.2fx; anonymous %.2f GB, the weight files as mapped %.2f GB, libraries and other files %.2f GB (before "
        "the set: %.2f GB, the runtime's libraries and what writing the set left)\n",
        thisProcess.resident / 1e9, thisProcess.resident / files, thisProcess.peak / 1e9, thisProcess.peak / files,
        thisProcess.anonymous / 1e9, thisProcess.weights / 1e9, thisProcess.otherFiles / 1e9, before / 1e9);
    if (!program.empty() && !chosenFigures.empty()) {
        const std::vector<std::pair<std::string, const std::vector<float>*>> clips{
            {"5 s", &five}, {"15 s", &fifteen}, {vd::text::formatC("%.0f s", longSeconds), &longer}};
        programFigures(program, home.path(), folder, files, clips, chosenFigures, benchClip, "");
        // The largest process this benchmark has waited for: with --no-peer,
        // the program itself on the longest clip.
        rusage children{};
        ::getrusage(RUSAGE_CHILDREN, &children);
        std::printf("  the program's peak resident memory: %.2f GB = %.2fx the set's weight files%s\n",
                    static_cast<double>(children.ru_maxrss) * 1024 / 1e9,
                    static_cast<double>(children.ru_maxrss) * 1024 / files,
                    withPeer ? " (or the peer's, the largest process started)" : "");
        if (!busy.empty()) {
            const BusyCores load(busy);
            programFigures(program, home.path(), folder, files, clips, chosenFigures, benchClip,
                           ", " + std::to_string(busy.size()) + " other cores kept busy");
        }
    }
    return 0;
}
