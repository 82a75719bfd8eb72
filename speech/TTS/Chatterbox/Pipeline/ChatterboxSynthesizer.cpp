/*
 * Turns one text into samples: it checks the request, builds a two-row prefill (with and without
 * the text), then samples speech tokens one by one and passes them through flow and vocoder. The
 * two rows share one decoder state and are blended into guided logits, which the alignment
 * analyzer edits before chatterboxSample draws from them. A single seeded generator serves
 * sampling, flow noise and vocoder noise in that order, so an extra draw anywhere changes
 * everything after it. The decoder state, analyzer and generator are local to each call.
 */
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/exec/Elapsed.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/text/UnicodeText.hpp"
#include "speech/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"
#include "speech/TTS/Chatterbox/Pipeline/ChatterboxStages.hpp"

namespace vd::speech {
namespace {

using ChatterboxStages::int32Scalar;
using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using Clock = std::chrono::steady_clock;

[[noreturn]] void failed(const std::string& message) { throw ChatterboxError::processingFailed(message); }

// DESTINATION[i] = A[i] + B[i] over WIDTH values.
void addRows(float* destination, const float* a, const float* b, std::int64_t width) {
    for (std::int64_t i = 0; i < width; ++i) destination[i] = a[i] + b[i];
}

}  // namespace

// Works in place: logits come in as scores and leave as probabilities, so the caller must refill
// them for the next token. The order is penalty, temperature, softmax, minP, topP, draw, and each
// filter rescales what it keeps to a sum of 1 for the next one. Exactly one uniform is drawn per
// call, whichever filters are on.
std::int64_t chatterboxSample(std::span<float> logits, std::span<const std::int64_t> generated, float temperature,
                              float repetitionPenalty, float minP, float topP, SplitMix64& rng) {
    const auto v = static_cast<std::int64_t>(logits.size());
    float* l = logits.data();
    if (repetitionPenalty != 1.0f) {
        std::vector<std::uint8_t> seen(logits.size(), 0);
        for (const auto token : generated) {
            // Each distinct token is penalised once, however often it was generated; ids outside
            // the logits are skipped.
            if (token < 0 || token >= v || seen[static_cast<std::size_t>(token)]) continue;
            seen[static_cast<std::size_t>(token)] = 1;
            float& x = l[token];
            // Dividing a negative score would raise it, so the sign picks the operation: with a
            // penalty of 2, 3 becomes 1.5 and −3 becomes −6.
            x = x >= 0.0f ? x / repetitionPenalty : x * repetitionPenalty;
        }
    }
    if (temperature != 1.0f) {
        // The floor avoids a division by zero; a temperature of 0 scales by about a million, which
        // leaves practically only the highest score.
        const float scale = 1.0f / std::max(temperature, 0.000001f);
        for (std::int64_t i = 0; i < v; ++i) l[i] *= scale;
    }
    // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow on large scores
    // such as the analyzer's 32768.
    float m = -std::numeric_limits<float>::infinity();
    for (std::int64_t i = 0; i < v; ++i) m = l[i] > m ? l[i] : m;
    float sum = 0.0f;
    for (std::int64_t i = 0; i < v; ++i) {
        l[i] = std::exp(l[i] - m);
        sum += l[i];
    }
    for (std::int64_t i = 0; i < v; ++i) l[i] /= sum;
    if (minP > 0.0f) {
        float pmax = 0.0f;
        for (std::int64_t i = 0; i < v; ++i) pmax = l[i] > pmax ? l[i] : pmax;
        // The cut is relative to the most likely token: with minP 0.05 and a top probability of
        // 0.6, tokens below 0.03 drop out.
        const float threshold = minP * pmax;
        float kept = 0.0f;
        for (std::int64_t i = 0; i < v; ++i) {
            if (l[i] < threshold) l[i] = 0.0f;
            kept += l[i];
        }
        for (std::int64_t i = 0; i < v; ++i) l[i] /= kept;
    }
    if (topP < 1.0f) {
        // Only positive probabilities can be kept; zeros sort last anyway.
        std::vector<std::int64_t> order;
        for (std::int64_t i = 0; i < v; ++i)
            if (l[i] > 0.0f) order.push_back(i);
        // Equal probabilities are ordered by index, because std::sort keeps no order among equals
        // and the kept set must be repeatable.
        std::sort(order.begin(), order.end(),
                  [l](std::int64_t a, std::int64_t b) { return l[a] != l[b] ? l[a] > l[b] : a < b; });
        float running = 0.0f;
        std::size_t keep = order.size();
        for (std::size_t j = 0; j < order.size(); ++j) {
            running += l[order[j]];
            // The token that crosses topP is still kept. For 0.5, 0.3 and 0.2 with topP 0.7, the
            // sum reaches 0.8 at the second, and those two become 0.625 and 0.375. A topP of 0
            // keeps just the first; if the sum never reaches topP, all stay.
            if (running >= topP) {
                keep = j + 1;
                break;
            }
        }
        for (std::size_t j = keep; j < order.size(); ++j) l[order[j]] = 0.0f;
        for (std::int64_t i = 0; i < v; ++i) l[i] /= running;
    }
    float u = static_cast<float>(rng.nextUniform());
    std::int64_t lastPositive = -1;
    for (std::int64_t i = 0; i < v; ++i) {
        // Written as a negation so that NaN is skipped along with zero.
        if (!(l[i] > 0.0f)) continue;
        lastPositive = i;
        u -= l[i];
        if (u <= 0.0f) return i;
    }
    // One NaN score makes the softmax sum NaN and with it every probability, so no token qualifies
    // and the call ends here.
    if (lastPositive < 0) failed("no token keeps a probability above 0 (the logits are not numbers)");
    // Rounding can leave u slightly above 0 after the last token; the last one with a positive
    // probability then takes the remainder.
    return lastPositive;
}

ChatterboxSynthesizer::ChatterboxSynthesizer(const ChatterboxModels& models, const ChatterboxGeometry& geometry)
    : models_(models), geometry_(geometry) {}

// Language, numbers and prompt length are checked before any model runs. Cancellation is tested
// once per token, at the top of the loop, and not between the later stages.
ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string& text,
                                                                const ChatterboxRequest& request,
                                                                const vd::exec::CancelToken& cancel) const {
    const ChatterboxGeometry& g = geometry_;
    const auto& tables = *models_.tables;
    const auto& dadez = *models_.dadez;
    const std::int64_t width = g.hiddenSize;
    const std::int64_t vocab = g.outputVocabSize;
    const std::int64_t context = g.maxContext;

    const std::string language = vd::unicode::lowercased(request.language);
    if (!ChatterboxConstants::isSupportedLanguage(language)) throw ChatterboxError::unsupportedLanguage(language);
    ChatterboxStages::requireFinite(request.cfgWeight, "cfgWeight");
    ChatterboxStages::requireFinite(request.temperature, "temperature");
    ChatterboxStages::requireFinite(request.repetitionPenalty, "repetitionPenalty");
    ChatterboxStages::requireFinite(request.minP, "minP");
    ChatterboxStages::requireFinite(request.topP, "topP");

    std::vector<std::int64_t> ids{g.startTextToken};
    const auto encoded = models_.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), language);
    ids.insert(ids.end(), encoded.begin(), encoded.end());
    ids.push_back(g.stopTextToken);
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = dadez.condEmb.rows;
    // The start token twice after the text.
    const std::int64_t length = ChatterboxStages::prefillLength(ids, c, 2, tables.textEmb.rows, g);

    Result result;

    // Prefill: the voice, the text and the start token twice, for both rows.
    auto start = Clock::now();
    MultiArray embeds({2, g.prefillLength, width}, DataType::float32);
    {
        // Row 0 is the conditional input, row 1 the unconditional one. Both are laid out alike: c
        // voice rows, n text rows, two start rows. With c = 34 and n = 12 the text sits at 34 to
        // 45, the start rows at 46 and 47, and length is 48.
        float* rows[2] = {embeds.dataAs<float>(), embeds.dataAs<float>() + g.prefillLength * width};
        std::vector<float> startRow(static_cast<std::size_t>(width));
        // Both copies of the start token use speech position 0, which is why the loop's first
        // sampled token takes position 1.
        addRows(startRow.data(), tables.speechEmb.row(g.startSpeechToken()), tables.speechPos.row(0), width);
        for (float* row : rows) {
            std::copy(dadez.condEmb.values.begin(), dadez.condEmb.values.end(), row);
            for (std::int64_t j = 0; j < n; ++j) {
                float* at = row + (c + j) * width;
                if (row == rows[0]) {
                    addRows(at, tables.textEmb.row(ids[static_cast<std::size_t>(j)]), tables.textPos.row(j), width);
                } else {
                    // The unconditional row keeps the positions, not the text.
                    std::copy_n(tables.textPos.row(j), width, at);
                }
            }
            std::copy(startRow.begin(), startRow.end(), row + (c + n) * width);
            std::copy(startRow.begin(), startRow.end(), row + (c + n + 1) * width);
        }
    }
    const auto prefilled = models_.prefill->predict(
        DictionaryFeatureProvider{{"inputs_embeds", embeds}, {"input_len", int32Scalar(length)}});
    const auto prefillLogits = prefilled.multiArray("logits");
    const auto prefillAlign = prefilled.multiArray("align_attn");
    const auto kvK = prefilled.multiArray("kv_k");
    const auto kvV = prefilled.multiArray("kv_v");
    if (!prefillLogits || !prefillAlign || !kvK || !kvV) failed("prefill outputs missing");
    result.prefillSeconds = vd::exec::secondsSince(start);

    // Seeding falls between the two clocks, so it counts in neither prefillSeconds nor
    // decodeSeconds.
    const auto state = ChatterboxStages::seededState(*models_.decode, *kvK, *kvV, g);

    start = Clock::now();
    SplitMix64 rng(request.seed);
    const std::int64_t stop = g.stopSpeechToken();
    // The analyzer's text range is where the text rows lie in the cache, right after the voice's c
    // rows.
    ChatterboxAlignmentAnalyzer analyzer(c, c + n, stop);
    auto logits = ChatterboxStages::outputValues(*prefillLogits, 2 * vocab, "prefill logits");
    std::vector<std::vector<float>> rows;
    {
        const auto a = ChatterboxStages::outputValues(*prefillAlign, 3 * 2 * context, "prefill align_attn");
        for (std::int64_t r = 0; r < 2; ++r) {
            std::vector<float> row(static_cast<std::size_t>(length));
            for (std::int64_t k = 0; k < length; ++k) {
                const std::int64_t at = r * context + k;
                // Averages three maps, each holding two rows of context values. With a context of
                // 1000, r = 1 and k = 5, it reads 1005, 3005 and 5005.
                row[static_cast<std::size_t>(k)] = (a[at] + a[2 * context + at] + a[4 * context + at]) / 3.0f;
            }
            rows.push_back(std::move(row));
        }
    }
    // Starting with the start token gives the analyzer a token for its first step and makes that
    // token subject to the repetition penalty.
    std::vector<std::int64_t> generated{g.startSpeechToken()};
    MultiArray stepEmbeds({2, 1, width}, DataType::float32);
    MultiArray currentLength({1}, DataType::int32);
    // Keeps the cache within the context. With a context of 1000, a length of 50 and a larger
    // maxNewTokens, 949 steps are allowed, and the last one fills 999 positions.
    const std::int64_t steps = std::min<std::int64_t>(context - 1 - length, g.maxNewTokens);
    std::vector<float> guided(static_cast<std::size_t>(vocab));
    for (std::int64_t k = 0;; ++k) {
        cancel.throwIfCancelled();
        const float weight = request.cfgWeight;
        for (std::int64_t i = 0; i < vocab; ++i) {
            const float cond = logits[static_cast<std::size_t>(i)];
            const float uncond = logits[static_cast<std::size_t>(vocab + i)];
            // Pushes the scores away from the text-free row: 2 against 1 with a weight of 0.5
            // gives 2.5. A weight of 0 leaves the conditional score.
            guided[static_cast<std::size_t>(i)] = cond + weight * (cond - uncond);
        }
        // Must come before sampling, which overwrites guided. The token passed is the one that
        // produced these logits, not the one about to be drawn.
        analyzer.step(guided, rows, generated.back());
        const auto token = chatterboxSample(guided, generated, request.temperature, request.repetitionPenalty,
                                            request.minP, request.topP, rng);
        generated.push_back(token);
        // The stop token counts as a step but is neither decoded nor handed to the flow.
        if (token == stop) {
            result.decodeSteps = k + 1;
            break;
        }
        // A token beyond the speech vocabulary is left out of the flow's input but still goes to
        // the decoder and into the penalty history.
        if (token < g.speechVocabSize) result.speechTokens.push_back(static_cast<std::int32_t>(token));

        float* step = stepEmbeds.dataAs<float>();
        addRows(step, tables.speechEmb.row(token), tables.speechPos.row(k + 1), width);
        // Both rows get the same speech token; they differ only through the cache the prefill left
        // them.
        std::copy_n(step, width, step + width);
        // The number of positions already cached before this token: with length 48 the first
        // decode passes 48, and 49 are filled afterwards.
        currentLength.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(length + k);
        const auto decoded = models_.decode->predict(
            DictionaryFeatureProvider{{"inputs_embeds", stepEmbeds}, {"cur_len", currentLength}}, *state);
        const auto decodeLogits = decoded.multiArray("logits");
        const auto decodeAlign = decoded.multiArray("align_attn");
        if (!decodeLogits || !decodeAlign) failed("decode outputs missing");
        logits = ChatterboxStages::outputValues(*decodeLogits, 2 * vocab, "decode logits");
        const auto a = ChatterboxStages::outputValues(*decodeAlign, 3 * context, "decode align_attn");
        const std::int64_t filled = length + k + 1;
        std::vector<float> row(static_cast<std::size_t>(filled));
        for (std::int64_t i = 0; i < filled; ++i)
            row[static_cast<std::size_t>(i)] = (a[i] + a[context + i] + a[2 * context + i]) / 3.0f;
        // The prefill supplied two rows for the first analysis; each decode step supplies one,
        // replacing the old ones so that no row is counted twice.
        rows.assign(1, std::move(row));
        if (k + 1 >= steps) {
            result.decodeSteps = k + 1;
            break;
        }
    }
    result.decodeSeconds = vd::exec::secondsSince(start);
    if (result.speechTokens.empty()) failed("no speech tokens generated");

    const auto p = static_cast<std::int64_t>(dadez.promptTokens.size());
    const auto tokenCount = static_cast<std::int64_t>(result.speechTokens.size());
    // The voice's prompt shares the flow's window: with 1000 tokens in all and 250 of prompt, at
    // most 750 can be generated. Checking here reports generationTooLong ahead of runFlow's more
    // general error.
    if (p + tokenCount > g.flowTokenBucket) throw ChatterboxError::generationTooLong(tokenCount, g.flowTokenBucket - p);
    result.speechTokenCount = tokenCount;

    // Flow: prompt and generated tokens to mel frames, from seeded noise.
    start = Clock::now();
    const auto mel = ChatterboxStages::runFlow(*models_.flow, dadez, result.speechTokens, g, rng);
    result.flowSeconds = vd::exec::secondsSince(start);

    // Vocoder: the generated frames to samples.
    start = Clock::now();
    // Two frames per generated token, taken after the 2 × p frames of the prompt, so the prompt's
    // own speech is not returned.
    auto samples = ChatterboxStages::runVocoder(*models_.vocoder, mel, 2 * tokenCount, p, g, rng);
    result.vocoderSeconds = vd::exec::secondsSince(start);
    result.samples = std::move(samples);
    return result;
}

}  // namespace vd::speech
