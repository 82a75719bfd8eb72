// Transcribes every utterance of a sentence manifest with a converted
// Whisper model folder through the Whisper facade, as an application does,
// and writes what it decoded for the scorer.
//
//   whisper_real_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json
//                    [--defaults] [--file-every N] [--threads N]
//
// Short utterances are decoded greedily in English without timestamps, one
// window each (the reference's prompt), with the tokens the checkpoint's
// generation_config.json suppresses (when the folder holds one); a long one
// goes through the facade's own long-audio path with timestamps. With
// --defaults every utterance is decoded with the package's default options
// instead, as an application that sets none. Every Nth utterance (and
// the long one) is also transcribed through the file entry point, which
// must decode the same tokens as the array entry point. --threads N gives
// every model N intra-op threads (otherwise the runtime's own choice). The
// first short utterance is transcribed once untimed before the timed ones:
// the one-time set-up of the first predictions is in no utterance's time.
//
// PROGRAM.json: {"utterances": [{"id", "tokens": [text token ids], "text",
// "seconds"}]}. Exits 1 with a message naming what failed. With
// VD_REAL_TIMINGS set, each utterance's stage timings go to standard error.

#include "whisper/Core/Oremund.hpp"
#include "whisper/Whisper.hpp"
#include "tests/real/RealRun.hpp"
#include "platform/ml/Model.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vd::whisper;
namespace real = vd::test::real;

namespace {

struct Decoded {
    std::vector<Token> tokens;
    std::string text;
};

Decoded decoded(const std::vector<TranscriptionResultPtr>& results, Token specialBegin) {
    Decoded out;
    for (const auto& result : results) {
        if (!result) continue;
        if (!out.text.empty()) out.text += ' ';
        out.text += result->text();
        for (const auto& segment : result->segments())
            for (const Token t : segment.tokens)
                if (t < specialBegin) out.tokens.push_back(t);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // libgomp is loaded before main here, as in the program: start again
    // with its threads set to sleep once their work is done, as the
    // program does, so a busy machine's other tests keep their cores.
    vd::ml::restartWithThreadPoolSettled(argv);
    bool defaults = false;
    int fileEvery = 10;
    const auto options = real::parseRunOptions(
        argc, argv, "whisper_real_run",
        "whisper_real_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json "
        "[--defaults] [--file-every N] [--threads N]",
        [&](const std::string& arg, const std::function<std::string()>& next) {
            if (arg == "--defaults") defaults = true;
            else if (arg == "--file-every") fileEvery = std::stoi(next());
            else return false;
            return true;
        });
    if (!options) return 2;
    const fs::path& model = options->model;
    const fs::path& manifestFile = options->manifest;
    const std::optional<int> threads = options->threads;
    try {
        const auto manifest = real::readJson(manifestFile);
        OremundConfig config;
        config.modelFolder = model.string();
        config.load = true;
        // Tokenizer files come with the folder; nothing is fetched.
        config.tokenizerFolder = model;
        if (threads) {
            ModelComputeOptions compute;
            compute.threadCount = threads;
            config.computeOptions = compute;
        }
        const auto facade = Oremund::make(config);
        const auto tokenizer = facade->tokenizer();
        if (!tokenizer) throw std::runtime_error("the model loaded without a tokenizer");
        const Token specialBegin = tokenizer->specialTokens().specialTokenBegin;

        DecodingOptions base;
        base.language = "en";
        base.task = DecodingTask::transcribe;
        base.temperature = 0;
        base.temperatureFallbackCount = 0;
        base.suppressBlank = true;
        base.compressionRatioThreshold = std::nullopt;
        base.logProbThreshold = std::nullopt;
        base.firstTokenLogProbThreshold = std::nullopt;
        base.noSpeechThreshold = std::nullopt;
        if (fs::exists(model / "generation_config.json")) {
            const auto generation = real::readJson(model / "generation_config.json");
            if (generation.contains("suppress_tokens"))
                base.supressTokens = generation["suppress_tokens"].get<std::vector<Token>>();
        }

        const auto optionsFor = [&](const nlohmann::json& u) {
            DecodingOptions options = defaults ? DecodingOptions{} : base;
            if (!defaults) options.withoutTimestamps = !u.value("long", false);
            return options;
        };
        const auto& utterances = manifest.at("utterances");
        for (const auto& u : utterances) {
            if (u.value("long", false)) continue;
            facade->transcribe(loadAudioFile(manifestFile.parent_path() / u.at("wav").get<std::string>()),
                               optionsFor(u));
            break;
        }

        nlohmann::json out = {{"utterances", nlohmann::json::array()}};
        int index = 0, mismatches = 0;
        for (const auto& u : utterances) {
            const std::string id = u.at("id").get<std::string>();
            const fs::path wav = manifestFile.parent_path() / u.at("wav").get<std::string>();
            const bool longAudio = u.value("long", false);
            const DecodingOptions options = optionsFor(u);
            const auto samples = loadAudioFile(wav);
            const auto start = std::chrono::steady_clock::now();
            const auto results = facade->transcribe(samples, options);
            if (std::getenv("VD_REAL_TIMINGS") && !results.empty() && results.front())
                std::cerr << results.front()->timingsReport() << "\n";
            const auto result = decoded(results, specialBegin);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (longAudio || (fileEvery > 0 && index % fileEvery == 0)) {
                const auto fromFile = decoded(facade->transcribe(wav.string(), options), specialBegin);
                if (fromFile.tokens != result.tokens) {
                    std::cerr << "whisper_real_run: " << id << ": the file entry point decoded \"" << fromFile.text
                              << "\", the array entry point \"" << result.text << "\"\n";
                    ++mismatches;
                }
            }
            std::cout << id << " (" << seconds << " s): " << result.text << std::endl;
            out["utterances"].push_back({{"id", id}, {"tokens", result.tokens}, {"text", result.text},
                                         {"seconds", seconds}});
            ++index;
        }
        real::writeJson(options->out, out);
        return mismatches ? 1 : 0;
    } catch (const std::exception& e) {
        std::cerr << "whisper_real_run: " << e.what() << "\n";
        return 1;
    }
}
