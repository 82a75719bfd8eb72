/*
 * Wraps the arrays that pass between the speech models as named features, and converts plain
 * shaped arrays to and from MultiArray. Input records answer a lookup by feature name, while
 * output records wrap a provider and fetch arrays from it by name. The names link the stages: the
 * spectrogram output and the encoder input share "melspectrogram_features", and the encoder output
 * and the decoder input share "encoder_output_embeds". A renamed string here therefore breaks the
 * link at run time, not at compile time.
 */
#include "whisper/Core/Models/ModelRecords.hpp"

#include "platform/ml/DataType.hpp"

#include <stdexcept>

namespace vd::whisper {

using vd::ml::DataType;
using vd::ml::MultiArray;

namespace {
// Common body of both toMultiArray overloads; the caller picks the element type that matches
// Scalar.
template <typename Scalar>
MultiArray build(const ShapedArray<Scalar>& source, DataType type) {
    MultiArray array(source.shape, type);
    // The shape decides how many elements exist, so a shape of [2, 3] needs exactly 6 scalars.
    // Checking before the copy keeps the loop from reading past the end of a short vector, and
    // stops surplus scalars from being dropped unnoticed.
    if (static_cast<std::int64_t>(source.scalars.size()) != array.count())
        throw std::invalid_argument("a shaped array holds " + std::to_string(source.scalars.size()) +
                                    " scalars for a shape of " + std::to_string(array.count()) + " elements");
    // Values travel as double, which holds each float and 32-bit integer exactly, so the copy
    // loses nothing.
    for (std::int64_t i = 0; i < array.count(); ++i)
        array.set(i, static_cast<double>(source.scalars[static_cast<std::size_t>(i)]));
    return array;
}
}  // namespace

MultiArray toMultiArray(const ShapedArray<float>& array) { return build(array, DataType::float32); }
MultiArray toMultiArray(const ShapedArray<std::int32_t>& array) { return build(array, DataType::int32); }

// The result holds raw half-precision bit patterns, not numbers: 1.0 comes out as 0x3C00, or
// 15360. Callers must decode the scalars before doing arithmetic on them.
ShapedArray<std::uint16_t> float16ShapedArray(const MultiArray& array) {
    ShapedArray<std::uint16_t> out{array.shape(), {}};
    out.scalars.reserve(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i)
        out.scalars.push_back(vd::ml::floatToHalf(static_cast<float>(array.get(i))));
    return out;
}

// Names are matched exactly, case included, and an unknown one gives an empty result rather than
// an error. The other input records follow the same rule.
std::optional<vd::ml::FeatureValue> MelSpectrogramInput::featureValue(const std::string& name) const {
    if (name == "audio") return vd::ml::FeatureValue(audio);
    return std::nullopt;
}

std::optional<vd::ml::FeatureValue> AudioEncoderInput::featureValue(const std::string& name) const {
    if (name == "melspectrogram_features") return vd::ml::FeatureValue(melspectrogram_features);
    return std::nullopt;
}

// Parameters and members share their names; inside the parentheses of each initialiser the name
// means the parameter, which is moved from.
TextDecoderInput::TextDecoderInput(MultiArray input_ids, MultiArray cache_length, MultiArray key_cache,
                                   MultiArray value_cache, MultiArray kv_cache_update_mask,
                                   MultiArray encoder_output_embeds, MultiArray decoder_key_padding_mask)
    : input_ids(std::move(input_ids)),
      cache_length(std::move(cache_length)),
      key_cache(std::move(key_cache)),
      value_cache(std::move(value_cache)),
      kv_cache_update_mask(std::move(kv_cache_update_mask)),
      encoder_output_embeds(std::move(encoder_output_embeds)),
      decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}

// Converts each shaped array and delegates to the constructor above. The caches, masks and
// embeddings all become float32 here, so a model that expects another element type needs the
// MultiArray constructor. A mismatch between shape and scalar count in any argument throws before
// the object exists.
TextDecoderInput::TextDecoderInput(const ShapedArray<std::int32_t>& input_ids,
                                   const ShapedArray<std::int32_t>& cache_length, const ShapedArray<float>& key_cache,
                                   const ShapedArray<float>& value_cache,
                                   const ShapedArray<float>& kv_cache_update_mask,
                                   const ShapedArray<float>& encoder_output_embeds,
                                   const ShapedArray<float>& decoder_key_padding_mask)
    : TextDecoderInput(toMultiArray(input_ids), toMultiArray(cache_length), toMultiArray(key_cache),
                       toMultiArray(value_cache), toMultiArray(kv_cache_update_mask),
                       toMultiArray(encoder_output_embeds), toMultiArray(decoder_key_padding_mask)) {}

// These seven names must stay in step with the comparisons in featureValue() below: a name listed
// here but not handled there would be announced and then come back empty.
std::set<std::string> TextDecoderInput::featureNames() const {
    return {"input_ids",
            "cache_length",
            "key_cache",
            "value_cache",
            "kv_cache_update_mask",
            "encoder_output_embeds",
            "decoder_key_padding_mask"};
}

std::optional<vd::ml::FeatureValue> TextDecoderInput::featureValue(const std::string& name) const {
    if (name == "input_ids") return vd::ml::FeatureValue(input_ids);
    if (name == "cache_length") return vd::ml::FeatureValue(cache_length);
    if (name == "key_cache") return vd::ml::FeatureValue(key_cache);
    if (name == "value_cache") return vd::ml::FeatureValue(value_cache);
    if (name == "kv_cache_update_mask") return vd::ml::FeatureValue(kv_cache_update_mask);
    if (name == "encoder_output_embeds") return vd::ml::FeatureValue(encoder_output_embeds);
    if (name == "decoder_key_padding_mask") return vd::ml::FeatureValue(decoder_key_padding_mask);
    return std::nullopt;
}

std::optional<vd::ml::FeatureValue> TextDecoderCachePrefillInput::featureValue(const std::string& name) const {
    if (name == "task") return vd::ml::FeatureValue(task);
    if (name == "language") return vd::ml::FeatureValue(language);
    return std::nullopt;
}

// For outputs that the caller cannot do without: a missing array becomes std::out_of_range
// carrying the feature's name, which points to a model whose outputs are named differently.
MultiArray ModelOutputRecord::required(const std::string& name) const {
    auto array = provider_.multiArray(name);
    if (!array) throw std::out_of_range("the model output holds no array named \"" + name + "\"");
    return *array;
}

MelSpectrogramOutput MelSpectrogramOutput::make(MultiArray features) {
    return MelSpectrogramOutput(vd::ml::DictionaryFeatureProvider({{"melspectrogram_features", features}}));
}

AudioEncoderOutput AudioEncoderOutput::make(MultiArray embeds) {
    return AudioEncoderOutput(vd::ml::DictionaryFeatureProvider({{"encoder_output_embeds", embeds}}));
}

// Stores three arrays and no alignment weights. The cache entries are named as updates here,
// whereas the prefill output below uses "key_cache_prefill" and "value_cache_prefill", so the two
// kinds of record are not interchangeable.
TextDecoderOutput TextDecoderOutput::make(MultiArray logits, MultiArray keys, MultiArray values) {
    return TextDecoderOutput(vd::ml::DictionaryFeatureProvider(
        {{"logits", logits}, {"key_cache_updates", keys}, {"value_cache_updates", values}}));
}

// Alignment weights are optional, so their absence is passed on as an empty result instead of an
// exception. When present they are returned as half-precision bit patterns.
std::optional<ShapedArray<std::uint16_t>> TextDecoderOutput::alignment_heads_weightsShapedArray() const {
    auto weights = alignment_heads_weights();
    if (!weights) return std::nullopt;
    return float16ShapedArray(*weights);
}

TextDecoderCachePrefillOutput TextDecoderCachePrefillOutput::make(MultiArray keys, MultiArray values) {
    return TextDecoderCachePrefillOutput(
        vd::ml::DictionaryFeatureProvider({{"key_cache_prefill", keys}, {"value_cache_prefill", values}}));
}

}  // namespace vd::whisper
