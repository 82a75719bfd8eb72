#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"
#include "speech/Shared/ASRConstants.hpp"

namespace vd::speech {

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const auto bytes = vd::paths::readFileIfReadable(vocabPath);
    if (!bytes) throw std::runtime_error("cannot read vocabulary file " + vocabPath.string());
    // Our parse error quotes a short printable excerpt; the JSON library's
    // own would carry the file's raw bytes into the log.
    const nlohmann::json json = vd::json::parse(*bytes);
    if (!json.is_object()) throw std::runtime_error("vocabulary file is not a JSON object: " + vocabPath.string());
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            throw std::runtime_error("vocabulary entry \"" + key + "\" is not a string: " + vocabPath.string());
        }
        vocab_[key] = value.get<std::string>();
    }
    for (const auto& [key, value] : vocab_) {
        if (const auto id = vocabularyFileId(key, vocabPath)) idToToken_[*id] = value;
    }
}

std::optional<std::int64_t> Tokenizer::parseId(std::string_view key) { return decimalInteger(key); }

std::string Tokenizer::replaceWordMarkers(std::string_view text) {
    return vd::text::replaceAll(text, ASRConstants::sentencePieceWordBoundary, " ");
}

std::string Tokenizer::trimHorizontalWhitespace(std::string_view text) {
    return std::string(vd::text::trimBlanks(text));
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string joined;
    for (const auto id : ids) {
        if (const auto it = idToToken_.find(id); it != idToToken_.end()) joined += it->second;
    }
    return trimHorizontalWhitespace(replaceWordMarkers(joined));
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    if (const auto it = idToToken_.find(id); it != idToToken_.end()) return it->second;
    return std::nullopt;
}

}  // namespace vd::speech
