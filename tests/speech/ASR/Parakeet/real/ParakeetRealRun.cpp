// Runs converted Parakeet model folders (tools/parakeet-convert) through the
// family's own code on a list of clips and writes what came out, for the
// Python side to hold beside the checkpoint's own implementation:
//
//   parakeet_real_run --ctc FOLDER --list LIST --out OUT_DIR
//   parakeet_real_run --tdt FOLDER --list LIST --out OUT_DIR [--language CODE]
//
// LIST holds one clip a line: an id, a blank, and the path of a file of
// 16 kHz mono samples as little-endian 32-bit floats. OUT_DIR receives
// result.json: per clip, for CTC the keyword spotter's log-probabilities
// (in ID.logprobs.f32, frames × vocabulary), the greedy path's ids and the
// greedy decoder's text; for TDT the recogniser's token ids and text, and
// the encoder's frames (ID.encoder.f32, frames × width) of the window, and
// each token's start in seconds.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CTC/CtcDecoders.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "speech/Shared/TokenLanguageFilter.hpp"

namespace {

struct Clip {
    std::string id;
    std::vector<float> samples;
};

std::vector<float> readSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % sizeof(float)) throw std::runtime_error(path + ": not whole 32-bit floats");
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

std::vector<Clip> readList(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<Clip> clips;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto blank = line.find(' ');
        if (blank == std::string::npos) throw std::runtime_error(path + ": a line without a blank: " + line);
        clips.push_back({line.substr(0, blank), readSamples(line.substr(blank + 1))});
    }
    return clips;
}

void writeFloats(const std::string& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (!out) throw std::runtime_error("cannot write " + path);
}

nlohmann::json runCtc(const std::string& folder, const std::vector<Clip>& clips, const std::string& outDir) {
    auto models = vd::speech::CtcModels::loadDirect(folder, vd::speech::CtcModelVariant::ctc06b);
    // The blank is the last id of the head's scores (one past the vocabulary).
    int blank = 0;
    for (const auto& [id, piece] : models.vocabulary) blank = std::max(blank, static_cast<int>(id) + 1);
    const vd::speech::CtcKeywordSpotter spotter(models, blank);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& clip : clips) {
        const auto result = spotter.computeLogProbs(clip.samples);
        std::vector<float> flat;
        std::vector<int> path;
        int previous = -1;
        for (const auto& frame : result.logProbs) {
            flat.insert(flat.end(), frame.begin(), frame.end());
            int best = 0;
            for (std::size_t v = 1; v < frame.size(); ++v)
                if (frame[v] > frame[static_cast<std::size_t>(best)]) best = static_cast<int>(v);
            if (best != previous && best != blank) path.push_back(best);
            previous = best;
        }
        writeFloats(outDir + "/" + clip.id + ".logprobs.f32", flat);
        out.push_back({{"id", clip.id},
                       {"frames", result.logProbs.size()},
                       {"vocabulary", result.logProbs.empty() ? 0 : result.logProbs.front().size()},
                       {"frame_duration", result.frameDuration},
                       {"tokens", path},
                       {"text", vd::speech::ctcGreedyDecode(result.logProbs, models.vocabulary, blank)}});
    }
    return out;
}

// The encoder's frames of one 15 s window, as the recogniser feeds them.
std::vector<float> encoderFrames(const vd::speech::AsrModels& models, const std::vector<float>& samples,
                                 std::size_t& width) {
    constexpr std::int64_t window = 240000;
    vd::ml::MultiArray audio({1, window}, vd::ml::DataType::float32);
    std::fill(audio.dataAs<float>(), audio.dataAs<float>() + window, 0.0f);
    const auto n = std::min<std::size_t>(samples.size(), window);
    std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n), audio.dataAs<float>());
    vd::ml::MultiArray length({1}, vd::ml::DataType::int32);
    length.set(0, static_cast<double>(n));
    vd::ml::DictionaryFeatureProvider in;
    in.set("audio_signal", audio);
    in.set("audio_length", length);
    const auto mel = models.preprocessor->predict(in);
    const auto encoded = models.encoder->predict(mel);
    const auto frames = encoded.multiArray("encoder");
    const auto valid = encoded.multiArray("encoder_length");
    if (!frames || !valid) throw std::runtime_error("the encoder gave no encoder or encoder_length");
    width = static_cast<std::size_t>(frames->shape()[1]);
    const auto count = static_cast<std::int64_t>(valid->get(0));
    std::vector<float> out;
    for (std::int64_t t = 0; t < count; ++t)
        for (std::size_t h = 0; h < width; ++h) out.push_back(static_cast<float>(frames->get({0, static_cast<std::int64_t>(h), t})));
    return out;
}

nlohmann::json runTdt(const std::string& folder, const std::vector<Clip>& clips, const std::string& outDir,
                      std::optional<vd::speech::Language> language) {
    const auto models = vd::speech::AsrModels::loadLocal(folder, vd::speech::AsrModelVersion::v3);
    vd::speech::AsrManager manager(vd::speech::ASRConfig::defaultConfig(), models);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& clip : clips) {
        auto state = vd::speech::TdtDecoderState::make(manager.decoderLayerCount());
        const auto result = manager.transcribe(clip.samples, state, language);
        std::vector<int> tokens;
        std::vector<double> starts;
        if (result.tokenTimings)
            for (const auto& timing : *result.tokenTimings) {
                tokens.push_back(timing.tokenId);
                starts.push_back(timing.startTime);
            }
        std::size_t width = 0;
        writeFloats(outDir + "/" + clip.id + ".encoder.f32", encoderFrames(models, clip.samples, width));
        out.push_back({{"id", clip.id}, {"tokens", tokens}, {"starts", starts}, {"text", result.text}, {"encoder_width", width}});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // libgomp is loaded before main here, as in the program: start again
    // with its threads set to sleep once their work is done, as the
    // program does, so a busy machine's other tests keep their cores.
    vd::ml::restartWithThreadPoolSettled(argv);
    std::string mode, folder, list, outDir, language;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--ctc" || key == "--tdt") {
            mode = key.substr(2);
            folder = argv[i + 1];
        } else if (key == "--list") {
            list = argv[i + 1];
        } else if (key == "--out") {
            outDir = argv[i + 1];
        } else if (key == "--language") {
            language = argv[i + 1];
        }
    }
    if (mode.empty() || list.empty() || outDir.empty()) {
        std::cerr << "usage: parakeet_real_run --ctc|--tdt FOLDER --list LIST --out OUT_DIR\n";
        return 2;
    }
    try {
        std::optional<vd::speech::Language> hint;
        if (!language.empty()) {
            hint = vd::speech::languageFromRawValue(language);
            if (!hint) throw std::runtime_error("no language " + language);
        }
        const auto clips = readList(list);
        const auto results = mode == "ctc" ? runCtc(folder, clips, outDir) : runTdt(folder, clips, outDir, hint);
        std::ofstream(outDir + "/result.json") << nlohmann::json{{"utterances", results}}.dump(1) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
