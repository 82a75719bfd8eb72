#include "app/Meetings/Transcription/UtteranceSplitter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dsp/VectorOps.hpp"

namespace vd::app {
namespace {

constexpr std::int64_t kFrameMs = 30;

// Whole 30 ms frames in MS milliseconds, at least one.
std::int64_t framesIn(std::int64_t ms) { return std::max<std::int64_t>(1, (ms + kFrameMs - 1) / kFrameMs); }

}  // namespace

bool UtteranceSplitter::rmsVoiced(const float* samples, std::size_t count) {
    return count > 0 && vd::dsp::rootMeanSquare(samples, count) > kVoicedRms;
}

std::int64_t UtteranceSplitter::durationMs(std::size_t count) {
    return static_cast<std::int64_t>(count) * 1000 / kSampleRate;
}

UtteranceSplitter::UtteranceSplitter(Config config)
    : silenceCloseFrames_(framesIn(config.silenceCloseMs)),
      maxUtteranceFrames_(framesIn(config.maxUtteranceMs)),
      minVoicedFrames_(framesIn(config.minVoicedMs)),
      voiced_(config.voiced ? std::move(config.voiced) : rmsVoiced) {}

std::optional<UtteranceSplitter::Utterance> UtteranceSplitter::push(const float* samples, std::size_t count) {
    const bool isVoiced = voiced_(samples, count);
    if (isVoiced) {
        if (!utteranceStartMs_) utteranceStartMs_ = clockMs_;
        ++voicedFrames_;
        trailingSilence_ = 0;
        buffer_.insert(buffer_.end(), samples, samples + count);
    } else if (utteranceStartMs_) {
        ++trailingSilence_;
        buffer_.insert(buffer_.end(), samples, samples + count);
    }

    const auto maxSamples = static_cast<std::size_t>(maxUtteranceFrames_) * kFrameSamples;
    if (utteranceStartMs_ && (trailingSilence_ >= silenceCloseFrames_ || buffer_.size() >= maxSamples)) {
        if (voicedFrames_ >= minVoicedFrames_) {
            const std::int64_t endMs = clockMs_ + durationMs(count);
            Utterance utterance = take(endMs);
            clockMs_ = endMs;
            return utterance;
        }
        reset();
    }
    clockMs_ += durationMs(count);
    return std::nullopt;
}

std::optional<UtteranceSplitter::Utterance> UtteranceSplitter::flush() {
    std::optional<Utterance> result;
    if (utteranceStartMs_ && voicedFrames_ >= minVoicedFrames_) result = take(clockMs_);
    reset();
    return result;
}

UtteranceSplitter::Utterance UtteranceSplitter::take(std::int64_t endMs) {
    Utterance utterance{std::move(buffer_), *utteranceStartMs_, endMs};
    reset();
    return utterance;
}

void UtteranceSplitter::reset() {
    buffer_ = {};
    voicedFrames_ = 0;
    trailingSilence_ = 0;
    utteranceStartMs_.reset();
}

}  // namespace vd::app
