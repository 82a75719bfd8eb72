/*
 * Converts the window lengths from seconds to 16 kHz sample counts, supplies the presets and
 * checks a configuration before it is used. The sample getters clamp instead of failing, so they
 * give a defined result even for values that validate would refuse; validate then uses those same
 * counts for its chunk and window limits. Building a configuration, by preset, by custom or by
 * applying, checks nothing, so a bad length shows up only when validate runs.
 */
#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include "speech/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "speech/Shared/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vd::speech {

namespace {

// Must agree with the sampleRate that asrConfig hands to the recogniser, or the windows would be
// cut at another rate than they are decoded at.
constexpr double kSampleRate = 16000.0;
// 15 s at 16000 samples a second; the message in validate spells out both figures and has to
// change with this one.
constexpr std::int64_t kMaxWindowSamples = 240000;
// 2^63: the first double beyond the signed 64-bit range.
constexpr double kSampleLimit = 9223372036854775808.0;

// SECONDS at 16 kHz truncated toward zero; the 64-bit limits for what lies
// beyond them (and 0 for not-a-number), so that no conversion is undefined.
std::int64_t samplesOf(double seconds) {
    const double samples = seconds * kSampleRate;
    if (std::isnan(samples)) return 0;
    // Equality counts as too large because 2^63 is one more than the largest signed 64-bit value.
    // The lower test may include its bound, since -2^63 is exactly the minimum it returns.
    if (samples >= kSampleLimit) return std::numeric_limits<std::int64_t>::max();
    if (samples <= -kSampleLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(samples);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
    // which limit was passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

void checkLength(const char* field, double seconds) {
    const std::string name(field);
    // Comes before the comparisons because each of them is false for not-a-number, which would
    // then pass as a valid length. Zero is accepted, so a window may have no context on either
    // side.
    if (!std::isfinite(seconds))
        throw SlidingWindowAsrError::invalidConfiguration(name + " = " + formatDouble(seconds) + " is not finite");
    if (seconds < 0)
        throw SlidingWindowAsrError::invalidConfiguration(name + " = " + formatDouble(seconds) + "s is negative");
    // Tested on the double, before any clamping; a product that overflows to infinity is caught
    // here as well.
    if (seconds * kSampleRate >= kSampleLimit)
        throw SlidingWindowAsrError::invalidConfiguration(name + " = " + formatDouble(seconds) +
                                                          "s gives a sample count beyond 64 bits");
}

}  // namespace

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const SlidingWindowAsrConfig value{};
    return value;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig value{.hypothesisChunkSeconds = 1.0, .confirmationThreshold = 0.80};
    return value;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    // A chunk of 11 s gives a hypothesis chunk of min(5.5, 1.0) = 1 s, one of 1.5 s gives 0.75 s.
    // With 4 s of context fixed, 11 s is also the longest whole-second chunk that validate
    // accepts: 12 s would make 256000 samples.
    return SlidingWindowAsrConfig{.chunkSeconds = chunkDuration,
                                  .hypothesisChunkSeconds = std::min(chunkDuration / 2.0, 1.0),
                                  .leftContextSeconds = 2.0,
                                  .rightContextSeconds = 2.0,
                                  .minContextForConfirmation = 10.0,
                                  .confirmationThreshold = confirmationThreshold};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& decoderSettings) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = decoderSettings;
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> languageHint) const {
    SlidingWindowAsrConfig copy = *this;
    // An empty hint replaces an earlier one too, so this overload can also clear the language.
    copy.language = languageHint;
    return copy;
}

std::int64_t SlidingWindowAsrConfig::chunkSamples() const { return samplesOf(chunkSeconds); }
std::int64_t SlidingWindowAsrConfig::leftContextSamples() const { return samplesOf(leftContextSeconds); }
std::int64_t SlidingWindowAsrConfig::rightContextSamples() const { return samplesOf(rightContextSeconds); }

std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    // Adds the truncated parts instead of truncating the total, and saturates at each step so that
    // huge lengths cannot wrap round to a small window.
    return saturatingAdd(saturatingAdd(leftContextSamples(), chunkSamples()), rightContextSamples());
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    // Only the decoder settings come from this object. The fallback TdtConfig is filled by
    // position, so it depends on the order of that type's members.
    return ASRConfig({.sampleRate = 16000,
                      .tdtConfig = tdtConfig.value_or(TdtConfig{true, 10, {0, 1, 2, 3, 4}, 8192, 20, 150, 5}),
                      .encoderHiddenSize = 1024,
                      .parallelChunkConcurrency = 4,
                      .streamingEnabled = true,
                      .streamingThreshold = 480000,
                      .melChunkContext = std::nullopt,
                      .dualDecodeArbitration = false,
                      .seamGapRepair = true,
                      .seamGapRepairMinGapSeconds = 0.5,
                      .seamTimingRealignment = true});
}

void SlidingWindowAsrConfig::validate() const {
    checkLength("leftContextSeconds", leftContextSeconds);
    checkLength("chunkSeconds", chunkSeconds);
    checkLength("rightContextSeconds", rightContextSeconds);
    // Checked like the others although the window geometry does not use it.
    checkLength("hypothesisChunkSeconds", hypothesisChunkSeconds);
    checkLength("minContextForConfirmation", minContextForConfirmation);
    if (!std::isfinite(confirmationThreshold))
        throw SlidingWindowAsrError::invalidConfiguration(
            "confirmationThreshold = " + formatDouble(confirmationThreshold) + " is not finite");
    // A chunk of no samples would decode the same window for ever.
    if (chunkSamples() < 1)
        throw SlidingWindowAsrError::invalidConfiguration("chunkSeconds = " + formatDouble(chunkSeconds) + "s (" +
                                                          std::to_string(chunkSamples()) +
                                                          " samples) is under one sample");
    const std::int64_t window = windowSamples();
    // The default reaches the limit exactly and passes: 32000 + 176000 + 32000 = 240000. Because
    // parts are truncated first, a chunk of 11.00005 s (176000.8 samples) still counts as 176000
    // and passes too.
    if (window > kMaxWindowSamples) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
            formatDouble((leftContextSeconds + chunkSeconds) + rightContextSeconds) + "s (" + std::to_string(window) +
            " samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    }
}

}  // namespace vd::speech
