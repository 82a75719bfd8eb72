// A Whisper model's tokenizer files as downloaded from the model hub, and
// the tokenizer built from them at work. Parts: tokenizer_config.json,
// tokenizer.json, then a text that is encoded and split into words (its
// bytes also serve as token ids to decode).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.hpp"
#include "whisper/Core/Models/WhisperTokenizer.hpp"
#include "whisper/Tokenizers/PretrainedTokenizer.hpp"

namespace {

using vd::fuzz::fail;
using vd::whisper::Token;
using vd::whisper::tokenizers::PretrainedTokenizer;
using vd::whisper::tokenizers::TokenizerError;

std::shared_ptr<PretrainedTokenizer> make(std::string_view config, std::string_view data) {
    for (const bool strict : {true, false}) {
        try {
            return PretrainedTokenizer::make(config, data, strict);
        } catch (const TokenizerError& e) {
            vd::fuzz::checkMessage(e.what(), "a tokenizer error");
        }
    }
    return nullptr;
}

void checkSplit(const vd::whisper::WhisperTokenizerWrapper& tokenizer, const std::vector<Token>& ids) {
    const auto split = tokenizer.splitToWordTokens(ids);
    if (split.words.size() != split.wordTokens.size()) fail("words and their ids differ in number");
    std::vector<Token> joined;
    for (const auto& group : split.wordTokens) joined.insert(joined.end(), group.begin(), group.end());
    if (joined.size() > ids.size() || !std::equal(joined.begin(), joined.end(), ids.begin()))
        fail("the ids of the words are not a prefix of the ids split");
    for (const auto& word : split.words) vd::fuzz::checkMessage(word, "a word");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vd::fuzz::prepareProcess();
    const auto parts = vd::fuzz::splitParts(vd::fuzz::asText(data, size));
    if (parts.size() < 2) return 0;
    const auto pretrained = make(parts[0], parts[1]);
    if (!pretrained) return 0;
    const vd::whisper::WhisperTokenizerWrapper tokenizer(pretrained, std::nullopt);
    const std::string text(parts.size() > 2 ? parts[2] : std::string_view("Hello world."));

    const auto encoded = tokenizer.encode(text);
    vd::fuzz::checkMessage(tokenizer.decode(encoded), "decoded text");
    checkSplit(tokenizer, encoded);

    // The text's bytes, two at a time, as ids in and around the vocabulary.
    std::vector<Token> ids;
    const Token span = std::clamp<Token>(pretrained->vocabularySize(), 0, 1 << 20) + 2;
    for (std::size_t i = 0; i + 1 < text.size() && ids.size() < 256; i += 2) {
        const auto raw = static_cast<Token>((std::uint8_t(text[i]) << 8) | std::uint8_t(text[i + 1]));
        ids.push_back(raw % span - 1);
    }
    vd::fuzz::checkMessage(tokenizer.decode(ids), "decoded text");
    checkSplit(tokenizer, ids);
    for (const Token id : ids) (void)tokenizer.convertIdToToken(id);
    return 0;
}
