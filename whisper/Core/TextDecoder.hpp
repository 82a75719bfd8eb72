#pragma once

// The key-value-cache text decoder. It drives the decoder model one token
// at a time: each step feeds one token and its position and receives the
// scores of the next token with the keys and values of the fed position,
// which it copies into the cache held by the caller's DecodingInputs. It
// forces the prompt, filters the scores, samples, reports progress and
// honours a stop request from the progress callback; at the end it cuts
// the window's tokens out and measures what the fallback test needs.
//
// Decoder model features (E cache width, L cache length, W encoder frames,
// V vocabulary): in "input_ids" [1] int32, "cache_length" [1] int32,
// "key_cache"/"value_cache" [1, E, 1, L] float16, "kv_cache_update_mask"
// [1, L] int32, "encoder_output_embeds" [1, D, 1, W], "decoder_key_padding_mask"
// [1, L] float16; out "logits" [1, 1, V] float16, "key_cache_updates" and
// "value_cache_updates" [1, E, 1, 1] float16, optionally
// "alignment_heads_weights" [1, W] float16.
// The optional cache-prefill model: in "task" and "language" [1] int32; out
// "key_cache_prefill" and "value_cache_prefill" [1, E, 1, P] float16.

#include "whisper/Core/Models/DecodingRecords.hpp"
#include "whisper/Core/Models/ModelVariant.hpp"
#include "whisper/Core/Models/WhisperTokenizer.hpp"
#include "whisper/Core/Text/LogitsFilters.hpp"
#include "whisper/Core/Text/TokenSampler.hpp"
#include "whisper/ThessicCore/ConcurrencyUtilities.hpp"

#include "platform/exec/Guarded.hpp"
#include "platform/ml/MultiArray.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vd::whisper {

// Answers false to stop the decoding attempt in progress; none or true to
// go on. Called from the executor, concurrently with the decoding loop.
using ProgressCallback = std::function<std::optional<bool>(const TranscriptionProgress& progress)>;

struct TextDecoderMLMultiArrayInputType {
    vd::ml::MultiArray inputIds;
    vd::ml::MultiArray cacheLength;
    vd::ml::MultiArray keyCache;
    vd::ml::MultiArray valueCache;
    vd::ml::MultiArray kvCacheUpdateMask;
    vd::ml::MultiArray encoderOutputEmbeds;
    vd::ml::MultiArray decoderKeyPaddingMask;
};

struct TextDecoderMLMultiArrayOutputType {
    std::optional<vd::ml::MultiArray> logits;
    std::optional<DecodingCache> cache;
};

// Holder of the optional cache-prefill model.
class TextDecoderContextPrefill : public WhisperMLModel {};

class TextDecoding {
public:
    virtual ~TextDecoding() = default;

    virtual std::shared_ptr<const WhisperTokenizer> tokenizer() const = 0;
    virtual void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) = 0;
    virtual std::shared_ptr<WhisperMLModel> prefillData() const = 0;
    virtual void setPrefillData(std::shared_ptr<WhisperMLModel> prefill) = 0;
    virtual bool isModelMultilingual() const = 0;
    virtual void setModelMultilingual(bool multilingual) = 0;
    virtual bool supportsWordTimestamps() const = 0;
    virtual std::optional<std::int64_t> logitsSize() const = 0;
    virtual std::vector<std::shared_ptr<LogitsFiltering>> logitsFilters() const = 0;
    virtual void setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>> filters) = 0;
    virtual std::optional<std::int64_t> kvCacheEmbedDim() const = 0;
    virtual std::optional<std::int64_t> kvCacheMaxSequenceLength() const = 0;
    virtual std::optional<std::int64_t> windowSize() const = 0;
    virtual std::optional<std::int64_t> embedSize() const = 0;

    // One prediction; none without a model.
    virtual std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(
        const TextDecoderMLMultiArrayInputType& input) = 0;

    // New inputs for PROMPT with arrays sized from the model (E, L, W).
    // Throws WhisperError::prepareDecoderInputsFailed when a size cannot be
    // read or does not fit a window.
    virtual std::shared_ptr<DecodingInputs> prepareDecoderInputs(const std::vector<Token>& prompt);
    // Lays out the window's forced tokens (and fills the first cache
    // positions from the prefill model when one is loaded and wanted).
    virtual void prefillDecoderInputs(DecodingInputsType& inputs, const std::optional<DecodingOptions>& options);
    // The prefill model's caches for the task and language; none without one.
    virtual std::optional<DecodingCache> prefillKVCache(const vd::ml::MultiArray& task,
                                                        const vd::ml::MultiArray& language);

    virtual DecodingResult decodeText(const vd::ml::MultiArray& encoderOutput, DecodingInputsType& inputs,
                                      TokenSampling& sampler, const DecodingOptions& options,
                                      const ProgressCallback& callback) = 0;
    virtual DecodingResult detectLanguage(const vd::ml::MultiArray& encoderOutput, DecodingInputsType& inputs,
                                          TokenSampling& sampler, const DecodingOptions& options, Half temperature) = 0;

    // Copies the slices' positions into the caches from INSERT_AT_INDEX on;
    // each slice is read with its own strides. Throws
    // WhisperError::prepareDecoderInputsFailed when the shapes do not fit.
    static void updateKVCache(vd::ml::MultiArray& keyTensor, const vd::ml::MultiArray& keySlice,
                              vd::ml::MultiArray& valueTensor, const vd::ml::MultiArray& valueSlice,
                              std::int64_t insertAtIndex);
    // Writes the W weights of the token fed at INSERT_AT_INDEX into row
    // INSERT_AT_INDEX + 1 of the [L, W] matrix.
    static void updateAlignmentWeights(vd::ml::MultiArray& alignmentTensor, const vd::ml::MultiArray& alignmentSlice,
                                       std::int64_t insertAtIndex);
};

class TextDecoder : public TextDecoding, public WhisperMLModel {
public:
    TextDecoder();

    std::shared_ptr<const WhisperTokenizer> tokenizer() const override;
    void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) override;
    std::shared_ptr<WhisperMLModel> prefillData() const override;
    void setPrefillData(std::shared_ptr<WhisperMLModel> prefill) override;
    bool isModelMultilingual() const override;
    void setModelMultilingual(bool multilingual) override;
    bool supportsWordTimestamps() const override;
    std::optional<std::int64_t> logitsSize() const override;
    std::vector<std::shared_ptr<LogitsFiltering>> logitsFilters() const override;
    void setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>> filters) override;
    std::optional<std::int64_t> kvCacheEmbedDim() const override;
    std::optional<std::int64_t> kvCacheMaxSequenceLength() const override;
    std::optional<std::int64_t> windowSize() const override;
    std::optional<std::int64_t> embedSize() const override;

    // Drops the model, the prefill model and the cached language filter.
    void unloadModel() override;

    std::optional<TextDecoderMLMultiArrayOutputType> predictLogits(
        const TextDecoderMLMultiArrayInputType& input) override;

    // The filters of one window: the decoder's own, then blank and token
    // suppression as the options ask, then the timestamp rules.
    std::vector<std::shared_ptr<LogitsFiltering>> createLogitsFilters(const DecodingOptions& options,
                                                                      std::int64_t prefilledIndex,
                                                                      std::int64_t initialPromptIndex,
                                                                      const WhisperTokenizer& tokenizer) const;

    DecodingResult decodeText(const vd::ml::MultiArray& encoderOutput, DecodingInputsType& inputs,
                              TokenSampling& sampler, const DecodingOptions& options,
                              const ProgressCallback& callback) override;
    DecodingResult detectLanguage(const vd::ml::MultiArray& encoderOutput, DecodingInputsType& inputs,
                                  TokenSampling& sampler, const DecodingOptions& options, Half temperature) override;

private:
    vd::exec::Guarded<std::shared_ptr<const WhisperTokenizer>> tokenizer_;
    vd::exec::Guarded<std::shared_ptr<WhisperMLModel>> prefillData_;
    vd::exec::Guarded<bool> isModelMultilingual_{false};
    vd::exec::Guarded<std::vector<std::shared_ptr<LogitsFiltering>>> logitsFilters_;
    std::shared_ptr<EarlyStopActor> earlyStopActor_;
    vd::exec::Guarded<std::shared_ptr<LanguageLogitsFilter>> languageLogitsFilter_;
};

}  // namespace vd::whisper
