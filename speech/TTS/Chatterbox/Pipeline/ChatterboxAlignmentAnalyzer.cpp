/*
 * Follows the peak of the newest attention row through the text and turns it into edits of the
 * logits. Each step call crops the rows to the text columns, updates the tracked position, records
 * completion once, adds later rows to running sums, then bars or forces the end of speech. This
 * state carries over between calls, so they must come in decoding order, each before its token is
 * sampled.
 */
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>

namespace vd::speech {

// A textEnd below textStart counts as an empty text, so the width s in step cannot be negative and
// converts to a size without wrapping.
ChatterboxAlignmentAnalyzer::ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd,
                                                         std::int64_t eosIndex)
    : textStart_(textStart), textEnd_(std::max(textEnd, textStart)), eosIndex_(eosIndex) {}

void ChatterboxAlignmentAnalyzer::step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<std::int64_t> nextToken) {
    const std::int64_t s = textEnd_ - textStart_;
    const auto size = static_cast<std::size_t>(s);
    std::vector<std::vector<float>> chunks;
    chunks.reserve(alignRows.size());
    for (const auto& row : alignRows) {
        std::vector<float> chunk(size, 0.0f);
        const auto rowLength = static_cast<std::int64_t>(row.size());
        for (std::int64_t k = textStart_; k < std::min(rowLength, textEnd_); ++k)
            chunk[static_cast<std::size_t>(k - textStart_)] = row[static_cast<std::size_t>(k)];
        // Only the text already within reach of the speech counts.
        for (std::int64_t k = currFramePos_ + 1; k < s; ++k) chunk[static_cast<std::size_t>(k)] = 0.0f;
        chunks.push_back(std::move(chunk));
    }
    const std::int64_t firstNewRow = rowCount_;
    rowCount_ += static_cast<std::int64_t>(chunks.size());

    std::int64_t cur = 0;
    if (!chunks.empty() && !chunks.back().empty()) {
        const auto& last = chunks.back();
        for (std::size_t k = 1; k < last.size(); ++k)
            if (last[k] > last[static_cast<std::size_t>(cur)]) cur = static_cast<std::int64_t>(k);
    }
    // The position follows the peak only from 3 back to 6 ahead: at 10, peaks at 7 to 16 are taken
    // and one at 17 leaves it where it is.
    if (cur - textPosition_ >= -3 && cur - textPosition_ <= 6) textPosition_ = cur;

    if (!complete_) {
        complete_ = textPosition_ >= s - 3;
        // rowCount_ already includes this call's rows, so the sums below begin with the next
        // call's. Completion is never withdrawn.
        if (complete_) completedAt_ = rowCount_;
    }

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete_) {
        for (std::int64_t r = std::max(*completedAt_, firstNewRow); r < rowCount_; ++r) {
            const auto& chunk = chunks[static_cast<std::size_t>(r - firstNewRow)];
            // The last three values; a text of fewer holds fewer columns.
            for (int c = 0; c < 3; ++c) {
                const std::int64_t k = s - 3 + c;
                if (k >= 0) tailSums_[c] += chunk[static_cast<std::size_t>(k)];
            }
            // With s = 10 the tail is columns 7 to 9 and this looks at columns 0 to 4. A text of
            // five columns or fewer has no such early part.
            if (s > 5) {
                float best = 0.0f;
                for (std::int64_t k = 0; k < s - 5; ++k) best = std::max(best, chunk[static_cast<std::size_t>(k)]);
                repetitionSum_ += best;
            }
        }
        longTail = std::max({tailSums_[0], tailSums_[1], tailSums_[2]}) >= 5.0f;
        alignmentRepetition = s > 5 && repetitionSum_ > 5.0f;
    }

    if (nextToken) {
        generatedTokens_.push_back(*nextToken);
        while (generatedTokens_.size() > 8) generatedTokens_.pop_front();
    }
    const auto n = generatedTokens_.size();
    const bool tokenRepetition = n >= 3 && generatedTokens_[n - 1] == generatedTokens_[n - 2];

    const bool eosInRange = eosIndex_ >= 0 && eosIndex_ < static_cast<std::int64_t>(logits.size());
    // Tests the raw peak cur, not textPosition_: with s = 10 a peak below 7 bars the end even
    // after completion.
    if (s > 5 && cur < s - 3 && eosInRange) logits[static_cast<std::size_t>(eosIndex_)] = -32768.0f;
    // Runs after the bar above, so forcing the end wins when both apply.
    if (longTail || alignmentRepetition || tokenRepetition) {
        std::fill(logits.begin(), logits.end(), -32768.0f);
        if (eosInRange) logits[static_cast<std::size_t>(eosIndex_)] = 32768.0f;
    }
    ++currFramePos_;
}

}  // namespace vd::speech
