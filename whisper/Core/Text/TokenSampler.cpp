/*
 * Picks the next token from a row of scores and keeps the token and log probability lists in step.
 * The greedy sampler converts the scores to floats, then takes the best one at temperature zero or
 * draws among the top candidates otherwise. Its update appends one sampled token and reports
 * completion on the end token, and finalize makes sure the list closes with that token. The beam
 * sampler checks its candidate limit on construction.
 */
#include "whisper/Core/Text/TokenSampler.hpp"

#include "whisper/Core/Text/LogitKernels.hpp"
#include "whisper/ThessicCore/Logging.hpp"

#include "platform/ml/DataType.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace vd::whisper {

using vd::ml::MultiArray;

namespace {

// Holds a reference to the per-thread buffer, so the values last only until the next scoresOf call
// on the same thread.
struct Scores {
    const std::vector<float>& values;
    float max;
};

// The scores as floats, in a buffer of this thread, and the largest.
Scores scoresOf(const MultiArray& logits) {
    thread_local std::vector<float> scores;
    const auto count = static_cast<std::size_t>(logits.count());
    scores.resize(count);
    const auto& shape = logits.shape();
    if (logits.dataType() == vd::ml::DataType::float16 && !shape.empty()) {
        const std::int64_t lastStride = logits.strides().back();
        // A half-precision array whose leading extents are all 1, such as [1, 1, 8], is really a
        // single row and can be converted in one pass. The stride is passed along because the
        // elements need not be adjacent.
        if (shape.size() == 1 || std::all_of(shape.begin(), shape.end() - 1, [](std::int64_t e) { return e == 1; })) {
            const float max = kernels::halfRowToFloat(logits.dataAs<std::uint16_t>(),
                                                      static_cast<std::ptrdiff_t>(lastStride), scores.data(), count);
            return {scores, max};
        }
    }
    for (std::size_t i = 0; i < count; ++i) scores[i] = static_cast<float>(logits.get(static_cast<std::int64_t>(i)));
    return {scores, kernels::maxOf(scores.data(), count)};
}

float uniform(float upper) {
    // Each thread seeds and owns its engine, since a shared one would need locking.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_real_distribution<float> distribution(0.0f, upper);
    return distribution(engine);
}

}  // namespace

GreedyTokenSampler::GreedyTokenSampler(Half temperature, Token eotToken, DecodingOptions decodingOptions)
    : temperature_(temperature), eotToken_(eotToken), decodingOptions_(std::move(decodingOptions)) {}

std::pair<Token, float> GreedyTokenSampler::sample(const MultiArray& logits) const {
    const auto [scores, max] = scoresOf(logits);
    const std::size_t n = scores.size();
    if (n == 0) return {eotToken_, 0.0f};
    const float temperature = temperature_.toFloat();
    // A NaN temperature is treated as zero, which keeps it out of the division below.
    if (temperature == 0.0f || std::isnan(temperature)) {
        const auto best = kernels::bestWithLogSumExp(scores.data(), n, max);
        // If every score is negative infinity there is nothing to normalise. Returning the end
        // token lets update report completion instead of passing on a meaningless token.
        if (!std::isfinite(best.logSumExp)) {
            Logging::error("Sampling error: no token is possible");
            return {eotToken_, 0.0f};
        }
        // This is the log softmax of the winner: scores {1, 2} give 2 - 2.313 = -0.313, a
        // probability of about 0.73.
        return {static_cast<Token>(best.index), scores[best.index] - best.logSumExp};
    }
    // The scale is 1 / temperature rounded to half precision.
    const float alpha = Half::fromFloat(1.0f / temperature).toFloat();
    // The sum runs over all tokens, not just the top k, so the returned log probability refers to
    // the full distribution.
    const float normaliser = kernels::logSumExp(scores.data(), n, alpha);
    if (!std::isfinite(normaliser)) {
        Logging::error("Sampling error: no token is possible");
        return {eotToken_, 0.0f};
    }
    // Zero or a negative topK becomes 1 and a large one becomes n, so the candidate list is never
    // empty.
    const auto k =
        static_cast<std::size_t>(std::clamp<std::int64_t>(decodingOptions_.topK, 1, static_cast<std::int64_t>(n)));
    // The k best candidates, largest first (the earlier index on ties).
    std::vector<std::size_t> candidates;
    candidates.reserve(k + 1);
    for (std::size_t i = 0; i < n; ++i) {
        // Once the list is full, a score must strictly beat the weakest candidate. Scores {3, 5,
        // 5, 1} with k = 2 end as indices 1 and 2.
        if (candidates.size() == k && !(scores[i] > scores[candidates.back()])) continue;
        // The scores name is a structured binding, which C++17 lambdas cannot capture directly,
        // hence the alias.
        auto at = std::upper_bound(candidates.begin(), candidates.end(), i,
                                   [&s = scores](std::size_t a, std::size_t b) { return s[a] > s[b]; });
        candidates.insert(at, i);
        if (candidates.size() > k) candidates.pop_back();
    }
    std::vector<float> probabilities;
    float total = 0;
    for (const auto c : candidates) {
        probabilities.push_back(std::exp(alpha * scores[c] - normaliser));
        total += probabilities.back();
    }
    // Drawing below the candidates' own total spares rescaling them. Probabilities 0.5 and 0.2
    // with r = 0.6 pass over the first and choose the second.
    const float r = uniform(total);
    // The best candidate stays chosen if rounding keeps the running sum from exceeding r.
    std::size_t chosen = 0;
    float running = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        running += probabilities[i];
        if (running > r) {
            chosen = i;
            break;
        }
    }
    const std::size_t token = candidates[chosen];
    return {static_cast<Token>(token), alpha * scores[token] - normaliser};
}

SamplingResult GreedyTokenSampler::update(const std::vector<Token>& tokens, const MultiArray& logits,
                                          const std::vector<float>& logProbs) {
    const auto [token, logProb] = sample(logits);
    SamplingResult result{tokens, logProbs, token == eotToken_};
    result.tokens.push_back(token);
    result.logProbs.push_back(logProb);
    return result;
}

SamplingResult GreedyTokenSampler::finalize(const std::vector<Token>& tokens, const std::vector<float>& logProbs) {
    SamplingResult result{tokens, logProbs, true};
    // The end token is added only when missing, so finalizing twice does not double it. Its log
    // probability of zero leaves a sum over the list unchanged.
    if (tokens.empty() || tokens.back() != eotToken_) {
        result.tokens.push_back(eotToken_);
        result.logProbs.push_back(0.0f);
    }
    return result;
}

BeamSearchTokenSampler::BeamSearchTokenSampler(std::int64_t beamSize, Token eotToken, float patience)
    : beamSize_(beamSize),
      eotToken_(eotToken),
      patience_(patience),
      maxCandidates_(static_cast<std::int64_t>(static_cast<float>(beamSize) * patience)) {
    // The limit is the product cut to a whole number: 5 beams with patience 1.5 allow 7, while 1
    // beam with 0.5 gives 0 and is rejected.
    if (maxCandidates_ <= 0)
        throw std::invalid_argument("Invalid beam size " + std::to_string(beamSize) + " or patience " +
                                    logdetail::describe(patience));
}

SamplingResult BeamSearchTokenSampler::update(const std::vector<Token>&, const MultiArray&, const std::vector<float>&) {
    throw std::logic_error("Not implemented: update(tokens:logits:logProbs:)");
}

SamplingResult BeamSearchTokenSampler::finalize(const std::vector<Token>&, const std::vector<float>&) {
    throw std::logic_error("Not implemented: finalize(tokens:logProbs:)");
}

}  // namespace vd::whisper
