#pragma once

// A small byte-level BPE trained on a corpus, for the tokenizer's tests and
// benchmark: the pieces of the default pre-tokenizer pattern, spelled in the
// byte alphabet, and the most frequent adjacent pair merged again and again
// (the first of equally frequent pairs in symbol order). The vocabulary
// holds the 256 byte symbols (id = byte value), then each merge's result.
// Header-only: its users link the text layer.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/text/Bpe.hpp"
#include "platform/text/Regex.hpp"
#include "speech/ASR/LFM3Audio/LFM3AudioTokenizer.hpp"

namespace vd::test {

struct TrainedBpe {
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
};

inline std::string byteSpelling(std::string_view bytes) {
    std::string out;
    for (const auto& symbol : vd::text::bpe::byteSymbols(bytes)) out += symbol;
    return out;
}

inline TrainedBpe trainByteLevelBpe(const std::vector<std::string>& corpus, int merges) {
    vd::text::Regex pattern(vd::speech::LFM3AudioTokenizer::defaultPattern);
    std::map<std::string, int> pieces;
    for (const auto& line : corpus) {
        for (const auto& match : pattern.matches(line)) ++pieces[std::string(match.text())];
    }
    std::vector<std::pair<std::vector<std::string>, int>> words;
    for (const auto& [piece, count] : pieces) words.emplace_back(vd::text::bpe::byteSymbols(piece), count);
    TrainedBpe out;
    for (int b = 0; b < 256; ++b) out.vocab[byteSpelling(std::string(1, static_cast<char>(b)))] = b;
    int next = 256;
    for (int m = 0; m < merges; ++m) {
        std::map<std::pair<std::string, std::string>, int> counts;
        for (const auto& [symbols, count] : words) {
            for (std::size_t i = 0; i + 1 < symbols.size(); ++i) counts[{symbols[i], symbols[i + 1]}] += count;
        }
        if (counts.empty()) break;
        const auto best = std::max_element(counts.begin(), counts.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        const auto [left, right] = best->first;
        out.merges.push_back({left, right});
        if (!out.vocab.contains(left + right)) out.vocab[left + right] = next++;
        for (auto& [symbols, count] : words) {
            std::vector<std::string> merged;
            for (std::size_t i = 0; i < symbols.size(); ++i) {
                if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                    merged.push_back(left + right);
                    ++i;
                } else {
                    merged.push_back(symbols[i]);
                }
            }
            symbols = std::move(merged);
        }
    }
    return out;
}

}  // namespace vd::test
