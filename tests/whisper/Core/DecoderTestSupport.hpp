#pragma once

// A text decoder over a scripted decoder model with the tiny tokenizer.

#include "tests/whisper/support/ScriptedModels.hpp"
#include "tests/whisper/support/TinyTokenizer.hpp"
#include "whisper/Core/TextDecoder.hpp"

#include <memory>

namespace vd::whisper::test {

struct ScriptedDecoder {
    std::shared_ptr<TextDecoder> decoder = std::make_shared<TextDecoder>();
    std::shared_ptr<ScriptedDecoderModel> model;
    std::shared_ptr<WhisperTokenizerWrapper> tokenizer = makeTinyTokenizer();
    const TinyVocabulary& v = tinyVocabulary();

    explicit ScriptedDecoder(std::function<Token(const DecoderStep&)> script,
                             std::function<void(const DecoderStep&, std::vector<float>&)> shape = nullptr,
                             ScriptedDecoderModel::Shape modelShape = {}) {
        model = std::make_shared<ScriptedDecoderModel>(modelShape, std::move(script), std::move(shape));
        decoder->setModel(model);
        decoder->setTokenizer(tokenizer);
    }

    // TOKENS predicted from FIRST_POSITION on (the first of them also at
    // the prompt's earlier positions), OTHERWISE after them.
    static std::function<Token(const DecoderStep&)> sequence(std::int64_t firstPosition, std::vector<Token> tokens,
                                                             Token otherwise) {
        return [=](const DecoderStep& step) {
            const std::int64_t k = step.position - firstPosition;
            if (k < 0) return tokens.front();
            if (k >= static_cast<std::int64_t>(tokens.size())) return otherwise;
            return tokens[static_cast<std::size_t>(k)];
        };
    }

    Token word(const std::string& text) const {
        const auto ids = tokenizer->encode(text);
        return ids[2];
    }
};

}  // namespace vd::whisper::test
