#include "speech/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vd::speech {

namespace {

constexpr std::string_view kWordMarker = "\xE2\x96\x81";  // U+2581

// Length in bytes of a horizontal white-space character at the start of
// TEXT, or 0.
std::size_t leadingBlankLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || c == '\t') return 1;
    if (c == 0xC2 && text.size() >= 2 && static_cast<unsigned char>(text[1]) == 0xA0) return 2;  // U+00A0
    if (c == 0xE1 && text.substr(0, 3) == "\xE1\x9A\x80") return 3;                             // U+1680
    if (c == 0xE2 && text.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(text[1]);
        const auto b2 = static_cast<unsigned char>(text[2]);
        if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xAF)) return 3;  // U+2000–U+200A, U+202F
        if (b1 == 0x81 && b2 == 0x9F) return 3;                  // U+205F
    }
    if (c == 0xE3 && text.substr(0, 3) == "\xE3\x80\x80") return 3;  // U+3000
    return 0;
}

std::size_t trailingBlankLength(std::string_view text) {
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (text.size() >= n && leadingBlankLength(text.substr(text.size() - n)) == n) return n;
    }
    return 0;
}

}  // namespace

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    std::ifstream in(vocabPath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read vocabulary file " + vocabPath.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json json = nlohmann::json::parse(bytes);
    if (!json.is_object()) throw std::runtime_error("vocabulary file is not a JSON object: " + vocabPath.string());
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            throw std::runtime_error("vocabulary entry \"" + key + "\" is not a string: " + vocabPath.string());
        }
        vocab_[key] = value.get<std::string>();
    }
    for (const auto& [key, value] : vocab_) {
        if (const auto id = parseId(key)) idToToken_[*id] = value;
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
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto found = text.find(kWordMarker, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, found - at));
        out.push_back(' ');
        at = found + kWordMarker.size();
    }
    return out;
}

std::string Tokenizer::trimHorizontalWhitespace(std::string_view text) {
    while (const auto n = leadingBlankLength(text)) text.remove_prefix(n);
    while (const auto n = trailingBlankLength(text)) text.remove_suffix(n);
    return std::string(text);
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
