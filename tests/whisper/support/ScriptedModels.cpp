/*
 * Plays a text decoder that handles one token per call from a script. The constructor declares the
 * inputs and outputs; predict() reads the position and the fed token, records them, asks the
 * script for the next token and turns it into half-precision logits, cache updates and, if wanted,
 * alignment weights. The output arrays are members that may be reused between calls. The mutex
 * guards only the record of steps, so predictions on one instance must not overlap.
 */
#include "tests/whisper/support/ScriptedModels.hpp"

#include <cstring>

#include "tests/whisper/support/TinyTokenizer.hpp"

#include "platform/ml/DataType.hpp"

namespace vd::whisper::test {

using vd::ml::DataType;
using vd::ml::MultiArray;

ScriptedDecoderModel::ScriptedDecoderModel(Shape shape, std::function<Token(const DecoderStep&)> script,
                                           std::function<void(const DecoderStep&, std::vector<float>&)> shapeLogits)
    : shape_(shape), script_(std::move(script)), shapeLogits_(std::move(shapeLogits)) {
    // Zero stands for the tiny tokenizer's size. It is settled before the description is built, as
    // the logits shape declared there uses it.
    if (shape_.vocabulary == 0) shape_.vocabulary = tinyVocabulary().size;
    const auto e = shape_.cacheWidth, l = shape_.cacheLength, w = shape_.frames;
    description_.inputs = {{"input_ids", DataType::int32, std::vector<std::int64_t>{1}},
                           {"cache_length", DataType::int32, std::vector<std::int64_t>{1}},
                           {"key_cache", DataType::float16, std::vector<std::int64_t>{1, e, 1, l}},
                           {"value_cache", DataType::float16, std::vector<std::int64_t>{1, e, 1, l}},
                           {"kv_cache_update_mask", DataType::int32, std::vector<std::int64_t>{1, l}},
                           {"encoder_output_embeds", DataType::float16, std::vector<std::int64_t>{1, 1, 1, w}},
                           {"decoder_key_padding_mask", DataType::float16, std::vector<std::int64_t>{1, l}}};
    description_.outputs = {{"logits", DataType::float16, std::vector<std::int64_t>{1, 1, shape_.vocabulary}},
                            {"key_cache_updates", DataType::float16, std::vector<std::int64_t>{1, e, 1, 1}},
                            {"value_cache_updates", DataType::float16, std::vector<std::int64_t>{1, e, 1, 1}}};
    if (shape_.alignmentHeads)
        description_.outputs.push_back({"alignment_heads_weights", DataType::float16, std::vector<std::int64_t>{1, w}});
}

vd::ml::DictionaryFeatureProvider ScriptedDecoderModel::predict(const vd::ml::FeatureProvider& inputs,
                                                                const vd::ml::PredictionOptions&) {
    // Each input asked for here must be present, since the results are dereferenced unchecked.
    // value_cache is declared but not read.
    const auto array = [&](const char* name) { return *inputs.featureValue(name)->multiArrayValue(); };
    const MultiArray encoder = array("encoder_output_embeds");
    const MultiArray keyCache = array("key_cache");
    const MultiArray updateMask = array("kv_cache_update_mask");
    const MultiArray paddingMask = array("decoder_key_padding_mask");
    DecoderStep step;
    step.position = static_cast<std::int64_t>(array("cache_length").get(0));
    step.fed = static_cast<Token>(array("input_ids").get(0));
    // These point at locals of this call, so a script or hook must not keep them after it returns.
    step.encoder = &encoder;
    step.keyCache = &keyCache;
    step.updateMask = &updateMask;
    step.paddingMask = &paddingMask;
    // Runs before the lock is taken, so a hook that waits does not block steps(), and the step is
    // not recorded until the hook returns.
    if (beforeStep) beforeStep(step);
    {
        std::lock_guard guard(mutex_);
        steps_.emplace_back(step.position, step.fed);
    }
    const auto v = shape_.vocabulary;
    // Without reuse each step gets arrays of its own. With it the first step allocates, and later
    // steps overwrite what earlier ones handed out.
    if (!shape_.reuseOutputs || !logits_) {
        logits_ = MultiArray({1, 1, v}, DataType::float16);
        keys_ = MultiArray({1, shape_.cacheWidth, 1, 1}, DataType::float16);
        values_ = MultiArray({1, shape_.cacheWidth, 1, 1}, DataType::float16);
        alignment_ = MultiArray({1, shape_.frames}, DataType::float16);
    }
    const Token chosen = script_(step);
    auto* logits = logits_->dataAs<std::uint16_t>();
    if (shapeLogits_) {
        std::vector<float> scores(static_cast<std::size_t>(v), -10.0f);
        // A token outside the vocabulary, such as −1, leaves the whole row at −10.
        if (chosen >= 0 && chosen < v) scores[static_cast<std::size_t>(chosen)] = 10.0f;
        // The hook may change values but must keep the length: as many halves are written as the
        // vector then holds.
        shapeLogits_(step, scores);
        vd::ml::floatToHalf(scores.data(), logits, scores.size());
    } else {
        // A copy of a ready row: filling half by half would cost the loop
        // under test more than its own work.
        static const std::uint16_t low = vd::ml::floatToHalf(-10.0f);
        if (static_cast<std::int64_t>(lowRow_.size()) != v) lowRow_.assign(static_cast<std::size_t>(v), low);
        // Copying the whole row also wipes the previous step's chosen token when the arrays are
        // reused.
        std::memcpy(logits, lowRow_.data(), lowRow_.size() * sizeof(std::uint16_t));
        if (chosen >= 0 && chosen < v) logits[chosen] = vd::ml::floatToHalf(10.0f);
    }
    // Position 0 writes 1 and position 6 writes 7, so each cache column shows which step filled it
    // and none looks like a zero entry.
    const std::uint16_t marker = vd::ml::floatToHalf(static_cast<float>(step.position + 1));
    auto* keys = keys_->dataAs<std::uint16_t>();
    auto* values = values_->dataAs<std::uint16_t>();
    for (std::int64_t j = 0; j < shape_.cacheWidth; ++j) {
        keys[j] = marker;
        values[j] = marker;
    }
    vd::ml::DictionaryFeatureProvider out(
        {{"logits", *logits_}, {"key_cache_updates", *keys_}, {"value_cache_updates", *values_}});
    if (shape_.alignmentHeads) {
        auto* weights = alignment_->dataAs<std::uint16_t>();
        // A reused array still holds the last step's peak; zero bits are 0.0 in half precision.
        std::fill(weights, weights + shape_.frames, 0);
        // The peak moves one frame per position and stays on the last: with 100 frames, position
        // 120 marks frame 99.
        weights[std::min(step.position, shape_.frames - 1)] = vd::ml::floatToHalf(1.0f);
        out.set("alignment_heads_weights", *alignment_);
    }
    return out;
}

std::vector<std::pair<std::int64_t, Token>> ScriptedDecoderModel::steps() const {
    std::lock_guard guard(mutex_);
    return steps_;
}

}  // namespace vd::whisper::test
