/*
 * Puts named, typed arrays in place of feature lookups by string. An input record takes ready
 * arrays or ShapedArray values, which toMultiArray converts on the way in, and then answers the
 * provider interface by feature name. An output record keeps the returned provider whole and looks
 * an array up when its accessor is called, so a missing required feature shows at that call and
 * not at construction. The mel output and the encoder input share one feature name, as do the
 * encoder output and one decoder input.
 */
#pragma once

// Typed input and output records of the four Whisper models; they fix the
// models' feature names. Inputs hold one array per feature; outputs wrap
// the provider a prediction returned.

#include "platform/ml/FeatureProvider.hpp"
#include "platform/ml/MultiArray.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vd::whisper {

// A dense row-major array of one scalar type.
template <typename Scalar>
struct ShapedArray {
    // Sizes from the outermost dimension inwards; their product is the number of scalars. With
    // shape {2, 3} there are six scalars, and element [1][2] sits at index 1 * 3 + 2 = 5. Nothing
    // in the struct ties the two vectors together, so code that fills them must keep them in step.
    std::vector<std::int64_t> shape;
    std::vector<Scalar> scalars;
};

// Scalars in float32 (std::int32_t and float) arrays; float16 values are
// given by their bits (std::uint16_t).
vd::ml::MultiArray toMultiArray(const ShapedArray<float>& array);
// The scalar type picks the overload: input_ids, cache_length, task and language arrive as
// integers, the other inputs as float.
vd::ml::MultiArray toMultiArray(const ShapedArray<std::int32_t>& array);
// The result holds bit patterns, not numbers: 1.0 comes out as 15360 (0x3C00), so decode the
// values before doing arithmetic on them.
ShapedArray<std::uint16_t> float16ShapedArray(const vd::ml::MultiArray& array);

// Inputs -------------------------------------------------------------------

class MelSpectrogramInput : public vd::ml::FeatureProvider {
public:
    // In the initializer the name outside the brackets is the member and the name inside is the
    // parameter that hides it.
    explicit MelSpectrogramInput(vd::ml::MultiArray audio) : audio(std::move(audio)) {}
    explicit MelSpectrogramInput(const ShapedArray<float>& audio) : audio(toMultiArray(audio)) {}
    vd::ml::MultiArray audio;
    std::set<std::string> featureNames() const override { return {"audio"}; }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;
};

class AudioEncoderInput : public vd::ml::FeatureProvider {
public:
    explicit AudioEncoderInput(vd::ml::MultiArray melspectrogram_features)
        : melspectrogram_features(std::move(melspectrogram_features)) {}
    explicit AudioEncoderInput(const ShapedArray<float>& features) : melspectrogram_features(toMultiArray(features)) {}
    vd::ml::MultiArray melspectrogram_features;
    std::set<std::string> featureNames() const override { return {"melspectrogram_features"}; }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;
};

class TextDecoderInput : public vd::ml::FeatureProvider {
public:
    // All seven arguments have one type, so two arrays passed in the wrong order still compile;
    // keep to the order of the members below.
    TextDecoderInput(vd::ml::MultiArray input_ids, vd::ml::MultiArray cache_length, vd::ml::MultiArray key_cache,
                     vd::ml::MultiArray value_cache, vd::ml::MultiArray kv_cache_update_mask,
                     vd::ml::MultiArray encoder_output_embeds, vd::ml::MultiArray decoder_key_padding_mask);
    // Here the scalar type catches a mix-up between the two integer arrays and the five float
    // ones, but not a swap within either group.
    TextDecoderInput(const ShapedArray<std::int32_t>& input_ids, const ShapedArray<std::int32_t>& cache_length,
                     const ShapedArray<float>& key_cache, const ShapedArray<float>& value_cache,
                     const ShapedArray<float>& kv_cache_update_mask, const ShapedArray<float>& encoder_output_embeds,
                     const ShapedArray<float>& decoder_key_padding_mask);
    vd::ml::MultiArray input_ids;
    vd::ml::MultiArray cache_length;
    vd::ml::MultiArray key_cache;
    vd::ml::MultiArray value_cache;
    vd::ml::MultiArray kv_cache_update_mask;
    vd::ml::MultiArray encoder_output_embeds;
    vd::ml::MultiArray decoder_key_padding_mask;
    std::set<std::string> featureNames() const override;
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;
};

class TextDecoderCachePrefillInput : public vd::ml::FeatureProvider {
public:
    // Task comes first and language second; both share a type here and in the overload below, so a
    // swap compiles.
    TextDecoderCachePrefillInput(vd::ml::MultiArray task, vd::ml::MultiArray language)
        : task(std::move(task)), language(std::move(language)) {}
    TextDecoderCachePrefillInput(const ShapedArray<std::int32_t>& task, const ShapedArray<std::int32_t>& language)
        : task(toMultiArray(task)), language(toMultiArray(language)) {}
    vd::ml::MultiArray task;
    vd::ml::MultiArray language;
    std::set<std::string> featureNames() const override { return {"task", "language"}; }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override;
};

// Outputs ------------------------------------------------------------------

// Wraps a provider; a required feature that is missing (or not an array)
// throws std::out_of_range naming it.
class ModelOutputRecord : public vd::ml::FeatureProvider {
public:
    explicit ModelOutputRecord(vd::ml::DictionaryFeatureProvider provider) : provider_(std::move(provider)) {}
    // Lists what the wrapped provider really holds, so an extra feature shows up and a missing one
    // is simply absent from the set.
    std::set<std::string> featureNames() const override { return provider_.featureNames(); }
    std::optional<vd::ml::FeatureValue> featureValue(const std::string& name) const override {
        return provider_.featureValue(name);
    }

protected:
    vd::ml::MultiArray required(const std::string& name) const;
    // For features a model may leave out: absence comes back as an empty optional, where required
    // throws.
    std::optional<vd::ml::MultiArray> optionalArray(const std::string& name) const {
        return provider_.multiArray(name);
    }

private:
    vd::ml::DictionaryFeatureProvider provider_;
};

class MelSpectrogramOutput : public ModelOutputRecord {
public:
    using ModelOutputRecord::ModelOutputRecord;
    static MelSpectrogramOutput make(vd::ml::MultiArray melspectrogram_features);
    vd::ml::MultiArray melspectrogramFeatures() const { return required("melspectrogram_features"); }
    // Each call looks the feature up and converts it anew, so keep the result when it is needed
    // more than once.
    ShapedArray<std::uint16_t> melspectrogram_featuresShapedArray() const {
        return float16ShapedArray(melspectrogramFeatures());
    }
};

class AudioEncoderOutput : public ModelOutputRecord {
public:
    using ModelOutputRecord::ModelOutputRecord;
    static AudioEncoderOutput make(vd::ml::MultiArray encoder_output_embeds);
    vd::ml::MultiArray encoder_output_embeds() const { return required("encoder_output_embeds"); }
    ShapedArray<std::uint16_t> encoder_output_embedsShapedArray() const {
        return float16ShapedArray(encoder_output_embeds());
    }
};

class TextDecoderOutput : public ModelOutputRecord {
public:
    using ModelOutputRecord::ModelOutputRecord;
    // Never adds "alignment_heads_weights".
    static TextDecoderOutput make(vd::ml::MultiArray logits, vd::ml::MultiArray key_cache_updates,
                                  vd::ml::MultiArray value_cache_updates);
    vd::ml::MultiArray logits() const { return required("logits"); }
    ShapedArray<std::uint16_t> logitsShapedArray() const { return float16ShapedArray(logits()); }
    vd::ml::MultiArray key_cache_updates() const { return required("key_cache_updates"); }
    ShapedArray<std::uint16_t> key_cache_updatesShapedArray() const { return float16ShapedArray(key_cache_updates()); }
    vd::ml::MultiArray value_cache_updates() const { return required("value_cache_updates"); }
    ShapedArray<std::uint16_t> value_cache_updatesShapedArray() const {
        return float16ShapedArray(value_cache_updates());
    }
    // May be absent, so test the optional before use; a record built by make above has none.
    std::optional<vd::ml::MultiArray> alignment_heads_weights() const {
        return optionalArray("alignment_heads_weights");
    }
    std::optional<ShapedArray<std::uint16_t>> alignment_heads_weightsShapedArray() const;
};

class TextDecoderCachePrefillOutput : public ModelOutputRecord {
public:
    using ModelOutputRecord::ModelOutputRecord;
    static TextDecoderCachePrefillOutput make(vd::ml::MultiArray key_cache_prefill,
                                              vd::ml::MultiArray value_cache_prefill);
    vd::ml::MultiArray key_cache_prefill() const { return required("key_cache_prefill"); }
    ShapedArray<std::uint16_t> key_cache_prefillShapedArray() const { return float16ShapedArray(key_cache_prefill()); }
    vd::ml::MultiArray value_cache_prefill() const { return required("value_cache_prefill"); }
    ShapedArray<std::uint16_t> value_cache_prefillShapedArray() const {
        return float16ShapedArray(value_cache_prefill());
    }
};

}  // namespace vd::whisper
