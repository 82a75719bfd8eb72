/*
 * Turns both segment lists into per-frame activity flags, counts the frames each pair of speakers
 * shares, and has the Hungarian solver pick the one-to-one mapping that shares the most. Errors
 * are then counted frame by frame outside the collar and converted to seconds. The mapping is
 * chosen on all frames, including those the collar later leaves unscored. Each flag array is laid
 * out by the label indices of its own inventory, so the two must be read together.
 */
#include "speech/Diarizer/Clustering/DiarizationDER.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "speech/Diarizer/Clustering/HungarianAssignment.hpp"

namespace vd::speech::DiarizationDER {

namespace {

// Distinct labels in order of first appearance, and each segment's index.
struct Inventory {
    std::vector<std::string> labels;
    std::vector<std::size_t> indexOfSegment;
};

Inventory inventory(const std::vector<DERSpeakerSegment>& segments) {
    Inventory out;
    std::map<std::string, std::size_t> seen;
    for (const auto& segment : segments) {
        // The size before the push is the index a new label will get; a known label keeps its
        // earlier one. Speakers A, B, A give labels A, B and indices 0, 1, 0.
        auto [it, inserted] = seen.try_emplace(segment.speaker, out.labels.size());
        if (inserted) out.labels.push_back(segment.speaker);
        out.indexOfSegment.push_back(it->second);
    }
    return out;
}

// A frame index from a (possibly fractional or out-of-range) frame value,
// clamped to 0 … frames so that extreme times cannot overflow.
std::size_t clampFrame(double value, std::size_t frames) {
    // Written as a negation so that NaN also lands on 0 instead of reaching the cast.
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(frames)) return frames;
    return static_cast<std::size_t>(value);
}

// Per-frame activity flags, frame-major: flags[f × speakers + s].
std::vector<std::uint8_t> activity(const std::vector<DERSpeakerSegment>& segments, const Inventory& inv,
                                   std::size_t frames, double frameStep) {
    const std::size_t speakers = inv.labels.size();
    std::vector<std::uint8_t> flags(frames * speakers, 0);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const auto& segment = segments[k];
        if (!(segment.start < segment.end)) continue;
        // The nearest frame; an exact half rounds down.
        const std::size_t first = clampFrame(std::ceil(segment.start / frameStep - 0.5), frames);
        // The end frame is exclusive, so back-to-back segments share no frame. With a step of 0.5,
        // a segment from 0.75 to 1.8 has quotients 1.5 and 3.6, giving first 1 and last 4: frames
        // 1, 2 and 3 are marked.
        const std::size_t last = clampFrame(std::ceil(segment.end / frameStep - 0.5), frames);
        for (std::size_t f = first; f < last; ++f) flags[f * speakers + inv.indexOfSegment[k]] = 1;
    }
    return flags;
}

}  // namespace

DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar) {
    // The negated comparisons here and for the collar refuse NaN as well.
    if (!(frameStep > 0)) {
        throw DiarizationDERError(DiarizationDERError::Code::invalidFrameStep, "The frame step must be above 0");
    }
    if (!(collar >= 0)) {
        throw DiarizationDERError(DiarizationDERError::Code::invalidCollar, "The collar must be at least 0");
    }
    const Inventory refs = inventory(ref);
    const Inventory hyps = inventory(hyp);

    double maxEnd = 0;
    for (const auto* list : {&ref, &hyp}) {
        for (const auto& segment : *list) {
            // An infinite end must not set the frame count; such a segment is later clamped to the
            // last frame.
            if (std::isfinite(segment.end)) maxEnd = std::max(maxEnd, segment.end);
        }
    }
    const auto frames = static_cast<std::size_t>(std::ceil(maxEnd / frameStep)) + 1;
    if (refs.labels.empty() && hyps.labels.empty()) return {};

    const std::size_t R = refs.labels.size();
    const std::size_t H = hyps.labels.size();
    const auto refActive = activity(ref, refs, frames, frameStep);
    const auto hypActive = activity(hyp, hyps, frames, frameStep);

    std::vector<std::int64_t> overlap(H * R, 0);
    std::int64_t largestOverlap = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t h = 0; h < H; ++h) {
            if (!hypActive[f * H + h]) continue;
            for (std::size_t r = 0; r < R; ++r) {
                if (refActive[f * R + r]) largestOverlap = std::max(largestOverlap, ++overlap[h * R + r]);
            }
        }
    }

    // Rows are hypothesis speakers, columns reference speakers; padding costs
    // as much as sharing nothing.
    const std::size_t n = std::max(R, H);
    // Every full matching pays largestOverlap n times minus the frames it shares, so the cheapest
    // one shares the most. With a largest overlap of 7, pairs sharing 7, 3 and 0 frames cost 0, 4
    // and 7.
    std::vector<std::int64_t> cost(n * n, largestOverlap);
    for (std::size_t h = 0; h < H; ++h) {
        for (std::size_t r = 0; r < R; ++r) cost[h * n + r] = largestOverlap - overlap[h * R + r];
    }
    const auto assigned = HungarianAssignment::solve(cost, static_cast<int>(n));
    std::vector<std::ptrdiff_t> mappedRef(H, -1);
    DERResult result;
    for (std::size_t h = 0; h < H; ++h) {
        const int r = assigned[h];
        // A pair that shares no frame, or a padding column, leaves the hypothesis speaker
        // unmapped, so its speech can never count as correct.
        if (r >= 0 && static_cast<std::size_t>(r) < R && overlap[h * R + static_cast<std::size_t>(r)] > 0) {
            mappedRef[h] = r;
            result.mapping[hyps.labels[h]] = refs.labels[static_cast<std::size_t>(r)];
        }
    }

    std::vector<std::uint8_t> scored(frames, 1);
    if (collar > 0) {
        for (const auto& segment : ref) {
            if (!(segment.start < segment.end)) continue;
            for (const double t : {segment.start, segment.end}) {
                // Half the collar lies on each side, rounded outwards to whole frames. With a step
                // of 0.5 and a collar of 1, a boundary at 2.0 gives from 3 and to 5, so frames 3
                // and 4 go unscored.
                const std::size_t from = clampFrame(std::floor((t - collar / 2) / frameStep), frames);
                const std::size_t to = clampFrame(std::ceil((t + collar / 2) / frameStep), frames);
                for (std::size_t f = from; f < to; ++f) scored[f] = 0;
            }
        }
    }

    std::int64_t miss = 0, falseAlarm = 0, confusion = 0, refSpeech = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f]) continue;
        std::int64_t activeRef = 0, activeHyp = 0, correct = 0;
        for (std::size_t r = 0; r < R; ++r) activeRef += refActive[f * R + r];
        for (std::size_t h = 0; h < H; ++h) {
            if (!hypActive[f * H + h]) continue;
            ++activeHyp;
            if (mappedRef[h] >= 0 && refActive[f * R + static_cast<std::size_t>(mappedRef[h])]) ++correct;
        }
        // No two hypothesis speakers map to the same reference speaker, so correct cannot exceed
        // the smaller count and confusion stays at or above 0. Two active reference speakers
        // against one hypothesis speaker mapped to neither add 1 miss, 1 confusion and 2 frames of
        // reference speech.
        miss += std::max<std::int64_t>(activeRef - activeHyp, 0);
        falseAlarm += std::max<std::int64_t>(activeHyp - activeRef, 0);
        confusion += std::min(activeRef, activeHyp) - correct;
        refSpeech += activeRef;
    }
    result.miss = static_cast<double>(miss) * frameStep;
    result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
    result.confusion = static_cast<double>(confusion) * frameStep;
    result.totalRefSpeech = static_cast<double>(refSpeech) * frameStep;
    // Without scored reference speech the rate is 0, yet any false alarm seconds remain visible in
    // their own field.
    result.der =
        result.totalRefSpeech > 0 ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech : 0;
    return result;
}

}  // namespace vd::speech::DiarizationDER
