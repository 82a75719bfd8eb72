/*
 * Runs one greedy decoding step and turns its result into a token. A runner feeds the last token
 * and the h and c state to the models and returns the new state with either logits or a ready
 * token id; logits then go through nemotronArgmax. The runners check neither the state's shape nor
 * the token's range, so a caller applies requireNemotronShape and requireNemotronVocabularyToken
 * before feeding them back. Nothing is kept between calls: the state lives with the caller.
 */
#include "speech/ASR/Parakeet/Streaming/Nemotron/NemotronGreedyStep.hpp"

#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArrayOps.hpp"
#include "speech/ASR/Parakeet/ModelOutputIds.hpp"
#include "speech/Shared/ASRError.hpp"
#include "speech/Shared/MLMultiArrayExtensions.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vd::speech {

using vd::ml::DataType;
using vd::ml::DictionaryFeatureProvider;
using vd::ml::MultiArray;

void throwNemotronBadOutput(const char* name, const MultiArray& output) {
    throw unusableOutputShape(name, output);
}

void requireNemotronShape(const MultiArray& output, const std::vector<std::int64_t>& shape, const char* name) {
    if (output.shape() != shape) throwNemotronBadOutput(name, output);
}

// Only std::out_of_range from frameStep is translated into the error that names the output; other
// exceptions pass through unchanged. No return follows the catch because throwNemotronBadOutput
// never returns.
MultiArray nemotronDecoderStep(const MultiArray& decoderOut) {
    try {
        return frameStep(decoderOut, 0);
    } catch (const std::out_of_range&) {
        throwNemotronBadOutput("decoder_out", decoderOut);
    }
}

std::int64_t nemotronArgmax(const MultiArray& logits) {
    const std::int64_t count = logits.count();
    // Must come before the reads below: the element loop takes element 0 unconditionally, and the
    // fast paths hand the count on as an unsigned size.
    if (count <= 0 || logits.spanElements() <= 0) throwNemotronBadOutput("logits", logits);
    if (logits.isContiguous() && logits.dataType() == DataType::float32) {
        return static_cast<std::int64_t>(
            vd::dsp::maxIndex(logits.dataAs<const float>(), static_cast<std::size_t>(count)));
    }
    // The half-precision bits are widened into a temporary float buffer first, since maxIndex is
    // used here on floats. This costs one allocation per call.
    if (logits.isContiguous() && logits.dataType() == DataType::float16) {
        std::vector<float> widened(static_cast<std::size_t>(count));
        vd::ml::halfToFloat(logits.dataAs<const std::uint16_t>(), widened.data(), widened.size());
        return static_cast<std::int64_t>(vd::dsp::maxIndex(widened.data(), widened.size()));
    }
    // Strided (or another element type): every element through its offset.
    std::int64_t best = 0;
    double bestValue = logits.get(std::int64_t{0});
    for (std::int64_t i = 1; i < count; ++i) {
        const double value = logits.get(i);
        // The strict comparison keeps the earliest index on a tie: for scores 1, 3, 3 the best
        // moves to 1 and stays there. With >= this path would pick 2 and break the first-on-ties
        // rule.
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best;
}

std::int64_t requireNemotronVocabularyToken(std::int64_t token, std::int64_t vocabSize, std::int64_t blankIdx,
                                            const char* name) {
    // The blank may be numbered just past the vocabulary or inside it, so the larger value is the
    // last valid id. With a vocabSize of 1024 and a blankIdx of 1024, ids 0 to 1024 pass and the
    // message speaks of 1025 ids; with a blankIdx of 0 the limit is still 1024.
    const std::int64_t last = std::max(vocabSize, blankIdx);
    if (token < 0 || token > last) {
        throw refusedModelOutput(name, "holds " + std::to_string(token) + ", outside the vocabulary of " +
                                           std::to_string(last + 1) + " ids");
    }
    return token;
}

NemotronStepOutput runNemotronFusedStep(vd::ml::Model& model, const NemotronStepInputs& inputs, const char* frameName,
                                        const MultiArray& frame, bool givesTokenId,
                                        const vd::ml::PredictionOptions& options, const std::string& failure) {
    // The frame's input name is a parameter because fused models differ in it; the other four
    // names are fixed.
    const auto result = model.predict(DictionaryFeatureProvider({{"token", inputs.token},
                                                                 {"token_length", inputs.tokenLength},
                                                                 {"h_in", inputs.h},
                                                                 {"c_in", inputs.c},
                                                                 {frameName, frame}}),
                                      options);
    auto hOut = result.multiArray("h_out");
    auto cOut = result.multiArray("c_out");
    // Only the output the caller asked for is looked up, so a model that answers under the other
    // name fails with the caller's message.
    auto answer = result.multiArray(givesTokenId ? "token_id" : "logits");
    if (!hOut || !cOut || !answer) throw ASRError::processingFailed(failure);
    // Logits and token id both start empty and exactly one is filled below, so a caller can tell
    // from givesTokenId which one to read.
    NemotronStepOutput out{std::nullopt, std::nullopt, std::move(*hOut), std::move(*cOut)};
    if (givesTokenId) {
        // Element 0 is read next, so an array without elements has to be refused here.
        if (answer->count() < 1) throwNemotronBadOutput("token_id", *answer);
        out.tokenId = wholeInt32Output(*answer, "token_id");
    } else {
        out.logits = std::move(*answer);
    }
    return out;
}

NemotronStepOutput runNemotronBareStep(vd::ml::Model& decoder, vd::ml::Model& joint, const NemotronStepInputs& inputs,
                                       const MultiArray& frame, const vd::ml::PredictionOptions& decoderOptions,
                                       const vd::ml::PredictionOptions& jointOptions, const std::string& decoderFailure,
                                       const std::string& jointFailure) {
    const auto stepped = decoder.predict(
        DictionaryFeatureProvider(
            {{"token", inputs.token}, {"token_length", inputs.tokenLength}, {"h_in", inputs.h}, {"c_in", inputs.c}}),
        decoderOptions);
    auto decoderOut = stepped.multiArray("decoder_out");
    auto hOut = stepped.multiArray("h_out");
    auto cOut = stepped.multiArray("c_out");
    if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed(decoderFailure);
    // The joint needs the prediction network's output, so the two calls cannot be swapped. Only
    // step 0 of that output is passed on, because one token was fed in.
    const auto joined = joint.predict(
        DictionaryFeatureProvider({{"encoder", frame}, {"decoder", nemotronDecoderStep(*decoderOut)}}), jointOptions);
    auto logits = joined.multiArray("logits");
    if (!logits) throw ASRError::processingFailed(jointFailure);
    return NemotronStepOutput{std::move(*logits), std::nullopt, std::move(*hOut), std::move(*cOut)};
}

}  // namespace vd::speech
