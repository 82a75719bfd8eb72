#include <unordered_set>

#include "platform/text/Text.hpp"
#include "speech/TTS/PocketTTS/Sembrik/SembrikText.hpp"

namespace vd::speech::SembrikTextChunker {
namespace {

// Encoded on its own, this tells which ids stand for the sentence-ending
// marks. Tokenizers that put a word-start piece first give it as the first
// id, which is dropped.
constexpr std::string_view kSentenceEndProbe = ".!...?";

struct SentencePiece {
    std::size_t count = 0;
    std::string text;
};

}  // namespace

std::vector<std::string> chunk(std::string_view text, const SembrikChunkTokenizer& tokenizer, int maxTokens) {
    return splitIntoBestSentences(SembrikTextNormalizer::normalize(text), tokenizer, maxTokens);
}

std::vector<std::string> splitIntoBestSentences(std::string_view text, const SembrikChunkTokenizer& tokenizer,
                                                int maxTokens) {
    const std::string prepared(text::trimWhitespace(SembrikTextNormalizer::prepareTextPrompt(text).text));
    const std::vector<int> ids = tokenizer.encode(prepared);

    std::vector<int> probe = tokenizer.encode(std::string(kSentenceEndProbe));
    if (probe.size() >= 2) probe.erase(probe.begin());
    const std::unordered_set<int> sentenceEnds(probe.begin(), probe.end());

    // A sentence ends after a run of sentence-end tokens, which stays with
    // the sentence before it ("Wait..." and "what?!").
    std::vector<SentencePiece> pieces;
    std::size_t start = 0;
    const std::span<const int> all(ids);
    for (std::size_t j = 1; j <= ids.size(); ++j) {
        const bool boundary = j == ids.size() || (!sentenceEnds.contains(ids[j]) && sentenceEnds.contains(ids[j - 1]));
        if (!boundary) continue;
        pieces.push_back({j - start, tokenizer.decode(all.subspan(start, j - start))});
        start = j;
    }
    if (ids.empty()) pieces.push_back({0, tokenizer.decode(all)});

    std::vector<std::string> chunks;
    std::string current;
    long long running = 0;
    for (auto& piece : pieces) {
        const auto count = static_cast<long long>(piece.count);
        if (current.empty()) {
            current = std::move(piece.text);
            running = count;
        } else if (running + count <= maxTokens) {
            current += ' ';
            current += piece.text;
            running += count;
        } else {
            chunks.emplace_back(text::trimWhitespace(current));
            current = std::move(piece.text);
            running = count;
        }
    }
    if (!current.empty()) chunks.emplace_back(text::trimWhitespace(current));
    return chunks;
}

}  // namespace vd::speech::SembrikTextChunker
