#pragma once

// Filters over the next-token scores of a Whisper window, run in order
// before the sampler picks a token. A filter only ever makes a token
// impossible: it writes negative infinity at its score, in place.
//
// Scores are a half-precision array of shape [1, 1, V]; the score of
// token t is element [0, 0, t]. Token ids below endToken are text, ids from
// endToken up to timeTokenBegin are special, ids from timeTokenBegin on are
// timestamps (one per 0.02 s). A filter given scores of another shape
// leaves them alone.

#include "whisper/Core/Models/DecodingTypes.hpp"
#include "whisper/Core/Models/WhisperTokenizer.hpp"

#include "platform/ml/MultiArray.hpp"

#include <optional>
#include <set>
#include <vector>

namespace vd::whisper {

class LogitsFiltering {
public:
    virtual ~LogitsFiltering() = default;
    // TOKENS is the window's whole sequence so far, prompt included.
    virtual vd::ml::MultiArray filterLogits(vd::ml::MultiArray logits, const std::vector<Token>& tokens) = 0;
};

// Bans a fixed list of tokens at every step.
class SuppressTokensFilter : public LogitsFiltering {
public:
    explicit SuppressTokensFilter(std::vector<Token> suppressTokens);
    vd::ml::MultiArray filterLogits(vd::ml::MultiArray logits, const std::vector<Token>& tokens) override;
    const std::vector<Token>& suppressTokens() const { return suppressTokens_; }

private:
    std::vector<Token> suppressTokens_;
};

// At the first sampled position only, bans the blank and end of text.
class SuppressBlankFilter : public LogitsFiltering {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, std::int64_t sampleBegin);
    vd::ml::MultiArray filterLogits(vd::ml::MultiArray logits, const std::vector<Token>& tokens) override;

private:
    SpecialTokens specialTokens_;
    std::int64_t sampleBegin_;
    std::vector<Token> suppressTokens_;
};

// The grammar of timestamps: no "no timestamps" token; timestamps come in
// pairs around text and never go back; when the timestamps together are
// more probable than any other single token, a timestamp must come.
class TimestampRulesFilter : public LogitsFiltering {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, std::int64_t sampleBegin,
                         std::optional<std::int64_t> maxInitialTimestampIndex, bool isModelMultilingual);
    vd::ml::MultiArray filterLogits(vd::ml::MultiArray logits, const std::vector<Token>& tokens) override;
    // Where sampled tokens start in TOKENS; none when a multilingual window
    // has no task token among its first three.
    std::optional<std::int64_t> sampleBegin(const std::vector<Token>& tokens) const;
    // log Σ p(timestamp) > max log p(other token), on the scores as they are.
    bool sumOfProbabilityOverTimestampsIsAboveAnyOtherToken(const vd::ml::MultiArray& logits,
                                                            Token timeTokenBegin) const;

    std::optional<std::int64_t> maxInitialTimestampIndex() const { return maxInitialTimestampIndex_; }

private:
    SpecialTokens specialTokens_;
    std::int64_t sampleBegin_;
    std::optional<std::int64_t> maxInitialTimestampIndex_;
    bool isModelMultilingual_;
};

// Language detection: once TOKENS reach sampleBegin, only language tokens
// stay possible.
class LanguageLogitsFilter : public LogitsFiltering {
public:
    LanguageLogitsFilter(std::set<Token> allLanguageTokens, std::int64_t logitsDim, std::int64_t sampleBegin);
    vd::ml::MultiArray filterLogits(vd::ml::MultiArray logits, const std::vector<Token>& tokens) override;
    const std::vector<Token>& nonLanguageTokenIndexes() const { return nonLanguageTokenIndexes_; }
    std::int64_t logitsDim() const { return logitsDim_; }

private:
    std::set<Token> allLanguageTokens_;
    std::int64_t logitsDim_;
    std::int64_t sampleBegin_;
    std::vector<Token> nonLanguageTokenIndexes_;
};

}  // namespace vd::whisper
