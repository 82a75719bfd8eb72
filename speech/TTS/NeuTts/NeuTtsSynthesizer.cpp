/*
 * Carries one request through three models: a fixed-length prefill pass gives the first scores and
 * the key/value caches, a stateful decode model turns each drawn token into the next scores, and
 * the codec turns the extracted codes into samples. The order is fixed, since seeding needs the
 * prefill's caches and the decode steps need the seeded state. Errors of the shared array helpers
 * are rethrown as this engine's own type on the way. The object holds just the borrowed models and
 * a copy of the geometry; the random generator and the decode state live inside one call.
 */
#include "speech/TTS/NeuTts/NeuTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/exec/Elapsed.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/text/CFormat.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"
#include "speech/TTS/NeuTts/NeuTtsConstants.hpp"
#include "speech/TTS/NeuTts/NeuTtsModelFiles.hpp"
#include "speech/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "speech/TTS/Shared/SpeechTokenArrays.hpp"

namespace vd::speech {
namespace {

// A temperature at or below it is taken as it: all but greedy.
constexpr float kMinTemperature = 1e-6f;

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;
using Clock = std::chrono::steady_clock;

// Runs twice for a request: synthesize calls it before any file or model is touched, and
// sampleTopK calls it again because it is public and static and can be reached without synthesize.
void checkSampling(int k, float temperature) {
    if (k < 1) {
        throw NeuTtsSynthesisError::invalidParameter("topK must be at least 1 (got " + std::to_string(k) + ")");
    }
    if (!std::isfinite(temperature)) {
        const std::string text = vd::text::formatC("%g", static_cast<double>(temperature));
        throw NeuTtsSynthesisError::invalidParameter(std::string("temperature must be finite (got ") + text + ")");
    }
}

// Maps the shared helpers' error to this engine's codes: a wrong element type counts as
// missingOutput with the type's number in the text, and every other kind becomes unusableArray
// with the helper's message kept.
NeuTtsSynthesisError arrayFailure(const SpeechTokenArrayError& e) {
    if (e.kind() == SpeechTokenArrayError::Kind::dataType) {
        return NeuTtsSynthesisError::missingOutput("unexpected dataType " + std::to_string(e.dataTypeCode()));
    }
    return NeuTtsSynthesisError::unusableArray(e.what());
}

}  // namespace

NeuTtsSynthesisError NeuTtsSynthesisError::missingOutput(const std::string& what) {
    return {NeuTtsSynthesisErrorCode::missingOutput, "Model output '" + what + "' missing or has unexpected type"};
}

NeuTtsSynthesisError NeuTtsSynthesisError::noSpeechGenerated() {
    return {NeuTtsSynthesisErrorCode::noSpeechGenerated, "The language model produced no speech tokens"};
}

NeuTtsSynthesisError NeuTtsSynthesisError::invalidParameter(const std::string& detail) {
    return {NeuTtsSynthesisErrorCode::invalidParameter, "Invalid NeuTTS parameter: " + detail};
}

NeuTtsSynthesisError NeuTtsSynthesisError::noCandidate() {
    return {NeuTtsSynthesisErrorCode::noCandidate, "No token can be drawn: every score is excluded or not a number"};
}

NeuTtsSynthesisError NeuTtsSynthesisError::unusableArray(const std::string& detail) {
    return {NeuTtsSynthesisErrorCode::unusableArray, "NeuTTS model array unusable: " + detail};
}

// The models are held by reference and must outlive the synthesizer; the geometry is copied.
NeuTtsSynthesizer::NeuTtsSynthesizer(const NeuTtsModels& models, const NeuTtsGeometry& geometry)
    : models_(models), geometry_(geometry) {}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const MultiArray& array) {
    try {
        return SpeechTokenArrays::floatBuffer(array);
    } catch (const SpeechTokenArrayError& e) {
        throw arrayFailure(e);
    }
}

// The size of one layer comes from the geometry, not from the arrays: with the default sizes 4 ×
// 2048 × 128 = 1048576 elements for keys and as many for values.
void NeuTtsSynthesizer::seedState(vd::ml::ModelState& state, const MultiArray& kvK, const MultiArray& kvV,
                                  const NeuTtsGeometry& geometry) {
    try {
        SpeechTokenArrays::seedState(state, kvK, kvV, geometry.layerCount, geometry.layerElements());
    } catch (const SpeechTokenArrayError& e) {
        throw arrayFailure(e);
    }
}

std::int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature,
                                           std::optional<std::int64_t> excluding, SplitMix64& rng) {
    // Has to precede the cast below, where a negative k would turn into a huge unsigned count.
    checkSampling(k, temperature);
    // Slots past the number of scores could only stay empty.
    const std::size_t slots = std::min(static_cast<std::size_t>(k), logits.size());
    // Minus infinity marks an empty slot, so every finite score beats it, while a score that is
    // itself minus infinity never enters.
    constexpr float kEmpty = -std::numeric_limits<float>::infinity();
    std::vector<std::int64_t> index(slots, -1);
    std::vector<float> score(slots, kEmpty);
    // No index equals -1, so without an exclusion nothing is skipped.
    const std::int64_t skipped = excluding.value_or(-1);
    if (slots > 0) {
        std::size_t m = 0;
        float floor = kEmpty;
        const float* l = logits.data();
        const auto count = static_cast<std::int64_t>(logits.size());
        // Slot m holds the lowest kept score and floor is its value, so one pass suffices without
        // sorting. Empty slots are the lowest and are filled from slot 0 up; floor stays at minus
        // infinity until all are full. For scores {1, 4, 2, 3} and k = 2 the slots go {1, -}, {1,
        // 4}, {2, 4}, {3, 4}, leaving indices {3, 1}.
        for (std::int64_t i = 0; i < count; ++i) {
            const float s = l[i];
            // Written as a negated comparison so that NaN, for which every comparison is false, is
            // skipped too.
            if (!(s > floor) || i == skipped) continue;
            index[m] = i;
            score[m] = s;
            m = 0;
            for (std::size_t j = 1; j < slots; ++j)
                if (score[j] < score[m]) m = j;
            floor = score[m];
        }
    }
    if (slots == 0 || index[0] < 0) throw NeuTtsSynthesisError::noCandidate();

    // Subtracting the top score keeps every exponent at or below zero, so exp cannot overflow. In
    // the example above at temperature 1 the weights are exp(-1) = 0.368 and 1, or 0.269 and 0.731
    // once divided by their sum.
    const float top = *std::max_element(score.begin(), score.end());
    // A temperature of 0 gives a scale of about 1000000: a score 0.001 below the top then has
    // exponent -1000 and its weight underflows to 0.
    const float scale = 1.0f / std::max(temperature, kMinTemperature);
    std::vector<float> weight(slots, 0.0f);
    float sum = 0.0f;
    for (std::size_t j = 0; j < slots; ++j) {
        if (index[j] >= 0) weight[j] = std::exp((score[j] - top) * scale);
        sum += weight[j];
    }
    // With finite scores the top slot alone weighs 1; the negated test also catches a NaN sum,
    // which an infinite score produces.
    if (!(sum > 0.0f)) return index[0];
    for (auto& w : weight) w /= sum;
    // Walks the slots in storage order, not by score, until the draw is used up. With weights
    // 0.269 and 0.731, u = 0.5 leaves 0.231 after the first slot and falls below zero at the
    // second.
    float u = static_cast<float>(rng.nextUniform());
    std::int64_t lastFilled = index[0];
    for (std::size_t j = 0; j < slots; ++j) {
        if (index[j] < 0) break;  // the filled slots come first
        lastFilled = index[j];
        u -= weight[j];
        if (u <= 0.0f) return index[j];
    }
    // Rounding can leave u slightly above zero after the last weight; the last filled slot then
    // takes the remainder.
    return lastFilled;
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<std::int64_t>& codes) const {
    // At 50 codes a second the default limit of 2000 codes is 40 seconds of audio. No codes means
    // no codec call and an empty result.
    const auto m = std::min<std::int64_t>(static_cast<std::int64_t>(codes.size()), geometry_.maxCodecCodes);
    if (m <= 0) return {};
    MultiArray input({1, m}, DataType::int32);
    std::int32_t* out = input.dataAs<std::int32_t>();
    for (std::int64_t i = 0; i < m; ++i) out[i] = static_cast<std::int32_t>(codes[static_cast<std::size_t>(i)]);
    const auto decoded = models_.codec->predict(DictionaryFeatureProvider{{"codes", input}});
    const auto audio = decoded.multiArray("audio");
    if (!audio) throw SynthesisError::missingOutput("audio");
    return floatBuffer(*audio);
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string& text, const NeuTtsRequest& request,
                                                        const vd::exec::CancelToken& cancel) const {
    const NeuTtsGeometry& g = geometry_;
    const auto& tokenizer = *models_.tokenizer;
    // Checked first because the name becomes part of the reference's file path.
    if (!NeuTtsConstants::isSpeaker(request.speaker)) throw NeuTtsPromptError::unknownSpeaker(request.speaker);
    checkSampling(request.topK, request.temperature);
    const auto reference = NeuTtsPrompt::readReference(
        models_.repoDir / ModelNames::NeuTts::speakerReferenceFile(request.speaker), g.codebookSize);
    // Throws past prefillLength ids, which is what keeps the copy into inputIds within its bounds.
    const auto ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, request.emotion, g.prefillLength);
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::string endText = "<|SPEECH_GENERATION_END|>";
    const auto endToken = tokenizer.tokenId(endText);
    if (!endToken) throw NeuTtsPromptError::missingSpecialToken(endText);

    Result result;
    cancel.throwIfCancelled();
    auto start = Clock::now();
    MultiArray inputIds({1, g.prefillLength}, DataType::int32);
    for (std::int64_t i = 0; i < n; ++i) {
        const auto id = ids[static_cast<std::size_t>(i)];
        // Narrowing a larger id would silently turn it into another token.
        if (id > std::numeric_limits<std::int32_t>::max()) {
            throw SynthesisError::unusableArray("prompt id " + std::to_string(id) +
                                                " does not fit the 32-bit input_ids");
        }
        inputIds.dataAs<std::int32_t>()[i] = static_cast<std::int32_t>(id);
    }
    const auto prefilled =
        models_.prefill->predict(DictionaryFeatureProvider{{"input_ids", inputIds}, {"input_len", int32Scalar(n)}});
    const auto logitsLast = prefilled.multiArray("logits_last");
    const auto kvK = prefilled.multiArray("kv_k");
    const auto kvV = prefilled.multiArray("kv_v");
    if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
    result.prefillSeconds = vd::exec::secondsSince(start);

    // A fresh state for each call, so no cache carries over between requests. Making and seeding
    // it falls between two timers and is counted in neither.
    const auto state = models_.decode->makeState();
    if (!state) throw SynthesisError::unusableArray("the decode model made no state");
    seedState(*state, *kvK, *kvV, g);

    start = Clock::now();
    SplitMix64 rng(request.seed);
    auto scores = floatBuffer(*logitsLast);
    MultiArray token({1, 1}, DataType::int32);
    MultiArray position({1}, DataType::int32);
    // With the default context of 2048 and a full prompt of 768 ids, p runs from 768 to 2046, at
    // most 1279 draws.
    const std::int64_t last = static_cast<std::int64_t>(g.maxContext) - 1;
    auto& drawn = result.tokens;
    for (std::int64_t p = n; p < last; ++p) {
        // With minNewTokens = 50 the end token is barred while 0 to 49 tokens are drawn, so the
        // 51st draw is the first that can end speech.
        const bool early = static_cast<std::int64_t>(drawn.size()) < g.minNewTokens;
        const auto next = sampleTopK(scores, request.topK, request.temperature,
                                     early ? std::optional<std::int64_t>(*endToken) : std::nullopt, rng);
        // Stored before the end test, so the end token counts in decodeSteps; extractCodes drops
        // it later as it stands for no code.
        drawn.push_back(next);
        if (next == *endToken) break;
        cancel.throwIfCancelled();
        // The token just drawn is fed at position p, right after the prompt and the earlier
        // tokens; its scores serve the next draw.
        token.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(next);
        position.dataAs<std::int32_t>()[0] = static_cast<std::int32_t>(p);
        const auto decoded =
            models_.decode->predict(DictionaryFeatureProvider{{"input_ids", token}, {"cur_len", position}}, *state);
        const auto logits = decoded.multiArray("logits");
        if (!logits) throw SynthesisError::missingOutput("logits");
        scores = floatBuffer(*logits);
    }
    result.decodeSteps = static_cast<std::int64_t>(drawn.size());
    result.decodeSeconds = vd::exec::secondsSince(start);

    const auto codes = NeuTtsPrompt::extractCodes(tokenizer, drawn, g.codebookSize);
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<std::int64_t>(codes.size());

    start = Clock::now();
    result.samples = decodeCodes(codes);
    result.codecSeconds = vd::exec::secondsSince(start);
    return result;
}

}  // namespace vd::speech
