/*
 * Makes tokens impossible by overwriting their half-precision scores with negative infinity. Each
 * filter views the array through rowOf, writes through ban or banRange, and returns the array it
 * was given; if rowOf finds another layout, the scores pass through untouched. Apart from the
 * fixed suppression list, filters compare the length of the token sequence with a sample start to
 * decide whether to act. The timestamp filter also reads the sampled tokens, and its last step
 * weighs the scores left by its own earlier bans, so the order of its steps matters.
 */
#include "whisper/Core/Text/LogitsFilters.hpp"

#include "whisper/Core/Text/LogitKernels.hpp"
#include "whisper/ThessicCore/Logging.hpp"
#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"

#include <algorithm>

namespace vd::whisper {

using vd::ml::MultiArray;

namespace {

// The scores as a row: data, stride and width, when they have the shape
// [1, 1, V] in half precision.
struct Row {
    // Borrowed from the array: a Row owns nothing and must not be used once that storage is gone.
    std::uint16_t* data = nullptr;
    // Counted in elements, not bytes, as it multiplies token ids directly.
    std::ptrdiff_t stride = 1;
    std::int64_t width = 0;
};

std::optional<Row> rowOf(const MultiArray& logits) {
    const auto& shape = logits.shape();
    // The rank is tested before the dimensions are read, so a shorter shape is rejected without
    // indexing past its end.
    if (logits.dataType() != vd::ml::DataType::float16 || shape.size() != 3 || shape[0] != 1 || shape[1] != 1)
        return std::nullopt;
    return Row{logits.dataAs<std::uint16_t>(), static_cast<std::ptrdiff_t>(logits.strides()[2]), shape[2]};
}

void ban(const Row& row, Token token) {
    // Ids outside the row are skipped, so token lists may hold negative ids or ids beyond this
    // vocabulary.
    if (token >= 0 && token < row.width) row.data[token * row.stride] = kHalfNegativeInfinity.bits;
}

void banRange(const Row& row, Token begin, Token end) {
    // Both ends are clamped before the casts to unsigned. With a width of 100, the range 90 to 120
    // becomes 90 to 100, and 110 to 120 becomes empty.
    begin = std::clamp<Token>(begin, 0, row.width);
    end = std::clamp<Token>(end, 0, row.width);
    if (begin < end)
        kernels::fillHalf(row.data, row.stride, static_cast<std::size_t>(begin), static_cast<std::size_t>(end),
                          kHalfNegativeInfinity.bits);
}

}  // namespace

SuppressTokensFilter::SuppressTokensFilter(std::vector<Token> suppressTokens)
    : suppressTokens_(std::move(suppressTokens)) {}

MultiArray SuppressTokensFilter::filterLogits(MultiArray logits, const std::vector<Token>&) {
    if (const auto row = rowOf(logits))
        for (const Token t : suppressTokens_) ban(*row, t);
    return logits;
}

SuppressBlankFilter::SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      suppressTokens_{specialTokens.whitespaceToken, specialTokens.endToken} {}

MultiArray SuppressBlankFilter::filterLogits(MultiArray logits, const std::vector<Token>& tokens) {
    // Equality, not "at least": with a sample start of 4 the filter acts on a sequence of 4 tokens
    // and leaves one of 5 alone.
    if (static_cast<std::int64_t>(tokens.size()) != sampleBegin_) return logits;
    if (const auto row = rowOf(logits))
        for (const Token t : suppressTokens_) ban(*row, t);
    return logits;
}

TimestampRulesFilter::TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                                           std::optional<std::int64_t> maxInitialTimestampIndex,
                                           bool isModelMultilingual)
    : specialTokens_(specialTokens),
      sampleBegin_(sampleBegin),
      maxInitialTimestampIndex_(maxInitialTimestampIndex),
      isModelMultilingual_(isModelMultilingual) {}

std::optional<std::int64_t> TimestampRulesFilter::sampleBegin(const std::vector<Token>& tokens) const {
    if (!isModelMultilingual_) return sampleBegin_;
    // The task token may sit at different places in the prompt, so the start is the position after
    // it, but never before sampleBegin_. A task token at index 2 gives 3 if sampleBegin_ is 2, and
    // 4 if it is 4.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, tokens.size()); ++i) {
        if (tokens[i] == specialTokens_.transcribeToken || tokens[i] == specialTokens_.translateToken)
            return std::max<std::int64_t>(static_cast<std::int64_t>(i) + 1, sampleBegin_);
    }
    return std::nullopt;
}

MultiArray TimestampRulesFilter::filterLogits(MultiArray logits, const std::vector<Token>& tokens) {
    const auto begin = sampleBegin(tokens);
    if (!begin) return logits;
    const auto n = static_cast<std::int64_t>(tokens.size());
    // The sequence is still inside the prompt, where the timestamp rules do not apply.
    if (n < *begin) return logits;
    const auto row = rowOf(logits);
    if (!row) return logits;
    const Token timeBegin = specialTokens_.timeTokenBegin;
    ban(*row, specialTokens_.noTimestampsToken);

    if (n > *begin) {
        const bool lastWasTimestamp = tokens.back() >= timeBegin;
        // A lone sampled token counts as if a timestamp preceded it, so an opening timestamp must
        // be followed by something other than a timestamp. The length test also keeps the index n
        // - 2 from reaching back into the prompt.
        const bool penultimateWasTimestamp = n - *begin < 2 || tokens[static_cast<std::size_t>(n - 2)] >= timeBegin;
        // Two timestamps in a row complete a pair, so further ones are banned. A timestamp after
        // text leaves the pair half open, so text is banned; endToken lies just outside that range
        // and stays possible, which lets the window finish.
        if (lastWasTimestamp) {
            if (penultimateWasTimestamp) banRange(*row, timeBegin, row->width);
            else banRange(*row, 0, specialTokens_.endToken);
        }
        std::optional<Token> lastTimestamp;
        // Starts at the first sampled token so that timestamps in the prompt set no lower bound;
        // later hits overwrite earlier ones.
        for (std::int64_t i = *begin; i < n; ++i)
            if (tokens[static_cast<std::size_t>(i)] >= timeBegin) lastTimestamp = tokens[static_cast<std::size_t>(i)];
        if (lastTimestamp) {
            // Right after text and a timestamp, the same time may be repeated to open the next
            // segment; otherwise time must advance. If timestamps start at 1000 and the last was
            // 1050, the first case bans 1000 to 1049 and the second 1000 to 1050.
            const Token bound = (lastWasTimestamp && !penultimateWasTimestamp) ? *lastTimestamp : *lastTimestamp + 1;
            banRange(*row, timeBegin, bound);
        }
    }

    // Has to come last, so that banned timestamps add nothing to the sum. If all of them are
    // banned, their mass is negative infinity, the comparison fails and the other tokens stay
    // possible.
    if (sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(logits, timeBegin)) banRange(*row, 0, timeBegin);
    return logits;
}

bool TimestampRulesFilter::sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const MultiArray& logits,
                                                                              Token timeTokenBegin) const {
    const auto row = rowOf(logits);
    // The boundary must lie strictly inside the row so that both sides hold at least one score.
    if (!row || timeTokenBegin <= 0 || timeTokenBegin >= row->width) {
        Logging::error("Cannot create `logprobsInputDescriptor`");
        return false;
    }
    // Both sides share the normaliser of the log-softmax, so comparing the
    // timestamps' log-sum-exp with the best other score decides the same.
    thread_local std::vector<float> scores;
    // One buffer per thread, reused between calls to avoid an allocation for each token. Old
    // values may remain after the resize, but the two conversions below together overwrite the
    // full width.
    scores.resize(static_cast<std::size_t>(row->width));
    const auto split = static_cast<std::size_t>(timeTokenBegin);
    const float bestOther = kernels::halfRowToFloat(row->data, row->stride, scores.data(), split);
    kernels::halfRowToFloat(row->data + static_cast<std::ptrdiff_t>(split) * row->stride, row->stride,
                            scores.data() + split, scores.size() - split);
    // Many modest timestamps can outweigh one strong token: two scores of 1.0 give 1 + log 2,
    // about 1.69, and beat a best other score of 1.5.
    const float timestampMass = kernels::logSumExp(scores.data() + split, scores.size() - split);
    // Strictly greater, so a tie leaves the other tokens available.
    return timestampMass > bestOther;
}

LanguageLogitsFilter::LanguageLogitsFilter(std::set<Token> allLanguageTokens, std::int64_t logitsDim,
                                           std::int64_t sampleBegin)
    : allLanguageTokens_(std::move(allLanguageTokens)), logitsDim_(logitsDim), sampleBegin_(sampleBegin) {
    // The complement is worked out once here rather than at each step: a logitsDim_ of 5 with
    // languages 2 and 3 gives 0, 1 and 4. Ids from logitsDim_ upwards are not listed, so it has to
    // cover the row's width.
    for (Token t = 0; t < logitsDim_; ++t)
        if (!allLanguageTokens_.contains(t)) nonLanguageTokenIndexes_.push_back(t);
}

MultiArray LanguageLogitsFilter::filterLogits(MultiArray logits, const std::vector<Token>& tokens) {
    // Unlike the blank filter, this one goes on acting at every position after the sample start.
    if (static_cast<std::int64_t>(tokens.size()) < sampleBegin_) return logits;
    if (const auto row = rowOf(logits))
        for (const Token t : nonLanguageTokenIndexes_) ban(*row, t);
    return logits;
}

}  // namespace vd::whisper
