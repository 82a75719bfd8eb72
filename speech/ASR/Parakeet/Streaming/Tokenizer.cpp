#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>
#include <stdexcept>

#include "platform/json/Json.hpp"
#include "platform/paths/Files.hpp"
#include "platform/text/Text.hpp"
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
        const auto id = parseId(key);
        if (!id) continue;
        // Every recogniser emits, feeds back and compares ids as 32-bit
        // integers: an id beyond them would wrap onto another token's.
        if (*id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
            throw std::runtime_error("vocabulary file has a token id out of range (" + std::to_string(*id) +
                                     "): " + vocabPath.string());
        }
        idToToken_[*id] = value;
    }
}

std::optional<std::int64_t> Tokenizer::parseId(std::string_view key) {
    std::string_view digits = key;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the most negative value still fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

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
