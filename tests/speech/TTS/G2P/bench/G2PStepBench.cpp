// How much time the English G2P model's greedy loop spends per decoder step
// on its own (building the ids, positions and causal mask, picking the
// next token, mapping the tokens to phonemes) beside what the decoder
// itself takes, with a tiny model so that the loop's share shows. The
// loop's time is a whole word's time less the encoder's and every decoder
// step's, each measured alone with the same inputs. Run on one core
// (taskset -c 0).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json/Json.hpp"
#include "platform/ml/Model.hpp"
#include "platform/paths/Files.hpp"
#include "speech/TTS/G2P/G2PModel.hpp"
#include "speech/TTS/G2P/G2PSupport.hpp"
#include "tests/speech/TTS/G2P/TinyG2PModels.hpp"
#include "tests/support/BenchSignals.hpp"

namespace {

namespace fs = std::filesystem;

using vd::test::bestOfSeconds;

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("tts-g2p-bench-" + std::to_string(::getpid()));
    const std::string word = "internationalization";
    // Forty phonemes: the loop runs forty-one decoder steps, the last one
    // giving the end.
    std::vector<std::string> spelled;
    for (int i = 0; i < 40; ++i) spelled.push_back(std::string(1, static_cast<char>('a' + i % 26)) + "ː");
    vd::test::TinyEnglishG2P tiny;
    for (char c = 'a'; c <= 'z'; ++c) tiny.graphemes.emplace_back(1, c);
    tiny.words.emplace_back(word, spelled);
    tiny.write(root / "kokoro");

    const auto model = vd::speech::G2PModel::shared(root);
    const auto phonemes = model->phonemize(word);
    if (!phonemes || phonemes->size() != spelled.size()) {
        std::fprintf(stderr, "the tiny model did not spell the word\n");
        return 1;
    }
    const double whole = bestOfSeconds(20, [&] { model->phonemize(word); });

    // The same inputs, fed to the two models directly.
    const auto vocabulary = vd::json::parse(vd::paths::readFile(root / "kokoro" / "g2p_vocab.json"));
    std::unordered_map<std::string, std::int32_t> graphemeIds;
    for (const auto& [g, id] : vocabulary.at("grapheme_to_id").items()) graphemeIds[g] = id.get<std::int32_t>();
    std::unordered_map<std::string, std::int32_t> phonemeIds;
    for (const auto& [id, p] : vocabulary.at("id_to_phoneme").items()) phonemeIds[p.get<std::string>()] = std::stoi(id);
    std::vector<std::int32_t> inputIds{1};
    for (const char c : word) inputIds.push_back(graphemeIds.at(std::string(1, c)));
    inputIds.push_back(2);
    std::vector<std::int32_t> tokens{1};
    for (const auto& p : spelled) tokens.push_back(phonemeIds.at(p));

    vd::ml::ModelConfiguration configuration;
    configuration.computeUnits = vd::ml::ComputeUnits::cpuOnly;
    const auto encoder = vd::ml::loadModel(root / "kokoro" / "G2PEncoder.mlmodelc", configuration);
    const auto decoder = vd::ml::loadModel(root / "kokoro" / "G2PDecoder.mlmodelc", configuration);
    const vd::ml::DictionaryFeatureProvider encoderInputs{{"input_ids", vd::speech::G2PSupport::int32Row(inputIds)}};
    const auto hidden = *encoder->predict(encoderInputs).multiArray("encoder_hidden_states");
    std::vector<vd::ml::DictionaryFeatureProvider> stepInputs;
    for (std::size_t n = 1; n <= tokens.size(); ++n) {
        const std::vector<std::int32_t> prefix(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(n));
        std::vector<std::int32_t> positions(n);
        for (std::size_t j = 0; j < n; ++j) positions[j] = static_cast<std::int32_t>(j + 2);
        const auto size = static_cast<std::int64_t>(n);
        vd::ml::MultiArray mask({1, size, size}, vd::ml::DataType::float32);
        for (std::int64_t r = 0; r < size; ++r) {
            for (std::int64_t c = r + 1; c < size; ++c) mask.dataAs<float>()[r * size + c] = -10000.0f;
        }
        stepInputs.push_back(vd::ml::DictionaryFeatureProvider{
            {"decoder_input_ids", vd::speech::G2PSupport::int32Row(prefix)},
            {"encoder_hidden_states", hidden},
            {"position_ids", vd::speech::G2PSupport::int32Row(positions)},
            {"causal_mask", mask},
        });
    }
    const double encoding = bestOfSeconds(20, [&] { encoder->predict(encoderInputs); });
    double decoding = 0;
    for (const auto& inputs : stepInputs) decoding += bestOfSeconds(20, [&] { decoder->predict(inputs); });

    const auto steps = static_cast<double>(stepInputs.size());
    const double loop = std::max(0.0, whole - encoding - decoding) / steps;
    std::printf("G2P word of %zu decoder steps: %.3f ms in all\n", stepInputs.size(), whole * 1e3);
    std::printf("loop's own time per decoder step: %8.4f ms  (target <= 0.2 ms); the decoder's %.4f ms, ratio %.2f\n",
                loop * 1e3, decoding / steps * 1e3, loop / (decoding / steps));
    fs::remove_all(root);
    return 0;
}
