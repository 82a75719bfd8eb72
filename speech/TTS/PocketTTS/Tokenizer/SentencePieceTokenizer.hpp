#pragma once

// The PocketTTS text tokenizer: a unigram SentencePiece model read from its
// "tokenizer.model" bytes, encoding text by a Viterbi search over piece
// scores. The model's own normaliser is not applied: spaces become "▁", one
// "▁" goes in front, and nothing else changes. Pieces and candidate texts
// match up to canonical equivalence (both are compared in NFC). A scalar no
// piece covers becomes its byte pieces when the model has byte fallback,
// else the unknown id (one per run of such scalars), else nothing.
//
// Immutable once made; copies share the tables; encode() may run on any
// thread at once and never fails (invalid UTF-8 reads as U+FFFD).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd::speech {

class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseError for a file it cannot read.
    explicit SentencePieceTokenizer(std::span<const std::uint8_t> modelData);
    explicit SentencePieceTokenizer(std::string_view modelData);

    // The ids of TEXT, left to right; none for an empty text.
    std::vector<int> encode(std::string_view text) const;

    // One score per piece of the file, by id.
    const std::vector<float>& scores() const;
    // The id the search uses for PIECE (a normal or user-defined piece,
    // compared in NFC).
    std::optional<int> pieceId(std::string_view piece) const;
    // The longest searchable piece, in Unicode scalars.
    int maxPieceLength() const;
    // The byte piece for BYTE, when byte fallback is on.
    std::optional<int> byteId(std::uint8_t byte) const;
    std::optional<int> unknownId() const;
    float unknownScore() const;

private:
    struct Tables;
    std::shared_ptr<const Tables> tables_;
};

}  // namespace vd::speech
