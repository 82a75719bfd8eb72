// Speaks every utterance of a phoneme manifest with a converted Kokoro model
// set through the engine's manager (a phoneme string in, as a caller with
// phonemes of its own speaks; no text front end, so no front-end assets are
// needed) and writes the audio and what the engine made of each utterance.
//
//   kokoro_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json
//                       --wav-dir DIR --pack FILE.bin [--threads N]
//
// MANIFEST.json: {"utterances": [{"id", "phonemes"}]}. FOLDER holds the
// seven stage models and vocab.json; with the dadez pack FILE.bin (spoken as
// the voice FILE) it is the English model set of a models root of the
// runner's own (the store also requires the default voice's file there:
// the runner gives it the pack's bytes), so nothing is downloaded, and any
// fetch meets a registry that refuses at once.
//
// PROGRAM.json: {"utterances": [{"id", "samples", "sample_rate",
// "input_ids", "durations", "audio_seconds", "seconds"}], "peak_rss_mb"}:
// "samples" names a raw little-endian float32 file in DIR (the samples
// exactly as the engine returned them), then the ids and frames the engine
// used and the time its synthesis took (the first utterance is spoken once
// untimed before the timed ones, loading the models). Exits 1 with a
// message naming what failed.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/TTS/KokoroAne/Engine/KokoroAneManager.hpp"
#include "tests/real/RealRun.hpp"

namespace fs = std::filesystem;
namespace real = vd::test::real;

namespace {

void writeFloats(const fs::path& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
    // libgomp (libtorch's pool) is loaded before main here, as in the
    // program: start again with the pool's threads set to sleep when their
    // work is done, as the program's main does. Spinning, they took the
    // cores the other half of a busy machine needed, and timed the engine
    // slower than the program runs it.
    vd::ml::restartWithThreadPoolSettled(argv);
    fs::path wavDir;
    fs::path pack;
    const auto options = real::parseRunOptions(
        argc, argv, "kokoro_sentence_run",
        "kokoro_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json --wav-dir DIR "
        "--pack FILE.bin [--threads N]",
        [&](const std::string& arg, const std::function<std::string()>& next) {
            if (arg == "--wav-dir") wavDir = next();
            else if (arg == "--pack") pack = next();
            else return false;
            return true;
        },
        [&] { return !wavDir.empty() && !pack.empty(); });
    if (!options) return 2;
    fs::path root;
    try {
        if (options->threads) vd::ml::setIntraOpThreadCount(*options->threads);
        const auto manifest = real::readJson(options->manifest);
        const auto& utterances = manifest.at("utterances");
        if (!utterances.is_array() || utterances.empty())
            throw std::runtime_error(options->manifest.string() + ": no utterances");
        if (!fs::is_regular_file(pack)) throw std::runtime_error(pack.string() + ": no dadez pack");
        if (!fs::is_directory(options->model)) throw std::runtime_error(options->model.string() + ": no model folder");
        const std::string voice = pack.stem().string();
        fs::create_directories(wavDir);

        // A models root whose English set is the converted folder's files.
        root = fs::temp_directory_path() / ("kokoro-run-" + std::to_string(::getpid()));
        const fs::path set = root / "kokoro-82m-coreml" / "ANE";
        fs::create_directories(set);
        for (const auto& entry : fs::directory_iterator(options->model))
            fs::create_symlink(fs::absolute(entry.path()), set / entry.path().filename());
        fs::copy_file(pack, set / (voice + ".bin"), fs::copy_options::overwrite_existing);
        if (!fs::exists(set / "af_heart.bin")) fs::copy_file(pack, set / "af_heart.bin");
        ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);

        vd::speech::KokoroAneManager manager(vd::speech::KokoroAneVariant::english, voice, root,
                                             vd::speech::KokoroAneComputeUnits::cpuOnly());
        const auto first = utterances.front().at("phonemes").get<std::string>();
        const auto loadStart = std::chrono::steady_clock::now();
        manager.synthesizeFromPhonemesDetailed(first);
        std::cerr << "kokoro_sentence_run: loaded and spoke once in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count() << " s\n";

        nlohmann::json out{{"utterances", nlohmann::json::array()}};
        for (const auto& u : utterances) {
            const auto id = u.at("id").get<std::string>();
            const auto started = std::chrono::steady_clock::now();
            vd::speech::KokoroAneSynthesisResult speech;
            try {
                speech = manager.synthesizeFromPhonemesDetailed(u.at("phonemes").get<std::string>());
            } catch (const std::exception& e) {
                throw std::runtime_error(id + ": " + e.what());
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const fs::path samples = wavDir / (id + ".f32");
            writeFloats(samples, speech.samples);
            const double audioSeconds = static_cast<double>(speech.samples.size()) / speech.sampleRate;
            std::cerr << id << ": " << audioSeconds << " s of audio in " << seconds << " s\n";
            out["utterances"].push_back({{"id", id},
                                         {"samples", samples.string()},
                                         {"sample_rate", speech.sampleRate},
                                         {"input_ids", speech.inputIds},
                                         {"durations", speech.predictedDurations},
                                         {"audio_seconds", audioSeconds},
                                         {"seconds", seconds}});
        }
        out["peak_rss_mb"] = real::peakRssMegabytes();
        std::cerr << "kokoro_sentence_run: peak resident memory " << out["peak_rss_mb"].get<double>() << " MB\n";
        real::writeJson(options->out, out);
        fs::remove_all(root);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kokoro_sentence_run: " << e.what() << "\n";
        if (!root.empty()) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
        return 1;
    }
}
