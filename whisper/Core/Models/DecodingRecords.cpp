/*
 * Rewinds the decoder's inputs between attempts and decides whether a finished window needs
 * another one. reset() rewrites the cache length and the two masks in place, with maskLength()
 * bounding the loop; DecodingFallback::make() compares a window's figures with the option
 * thresholds and returns the first verdict that applies.
 */
#include "whisper/Core/Models/DecodingRecords.hpp"

#include <algorithm>

namespace vd::whisper {

DecodingInputs::DecodingInputs(std::vector<Token> initialPrompt, vd::ml::MultiArray inputIds,
                               vd::ml::MultiArray cacheLength, vd::ml::MultiArray keyCache,
                               vd::ml::MultiArray valueCache, vd::ml::MultiArray alignmentWeights,
                               vd::ml::MultiArray kvCacheUpdateMask, vd::ml::MultiArray decoderKeyPaddingMask,
                               vd::ml::MultiArray prefillKeyCache, vd::ml::MultiArray prefillValueCache)
    : initialPrompt(std::move(initialPrompt)),
      inputIds(std::move(inputIds)),
      cacheLength(std::move(cacheLength)),
      keyCache(std::move(keyCache)),
      valueCache(std::move(valueCache)),
      alignmentWeights(std::move(alignmentWeights)),
      kvCacheUpdateMask(std::move(kvCacheUpdateMask)),
      decoderKeyPaddingMask(std::move(decoderKeyPaddingMask)),
      prefillKeyCache(std::move(prefillKeyCache)),
      prefillValueCache(std::move(prefillValueCache)) {}

// The shorter mask decides, since the loop in reset() writes to both at the same index.
std::int64_t DecodingInputs::maskLength() const {
    return std::min(kvCacheUpdateMask.count(), decoderKeyPaddingMask.count());
}

void DecodingInputs::reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) {
    if (cacheLength.count() > 0) cacheLength.set(0, static_cast<double>(prefilledCacheSize));
    // Never past the masks, whatever context length the caller asks for.
    const std::int64_t bound = std::min(std::max<std::int64_t>(maxTokenContext, 0), maskLength());
    for (std::int64_t i = 0; i < bound; ++i) {
        if (i <= prefilledCacheSize) {
            decoderKeyPaddingMask.set(i, 0.0);
            kvCacheUpdateMask.set(i, 1.0);
            // Clearing the previous position makes the single 1 travel forward. With a prefilled
            // size of 3 and a bound of 224, it stops at index 3, padding is 0 at 0 to 3, and
            // −10000 starts at 4. With a size of 300 it stops at 223 and no position is padded.
            if (i > 0) kvCacheUpdateMask.set(i - 1, 0.0);
        } else {
            decoderKeyPaddingMask.set(i, -10000.0);
            kvCacheUpdateMask.set(i, 0.0);
        }
    }
}

// The order of tests matters. With the default thresholds, a no-speech figure of 0.7 and an
// average of -1.2 gives "silence" without a retry, although -1.2 alone would ask for one. At an
// average of -0.8 the silence rule does not apply and the later tests decide.
std::optional<DecodingFallback> DecodingFallback::make(const DecodingOptions& options, bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio, float avgLogProb) {
    // A window the seeker will drop as silence (the model finds no speech
    // and is unsure of what it read) is not decoded again: at a higher
    // temperature noise turns into confident nonsense that would be kept.
    if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold &&
        !(options.logProbThreshold && avgLogProb > *options.logProbThreshold))
        return DecodingFallback{false, "silence"};
    if (isFirstTokenLogProbTooLow) return DecodingFallback{true, "firstTokenLogProbThreshold"};
    if (options.compressionRatioThreshold && compressionRatio > *options.compressionRatioThreshold)
        return DecodingFallback{true, "compressionRatioThreshold"};
    if (options.logProbThreshold && avgLogProb < *options.logProbThreshold)
        return DecodingFallback{true, "logProbThreshold"};
    return std::nullopt;
}

}  // namespace vd::whisper
