#pragma once

// Picking the next token from filtered scores: greedy at temperature 0,
// otherwise a draw among the top-k candidates of the temperature-scaled
// distribution. The reported log-probability is that of the chosen token
// under the whole scaled distribution.

#include "whisper/Core/Models/DecodingOptions.hpp"
#include "whisper/ThessicCore/MLMultiArrayExtensions.hpp"

#include "platform/ml/MultiArray.hpp"

#include <stdexcept>
#include <utility>
#include <vector>

namespace vd::whisper {

struct SamplingResult {
    std::vector<Token> tokens;
    std::vector<float> logProbs;
    bool completed = false;
};

class TokenSampling {
public:
    virtual ~TokenSampling() = default;
    // TOKENS with the chosen token appended, LOG_PROBS with its
    // log-probability; completed when it is the end of text.
    virtual SamplingResult update(const std::vector<Token>& tokens, const vd::ml::MultiArray& logits,
                                  const std::vector<float>& logProbs) = 0;
    // Closes the window: the end-of-text token (log-probability 0) is
    // appended unless the tokens already end with it.
    virtual SamplingResult finalize(const std::vector<Token>& tokens, const std::vector<float>& logProbs) = 0;
};

class GreedyTokenSampler : public TokenSampling {
public:
    // TEMPERATURE is a half-precision value; zero selects greedy decoding.
    // Only the options' topK is read.
    GreedyTokenSampler(Half temperature, Token eotToken, DecodingOptions decodingOptions);

    SamplingResult update(const std::vector<Token>& tokens, const vd::ml::MultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<Token>& tokens, const std::vector<float>& logProbs) override;

    // The token and its log-probability for one row of scores ([1, 1, V]
    // half precision, or any array whose elements are the V scores).
    std::pair<Token, float> sample(const vd::ml::MultiArray& logits) const;

    Half temperature() const { return temperature_; }
    Token eotToken() const { return eotToken_; }
    const DecodingOptions& decodingOptions() const { return decodingOptions_; }

private:
    Half temperature_;
    Token eotToken_;
    DecodingOptions decodingOptions_;
};

// Declared for completeness; nothing creates one to decode with.
class BeamSearchTokenSampler : public TokenSampling {
public:
    // Throws std::invalid_argument "Invalid beam size … or patience …" when
    // beamSize × patience has no positive integer part.
    BeamSearchTokenSampler(std::int64_t beamSize, Token eotToken, float patience = 1.0f);

    void reset() { finishedSequences_.clear(); }
    // Both throw std::logic_error "Not implemented: …".
    SamplingResult update(const std::vector<Token>& tokens, const vd::ml::MultiArray& logits,
                          const std::vector<float>& logProbs) override;
    SamplingResult finalize(const std::vector<Token>& tokens, const std::vector<float>& logProbs) override;

    std::int64_t beamSize() const { return beamSize_; }
    std::int64_t maxCandidates() const { return maxCandidates_; }
    Token eotToken() const { return eotToken_; }
    float patience() const { return patience_; }
    const std::vector<float>& finishedSequences() const { return finishedSequences_; }

private:
    std::int64_t beamSize_;
    Token eotToken_;
    float patience_;
    std::int64_t maxCandidates_;
    std::vector<float> finishedSequences_;
};

}  // namespace vd::whisper
