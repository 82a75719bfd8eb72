#pragma once

// Hand-written "tokenizer.model" bytes: pieces with their scores and types,
// and the trainer settings' byte-fallback field.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vd::test {

inline std::string varint(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
    return out;
}

inline std::string lengthDelimited(int field, const std::string& body) {
    return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(body.size()) + body;
}

struct PieceSpec {
    std::string text;
    float score = 0;
    std::optional<int> type;  // absent: the field is left out
};

inline std::string pieceMessage(const PieceSpec& p) {
    std::string body = lengthDelimited(1, p.text);
    const auto bits = std::bit_cast<std::uint32_t>(p.score);
    body += varint(2 << 3 | 5);
    for (int i = 0; i < 4; ++i) body += static_cast<char>((bits >> (8 * i)) & 0xFF);
    if (p.type) body += varint(3 << 3 | 0) + varint(static_cast<std::uint64_t>(*p.type));
    return lengthDelimited(1, body);
}

// A model file of PIECES; with BYTE_FALLBACK a trainer settings message
// carrying field 35.
inline std::string modelBytes(const std::vector<PieceSpec>& pieces, std::optional<bool> byteFallback = std::nullopt) {
    std::string out;
    for (const auto& p : pieces) out += pieceMessage(p);
    if (byteFallback) out += lengthDelimited(2, varint(35 << 3 | 0) + varint(*byteFallback ? 1 : 0));
    return out;
}

}  // namespace vd::test
