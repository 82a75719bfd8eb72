#pragma once

// A minimal reader of SentencePiece's "tokenizer.model" (a Protocol Buffers
// message): the pieces in file order with their scores and types, and the
// trainer's byte-fallback flag. Everything else in the file, the model's own
// normaliser settings included, is skipped by its wire type.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vd::speech::SentencePieceProto {

enum class PieceType { normal = 1, unknown = 2, control = 3, userDefined = 4, unused = 5, byte = 6 };
// The type of RAW (1–6); none for any other value.
std::optional<PieceType> pieceTypeFromRawValue(std::uint64_t raw);

struct Piece {
    std::string piece;  // valid UTF-8; empty when the file gives none
    float score = 0;
    PieceType type = PieceType::normal;  // also for a value outside 1–6
    bool operator==(const Piece&) const = default;
};

struct Model {
    std::vector<Piece> pieces;
    bool byteFallback = false;
};

class ParseError : public std::runtime_error {
public:
    enum class Code {
        invalidData,    // wire type 3, 4, 6 or 7, or a varint longer than 10 bytes
        unexpectedEnd,  // a varint, skip or length that runs past its message
        invalidUtf8,    // a piece text that is not UTF-8
    };
    explicit ParseError(Code code);
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

// The model in BYTES. An empty file gives no pieces and no byte fallback.
Model parseModel(std::span<const std::uint8_t> bytes);

// A base-128 varint of at most 10 bytes starting at OFFSET, before COUNT;
// advances OFFSET past it.
std::uint64_t readVarint(std::span<const std::uint8_t> bytes, std::size_t count, std::size_t& offset);

}  // namespace vd::speech::SentencePieceProto
