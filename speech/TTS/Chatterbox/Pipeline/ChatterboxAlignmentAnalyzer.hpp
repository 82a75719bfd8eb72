#pragma once

// Watches where the speech decoder's attention sits in the text and edits
// the next token's logits: the end of speech is forbidden until the
// attention reaches the last text tokens, and forced once it lingers on
// them, goes back to earlier text, or the same token is fed twice in a row.
// One per synthesis call.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace vd::speech {

class ChatterboxAlignmentAnalyzer {
public:
    // TEXT_START and TEXT_END: the cache positions of the first text token
    // and one past the last; EOS_INDEX: the end-of-speech logit.
    ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd, std::int64_t eosIndex);

    // One analysed step: ALIGN_ROWS are the attention rows over the cache
    // positions of the positions analysed now (values past a row's end
    // count as 0); NEXT_TOKEN the token fed to the decoder in this step.
    // May set the end-of-speech logit to −32768, or every logit to −32768
    // and that one to +32768.
    void step(std::span<float> logits, const std::vector<std::vector<float>>& alignRows,
              std::optional<std::int64_t> nextToken);

    std::int64_t textPosition() const { return textPosition_; }
    bool complete() const { return complete_; }
    std::optional<std::int64_t> completedAt() const { return completedAt_; }
    std::int64_t currFramePos() const { return currFramePos_; }
    std::int64_t rowCount() const { return rowCount_; }

private:
    std::int64_t textStart_;
    std::int64_t textEnd_;
    std::int64_t eosIndex_;
    std::int64_t rowCount_ = 0;
    std::int64_t currFramePos_ = 0;
    std::int64_t textPosition_ = 0;
    bool complete_ = false;
    std::optional<std::int64_t> completedAt_;
    std::deque<std::int64_t> generatedTokens_;
    // Over the rows since completion, kept as they arrive: the column sums
    // of each row's last three values, and the sum of each row's largest
    // value among its first S − 5 (at least 0).
    float tailSums_[3] = {0, 0, 0};
    float repetitionSum_ = 0;
};

}  // namespace vd::speech
