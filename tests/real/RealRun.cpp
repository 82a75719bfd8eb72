/*
 * Turns a runner's command line into options, reads and writes JSON files, and times the
 * transcription of a manifest's utterances. transcribeUtterances finds each WAV through audioPath,
 * loads it with readAudio and passes the samples to the caller's function. File errors are thrown
 * with the path in the message, so a failed run says which input caused it, whereas bad arguments
 * are printed and answered with nullopt.
 */
#include "tests/real/RealRun.hpp"

#include <sys/resource.h>

#include "platform/media/MonoReader.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vd::test::real {

std::optional<RunOptions> parseRunOptions(int argc, char** argv, std::string_view name, std::string_view usage,
                                          const ExtraOption& extra, const std::function<bool()>& complete) {
    RunOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own i, so a value is not parsed again as an option. A runner's extra
        // options read their values through the same function.
        const std::function<std::string()> next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        // Whatever is thrown while one argument is taken, errors of std::stoi included, ends as
        // one line on standard error and nullopt.
        try {
            if (arg == "--model") options.model = next();
            else if (arg == "--manifest") options.manifest = next();
            else if (arg == "--out") options.out = next();
            else if (arg == "--threads") options.threads = std::max(1, std::stoi(next()));
            else if (!extra || !extra(arg, next)) throw std::invalid_argument("unknown argument " + arg);
        } catch (const std::exception& e) {
            std::cerr << name << ": " << e.what() << "\n";
            return std::nullopt;
        }
    }
    // complete is asked last, after all arguments are parsed and only if the three required paths
    // are there.
    if (options.model.empty() || options.manifest.empty() || options.out.empty() || (complete && !complete())) {
        std::cerr << "usage: " << usage << "\n";
        return std::nullopt;
    }
    return options;
}

nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    try {
        return nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

void writeJson(const fs::path& file, const nlohmann::json& value) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << value.dump(1) << "\n";
    // Output is buffered, so a full disk may show only at the flush; the destructor would close
    // the file without reporting it.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::vector<float> readAudio(const fs::path& wav) {
    try {
        return vd::media::MonoReader::open(wav).readAll();
    } catch (const std::exception& e) {
        throw std::runtime_error(wav.string() + ": " + e.what());
    }
}

fs::path audioPath(const fs::path& manifest, const nlohmann::json& utterance) {
    // An absolute "wav" replaces the manifest's folder, as operator/ does for absolute paths. at()
    // throws if the key is absent.
    return manifest.parent_path() / utterance.at("wav").get<std::string>();
}

double peakRssMegabytes() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

nlohmann::json transcribeUtterances(const fs::path& manifest, const nlohmann::json& utterances,
                                    const Transcribe& transcribe) {
    // The warm-up takes the first utterance not marked "long" and drops its result. If all are
    // long, nothing is warmed up.
    for (const auto& u : utterances) {
        if (u.value("long", false)) continue;
        transcribe(readAudio(audioPath(manifest, u)));
        break;
    }
    nlohmann::json out = {{"utterances", nlohmann::json::array()}};
    for (const auto& u : utterances) {
        const std::string id = u.at("id").get<std::string>();
        const auto samples = readAudio(audioPath(manifest, u));
        // The audio is already loaded when the clock starts, so the seconds cover transcription
        // alone.
        const auto start = std::chrono::steady_clock::now();
        Decoded result;
        try {
            result = transcribe(samples);
        } catch (const std::exception& e) {
            throw std::runtime_error(id + ": " + e.what());
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << id << " (" << seconds << " s): " << result.text << std::endl;
        out["utterances"].push_back({{"id", id}, {"tokens", result.tokens}, {"text", result.text}, {"seconds", seconds}});
    }
    return out;
}

}  // namespace vd::test::real
