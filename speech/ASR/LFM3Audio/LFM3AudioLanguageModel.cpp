/*
 * Turns a feed of token ids, ready-made rows or a mix of both into consecutive half-precision
 * input rows. The table checks its size once when built, and gather relies on that for its
 * lookups. lfm3AudioWriteRows counts the rows first, which also rejects an empty feed, and then
 * fills the caller's buffer.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioLanguageModel.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

namespace vd::speech {

LFM3AudioEmbeddingTable::LFM3AudioEmbeddingTable(std::int64_t vocab, std::int64_t hidden,
                                                 std::shared_ptr<const MappedData> data)
    : vocab_(vocab), hidden_(hidden), data_(std::move(data)) {
    // Dividing the limit first keeps vocab * hidden * 2 below from overflowing; the tests for zero
    // come before it so that hidden can be a divisor.
    if (vocab <= 0 || hidden <= 0 || vocab > std::numeric_limits<std::int64_t>::max() / 2 / hidden) {
        throw LFM3AudioError::invalidModel("embedding shape");
    }
    const std::int64_t expected = vocab * hidden * 2;
    // Null data counts as 0 bytes and is refused, since at least 2 are expected; gather can then
    // use data_ without a check.
    const std::int64_t actual = data_ ? static_cast<std::int64_t>(data_->size()) : 0;
    if (actual != expected) {
        throw LFM3AudioError::invalidModel(std::to_string(actual) + " bytes of embeddings, expected " +
                                           std::to_string(expected));
    }
}

void LFM3AudioEmbeddingTable::gather(std::int32_t id, LFM3AudioHalf* out) const {
    if (id < 0 || id >= vocab_)
        throw LFM3AudioError::processingFailed("token id " + std::to_string(id) + " out of range");
    const auto* source = data_->data() + static_cast<std::size_t>(id) * static_cast<std::size_t>(hidden_) * 2;
    // The caller may pass the table's own row as OUT; memcpy does not allow overlapping ranges.
    if (static_cast<const void*>(source) == static_cast<const void*>(out)) return;
    std::memcpy(out, source, static_cast<std::size_t>(hidden_) * 2);
}

std::int64_t lfm3AudioRowCount(const LFM3AudioRows& rows, std::int64_t hidden) {
    const std::int64_t count = std::visit(
        [&](const auto& form) -> std::int64_t {
            using Form = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<Form, LFM3AudioRows::Embeddings>) {
                // Whole rows only: 5000 values at 2048 a row make 2 rows. A width of 0 or less
                // counts as an empty feed.
                return hidden > 0 ? static_cast<std::int64_t>(form.values.size()) / hidden : 0;
            } else {
                return static_cast<std::int64_t>(form.ids.size());
            }
        },
        rows.value);
    if (count == 0) throw LFM3AudioError::processingFailed("empty feed");
    return count;
}

void lfm3AudioWriteRows(const LFM3AudioRows& rows, const LFM3AudioEmbeddingTable& table, LFM3AudioHalf* out) {
    const std::int64_t hidden = table.hidden();
    const std::int64_t count = lfm3AudioRowCount(rows, hidden);
    if (const auto* tokens = std::get_if<LFM3AudioRows::Tokens>(&rows.value)) {
        for (std::int64_t r = 0; r < count; ++r)
            table.gather(tokens->ids[static_cast<std::size_t>(r)], out + r * hidden);
    } else if (const auto* embeddings = std::get_if<LFM3AudioRows::Embeddings>(&rows.value)) {
        std::copy_n(embeddings->values.begin(), count * hidden, out);
    } else {
        const auto& mixed = std::get<LFM3AudioRows::Mixed>(rows.value);
        const std::int64_t audioRows = static_cast<std::int64_t>(mixed.audio.size()) / hidden;
        std::int64_t nextAudio = 0;
        for (std::int64_t r = 0; r < count; ++r) {
            const auto id = mixed.ids[static_cast<std::size_t>(r)];
            // The placeholder is never looked up, so it may lie outside the vocabulary.
            if (id != mixed.placeholder) {
                table.gather(id, out + r * hidden);
                continue;
            }
            // Found only on reaching the placeholder, so earlier rows are already in OUT by then.
            // Audio rows left over at the end are ignored without an error.
            if (nextAudio >= audioRows) throw LFM3AudioError::processingFailed("more placeholders than audio rows");
            std::copy_n(mixed.audio.begin() + nextAudio * hidden, hidden, out + r * hidden);
            ++nextAudio;
        }
    }
}

}  // namespace vd::speech
