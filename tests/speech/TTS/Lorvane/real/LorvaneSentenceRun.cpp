// Speaks every utterance of a phoneme manifest with a converted Lorvane model
// folder through the library's public front (speech/Lorvane.hpp) and writes
// the audio for the recogniser and the figures for the scorer.
//
//   lorvane_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json
//                        --wav-dir DIR [--threads N] [--seed S] [--noise-scale X]
//
// MANIFEST.json: {"utterances": [{"id", "ipa"}]}. FOLDER is used as the
// micro size's model folder of a cache root of the runner's own, so the
// store finds all nine models and downloads nothing; the English front end
// is not needed (IPA in), and its assets are looked for on a registry that
// refuses at once. Utterance i is spoken with the seed S + i (S = 42) and
// the noise scale X (the engine's default, 0.667).
//
// PROGRAM.json: {"utterances": [{"id", "wav", "audio_seconds", "seconds"}],
// "peak_rss_mb"}: each utterance's 24 kHz mono 16-bit WAV in DIR, its
// length and the time its synthesis took (the first utterance is spoken
// once untimed before the timed ones). Exits 1 with a message naming what
// failed.

#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/Lorvane.hpp"
#include "tests/real/RealRun.hpp"

namespace fs = std::filesystem;
namespace real = vd::test::real;

namespace {

double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void put16(std::ofstream& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    out.write(b, 2);
}

void put32(std::ofstream& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void writeWav(const fs::path& file, const std::vector<float>& samples, int rate) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * 2));
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, bytes);
    for (const float s : samples) {
        const long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    // libgomp is loaded before main here, as in the program: start again
    // with its threads set to sleep once their work is done, as the
    // program does, so a busy machine's other tests keep their cores.
    vd::ml::restartWithThreadPoolSettled(argv);
    fs::path wavDir;
    std::uint64_t seed = 42;
    float noiseScale = vd::speech::LorvaneManager::defaultNoiseScale;
    const auto options = real::parseRunOptions(
        argc, argv, "lorvane_sentence_run",
        "lorvane_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json --wav-dir DIR "
        "[--threads N] [--seed S] [--noise-scale X]",
        [&](const std::string& arg, const std::function<std::string()>& next) {
            if (arg == "--wav-dir") wavDir = next();
            else if (arg == "--seed") seed = std::stoull(next());
            else if (arg == "--noise-scale") noiseScale = std::stof(next());
            else return false;
            return true;
        },
        [&] { return !wavDir.empty(); });
    if (!options) return 2;
    fs::path root;
    try {
        if (options->threads) vd::ml::setIntraOpThreadCount(*options->threads);
        const auto manifest = real::readJson(options->manifest);
        const auto& utterances = manifest.at("utterances");
        if (!utterances.is_array() || utterances.empty())
            throw std::runtime_error(options->manifest.string() + ": no utterances");
        if (!fs::is_directory(options->model)) throw std::runtime_error(options->model.string() + ": no model folder");
        fs::create_directories(wavDir);

        // A cache root whose micro folder is the converted one.
        root = fs::temp_directory_path() / ("lorvane-run-" + std::to_string(::getpid()));
        fs::create_directories(root / "lorvane-v2-coreml");
        fs::create_symlink(fs::absolute(options->model), root / "lorvane-v2-coreml" / "micro");
        ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);

        vd::speech::LorvaneManager::Options settings;
        settings.variant = vd::speech::LorvaneVariant::micro;
        settings.directory = root;
        settings.noiseScale = noiseScale;
        vd::speech::LorvaneManager tts(settings);
        const auto loadStart = std::chrono::steady_clock::now();
        tts.initialize();
        std::cerr << "lorvane_sentence_run: loaded " << options->model.string() << " in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count() << " s\n";

        tts.synthesizeIpa(utterances.front().at("ipa").get<std::string>(), seed);
        nlohmann::json out{{"utterances", nlohmann::json::array()}};
        std::uint64_t index = 0;
        for (const auto& u : utterances) {
            const auto id = u.at("id").get<std::string>();
            const auto started = std::chrono::steady_clock::now();
            std::vector<float> samples;
            try {
                samples = tts.synthesizeIpa(u.at("ipa").get<std::string>(), seed + index++);
            } catch (const std::exception& e) {
                throw std::runtime_error(id + ": " + e.what());
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const fs::path wav = wavDir / (id + ".wav");
            writeWav(wav, samples, vd::speech::LorvaneManager::sampleRate);
            const double audioSeconds =
                static_cast<double>(samples.size()) / vd::speech::LorvaneManager::sampleRate;
            std::cerr << id << ": " << audioSeconds << " s of audio in " << seconds << " s\n";
            out["utterances"].push_back(
                {{"id", id}, {"wav", wav.string()}, {"audio_seconds", audioSeconds}, {"seconds", seconds}});
        }
        out["peak_rss_mb"] = peakRssMegabytes();
        std::cerr << "lorvane_sentence_run: peak resident memory " << out["peak_rss_mb"].get<double>() << " MB\n";
        real::writeJson(options->out, out);
        fs::remove_all(root);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "lorvane_sentence_run: " << e.what() << "\n";
        if (!root.empty()) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
        return 1;
    }
}
