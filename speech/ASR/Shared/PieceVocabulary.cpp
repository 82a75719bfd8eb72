/*
 * Turns vocabulary JSON into a map from token id to piece text, taking the ids from array
 * positions or from object keys; loading from a file only adds the read.
 */
#include "speech/ASR/Shared/PieceVocabulary.hpp"

#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/paths/Files.hpp"
#include "speech/Shared/ASRError.hpp"

namespace vd::speech {

namespace {

ASRError unparsable() { return ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)"); }

// The whole key must be consumed: "12" gives 12, while "12a", " 7", "+7", an empty key and a
// number too big for 64 bits give nothing.
std::optional<std::int64_t> decimalId(const std::string& key) {
    std::int64_t value = 0;
    const char* end = key.data() + key.size();
    const auto [stop, error] = std::from_chars(key.data(), end, value);
    if (key.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

CtcVocabulary parsePieceVocabulary(const std::string& text) {
    // With exceptions off, a syntax error gives a discarded value, which is neither array nor
    // object and so ends in the same error below.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    CtcVocabulary vocabulary;
    if (json.is_array()) {
        vocabulary.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            if (!json[i].is_string()) throw unparsable();
            vocabulary.emplace(static_cast<std::int64_t>(i), json[i].get<std::string>());
        }
        return vocabulary;
    }
    if (!json.is_object()) throw unparsable();
    for (const auto& [key, value] : json.items()) {
        // Checked before the key, so a value that is not a string is an error even under a key
        // that would be skipped.
        if (!value.is_string()) throw unparsable();
        const auto id = decimalId(key);
        if (!id || *id < 0) continue;
        // The later key wins. Keys are iterated in sorted order, so "07" comes before "7" and the
        // piece of "7" stays.
        vocabulary.insert_or_assign(*id, value.get<std::string>());
    }
    return vocabulary;
}

CtcVocabulary loadPieceVocabulary(const std::filesystem::path& file) {
    return parsePieceVocabulary(vd::paths::readFile(file));
}

}  // namespace vd::speech
