// Transcribes every utterance of a sentence manifest with a converted Canary
// model folder (the half-precision file names), English to English with
// punctuation, and writes what it decoded for the scorer.
//
//   canary_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json
//                       [--threads N]
//
// The tokens of each utterance are those the recogniser merges: one window
// for audio of up to 15 s, otherwise overlapping 15 s windows merged at
// their seams; the text is their detokenised form. Once every utterance is
// done the window models are let go, and the first utterance is
// transcribed again through the library's public Canary front
// (speech/Canary.hpp), which must give the same text.
//
// The first short utterance is transcribed once untimed before the timed
// ones. --threads N gives every model N intra-op threads (otherwise the
// runtime's own choice).
//
// PROGRAM.json: {"utterances": [{"id", "tokens", "text", "seconds"}],
// "peak_rss_mb"}. Exits 1 with a message naming what failed.

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/media/MonoReader.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Canary/CanaryConfig.hpp"
#include "speech/ASR/Canary/CanaryModels.hpp"
#include "speech/ASR/Canary/CanarySpans.hpp"
#include "speech/ASR/Canary/CanaryWindow.hpp"
#include "speech/Canary.hpp"

namespace fs = std::filesystem;
using namespace vd::speech;

namespace {

// The recogniser's seam merge: the last and first 32 tokens of
// neighbouring windows, a shared run of at least 4 dropped once.
constexpr std::size_t kSeamTokens = 32;
constexpr std::size_t kSeamMinMatch = 4;

nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    try {
        return nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        throw std::runtime_error(file.string() + ": " + e.what());
    }
}

std::vector<float> readAudio(const fs::path& wav) {
    try {
        return vd::media::MonoReader::open(wav).readAll();
    } catch (const std::exception& e) {
        throw std::runtime_error(wav.string() + ": " + e.what());
    }
}

std::vector<int> tokensOf(const CanaryModels& models, const std::vector<std::int32_t>& prompt,
                          const std::vector<float>& samples) {
    const std::span<const float> audio(samples);
    std::vector<int> merged;
    for (const auto& [from, to] : canary::overlappingWindows(static_cast<std::int64_t>(samples.size()),
                                                             CanaryConfig::maxSamples,
                                                             CanaryConfig::chunkOverlapSamples)) {
        const auto window = canary::transcribeWindow(
            models, prompt, audio.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        merged = canary::mergeTokenStreams(merged, window, kSeamTokens, kSeamMinMatch);
    }
    return merged;
}

double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path model, manifestFile, outFile;
    std::optional<int> threads;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        try {
            if (arg == "--model") model = next();
            else if (arg == "--manifest") manifestFile = next();
            else if (arg == "--out") outFile = next();
            else if (arg == "--threads") threads = std::max(1, std::stoi(next()));
            else throw std::invalid_argument("unknown argument " + arg);
        } catch (const std::exception& e) {
            std::cerr << "canary_sentence_run: " << e.what() << "\n";
            return 2;
        }
    }
    if (model.empty() || manifestFile.empty() || outFile.empty()) {
        std::cerr << "usage: canary_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json "
                     "[--threads N]\n";
        return 2;
    }
    try {
        if (threads) vd::ml::setIntraOpThreadCount(*threads);
        const auto manifest = readJson(manifestFile);
        const auto& utterances = manifest.at("utterances");
        if (!utterances.is_array() || utterances.empty())
            throw std::runtime_error(manifestFile.string() + ": no utterances");
        const auto audioOf = [&](const nlohmann::json& u) {
            return readAudio(manifestFile.parent_path() / u.at("wav").get<std::string>());
        };
        const auto prompt = CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::english, true);
        nlohmann::json out = {{"utterances", nlohmann::json::array()}};
        {
            const auto loadStart = std::chrono::steady_clock::now();
            const CanaryModels models = CanaryModels::load(model, CanaryPrecision::fp16);
            std::cerr << "canary_sentence_run: loaded " << model.string() << " in "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count()
                      << " s\n";
            for (const auto& u : utterances) {
                if (u.value("long", false)) continue;
                tokensOf(models, prompt, audioOf(u));
                break;
            }
            for (const auto& u : utterances) {
                const std::string id = u.at("id").get<std::string>();
                const auto samples = audioOf(u);
                const auto start = std::chrono::steady_clock::now();
                std::vector<int> tokens;
                std::string text;
                try {
                    tokens = tokensOf(models, prompt, samples);
                    text = canary::detokenize(*models.tokenizer, tokens);
                } catch (const std::exception& e) {
                    throw std::runtime_error(id + ": " + e.what());
                }
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::cout << id << " (" << seconds << " s): " << text << std::endl;
                out["utterances"].push_back({{"id", id}, {"tokens", tokens}, {"text", text}, {"seconds", seconds}});
            }
        }
        // The same text through the public front, which composes the same
        // windows, seams and detokenising.
        const auto front = CanaryModel::loadFolder(model, CanaryModel::Precision::fp16);
        const CanaryRecognizer english(front);
        const std::string said = english.transcribe(audioOf(utterances.front()));
        const std::string expected = out["utterances"].front().at("text").get<std::string>();
        if (said != expected) {
            throw std::runtime_error(utterances.front().at("id").get<std::string>() + ": the Canary front said \"" +
                                     said + "\" where its windows decode \"" + expected + "\"");
        }
        out["peak_rss_mb"] = peakRssMegabytes();
        std::cerr << "canary_sentence_run: peak resident memory " << out["peak_rss_mb"].get<double>() << " MB\n";
        std::ofstream file(outFile, std::ios::binary | std::ios::trunc);
        file << out.dump(1) << "\n";
        if (!file.flush()) throw std::runtime_error("cannot write " + outFile.string());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "canary_sentence_run: " << e.what() << "\n";
        return 1;
    }
}
