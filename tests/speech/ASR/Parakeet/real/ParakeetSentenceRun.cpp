// Transcribes every utterance of a sentence manifest with a converted
// Parakeet model folder through the family's own front, and writes what it
// decoded for the scorer.
//
//   parakeet_sentence_run --family ctc|tdt --model FOLDER --manifest MANIFEST.json
//                     --out PROGRAM.json [--threads N]
//
// ctc: the CTC head's log-probabilities (the keyword spotter's pass, which
// cuts audio longer than 15 s into overlapping pieces) read by the greedy
// CTC decoder; the tokens are each frame's best id with repeats collapsed
// and blanks dropped, and the decoder's text must spell exactly those.
// tdt: the token-and-duration recogniser on the v3 model set, one fresh
// decoder state per utterance (long audio goes through its own chunking);
// the tokens are those its result times.
//
// The first short utterance is transcribed once untimed before the timed
// ones. --threads N gives every model N intra-op threads (otherwise the
// runtime's own choice).
//
// PROGRAM.json: {"utterances": [{"id", "tokens", "text", "seconds"}]}.
// Exits 1 with a message naming what failed.

#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "tests/real/RealRun.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vd::speech;
namespace real = vd::test::real;

namespace {

using real::Decoded;
using real::Transcribe;

// Each frame's best id (the lowest on ties), repeats collapsed, blanks dropped.
std::vector<int> bestPath(const CtcLogProbs& frames, int blankId) {
    std::vector<int> ids;
    int previous = -1;
    for (const auto& frame : frames) {
        if (frame.empty()) continue;
        const int best = static_cast<int>(std::max_element(frame.begin(), frame.end()) - frame.begin());
        if (best != previous && best != blankId) ids.push_back(best);
        previous = best;
    }
    return ids;
}

Transcribe ctcTranscriber(const fs::path& folder, std::optional<int> threads) {
    if (threads) vd::ml::setIntraOpThreadCount(*threads);
    CtcModels models = CtcModels::loadDirect(folder, CtcModelVariant::ctc06b);
    // The blank follows the vocabulary's last piece.
    const int blankId = static_cast<int>(models.vocabulary.size());
    auto spotter = std::make_shared<CtcKeywordSpotter>(models, blankId);
    return [spotter, blankId](const std::vector<float>& samples) {
        const auto pass = spotter->computeLogProbs(samples);
        Decoded out;
        out.tokens = bestPath(pass.logProbs, blankId);
        out.text = ctcGreedyDecode(pass.logProbs, spotter->models().vocabulary, blankId);
        const std::string spelled = decodeCtcTokenIds(out.tokens, spotter->models().vocabulary);
        if (spelled != out.text)
            throw std::runtime_error("the greedy decoder read \"" + out.text + "\" where its best path spells \"" +
                                     spelled + "\"");
        return out;
    };
}

Transcribe tdtTranscriber(const fs::path& folder, std::optional<int> threads) {
    std::optional<vd::ml::ModelConfiguration> configuration;
    if (threads) {
        configuration = AsrModels::defaultConfiguration();
        configuration->threadCount = *threads;
    }
    const AsrModels models = AsrModels::loadLocal(folder, AsrModelVersion::v3, configuration);
    auto manager = std::make_shared<AsrManager>(ASRConfig::defaultConfig(), models);
    return [manager](const std::vector<float>& samples) {
        TdtDecoderState state = TdtDecoderState::make(manager->decoderLayerCount());
        const ASRResult result = manager->transcribe(samples, state);
        Decoded out;
        out.text = result.text;
        if (result.tokenTimings)
            for (const auto& timing : *result.tokenTimings) out.tokens.push_back(timing.tokenId);
        return out;
    };
}

}  // namespace

int main(int argc, char** argv) {
    // libgomp is loaded before main here, as in the program: start again
    // with its threads set to sleep once their work is done, as the
    // program does, so a busy machine's other tests keep their cores.
    vd::ml::restartWithThreadPoolSettled(argv);
    std::string family;
    const auto options = real::parseRunOptions(
        argc, argv, "parakeet_sentence_run",
        "parakeet_sentence_run --family ctc|tdt --model FOLDER --manifest MANIFEST.json --out PROGRAM.json "
        "[--threads N]",
        [&](const std::string& arg, const std::function<std::string()>& next) {
            if (arg != "--family") return false;
            family = next();
            return true;
        },
        [&] { return family == "ctc" || family == "tdt"; });
    if (!options) return 2;
    try {
        const auto manifest = real::readJson(options->manifest);
        const auto& utterances = manifest.at("utterances");
        const auto loadStart = std::chrono::steady_clock::now();
        const Transcribe transcribe = family == "ctc" ? ctcTranscriber(options->model, options->threads)
                                                      : tdtTranscriber(options->model, options->threads);
        std::cerr << "parakeet_sentence_run: loaded " << options->model.string() << " in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count() << " s\n";
        real::writeJson(options->out, real::transcribeUtterances(options->manifest, utterances, transcribe));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "parakeet_sentence_run: " << e.what() << "\n";
        return 1;
    }
}
