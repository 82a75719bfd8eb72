/*
 * Turns the window and hop settings into sample counts, makes copies with other speaker counts and
 * checks the settings' ranges. The hop is computed from the window's sample count, so a change of
 * window length or sample rate moves both. Nothing is checked when a field is set: the manager
 * calls validate() at the start of a run, and the sample counts should be used for real work only
 * after it has passed.
 */
#include "speech/Diarizer/Offline/OfflineDiarizerConfig.hpp"

#include <charconv>
#include <cmath>

#include "speech/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "speech/Shared/NumberFormat.hpp"

namespace vd::speech {

namespace {

// A float in the shortest text that reads back to the same single-precision
// value ("0.5", "1.5", "nan").
std::string shortestFloat(float value) {
    // Handled before to_chars, whose text for NaN may carry a sign or a suffix.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string out(text, end);
    // Whole numbers come out bare, so 1 becomes "1.0"; text with a point or an exponent, such as
    // "1e+10", is left alone.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// Marked noreturn so the compiler knows that the code after a failed check is not reached.
[[noreturn]] void invalid(const std::string& message) { throw OfflineDiarizationError::invalidConfiguration(message); }
[[noreturn]] void badBatch(const std::string& message) { throw OfflineDiarizationError::invalidBatchSize(message); }

}  // namespace

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return static_cast<std::int64_t>(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const auto step = static_cast<std::int64_t>(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
    // A tiny ratio would truncate to 0: 0.000001 of 160000 samples is 0.16. The floor of 1 keeps
    // the windows moving and keeps callers that divide by the hop from dividing by zero.
    return step < 1 ? 1 : step;
}

// Replaces both bounds, so a bound passed as nothing is cleared and not kept from the receiver. An
// exact count is dropped, so the range and the exact form do not mix.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

// The counterpart for a known count: both bounds are cleared, so none set earlier stays beside it.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

// Stops at the first failed check, so their order decides which error a configuration with several
// bad values reports. The two batch sizes raise invalidBatchSize, the rest invalidConfiguration.
void OfflineDiarizerConfig::validate() const {
    const auto& s = segmentation;
    const auto& c = clustering;
    // Written so that NaN fails every check.
    if (!(c.threshold > 0.0 && c.threshold <= 2.0)) {
        invalid("clustering.threshold must be within (0, 2], got " + formatDouble(c.threshold));
    }
    if (!(c.warmStartFa > 0.0 && c.warmStartFb > 0.0)) {
        invalid("clustering warm-start Fa/Fb must be positive (Fa=" + formatDouble(c.warmStartFa) +
                ", Fb=" + formatDouble(c.warmStartFb) + ")");
    }
    if (!(s.windowDurationSeconds > 0.0)) {
        invalid("segmentation.windowDurationSeconds must be positive, got " + formatDouble(s.windowDurationSeconds));
    }
    // Also turns away infinity, which passes the check for a positive value. With the limit on the
    // rate, a window holds at most 60 x 192000 = 11520000 samples.
    if (!(s.windowDurationSeconds <= maxWindowDurationSeconds)) {
        invalid("segmentation.windowDurationSeconds must be at most " + formatDouble(maxWindowDurationSeconds) +
                ", got " + formatDouble(s.windowDurationSeconds));
    }
    if (!(s.sampleRate >= 1)) invalid("sampleRate must be positive");
    if (!(s.sampleRate <= maxSampleRate)) {
        invalid("sampleRate must be at most " + std::to_string(maxSampleRate) + ", got " +
                std::to_string(s.sampleRate));
    }
    if (!(s.stepRatio > 0.0 && s.stepRatio <= 1.0)) {
        invalid("segmentation.stepRatio must be within (0, 1], got " + formatDouble(s.stepRatio));
    }
    if (!(s.batchSize >= 1 && s.batchSize <= 32)) {
        badBatch("segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got " +
                 std::to_string(s.batchSize));
    }
    if (!(embedding.batchSize >= 1)) badBatch("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32)) badBatch("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1)) invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0.0)) invalid("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0.0)) invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0.0)) invalid("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0.0)) {
        invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                formatDouble(zeroVoteReembed.minDurationSeconds));
    }
    if (!(s.minDurationOn >= 0.0)) invalid("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0.0)) invalid("segmentation.minDurationOff must be >= 0");
    if (!(s.speechOnsetThreshold >= 0.0f && s.speechOnsetThreshold <= 1.0f)) {
        invalid("speechOnsetThreshold must be within [0, 1], got " + shortestFloat(s.speechOnsetThreshold));
    }
    // Its upper bound is the onset, which has to be checked first: with an onset of 0.5, an offset
    // of 0.5 passes and 0.6 fails.
    if (!(s.speechOffsetThreshold >= 0.0f && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
        invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                shortestFloat(s.speechOffsetThreshold));
    }
}

}  // namespace vd::speech
