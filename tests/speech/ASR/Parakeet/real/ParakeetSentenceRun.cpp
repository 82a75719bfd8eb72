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

#include "platform/media/MonoReader.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vd::speech;

namespace {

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

struct Decoded {
    std::vector<int> tokens;
    std::string text;
};

using Transcriber = std::function<Decoded(const std::vector<float>&)>;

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

Transcriber ctcTranscriber(const fs::path& folder, std::optional<int> threads) {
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

Transcriber tdtTranscriber(const fs::path& folder, std::optional<int> threads) {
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
    std::string family;
    fs::path model, manifestFile, outFile;
    std::optional<int> threads;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        try {
            if (arg == "--family") family = next();
            else if (arg == "--model") model = next();
            else if (arg == "--manifest") manifestFile = next();
            else if (arg == "--out") outFile = next();
            else if (arg == "--threads") threads = std::max(1, std::stoi(next()));
            else throw std::invalid_argument("unknown argument " + arg);
        } catch (const std::exception& e) {
            std::cerr << "parakeet_sentence_run: " << e.what() << "\n";
            return 2;
        }
    }
    if ((family != "ctc" && family != "tdt") || model.empty() || manifestFile.empty() || outFile.empty()) {
        std::cerr << "usage: parakeet_sentence_run --family ctc|tdt --model FOLDER --manifest MANIFEST.json "
                     "--out PROGRAM.json [--threads N]\n";
        return 2;
    }
    try {
        const auto manifest = readJson(manifestFile);
        const auto& utterances = manifest.at("utterances");
        const auto loadStart = std::chrono::steady_clock::now();
        const Transcriber transcribe = family == "ctc" ? ctcTranscriber(model, threads) : tdtTranscriber(model, threads);
        std::cerr << "parakeet_sentence_run: loaded " << model.string() << " in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count() << " s\n";
        for (const auto& u : utterances) {
            if (u.value("long", false)) continue;
            transcribe(readAudio(manifestFile.parent_path() / u.at("wav").get<std::string>()));
            break;
        }

        nlohmann::json out = {{"utterances", nlohmann::json::array()}};
        for (const auto& u : utterances) {
            const std::string id = u.at("id").get<std::string>();
            const auto samples = readAudio(manifestFile.parent_path() / u.at("wav").get<std::string>());
            const auto start = std::chrono::steady_clock::now();
            Decoded result;
            try {
                result = transcribe(samples);
            } catch (const std::exception& e) {
                throw std::runtime_error(id + ": " + e.what());
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::cout << id << " (" << seconds << " s): " << result.text << std::endl;
            out["utterances"].push_back(
                {{"id", id}, {"tokens", result.tokens}, {"text", result.text}, {"seconds", seconds}});
        }
        std::ofstream file(outFile, std::ios::binary | std::ios::trunc);
        file << out.dump(1) << "\n";
        if (!file.flush()) throw std::runtime_error("cannot write " + outFile.string());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "parakeet_sentence_run: " << e.what() << "\n";
        return 1;
    }
}
