/*
 * Turns a diarizer's per-frame speaker activity into one speaker slot per word. speakers() runs
 * the other three in a fixed order: downsample to the encoder's frame length, align to its frame
 * count, then clear slots with too little activity. It then looks up each word's start in the
 * result, searching outwards when that frame has no active slot. Arrays hold one row of slot
 * values per frame, so a value sits at frame * speakers + slot.
 */
#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteSpeakers.hpp"

#include <algorithm>
#include <optional>

#include "speech/ASR/NemotronTranscribeLite/NemotronTranscribeLiteConfig.hpp"

namespace vd::speech {

using Config = NemotronTranscribeLiteConfig;

std::vector<float> NemotronTranscribeLiteSpeakers::downsample(std::span<const float> x, int frames, int speakers,
                                                              int factor) {
    if (frames <= 0 || speakers <= 0 || factor <= 0) return {};
    const std::size_t s = static_cast<std::size_t>(speakers);
    const std::size_t available = x.size() / s;
    const std::size_t total = std::min(static_cast<std::size_t>(frames), available);
    // The group count follows the requested frames, not the data. With 20 frames and a factor of 8
    // there are 3 groups, the last one averaging 4 frames.
    const std::size_t groups =
        (static_cast<std::size_t>(frames) + static_cast<std::size_t>(factor) - 1) / static_cast<std::size_t>(factor);
    std::vector<float> out(groups * s, 0.0f);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * static_cast<std::size_t>(factor);
        const std::size_t last = std::min(total, first + static_cast<std::size_t>(factor));
        // Groups beyond the supplied data stay zero, and the division below never sees a zero
        // length. If only 10 of those 20 frames exist, group 1 averages 2 frames and group 2 is
        // skipped.
        if (last <= first) continue;
        for (std::size_t slot = 0; slot < s; ++slot) {
            float sum = 0;
            for (std::size_t f = first; f < last; ++f) sum += x[f * s + slot];
            out[g * s + slot] = sum / static_cast<float>(last - first);
        }
    }
    return out;
}

std::vector<float> NemotronTranscribeLiteSpeakers::align(std::span<const float> x, int speakers, int frames) {
    if (speakers <= 0 || frames <= 0) return {};
    const std::size_t s = static_cast<std::size_t>(speakers);
    const std::size_t wanted = static_cast<std::size_t>(frames);
    const std::size_t have = x.size() / s;
    if (have < 1) return std::vector<float>(wanted * s, 0.0f);
    std::vector<float> out(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(have, wanted) * s));
    // This views the input rather than the output, so it stays valid when the inserts below
    // reallocate. The early return above guarantees that a last frame exists.
    const auto last = x.subspan((have - 1) * s, s);
    for (std::size_t f = have; f < wanted; ++f) out.insert(out.end(), last.begin(), last.end());
    return out;
}

std::vector<float> NemotronTranscribeLiteSpeakers::dropShortSpeakers(std::span<const float> x, int speakers,
                                                                     float threshold, int minFrames) {
    std::vector<float> out(x.begin(), x.end());
    if (speakers <= 0) return out;
    const std::size_t s = static_cast<std::size_t>(speakers);
    const std::size_t frames = x.size() / s;
    if (frames == 0) return out;
    for (std::size_t slot = 0; slot < s; ++slot) {
        int active = 0;
        for (std::size_t f = 0; f < frames; ++f) active += x[f * s + slot] > threshold ? 1 : 0;
        // A slot with exactly minFrames active frames is kept. Counting reads the input and
        // clearing writes the copy, slot by slot, so no slot affects another.
        if (active >= minFrames) continue;
        for (std::size_t f = 0; f < frames; ++f) out[f * s + slot] = 0.0f;
    }
    return out;
}

std::vector<int> NemotronTranscribeLiteSpeakers::speakers(const std::vector<NemotronTranscribeLiteWord>& words,
                                                          std::span<const float> probabilities, int diarizerFrames,
                                                          int encoderFrames, int speakers) {
    // The order matters: activity is counted after resampling, so the minimum is measured in
    // encoder frames, and frames that align() pads on count towards it too.
    const auto p1 = downsample(probabilities, diarizerFrames, speakers, Config::stack);
    const auto p2 = align(p1, speakers, encoderFrames);
    const auto p3 = dropShortSpeakers(p2, speakers, Config::speakerActivityThreshold, Config::minSpeakerFrames);
    const long long frames = speakers > 0 ? static_cast<long long>(p3.size()) / speakers : 0;
    std::vector<int> result(words.size(), 0);
    // No usable frames, as with zero speakers or zero encoder frames, puts every word in slot 0.
    if (frames < 1) return result;

    const std::size_t s = static_cast<std::size_t>(speakers);
    // The most active slot above the threshold at FRAME (the lower on ties).
    const auto candidate = [&](long long frame) -> std::optional<int> {
        std::optional<int> best;
        for (std::size_t slot = 0; slot < s; ++slot) {
            const float value = p3[static_cast<std::size_t>(frame) * s + slot];
            if (value > Config::speakerActivityThreshold &&
                (!best || value > p3[static_cast<std::size_t>(frame) * s + static_cast<std::size_t>(*best)])) {
                best = static_cast<int>(slot);
            }
        }
        return best;
    };
    int previous = 0;
    for (std::size_t w = 0; w < words.size(); ++w) {
        // The range is tested as a double before the cast, because converting a value too large
        // for the integer type is undefined. Zero, negative and NaN positions fall to frame 0.
        // With 80 ms frames, a start of 1.0 s gives 12.5 and so frame 12.
        const double position = words[w].start / Config::encoderFrameSeconds;
        // A start past the last frame is looked up there.
        const long long at = position >= static_cast<double>(frames) ? frames - 1
                             : position > 0                          ? static_cast<long long>(position)
                                                                     : 0;
        std::optional<int> chosen;
        // Distance decides before strength: the first frame with any active slot ends the search.
        // From frame 50, with activity only at 47 and 52, frame 52 wins at k = 2, however strong
        // 47 is.
        for (long long k = 0; k <= Config::speakerSearchFrames && !chosen; ++k) {
            if (at - k >= 0) chosen = candidate(at - k);
            if (!chosen && at + k < frames) chosen = candidate(at + k);
        }
        result[w] = chosen.value_or(previous);
        // A fallback label is stored as well, so one speaker carries across a long gap. This
        // relies on the words being in time order.
        previous = result[w];
    }
    return result;
}

}  // namespace vd::speech
