#pragma once

// The text decoder's state from one step to the next, and what one window
// produced.

#include "whisper/Core/Models/DecodingOptions.hpp"
#include "whisper/Core/Models/TranscriptionRecords.hpp"

#include "platform/ml/MultiArray.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

// The decoder's mutable inputs as the transcribe task sees them.
class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;
    virtual std::vector<Token> getInitialPrompt() const = 0;
    virtual void setInitialPrompt(std::vector<Token> prompt) = 0;
    virtual vd::ml::MultiArray getInputIds() const = 0;
    virtual void setInputIds(vd::ml::MultiArray array) = 0;
    virtual vd::ml::MultiArray getCacheLength() const = 0;
    virtual void setCacheLength(vd::ml::MultiArray array) = 0;
    // Rewinds the inputs so the next decode starts right after the first
    // PREFILLED_CACHE_SIZE positions.
    virtual void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) = 0;
};

// The arrays fed to the decoder model at every step (E = cache embedding
// width, L = cache length, W = encoder frames per window):
//   inputIds, cacheLength           [1]           int32
//   keyCache, valueCache            [1, E, 1, L]  float16
//   alignmentWeights                [L, W]        float16
//   kvCacheUpdateMask               [1, L]        int32, 1 at the position computed
//   decoderKeyPaddingMask           [1, L]        float16, 0 up to that position, −10000 after
//   prefillKeyCache, prefillValueCache            as keyCache
class DecodingInputs final : public DecodingInputsType {
public:
    DecodingInputs(std::vector<Token> initialPrompt, vd::ml::MultiArray inputIds, vd::ml::MultiArray cacheLength,
                   vd::ml::MultiArray keyCache, vd::ml::MultiArray valueCache, vd::ml::MultiArray alignmentWeights,
                   vd::ml::MultiArray kvCacheUpdateMask, vd::ml::MultiArray decoderKeyPaddingMask,
                   vd::ml::MultiArray prefillKeyCache, vd::ml::MultiArray prefillValueCache);

    std::vector<Token> initialPrompt;
    vd::ml::MultiArray inputIds;
    vd::ml::MultiArray cacheLength;
    vd::ml::MultiArray keyCache;
    vd::ml::MultiArray valueCache;
    vd::ml::MultiArray alignmentWeights;
    vd::ml::MultiArray kvCacheUpdateMask;
    vd::ml::MultiArray decoderKeyPaddingMask;
    vd::ml::MultiArray prefillKeyCache;
    vd::ml::MultiArray prefillValueCache;

    std::vector<Token> getInitialPrompt() const override { return initialPrompt; }
    void setInitialPrompt(std::vector<Token> prompt) override { initialPrompt = std::move(prompt); }
    vd::ml::MultiArray getInputIds() const override { return inputIds; }
    void setInputIds(vd::ml::MultiArray array) override { inputIds = std::move(array); }
    vd::ml::MultiArray getCacheLength() const override { return cacheLength; }
    void setCacheLength(vd::ml::MultiArray array) override { cacheLength = std::move(array); }

    // Element 0 of cacheLength becomes P; for positions i below
    // min(M, mask length): padding 0 for i ≤ P and −10000 after, update
    // mask 1 only at min(P, that bound − 1). The caches keep their contents.
    void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) override;

    // Positions the masks hold (L).
    std::int64_t maskLength() const;
};

struct DecodingCache {
    std::optional<vd::ml::MultiArray> keyCache;
    std::optional<vd::ml::MultiArray> valueCache;
    std::optional<vd::ml::MultiArray> alignmentWeights;
};

// Whether a window is decoded again at the next temperature, and why.
struct DecodingFallback {
    bool needsFallback = false;
    std::string fallbackReason;

    // The first rule that fires: a too-low first token ("firstTokenLogProbThreshold",
    // fallback), no-speech above its threshold ("silence", no fallback), a
    // compression ratio above its threshold ("compressionRatioThreshold"),
    // an average log-probability below its threshold ("logProbThreshold");
    // none when no rule fires. NaN figures never fire a rule.
    static std::optional<DecodingFallback> make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                float noSpeechProb, float compressionRatio, float avgLogProb);
};

struct DecodingResult {
    std::string language;
    std::map<std::string, float> languageProbs;
    std::vector<Token> tokens;
    std::vector<std::map<Token, float>> tokenLogProbs;
    std::string text;
    float avgLogProb = 0;
    float noSpeechProb = 0;
    float temperature = 0;
    float compressionRatio = 0;
    std::optional<DecodingCache> cache;
    std::optional<TranscriptionTimings> timings;
    std::optional<DecodingFallback> fallback;

    static DecodingResult emptyResults() { return {}; }
};

}  // namespace vd::whisper
