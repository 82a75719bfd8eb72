/*
 * Turns chunk probabilities into speech positions, using a higher threshold to enter speech and a
 * lower one to notice silence. For whole recordings, speechSampleRanges() walks the chunks through
 * a RangeDetector, pads what it found and bounds it to the audio; speechSegments() gives the same
 * ranges in seconds. For live audio, streamStep() decides one chunk from the caller's state, and
 * applies neither the minimum nor the maximum speech length. Both paths take their limits from
 * thresholds() and sampleCounts() and calculate in whole samples.
 */
#include "speech/VAD/VadSegmentation.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vd::speech::vad {

namespace {

// Far beyond any recording (17,000 years at 16 kHz), and small enough that
// sums of a few such counts stay inside 64 bits.
constexpr std::int64_t kSampleCeiling = std::int64_t{1} << 53;

std::int64_t samplesOf(double seconds) {
    const double samples = seconds * static_cast<double>(kSampleRate);
    // Written as a negated comparison so that NaN lands here too, along with infinity and huge
    // values. Casting those to an integer would be undefined. Ordinary values lose their fraction:
    // 0.75 s gives 12,000 samples.
    if (!(samples < static_cast<double>(kSampleCeiling))) return kSampleCeiling;
    return static_cast<std::int64_t>(samples);
}

// A pause inside running speech, remembered as a place to cut should the speech grow too long. The
// lowest probability seen in it tells how quiet it was.
struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 1.0f;
};

using Range = std::pair<std::int64_t, std::int64_t>;

// The batch detector's walk over the chunks: state between chunks, and the
// ranges found so far (before padding).
class RangeDetector {
public:
    RangeDetector(const SampleCounts& counts, Thresholds t, float splitThreshold, bool useLongest, std::int64_t length)
        : counts_(counts), t_(t), splitThreshold_(splitThreshold), useLongest_(useLongest), length_(length) {}

    // C is the sample where the chunk starts and P its probability; chunks must come in rising
    // order. A pause that speech has just ended is recorded first, so the length check that
    // follows can already cut there.
    void chunk(std::int64_t c, float p) {
        const bool speech = p >= t_.speech;
        if (speech) {
            if (tempEnd_ && c - *tempEnd_ > counts_.minCandidateSilence) {
                candidates_.push_back({*tempEnd_, c - *tempEnd_, minSilent_.value_or(1.0f)});
            }
            if (!triggered_) {
                triggered_ = true;
                start_ = c;
                tempEnd_.reset();
                minSilent_.reset();
                return;
            }
            tempEnd_.reset();
            minSilent_.reset();
        }
        if (!triggered_) return;
        // This comes before the silence tracking, so a chunk that breaks the limit is handled by
        // the split alone. Without a limit, speech runs until silence ends it.
        if (counts_.maxSpeech && c - start_ > *counts_.maxSpeech) {
            forcedSplit(c, p);
            return;
        }
        trackSilence(c, p);
    }

    std::vector<Range> finish() {
        // Speech still open at the end runs to the last sample, including a closing pause too
        // short to have ended it. The ranges are moved out, so the detector is finished after this
        // call.
        if (triggered_) keep(length_);
        return std::move(ranges_);
    }

private:
    // The speech from its start to END, when it is long enough.
    void keep(std::int64_t end) {
        // The first test also turns away empty ranges when the minimum length is 0.
        if (end > start_ && end - start_ >= counts_.minSpeech) ranges_.emplace_back(start_, std::min(end, length_));
    }

    // Ends the speech where its silence began once the silence is long
    // enough at chunk C.
    void endAfterSilence(std::int64_t c) {
        // The silence is measured up to the start of the current chunk. With a minimum of 12,000
        // samples and silence from 40,960, the chunk at 49,152 gives 8,192 and waits; the one at
        // 53,248 gives 12,288 and ends the speech at 40,960.
        if (c - *tempEnd_ < counts_.minSilence) return;
        keep(*tempEnd_);
        triggered_ = false;
        tempEnd_.reset();
        minSilent_.reset();
        candidates_.clear();
    }

    void trackSilence(std::int64_t c, float p) {
        // A probability between the two thresholds leaves an open pause as it is, so that chunk
        // still counts towards the pause's length.
        if (!(p < t_.silence)) return;
        if (!tempEnd_) tempEnd_ = c;
        minSilent_ = minSilent_ ? std::min(*minSilent_, p) : p;
        endAfterSilence(c);
    }

    // Longest first, the earliest among equals.
    static const CandidateSilence* longest(const std::vector<const CandidateSilence*>& among) {
        const CandidateSilence* best = nullptr;
        for (const auto* c : among) {
            if (!best || c->duration > best->duration) best = c;
        }
        return best;
    }

    // Picks the longest pause that is quiet enough; failing that, the longest of them or the
    // latest, as configured. The result is a copy because forcedSplit() clears the list it came
    // from.
    std::optional<CandidateSilence> splitSilence() const {
        if (candidates_.empty()) return std::nullopt;
        std::vector<const CandidateSilence*> quiet;
        std::vector<const CandidateSilence*> all;
        for (const auto& c : candidates_) {
            all.push_back(&c);
            if (c.minProbability <= splitThreshold_) quiet.push_back(&c);
        }
        if (const auto* best = longest(quiet)) return *best;
        if (useLongest_) return *longest(all);
        return candidates_.back();
    }

    void forcedSplit(std::int64_t c, float p) {
        const std::optional<CandidateSilence> split = splitSilence();
        // With a pause at 81,920 lasting 8,192 samples, the first range ends at 81,920 and the
        // next speech starts at 90,112. Without a pause the cut falls at the current chunk, and a
        // later speech chunk opens the next range.
        keep(split ? split->start : c);
        candidates_.clear();
        tempEnd_.reset();
        minSilent_.reset();
        if (split && split->start + split->duration < c) {
            triggered_ = true;
            start_ = split->start + split->duration;
            if (p < t_.silence) {
                tempEnd_ = c;
                minSilent_ = p;
                // The pause has only just begun at this chunk, so this ends the new speech at once
                // only if the minimum silence is 0 or less.
                endAfterSilence(c);
            }
        } else {
            triggered_ = false;
        }
    }

    SampleCounts counts_;
    Thresholds t_;
    float splitThreshold_;
    bool useLongest_;
    std::int64_t length_;

    bool triggered_ = false;
    std::int64_t start_ = 0;
    std::optional<std::int64_t> tempEnd_;
    std::optional<float> minSilent_;
    std::vector<CandidateSilence> candidates_;
    std::vector<Range> ranges_;
};

void pad(std::vector<Range>& ranges, std::int64_t padding, std::int64_t length) {
    if (ranges.empty()) return;
    ranges.front().first = std::max<std::int64_t>(0, ranges.front().first - padding);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        // Neighbours share a gap too small for both paddings. With padding 1,600, a gap of 2,000
        // gives each side 1,000 and the ranges touch without overlapping; a gap of 4,096 gives
        // each 1,600. Both edges of this gap are still unpadded when it is measured.
        const std::int64_t gap = ranges[i + 1].first - ranges[i].second;
        const std::int64_t share = gap < 2 * padding ? gap / 2 : padding;
        ranges[i].second = std::min(ranges[i].second + share, length);
        ranges[i + 1].first = std::max<std::int64_t>(0, ranges[i + 1].first - share);
    }
    ranges.back().second = std::min(ranges.back().second + padding, length);
}

}  // namespace

Thresholds thresholds(const VadSegmentationConfig& config, float defaultThreshold) {
    if (const auto negative = config.negativeThreshold()) {
        // An explicit silence threshold sets the speech threshold too, and the default is ignored:
        // 0.4 with an offset of 0.15 gives 0.55. The cap keeps the result within the range of a
        // probability.
        return {std::min(*negative + config.negativeThresholdOffset(), 1.0f), *negative};
    }
    return {defaultThreshold, config.effectiveNegativeThreshold(defaultThreshold)};
}

SampleCounts sampleCounts(const VadSegmentationConfig& config) {
    SampleCounts counts;
    counts.minSpeech = samplesOf(config.minSpeechDuration());
    counts.padding = samplesOf(config.speechPadding());
    counts.minSilence = samplesOf(config.minSilenceDuration());
    counts.minCandidateSilence = samplesOf(config.minSilenceAtMaxSpeech());
    // An infinite limit leaves maxSpeech empty, which turns forced splits off. Otherwise room is
    // kept for the chunk that oversteps and for padding on both sides: 14 s with 1,600 padding
    // gives 224,000 - 4,096 - 3,200 = 216,704 samples.
    if (!std::isinf(config.maxSpeechDuration())) {
        counts.maxSpeech =
            std::max<std::int64_t>(0, samplesOf(config.maxSpeechDuration()) - kChunkSize - 2 * counts.padding);
    }
    return counts;
}

std::vector<std::pair<std::int64_t, std::int64_t>> speechSampleRanges(std::span<const float> probabilities,
                                                                      std::int64_t totalSamples,
                                                                      const VadSegmentationConfig& config,
                                                                      float defaultThreshold) {
    if (probabilities.empty() || totalSamples < 1) return {};
    const SampleCounts counts = sampleCounts(config);
    RangeDetector detector(counts, thresholds(config, defaultThreshold), config.silenceThresholdForSplit(),
                           config.useMaxPossibleSilenceAtMaxSpeech(), totalSamples);
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        detector.chunk(static_cast<std::int64_t>(i) * kChunkSize, probabilities[i]);
    }
    std::vector<Range> ranges = detector.finish();
    pad(ranges, counts.padding, totalSamples);
    std::vector<Range> kept;
    kept.reserve(ranges.size());
    for (auto [start, end] : ranges) {
        // More probabilities than the audio has chunks can produce a range starting past the end.
        // Clamping makes such a range empty, and the test below drops it.
        start = std::clamp<std::int64_t>(start, 0, totalSamples);
        end = std::clamp<std::int64_t>(end, start, totalSamples);
        if (start < end) kept.emplace_back(start, end);
    }
    return kept;
}

std::vector<VadSegment> speechSegments(std::span<const float> probabilities, std::int64_t totalSamples,
                                       const VadSegmentationConfig& config, float defaultThreshold) {
    std::vector<VadSegment> segments;
    for (const auto& [start, end] : speechSampleRanges(probabilities, totalSamples, config, defaultThreshold)) {
        const auto rate = static_cast<double>(kSampleRate);
        segments.push_back({static_cast<double>(start) / rate, static_cast<double>(end) / rate});
    }
    return segments;
}

void checkTimeResolution(int timeResolution) {
    if (timeResolution < 0 || timeResolution > 9) {
        throw std::invalid_argument("timeResolution must be 0 to 9 decimal places (got " +
                                    std::to_string(timeResolution) + ")");
    }
}

StreamDecision streamStep(const VadStreamState& state, float probability, std::int64_t chunkLength,
                          const VadSegmentationConfig& config, float defaultThreshold, bool returnSeconds,
                          int timeResolution) {
    checkTimeResolution(timeResolution);
    const Thresholds t = thresholds(config, defaultThreshold);
    const SampleCounts counts = sampleCounts(config);
    // Starts as the old state with the clock moved on, so state.processedSamples is where this
    // chunk begins and next.processedSamples where it ends. The caller's state is not changed.
    StreamDecision next{state.triggered, state.tempEndSample, state.processedSamples + chunkLength, std::nullopt};
    const auto emit = [&](VadStreamEvent::Kind kind, std::int64_t sampleIndex) {
        VadStreamEvent event{kind, sampleIndex, std::nullopt};
        if (returnSeconds) {
            const double scale = std::pow(10.0, timeResolution);
            // Sample 12,345 is 0.7715625 s, which becomes 0.8 with one decimal place and 0.77 with
            // two. The event's sample index stays exact.
            event.time =
                std::round(static_cast<double>(sampleIndex) / static_cast<double>(kSampleRate) * scale) / scale;
        }
        next.event = event;
    };
    if (probability >= t.speech) {
        // Only the change into speech gives an event; further speech chunks just cancel a pause
        // that had begun.
        if (!state.triggered) {
            emit(VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(0, state.processedSamples - counts.padding));
        }
        next.triggered = true;
        next.tempEndSample.reset();
    } else if (probability < t.silence && state.triggered) {
        // The pause is marked at the end of its first quiet chunk, and the event position takes a
        // chunk length off again. With 4,096-sample chunks, a first quiet chunk from 40,960 marks
        // 45,056; a minimum of 12,000 is met at 57,344, and padding of 1,600 puts the end event at
        // 42,560.
        if (!next.tempEndSample) next.tempEndSample = next.processedSamples;
        if (next.processedSamples - *next.tempEndSample >= counts.minSilence) {
            emit(VadStreamEvent::Kind::speechEnd,
                 std::max<std::int64_t>(0, *next.tempEndSample + counts.padding - chunkLength));
            next.triggered = false;
            next.tempEndSample.reset();
        }
    }
    return next;
}

}  // namespace vd::speech::vad
