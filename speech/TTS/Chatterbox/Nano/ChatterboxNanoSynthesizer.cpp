/*
 * Turns text into samples in four stages: a prefill pass over voice and text, a sampling loop
 * around the decode model, the flow and the vocoder. The loop feeds each drawn token back as an
 * embedding and lets the decode state carry the context. One random generator runs through
 * sampling, flow and vocoder, so an extra draw anywhere changes all that follows for the same
 * seed. Limits on context and flow window are worked out before the loop, and the stage times are
 * gathered in the result.
 */
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "platform/exec/Elapsed.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "speech/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"

namespace vd::speech {
namespace {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using Clock = std::chrono::steady_clock;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

[[noreturn]] void failed(const std::string& message) { throw ChatterboxError::processingFailed(message); }

// W[i] = exp(L[i] − m), m the largest logit, for every candidate; 0 for a
// logit at −∞ or not a number. When some logit is +∞ those alone weigh 1
// (the limit of the same softmax). Returns the weights' sum in index order,
// 0 when there is no candidate.
float weigh(const float* l, std::size_t count, float* w) {
    float m = -kInfinity;
    // A comparison with NaN is false, so a NaN never becomes the maximum.
    for (std::size_t i = 0; i < count; ++i) m = l[i] > m ? l[i] : m;
    float sum = 0.0f;
    if (m == -kInfinity) {
        std::fill_n(w, count, 0.0f);
    } else if (m == kInfinity) {
        for (std::size_t i = 0; i < count; ++i) sum += (w[i] = l[i] == kInfinity ? 1.0f : 0.0f);
    } else {
        // Subtracting m keeps exp at or below 1, so it can't overflow. Logits 2, 1 and −∞ give
        // weights 1, 0.368 and 0, with the sum 1.368.
        for (std::size_t i = 0; i < count; ++i) sum += (w[i] = l[i] == l[i] ? std::exp(l[i] - m) : 0.0f);
    }
    return sum;
}

}  // namespace

// Example: logits 2, 1, 0 with temperature 1, topK 2, topP 1 and penalty 1. Top-k drops the third,
// the weights are 1 and 0.368, and a uniform of 0.9 gives r = 1.231. Taking off 1 leaves 0.231,
// taking off 0.368 goes below zero, so token 1 is returned.
std::int64_t chatterboxNanoSample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                                  int topK, float topP, float repetitionPenalty, SplitMix64& rng) {
    const std::size_t v = logits.size();
    float* l = logits.data();
    // A score that is not a number can be neither ranked nor drawn.
    if (temperature > 0.0f && temperature != 1.0f) {
        // A temperature so small that its inverse overflows is all but greedy.
        const float scale = std::min(1.0f / temperature, std::numeric_limits<float>::max());
        // The finite scale matters for a logit of 0: times infinity it would be NaN and the token
        // would be lost.
        for (std::size_t i = 0; i < v; ++i) {
            const float x = l[i] * scale;
            l[i] = x == x ? x : -kInfinity;
        }
    } else {
        for (std::size_t i = 0; i < v; ++i) l[i] = l[i] == l[i] ? l[i] : -kInfinity;
    }

    // A topK below 1, or one that covers the whole vocabulary, turns this filter off.
    if (topK >= 1 && static_cast<std::size_t>(topK) < v) {
        // A copy, because nth_element reorders its input and the index of a logit is its token id.
        std::vector<float> sorted(l, l + v);
        const auto kth = sorted.begin() + (topK - 1);
        std::nth_element(sorted.begin(), kth, sorted.end(), std::greater<float>());
        const float threshold = *kth;
        // Scores 5, 3, 3, 1 with topK 2 give the threshold 3, and three tokens stay.
        for (std::size_t i = 0; i < v; ++i) l[i] = l[i] < threshold ? -kInfinity : l[i];
    }

    std::vector<float> w(v);
    if (topP < 1.0f) {
        const float z = weigh(l, v, w.data());
        std::vector<std::uint32_t> order;
        order.reserve(std::min<std::size_t>(v, topK >= 1 ? static_cast<std::size_t>(topK) * 2 : v));
        for (std::size_t i = 0; i < v; ++i)
            if (w[i] > 0.0f) order.push_back(static_cast<std::uint32_t>(i));
        // Breaking ties by index gives one fixed order, so equal seeds keep equal candidates.
        std::sort(order.begin(), order.end(),
                  [&w](std::uint32_t a, std::uint32_t b) { return w[a] != w[b] ? w[a] > w[b] : a < b; });
        float running = 0.0f;
        for (std::size_t j = 0; j < order.size(); ++j) {
            running += w[order[j]] / z;
            // With shares 0.5, 0.3, 0.2 and topP 0.7 the sum reaches 0.8 at the second token, so
            // two stay. The best token stays even when topP is 0. If rounding keeps the sum below
            // topP, nothing is removed.
            if (running < topP) continue;
            // Everything after the index that reached the mass goes,
            // weightless candidates included.
            std::vector<std::uint8_t> kept(v, 0);
            for (std::size_t k = 0; k <= j; ++k) kept[order[k]] = 1;
            for (std::size_t i = 0; i < v; ++i)
                if (!kept[i]) l[i] = -kInfinity;
            break;
        }
    }

    if (repetitionPenalty != 1.0f) {
        std::vector<std::uint8_t> seen(v, 0);
        for (const auto token : generated) {
            // Ids outside the logits are skipped, and a repeated token is penalised once, however
            // often it occurred.
            if (token < 0 || static_cast<std::size_t>(token) >= v || seen[static_cast<std::size_t>(token)]) continue;
            seen[static_cast<std::size_t>(token)] = 1;
            // Dividing a positive score and multiplying a negative one both lower it when the
            // penalty exceeds 1: with 1.25, 2.5 becomes 2 and −2 becomes −2.5.
            float& x = l[token];
            // A filtered token stays filtered.
            if (std::isfinite(x)) x = x >= 0.0f ? x / repetitionPenalty : x * repetitionPenalty;
        }
    }

    // Weighed again, since the filters and the penalty have changed the logits since the top-p
    // weights.
    const float z = weigh(l, v, w.data());
    // The best candidate weighs 1, so z is at least 1 unless there is no candidate.
    if (!(z > 0.0f)) failed("no token can be drawn: every score was filtered out or is not a number");
    float r = z * static_cast<float>(rng.nextUniform());
    // Remembers the latest candidate: if rounding leaves r slightly above 0 at the end, that one
    // is returned and not a filtered token.
    std::int64_t last = 0;
    for (std::size_t i = 0; i < v; ++i) {
        if (!(w[i] > 0.0f)) continue;
        last = static_cast<std::int64_t>(i);
        r -= w[i];
        if (r <= 0.0f) return last;
    }
    return last;
}

// The model set is held by reference and must outlive the synthesizer; the geometry is copied.
ChatterboxNanoSynthesizer::ChatterboxNanoSynthesizer(const ChatterboxNanoModels& models,
                                                     const ChatterboxGeometry& geometry)
    : models_(models), geometry_(geometry) {}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(const std::string& text,
                                                                        const ChatterboxNanoRequest& request,
                                                                        const vd::exec::CancelToken& cancel) const {
    const ChatterboxGeometry& g = geometry_;
    const auto& tables = *models_.tables;
    const auto& dadez = *models_.dadez;
    const std::int64_t width = g.hiddenSize;
    const std::int64_t vocab = g.outputVocabSize;

    // A NaN topP would make topP < 1 false in the sampler and quietly switch that filter off.
    ChatterboxStages::requireFinite(request.temperature, "temperature");
    ChatterboxStages::requireFinite(request.topP, "topP");
    ChatterboxStages::requireFinite(request.repetitionPenalty, "repetitionPenalty");
    // Every row read below lies inside the tables and the voice.
    ChatterboxTables::validateNano(tables, dadez, g);
    if (g.guidanceRows != 1) failed("Chatterbox Nano runs one row, not " + std::to_string(g.guidanceRows));
    if (g.stopSpeechToken() >= vocab) failed("the start and stop tokens lie outside the logits");

    const auto ids = models_.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    // The start token once after the text.
    const std::int64_t length = ChatterboxStages::prefillLength(ids, dadez.condEmb.rows, 1, tables.textEmb.rows, g);

    Result result;

    // Prefill: the voice, the text and the start token.
    auto start = Clock::now();
    MultiArray embeds({1, g.prefillLength, width}, DataType::float32);
    {
        // Each copy returns the place for the next row. With 3 voice rows and 4 ids, the start
        // token lands in row 7.
        float* at = std::copy(dadez.condEmb.values.begin(), dadez.condEmb.values.end(), embeds.dataAs<float>());
        for (const auto id : ids) at = std::copy_n(tables.textEmb.row(id), width, at);
        std::copy_n(tables.speechEmb.row(g.startSpeechToken()), width, at);
    }
    const auto prefilled = models_.prefill->predict(
        DictionaryFeatureProvider{{"inputs_embeds", embeds}, {"input_len", ChatterboxStages::int32Scalar(length)}});
    const auto prefillLogits = prefilled.multiArray("logits");
    const auto kvK = prefilled.multiArray("kv_k");
    const auto kvV = prefilled.multiArray("kv_v");
    if (!prefillLogits || !kvK || !kvV) failed("prefill outputs missing");
    result.prefillSeconds = vd::exec::secondsSince(start);

    const auto state = ChatterboxStages::seededState(*models_.decode, *kvK, *kvV, g);

    start = Clock::now();
    SplitMix64 rng(request.seed);
    auto logits = ChatterboxStages::outputValues(*prefillLogits, vocab, "prefill logits");
    MultiArray stepEmbeds({1, 1, width}, DataType::float32);
    MultiArray currentLength({1}, DataType::int32);
    // With maxContext 100 and length 40 there are at most 59 steps, the last one at position 98. A
    // length that leaves no step ends in the "no speech tokens" error below.
    const std::int64_t steps = std::min<std::int64_t>(g.maxContext - 1 - length, g.maxNewTokens);
    const auto p = static_cast<std::int64_t>(dadez.promptTokens.size());
    // Prompt, speech and silence share the flow's window: a bucket of 500 with 200 prompt tokens
    // and 3 of silence leaves 297. The floor of 0 covers a prompt that fills the window.
    const std::int64_t budget =
        std::max<std::int64_t>(0, g.flowTokenBucket - p - ChatterboxNanoConstants::silenceTokenCount);
    const std::int64_t stop = g.stopSpeechToken();
    const std::int64_t opening[] = {g.startSpeechToken()};
    std::vector<std::int64_t> sampled;
    for (std::int64_t step = 0; step < steps; ++step) {
        cancel.throwIfCancelled();
        // Taken anew each step, as push_back may move the storage of sampled. The start token
        // counts as history for the first draw alone, unless it is sampled itself.
        const std::span<const std::int64_t> history =
            sampled.empty() ? std::span<const std::int64_t>(opening) : std::span<const std::int64_t>(sampled);
        const auto token =
            chatterboxNanoSample(std::span<float>(logits.data(), static_cast<std::size_t>(vocab)), history,
                                 request.temperature, request.topK, request.topP, request.repetitionPenalty, rng);
        sampled.push_back(token);
        // Counts the draw of the stop token too, although no decode pass follows it.
        result.decodeSteps = step + 1;
        if (token == stop) break;
        // A start token sampled is fed back but not spoken.
        if (token < g.speechVocabSize) result.speechTokens.push_back(static_cast<std::int32_t>(token));
        const auto spoken = static_cast<std::int64_t>(result.speechTokens.size());
        // Thrown at the first token over the budget, before another decode pass. Running out of
        // steps is no error: the loop ends and the tokens so far are spoken.
        if (spoken > budget) throw ChatterboxError::generationTooLong(spoken, budget);

        std::copy_n(tables.speechEmb.row(token), width, stepEmbeds.dataAs<float>());
        // The number of positions already taken: length at the first step, one more at each later
        // step.
        currentLength.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(length + step);
        const auto decoded = models_.decode->predict(
            DictionaryFeatureProvider{{"inputs_embeds", stepEmbeds}, {"cur_len", currentLength}}, *state);
        const auto decodeLogits = decoded.multiArray("logits");
        if (!decodeLogits) failed("decode outputs missing");
        // Fresh scores replace the old ones, which the sampler has altered in place.
        logits = ChatterboxStages::outputValues(*decodeLogits, vocab, "decode logits");
    }
    result.decodeSeconds = vd::exec::secondsSince(start);
    // Must precede the silence, which would otherwise hide that the model stopped at once.
    if (result.speechTokens.empty()) failed("no speech tokens generated");
    result.speechTokens.insert(result.speechTokens.end(), ChatterboxNanoConstants::silenceTokenCount,
                               ChatterboxNanoConstants::silenceToken);
    result.speechTokenCount = static_cast<std::int64_t>(result.speechTokens.size());

    // Flow: prompt, generated and silence tokens to mel frames.
    start = Clock::now();
    const auto mel = ChatterboxStages::runFlow(*models_.flow, dadez, result.speechTokens, g, rng);
    result.flowSeconds = vd::exec::secondsSince(start);

    // Vocoder: the frames after the prompt's to samples.
    start = Clock::now();
    // Two mel frames belong to one token, silence included, so 50 tokens make 100 frames.
    result.samples = ChatterboxStages::runVocoder(*models_.vocoder, mel, 2 * result.speechTokenCount, p, g, rng);
    result.vocoderSeconds = vd::exec::secondsSince(start);
    return result;
}

}  // namespace vd::speech
