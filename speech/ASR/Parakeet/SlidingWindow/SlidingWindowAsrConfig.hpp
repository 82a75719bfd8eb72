#pragma once

// The settings of the sliding-window recogniser: how long each window's
// left context, centre chunk and right context are, when text may be
// confirmed, and the decoder and language options handed to every window.
// An immutable value.

#include "speech/ASR/Parakeet/ASRConfig.hpp"
#include "speech/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtConfig.hpp"
#include "speech/Shared/TokenLanguageFilter.hpp"

#include <cstdint>
#include <optional>

namespace vd::speech {

struct SlidingWindowAsrConfig {
    // The new audio one window step covers.
    double chunkSeconds = 11.0;
    // Kept for callers that set it; the window geometry does not use it.
    double hypothesisChunkSeconds = 2.0;
    // Audio before the chunk decoded again as context, and after it as
    // look-ahead.
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    // Seconds of audio the stream must have received before any text is
    // confirmed, and the lowest window confidence that confirms.
    double minContextForConfirmation = 10.0;
    double confirmationThreshold = 0.85;
    // None: the decoder settings of asrConfig().
    std::optional<TdtConfig> tdtConfig;
    // A hint handed to every window decode.
    std::optional<Language> language;

    // 2 + 11 + 2 s windows, confirmation from 10 s at 0.85 confidence; the
    // streaming preset confirms from 0.80.
    static const SlidingWindowAsrConfig& defaultConfig();
    static const SlidingWindowAsrConfig& streaming();

    // CHUNK_DURATION seconds of chunk with 2 s of context on either side;
    // the hypothesis chunk is half the chunk, at most 1 s.
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);

    SlidingWindowAsrConfig applying(const TdtConfig& decoderSettings) const;
    SlidingWindowAsrConfig applying(std::optional<Language> languageHint) const;

    // Samples of the three parts at 16 kHz, each truncated toward zero (and
    // held at the 64-bit limit when it would pass it), and of a whole window.
    std::int64_t chunkSamples() const;
    std::int64_t leftContextSamples() const;
    std::int64_t rightContextSamples() const;
    std::int64_t windowSamples() const;

    // The token-and-duration recogniser's configuration for the windows.
    ASRConfig asrConfig() const;

    // Throws SlidingWindowAsrError invalidConfiguration, naming the field and
    // its value, for a length that is negative or not finite, a chunk under
    // one sample, a length whose sample count leaves 64 bits, or a window
    // longer than the model's 240,000 samples (15 s).
    void validate() const;

    friend bool operator==(const SlidingWindowAsrConfig&, const SlidingWindowAsrConfig&) = default;
};

}  // namespace vd::speech
