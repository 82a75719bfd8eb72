#pragma once

// The seam between the audio language model's drivers (recognition, the
// live session, speech synthesis) and its backbone, in either form: start a
// context, get ready for a feed of a known size, and feed rows (token ids,
// raw embedding rows, or ids with audio rows at the placeholders) to get
// the greedy next token or the last hidden vector. Also the token-embedding
// table both backbones build their input rows from.

#include <cstdint>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "speech/Shared/MappedData.hpp"

namespace vd::speech {

// Half-precision values are carried as their IEEE binary16 bits.
using LFM3AudioHalf = std::uint16_t;

struct LFM3AudioRows {
    // One row per id: the id's embedding.
    struct Tokens {
        std::vector<std::int32_t> ids;
    };
    // Rows given whole, `hidden` values each (a partial last row is ignored).
    struct Embeddings {
        std::vector<LFM3AudioHalf> values;
    };
    // One row per id: a placeholder id takes the next audio row, any other
    // id its embedding.
    struct Mixed {
        std::vector<std::int32_t> ids;
        std::vector<LFM3AudioHalf> audio;
        std::int32_t placeholder = 0;
    };
    std::variant<Tokens, Embeddings, Mixed> value;
};

struct LFM3AudioWant {
    // The greedy next token after the last row, never one of `suppress`.
    struct Token {
        std::set<std::int32_t> suppress;
    };
    // The final hidden vector of the last row.
    struct Hidden {};
    std::variant<Token, Hidden> value;
};

struct LFM3AudioFeedResult {
    std::int32_t token = -1;            // -1 when the hidden vector was asked for
    std::vector<LFM3AudioHalf> hidden;  // empty when a token was asked for
};

// VOCAB rows of HIDDEN half-precision values, row-major, no header
// (normally the mapped "assets/embed_tokens.f16.bin").
class LFM3AudioEmbeddingTable {
public:
    // Throws LFM3AudioError invalidModel "embedding shape" for a
    // non-positive size, and "<n> bytes of embeddings, expected <m>" when
    // DATA does not hold exactly vocab x hidden values.
    LFM3AudioEmbeddingTable(std::int64_t vocab, std::int64_t hidden, std::shared_ptr<const MappedData> data);

    std::int64_t vocab() const noexcept { return vocab_; }
    std::int64_t hidden() const noexcept { return hidden_; }
    const std::shared_ptr<const MappedData>& data() const noexcept { return data_; }

    // Copies row ID (hidden values) to OUT. Throws LFM3AudioError
    // processingFailed "token id <id> out of range" for an id outside the
    // table, writing nothing.
    void gather(std::int32_t id, LFM3AudioHalf* out) const;

private:
    std::int64_t vocab_;
    std::int64_t hidden_;
    std::shared_ptr<const MappedData> data_;
};

// The rows a feed of ROWS holds for a backbone of HIDDEN values a row
// (ids for tokens and mixed, whole rows for embeddings); throws
// processingFailed "empty feed" for none.
std::int64_t lfm3AudioRowCount(const LFM3AudioRows& rows, std::int64_t hidden);
// Writes the feed's rows, row after row, to OUT (room for the row count
// times the table's width): embeddings of the ids, audio rows at the
// placeholders in order. Throws processingFailed "more placeholders than
// audio rows", and gather's error for an id outside the table.
void lfm3AudioWriteRows(const LFM3AudioRows& rows, const LFM3AudioEmbeddingTable& table, LFM3AudioHalf* out);

// The backbone, in either form. A backbone holds one context and serves
// one caller at a time (the manager's gate sees to that).
class LFM3AudioLanguageModel {
public:
    virtual ~LFM3AudioLanguageModel() = default;
    // Discards the whole context; the next feed starts at position 0.
    virtual void reset() = 0;
    // Makes ready what a single feed of ROWS rows needs, without touching
    // the context.
    virtual void prepare(std::int64_t rows) = 0;
    // Appends ROWS to the context and answers WANT for the last of them.
    // Throws LFM3AudioError: processingFailed ("empty feed", "more
    // placeholders than audio rows", an id out of range), contextFull when
    // the rows do not fit; runtime errors unchanged.
    virtual LFM3AudioFeedResult feed(const LFM3AudioRows& rows, const LFM3AudioWant& want) = 0;
};

}  // namespace vd::speech
