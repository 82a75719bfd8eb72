/*
 * Frames pass through push, which buffers them with their voicing and energy while an utterance is
 * open, then decides whether to cut at the length limit, close on silence, or go on. The first
 * voiced frame opens an utterance, and take, reset and cutAtQuietest are what end it. The sample
 * buffer, frame list and two counters describe the same open utterance, so they must change
 * together. The clock is separate: push alone moves it, and reset leaves it as it is.
 */
#include "app/Meetings/Transcription/UtteranceSplitter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dsp/VectorOps.hpp"

namespace vd::app {
namespace {

constexpr std::int64_t kFrameMs = 30;
// How far back from its limit a long utterance looks for a quiet frame to
// end on: about a second, more than the longest word is spoken in.
constexpr std::size_t kCutSearchFrames = 33;

// Whole 30 ms frames in MS milliseconds, at least one.
std::int64_t framesIn(std::int64_t ms) { return std::max<std::int64_t>(1, (ms + kFrameMs - 1) / kFrameMs); }

}  // namespace

bool UtteranceSplitter::rmsVoiced(const float* samples, std::size_t count) {
    return count > 0 && vd::dsp::rootMeanSquare(samples, count) > kVoicedRms;
}

std::int64_t UtteranceSplitter::durationMs(std::size_t count) {
    // Rounds down on each call, so 480 samples give 30 ms but 100 give 6, and the clock drops the
    // fraction for each such frame.
    return static_cast<std::int64_t>(count) * 1000 / kSampleRate;
}

// Durations round up to whole frames: 690 ms is 23, but 700 ms is 24.
UtteranceSplitter::UtteranceSplitter(Config config)
    : silenceCloseFrames_(framesIn(config.silenceCloseMs)),
      maxUtteranceFrames_(framesIn(config.maxUtteranceMs)),
      minVoicedFrames_(framesIn(config.minVoicedMs)),
      voiced_(config.voiced ? std::move(config.voiced) : rmsVoiced) {}

std::optional<UtteranceSplitter::Utterance> UtteranceSplitter::push(const float* samples, std::size_t count) {
    const bool isVoiced = voiced_(samples, count);
    if (isVoiced || utteranceStartMs_) {
        if (isVoiced) {
            if (!utteranceStartMs_) utteranceStartMs_ = clockMs_;
            ++voicedFrames_;
            trailingSilence_ = 0;
        } else {
            ++trailingSilence_;
        }
        buffer_.insert(buffer_.end(), samples, samples + count);
        // Energy is measured apart from the voicing test, so the cut can rank frames even when a
        // custom test judged them.
        const double rms = count > 0 ? vd::dsp::rootMeanSquare(samples, count) : 0.0;
        frames_.push_back({count, isVoiced, rms * rms});
    }

    // The limit counts samples, not frames: at the default 266 frames it is 127680.
    const auto maxSamples = static_cast<std::size_t>(maxUtteranceFrames_) * kFrameSamples;
    if (utteranceStartMs_ && trailingSilence_ < silenceCloseFrames_ && buffer_.size() >= maxSamples) {
        const std::int64_t endMs = clockMs_ + durationMs(count);
        clockMs_ = endMs;
        return cutAtQuietest(endMs);
    }
    if (utteranceStartMs_ && trailingSilence_ >= silenceCloseFrames_) {
        if (voicedFrames_ >= minVoicedFrames_) {
            const std::int64_t endMs = clockMs_ + durationMs(count);
            Utterance utterance = take(endMs);
            clockMs_ = endMs;
            return utterance;
        }
        // Too little voiced audio: the utterance is dropped, yet the clock below still counts this
        // frame.
        reset();
    }
    clockMs_ += durationMs(count);
    return std::nullopt;
}

std::optional<UtteranceSplitter::Utterance> UtteranceSplitter::flush() {
    std::optional<Utterance> result;
    // The clock already includes the last frame pushed, so it is the end as it stands.
    if (utteranceStartMs_ && voicedFrames_ >= minVoicedFrames_) result = take(clockMs_);
    reset();
    return result;
}

// Needs an open utterance, since the start is dereferenced unchecked.
UtteranceSplitter::Utterance UtteranceSplitter::take(std::int64_t endMs) {
    Utterance utterance{std::move(buffer_), *utteranceStartMs_, endMs};
    reset();
    return utterance;
}

std::optional<UtteranceSplitter::Utterance> UtteranceSplitter::cutAtQuietest(std::int64_t endMs) {
    // The quietest frame of the last second, never the utterance's first:
    // the utterance ends with it. Equally quiet frames (steady sound) end it
    // at its limit.
    const std::size_t from = frames_.size() > kCutSearchFrames + 1 ? frames_.size() - kCutSearchFrames : 1;
    std::size_t cut = frames_.size() - 1;
    for (std::size_t i = from; i < frames_.size(); ++i) {
        if (frames_[i].meanSquare <= frames_[cut].meanSquare) cut = i;
    }
    std::size_t keptSamples = 0;
    std::int64_t keptVoiced = 0;
    for (std::size_t i = 0; i <= cut; ++i) {
        keptSamples += frames_[i].samples;
        keptVoiced += frames_[i].voiced ? 1 : 0;
    }
    // Copied before take or reset below empties both members.
    std::vector<float> rest(buffer_.begin() + static_cast<std::ptrdiff_t>(keptSamples), buffer_.end());
    std::vector<Frame> restFrames(frames_.begin() + static_cast<std::ptrdiff_t>(cut + 1), frames_.end());
    // With 10 full frames after the cut and an end of 7980, the cut falls at 7680.
    const std::int64_t cutMs = endMs - durationMs(rest.size());
    std::optional<Utterance> out;
    if (keptVoiced >= minVoicedFrames_) {
        buffer_.resize(keptSamples);
        out = take(cutMs);
    } else {
        reset();
    }
    // What followed the cut stays open when any of it is voiced.
    std::int64_t voiced = 0, trailing = 0;
    for (const auto& f : restFrames) {
        voiced += f.voiced ? 1 : 0;
        trailing = f.voiced ? 0 : trailing + 1;
    }
    if (voiced > 0) {
        buffer_ = std::move(rest);
        frames_ = std::move(restFrames);
        voicedFrames_ = voiced;
        // Quiet already at the end of the remainder still counts towards closing the next
        // utterance.
        trailingSilence_ = trailing;
        utteranceStartMs_ = cutMs;
    }
    return out;
}

void UtteranceSplitter::reset() {
    buffer_ = {};
    frames_.clear();
    voicedFrames_ = 0;
    trailingSilence_ = 0;
    utteranceStartMs_.reset();
}

}  // namespace vd::app
