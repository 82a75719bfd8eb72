// Real trained Whisper weights through the program beside the checkpoint's
// own implementation (transformers), in one run, on the same sentences and
// the same cores: word error rate and real-time factor per model and voice.
//
//   whisper_real_bench [--models tiny,base,small] [--threads 1,4]
//                      [--per-voice N] [--no-long] [--no-dictation] [--rounds N]
//                      [--runner PATH] [--program PATH] [--keep DIR]
//
// For each model it fetches the checkpoint by name (tests/real/prepare.py;
// the sentences come from there too), converts it with tools/whisper-convert
// and, for each thread count T, pinned to the first T cores this process
// may use (taskset): runs tests/real/reference.py --fresh --threads T, then
// the program's runner (whisper_real_run, the Whisper package's array entry
// point as the application calls it, with T threads too), then
// tests/real/score.py on both. Where the processor has AVX-512 the program runs a second time on the forced-AVX2 path
// (VD_ML_ISA=avx2). Each figure's line says the cores and the machine's
// load before and after.
//
// Printed per model, thread count and voice: both word error rates against
// the sentences' text, both real-time factors (transcription time over
// audio time, the model's load left out), the program's over the
// reference's, and the short utterances whose tokens agree. Targets: word
// error rate within 1 point of the reference for each model; real-time
// factor at most 0.5x the reference's at 1 and at 4 threads.
//
// Then release to text for a 5 s dictation with whisper-base (the English
// model the app's catalogue offers, openai/whisper-base.en) through the
// shipped program: `vellumox-dadez --longform --quick CLIP` in a private
// home whose chosen model is the converted base.en, on 4 cores, three runs;
// the figure is the shipped transcriber's whole call ("SHIPPED
// Transcriber (no bias)"). Target: at most 1.0 s.
//
// --per-voice N takes the first N short sentences of each voice; --no-long
// leaves the two-minute passage out; --rounds N (default 1) runs the
// reference and the program N times in turns and takes each utterance's
// median time, for a machine whose load comes and goes. The Python side needs the test venv
// (tools/test-venv.sh). The whole run with the three models and
// both thread counts takes about an hour on one machine's 4 cores. Run by
// hand; ctest runs none of it.

#include <sched.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/Settings.hpp"
#include "tests/support/BenchFigures.hpp"
#include "tests/support/TempHome.hpp"
#include "whisper/Whisper.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path kSource = VD_SOURCE_DIR;

std::string quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

std::string processorName() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown processor";
}

// The vector path the program's kernels take here: the widest the processor
// has, unless VD_ML_ISA asks for a narrower one.
std::string vectorPath() {
    const bool sixteen = __builtin_cpu_supports("avx512f");
    const bool eight = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const char* asked = std::getenv("VD_ML_ISA");
    const std::string isa = asked ? asked : "";
    if (isa == "portable" || (!sixteen && !eight)) return "portable (no vector kernels)";
    if (isa == "avx2" || !sixteen) return "AVX2 (8 lanes)";
    return "AVX-512 (16 lanes)";
}

std::vector<int> allowedCpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

std::string cpuList(const std::vector<int>& cpus, int count) {
    std::string out;
    for (int i = 0; i < count && i < static_cast<int>(cpus.size()); ++i)
        out += (out.empty() ? "" : ",") + std::to_string(cpus[static_cast<std::size_t>(i)]);
    return out;
}

std::string load() { return vd::test::loadAverageText(); }

// Runs COMMAND with its output into LOG; on failure prints the log's tail.
bool run(const std::string& what, const std::string& command, const fs::path& log) {
    const int status = std::system((command + " > " + quote(log.string()) + " 2>&1").c_str());
    if (status == 0) return true;
    std::printf("  %s failed (status %d): %s\n", what.c_str(), status, command.c_str());
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (std::size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i)
        std::printf("    %s\n", lines[i].c_str());
    return false;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<json> readJson(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    try {
        return json::parse(in);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path cacheRoot() {
    if (const char* c = std::getenv("VD_REAL_CACHE"); c && *c) return c;
    return fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/root") / ".cache/vellumox-dadez/real";
}

fs::path venvPython() {
    if (const char* v = std::getenv("VD_TEST_VENV"); v && *v) return fs::path(v) / "bin/python";
    return fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/root") / ".cache/vellumox-dadez/test-venv/bin/python";
}

fs::path besideThisProgram(const std::string& relative) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(relative) : (self.parent_path() / relative).lexically_normal();
}

std::string repoOf(const std::string& model) { return model.find('/') == std::string::npos ? "openai/whisper-" + model : model; }

fs::path snapshotOf(const std::string& model) {
    std::string folder = repoOf(model);
    folder.replace(folder.find('/'), 1, "--");
    return cacheRoot() / "hf" / folder;
}

// The manifest's utterances the run takes, with absolute audio paths.
json chooseUtterances(const json& manifest, const fs::path& manifestFile, int perVoice, bool withLong) {
    json chosen = json::array();
    std::map<std::string, int> taken;
    for (auto u : manifest.at("utterances")) {
        const bool isLong = u.value("long", false);
        if (isLong && !withLong) continue;
        if (!isLong && perVoice > 0 && taken[u.at("voice").get<std::string>()]++ >= perVoice) continue;
        u["wav"] = (manifestFile.parent_path() / u.at("wav").get<std::string>()).string();
        chosen.push_back(u);
    }
    return {{"utterances", chosen}};
}

std::string rtfText(const json& v) { return v.is_number() ? std::to_string(v.get<double>()).substr(0, 5) : "  -  "; }

void printFigures(const json& figures) {
    std::printf("    %-24s %5s %5s  %6s %6s  %8s  %s\n", "", "WER %", "", "RTF", "", "program/", "tokens");
    std::printf("    %-24s %5s %5s  %6s %6s  %8s  %s\n", "", "ref", "prog", "ref", "prog", "reference", "equal");
    auto line = [](const std::string& name, const json& f) {
        const double ratio = f["rtf_reference"].is_number() && f["rtf_program"].is_number() &&
                                     f["rtf_reference"].get<double>() > 0
                                 ? f["rtf_program"].get<double>() / f["rtf_reference"].get<double>()
                                 : 0;
        std::printf("    %-24s %5.2f %5.2f  %6s %6s  %7.2fx  %d/%d\n", name.c_str(), f["wer_reference"].get<double>(),
                    f["wer_program"].get<double>(), rtfText(f["rtf_reference"]).c_str(),
                    rtfText(f["rtf_program"]).c_str(), ratio, f["tokens_equal"].get<int>(), f["utterances"].get<int>());
    };
    for (const auto& [voice, f] : figures["voices"].items()) line(voice, f);
    if (figures["long"]["utterances"].get<int>() > 0) line("long passage", figures["long"]);
    line("all", figures["all"]);
}

// SOURCE (16 kHz mono 16-bit, a plain 44-byte header as the sentences
// have) with silence after it up to SECONDS, into TARGET.
bool padTo16kWav(const fs::path& source, const fs::path& target, double seconds) {
    const std::string bytes = readText(source);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) return false;
    std::string samples = bytes.substr(44);
    const auto wanted = static_cast<std::size_t>(seconds * 16000) * 2;
    if (samples.size() < wanted) samples.append(wanted - samples.size(), '\0');
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                           static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    };
    std::string header = bytes.substr(0, 44);
    header.replace(4, 4, le32(static_cast<std::uint32_t>(36 + samples.size())));
    header.replace(40, 4, le32(static_cast<std::uint32_t>(samples.size())));
    std::ofstream out(target, std::ios::binary);
    out << header << samples;
    return static_cast<bool>(out.flush());
}

// The first of FILES (results of the same runs, one a round) with each
// utterance's "seconds" the median of its rounds, into TARGET.
bool mergeRounds(const std::vector<fs::path>& files, const fs::path& target) {
    std::vector<json> rounds;
    for (const auto& file : files) {
        auto one = readJson(file);
        if (!one || !one->contains("utterances")) return false;
        rounds.push_back(std::move(*one));
    }
    if (rounds.empty()) return false;
    json merged = rounds.front();
    for (auto& u : merged["utterances"]) {
        std::vector<double> seconds;
        for (const auto& r : rounds)
            for (const auto& v : r["utterances"])
                if (v["id"] == u["id"] && v["seconds"].is_number()) seconds.push_back(v["seconds"].get<double>());
        if (!seconds.empty()) u["seconds"] = vd::test::median(seconds);
    }
    std::ofstream out(target);
    out << merged.dump(1);
    return static_cast<bool>(out.flush());
}

struct Outcome {
    std::string label;
    bool werWithin = false, rtfWithin = false, ran = false;
    double werRef = 0, werProg = 0, rtfRatio = 0;
};

// Release to text of the shipped transcriber for CLIP through the program,
// in a private home whose chosen model is MODEL_ID with the converted
// folder CONVERTED in the Whisper models folder.
std::vector<double> dictationSeconds(const fs::path& program, const std::string& modelId, const fs::path& converted,
                                     const fs::path& clip, const std::string& cpus, int runs, const fs::path& log) {
    vd::test::TempHome home;
    vd::app::Settings::update([&](vd::app::Settings& s) {
        s.model = modelId;
        s.hasChosenModel = true;
    });
    const fs::path folder = vd::whisper::modelFolder(modelId);
    fs::create_directories(folder.parent_path());
    fs::copy(converted, folder, fs::copy_options::recursive);
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const std::string command = "QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 taskset -c " + cpus + " " +
                                    quote(program.string()) + " --longform " + quote(clip.string()) + " --quick";
        if (!run("vellumox-dadez --longform", command, log)) break;
        const std::string out = readText(log);
        const auto at = out.find("=== SHIPPED Transcriber (no bias)");
        if (at == std::string::npos) {
            std::printf("  the program printed no shipped transcriber figure:\n%s\n", out.substr(0, 2000).c_str());
            break;
        }
        seconds.push_back(std::atof(out.c_str() + out.find('\n', at) + 1));
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // Each line as it comes, also into a file: the whole run takes long.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> models{"tiny", "base", "small"};
    std::vector<int> threads{1, 4};
    int perVoice = 0, rounds = 1;
    bool withLong = true, dictation = true;
    fs::path runner = besideThisProgram("../real/whisper_real_run");
    fs::path program = VD_PROGRAM;
    std::optional<fs::path> keep;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--models" && hasValue) models = split(argv[++i]);
        else if (arg == "--threads" && hasValue) {
            threads.clear();
            for (const auto& t : split(argv[++i])) threads.push_back(std::max(1, std::atoi(t.c_str())));
        } else if (arg == "--per-voice" && hasValue) perVoice = std::atoi(argv[++i]);
        else if (arg == "--rounds" && hasValue) rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--no-long") withLong = false;
        else if (arg == "--no-dictation") dictation = false;
        else if (arg == "--runner" && hasValue) runner = argv[++i];
        else if (arg == "--program" && hasValue) program = argv[++i];
        else if (arg == "--keep" && hasValue) keep = argv[++i];
        else {
            std::fprintf(stderr, "whisper_real_bench: unknown argument %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    const fs::path python = venvPython();
    if (!fs::exists(python)) {
        std::printf("whisper_real_bench: no test venv at %s (tools/test-venv.sh makes it)\n",
                    python.c_str());
        return 1;
    }
    if (!fs::exists(runner)) {
        std::printf("whisper_real_bench: no runner at %s (build whisper_real_run, or give --runner)\n", runner.c_str());
        return 1;
    }
    const auto cpus = allowedCpus();
    const int widest = *std::max_element(threads.begin(), threads.end());
    std::printf("whisper_real_bench: %s; vector path %s; %zu cores allowed; load %s\n", processorName().c_str(),
                vectorPath().c_str(), cpus.size(), load().c_str());
    if (static_cast<int>(cpus.size()) < widest)
        std::printf("  (fewer cores allowed than %d threads: the runs at %d share them)\n", widest, widest);

    const fs::path work = keep ? *keep : fs::temp_directory_path() / ("whisper-real-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);

    // Everything fetched first, so no download sits inside a timed run.
    std::string all;
    for (const auto& m : models) all += (all.empty() ? "" : ",") + m;
    if (dictation) all += (all.empty() ? "" : ",") + std::string("base.en");
    if (!run("prepare.py", quote(python.string()) + " " + quote((kSource / "tests/real/prepare.py").string()) +
                               " --models " + quote(all),
             work / "prepare.log"))
        return 1;
    const fs::path manifestFile = cacheRoot() / "sentences/manifest.json";
    const auto manifest = readJson(manifestFile);
    if (!manifest) {
        std::printf("whisper_real_bench: cannot read %s\n", manifestFile.c_str());
        return 1;
    }
    const fs::path chosen = work / "manifest.json";
    std::ofstream(chosen) << chooseUtterances(*manifest, manifestFile, perVoice, withLong).dump(1);

    const bool forcedAvx2Differs = __builtin_cpu_supports("avx512f") && !std::getenv("VD_ML_ISA");
    std::vector<Outcome> outcomes;
    for (const auto& model : models) {
        const fs::path snapshot = snapshotOf(model);
        const fs::path converted = work / ("converted-" + model);
        const auto convertStart = std::chrono::steady_clock::now();
        if (!fs::exists(converted / "TextDecoder.mlmodelc") &&
            !run("whisper-convert", quote(python.string()) + " " + quote((kSource / "tools/whisper-convert").string()) +
                                        " " + quote(snapshot.string()) + " " + quote(converted.string()),
                 work / ("convert-" + model + ".log")))
            continue;
        std::printf("\n%s: converted in %.1f s\n", repoOf(model).c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - convertStart).count());
        for (const int t : threads) {
            const std::string cores = cpuList(cpus, t);
            const std::string tag = model + "-" + std::to_string(t);
            std::vector<std::pair<std::string, std::string>> paths{{"", ""}};
            if (forcedAvx2Differs) paths.push_back({"VD_ML_ISA=avx2 ", ", forced AVX2"});
            // The reference and the program in turns, round by round, so a
            // load that comes and goes meets both alike; each utterance's
            // time is the median of its rounds.
            std::vector<fs::path> referenceRounds;
            std::vector<std::vector<fs::path>> programRounds(paths.size());
            const std::string before = load();
            for (int r = 0; r < rounds; ++r) {
                const std::string round = tag + "-" + std::to_string(r);
                const fs::path reference = work / ("R-" + round + ".json");
                if (!run("reference.py",
                         "taskset -c " + cores + " " + quote(python.string()) + " " +
                             quote((kSource / "tests/real/reference.py").string()) + " --fresh --model " +
                             quote(snapshot.string()) + " --manifest " + quote(chosen.string()) + " --out " +
                             quote(reference.string()) + " --threads " + std::to_string(t),
                         work / ("reference-" + round + ".log")))
                    break;
                referenceRounds.push_back(reference);
                for (std::size_t v = 0; v < paths.size(); ++v) {
                    const fs::path result = work / ("P-" + round + (v ? "-avx2" : "") + ".json");
                    if (run("whisper_real_run",
                            paths[v].first + "taskset -c " + cores + " " + quote(runner.string()) + " --model " +
                                quote(converted.string()) + " --manifest " + quote(chosen.string()) + " --out " +
                                quote(result.string()) + " --file-every 0 --threads " + std::to_string(t),
                            work / ("program-" + result.stem().string() + ".log")))
                        programRounds[v].push_back(result);
                }
            }
            const fs::path reference = work / ("R-" + tag + ".json");
            if (referenceRounds.size() != static_cast<std::size_t>(rounds) || !mergeRounds(referenceRounds, reference))
                continue;
            for (std::size_t v = 0; v < paths.size(); ++v) {
                const fs::path result = work / ("P-" + tag + (v ? "-avx2" : "") + ".json");
                const fs::path figures = work / ("S-" + tag + (v ? "-avx2" : "") + ".json");
                Outcome outcome;
                outcome.label =
                    repoOf(model) + ", " + std::to_string(t) + " thread" + (t > 1 ? "s" : "") + paths[v].second;
                if (programRounds[v].size() != static_cast<std::size_t>(rounds) ||
                    !mergeRounds(programRounds[v], result)) {
                    outcomes.push_back(outcome);
                    continue;
                }
                const fs::path scoreLog = work / ("score-" + result.stem().string() + ".log");
                std::system(("python3 " + quote((kSource / "tests/real/score.py").string()) + " --manifest " +
                             quote(chosen.string()) + " --reference " + quote(reference.string()) + " --program " +
                             quote(result.string()) + " --json " + quote(figures.string()) + " > " +
                             quote(scoreLog.string()) + " 2>&1")
                                .c_str());
                const auto f = readJson(figures);
                std::printf("\n  %s on cores %s (reference: torch on %d thread%s; program: as many), %d round%s "
                            "in turns [load %s -> %s]\n",
                            outcome.label.c_str(), cores.c_str(), t, t > 1 ? "s" : "", rounds, rounds > 1 ? "s" : "",
                            before.c_str(), load().c_str());
                if (!f) {
                    std::printf("  no figures:\n%s\n", readText(scoreLog).c_str());
                    outcomes.push_back(outcome);
                    continue;
                }
                printFigures(*f);
                const json& whole = (*f)["all"];
                outcome.ran = true;
                outcome.werRef = whole["wer_reference"].get<double>();
                outcome.werProg = whole["wer_program"].get<double>();
                outcome.werWithin = outcome.werProg <= outcome.werRef + 1.0 + 1e-9;
                if (whole["rtf_reference"].is_number() && whole["rtf_program"].is_number()) {
                    outcome.rtfRatio = whole["rtf_program"].get<double>() / whole["rtf_reference"].get<double>();
                    outcome.rtfWithin = outcome.rtfRatio <= 0.5;
                }
                outcomes.push_back(outcome);
            }
        }
    }

    std::printf("\nTargets (word error rate within 1 point of the reference; real-time factor at most 0.5x the "
                "reference's):\n");
    for (const auto& o : outcomes) {
        if (!o.ran) {
            std::printf("  %-44s did not run\n", o.label.c_str());
            continue;
        }
        std::printf("  %-44s WER %5.2f vs %5.2f: %-6s RTF %.2fx of the reference: %s\n", o.label.c_str(), o.werProg,
                    o.werRef, o.werWithin ? "met" : "MISSED", o.rtfRatio, o.rtfWithin ? "met" : "MISSED");
    }

    if (dictation) {
        // The longest ljspeech sentence within 5 s, with the silence after it
        // up to 5 s: a dictation of 5 s.
        fs::path sentence;
        double length = 0;
        for (const auto& u : manifest->at("utterances")) {
            const double s = u.value("seconds", 0.0);
            if (u.value("long", false) || u.value("voice", "") != "en_US-ljspeech-medium" || s > 5.0) continue;
            if (s > length) {
                sentence = manifestFile.parent_path() / u.at("wav").get<std::string>();
                length = s;
            }
        }
        const fs::path clip = work / "dictation-5s.wav";
        if (!sentence.empty() && !padTo16kWav(sentence, clip, 5.0)) sentence.clear();
        const fs::path converted = work / "converted-base.en";
        const std::string cores = cpuList(cpus, 4);
        std::printf("\nRelease to text, 5 s dictation (%.1f s of speech), openai/whisper-base.en through %s "
                    "--longform (the shipped transcriber), cores %s:\n",
                    length, program.c_str(), cores.c_str());
        if (!fs::exists(program)) {
            std::printf("  no program at %s (build vellumox-dadez, or give --program)\n", program.c_str());
        } else if (sentence.empty()) {
            std::printf("  no ljspeech sentence of at most 5 s in the manifest\n");
        } else if (fs::exists(converted / "TextDecoder.mlmodelc") ||
                   run("whisper-convert",
                       quote(python.string()) + " " + quote((kSource / "tools/whisper-convert").string()) + " " +
                           quote(snapshotOf("base.en").string()) + " " + quote(converted.string()),
                       work / "convert-base.en.log")) {
            const std::string before = load();
            const auto seconds = dictationSeconds(program, "openai_whisper-base.en", converted, clip, cores, 3,
                                                  work / "dictation.log");
            if (!seconds.empty())
                std::printf("  %.2f s (median of %zu runs; target <= 1.0 s: %s) [load %s -> %s]\n",
                            vd::test::median(seconds), seconds.size(),
                            vd::test::median(seconds) <= 1.0 ? "met" : "MISSED", before.c_str(), load().c_str());
        }
    }
    if (!keep) fs::remove_all(work);
    return 0;
}
