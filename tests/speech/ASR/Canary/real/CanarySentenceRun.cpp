// Transcribes every utterance of a sentence manifest with a converted Canary
// model folder (the half-precision file names), English to English with
// punctuation, and writes what it decoded for the scorer.
//
//   canary_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json
//                       [--threads N]
//
// The tokens of each utterance are those the recogniser's own window loop
// gives: one window for audio of up to 15 s, otherwise overlapping 15 s
// windows merged at their seams; the text is their detokenised form. Once every utterance is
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

#include <chrono>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ml/Model.hpp"
#include "speech/ASR/Canary/CanaryConfig.hpp"
#include "speech/ASR/Canary/CanaryModels.hpp"
#include "speech/ASR/Canary/CanaryWindow.hpp"
#include "speech/Canary.hpp"
#include "tests/real/RealRun.hpp"

namespace fs = std::filesystem;
using namespace vd::speech;
namespace real = vd::test::real;

namespace {

double peakRssMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    // libgomp is loaded before main here, as in the program: start again
    // with its threads set to sleep once their work is done, as the
    // program does, so a busy machine's other tests keep their cores.
    vd::ml::restartWithThreadPoolSettled(argv);
    const auto options = real::parseRunOptions(
        argc, argv, "canary_sentence_run",
        "canary_sentence_run --model FOLDER --manifest MANIFEST.json --out PROGRAM.json [--threads N]");
    if (!options) return 2;
    const fs::path& model = options->model;
    const fs::path& manifestFile = options->manifest;
    try {
        if (options->threads) vd::ml::setIntraOpThreadCount(*options->threads);
        const auto manifest = real::readJson(manifestFile);
        const auto& utterances = manifest.at("utterances");
        if (!utterances.is_array() || utterances.empty())
            throw std::runtime_error(manifestFile.string() + ": no utterances");
        const auto prompt = CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::english, true);
        nlohmann::json out;
        {
            const auto loadStart = std::chrono::steady_clock::now();
            const CanaryModels models = CanaryModels::load(model, CanaryPrecision::fp16);
            std::cerr << "canary_sentence_run: loaded " << model.string() << " in "
                      << std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count()
                      << " s\n";
            out = real::transcribeUtterances(manifestFile, utterances, [&](const std::vector<float>& samples) {
                real::Decoded decoded;
                decoded.tokens = canary::transcribeOverlapping(models, prompt, samples);
                decoded.text = canary::detokenize(*models.tokenizer, decoded.tokens);
                return decoded;
            });
        }
        // The same text through the public front, which composes the same
        // windows, seams and detokenising.
        const auto front = CanaryModel::loadFolder(model, CanaryModel::Precision::fp16);
        const CanaryRecognizer english(front);
        const std::string said = english.transcribe(real::readAudio(real::audioPath(manifestFile, utterances.front())));
        const std::string expected = out["utterances"].front().at("text").get<std::string>();
        if (said != expected) {
            throw std::runtime_error(utterances.front().at("id").get<std::string>() + ": the Canary front said \"" +
                                     said + "\" where its windows decode \"" + expected + "\"");
        }
        out["peak_rss_mb"] = peakRssMegabytes();
        std::cerr << "canary_sentence_run: peak resident memory " << out["peak_rss_mb"].get<double>() << " MB\n";
        real::writeJson(options->out, out);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "canary_sentence_run: " << e.what() << "\n";
        return 1;
    }
}
