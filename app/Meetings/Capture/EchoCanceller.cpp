#include "app/Meetings/Capture/EchoCanceller.hpp"

#include <algorithm>
#include <cmath>

#include "shims/EchoCanceller/EchoCanceller.h"

namespace vd::app {

namespace {

// The reference may run this many frames ahead of the processed microphone.
constexpr std::int64_t referenceLead = 30;
// A microphone frame waits for its reference while fewer frames than this
// are queued (one second).
constexpr std::size_t micHoldFrames = 100;
// The reference backlog kept at most (5 seconds).
constexpr std::size_t referenceBacklogFrames = 500;

// Drops the consumed prefix of a queue once it is large, so queues stay
// compact without moving memory on every frame.
void compact(std::vector<std::int16_t>& queue, std::size_t& head) {
    if (head > 0 && (head >= queue.size() || head > 48000)) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

}  // namespace

std::int16_t AcousticEchoCanceller::toInt16(float x) {
    const float v = x * 32767.0f;
    // Below the top: at least the bottom; otherwise (including not a
    // number) the top.
    const float clipped = v < 32767.0f ? std::max(v, -32768.0f) : 32767.0f;
    return static_cast<std::int16_t>(clipped);
}

std::unique_ptr<AcousticEchoCanceller> AcousticEchoCanceller::make(int sampleRate) {
    if (sampleRate <= 0) return nullptr;
    apm_handle* handle = apm_create(sampleRate);
    if (!handle) return nullptr;
    return std::unique_ptr<AcousticEchoCanceller>(
        new AcousticEchoCanceller(handle, static_cast<std::size_t>(sampleRate / 100)));
}

AcousticEchoCanceller::AcousticEchoCanceller(apm_handle* handle, std::size_t frame)
    : frame_(frame), handle_(handle), out_(frame, 0) {}

AcousticEchoCanceller::~AcousticEchoCanceller() { apm_destroy(handle_); }

void AcousticEchoCanceller::feedReference() {
    while (refPending_.size() - refHead_ >= frame_) {
        if (micFrames_ + referenceLead < referenceFrames_) break;
        apm_analyze_reverse(handle_, refPending_.data() + refHead_);  // a refused frame is only reference
        refHead_ += frame_;
        ++referenceFrames_;
    }
    const std::size_t waiting = (refPending_.size() - refHead_) / frame_;
    if (waiting > referenceBacklogFrames) {
        const std::size_t skip = waiting - referenceBacklogFrames;
        refHead_ += skip * frame_;
        referenceFrames_ += static_cast<std::int64_t>(skip);
    }
    compact(refPending_, refHead_);
}

void AcousticEchoCanceller::addReference(const float* samples, std::size_t n) {
    std::lock_guard lock(mutex_);
    refPending_.reserve(refPending_.size() + n);
    for (std::size_t i = 0; i < n; ++i) refPending_.push_back(toInt16(samples[i]));
    feedReference();
}

void AcousticEchoCanceller::processMicFrame(std::vector<float>& into) {
    const std::int16_t* input = micPending_.data() + micHead_;
    ++micFrames_;
    const int result = apm_process(handle_, input, out_.data());
    const std::int16_t* cleaned = result == 0 ? out_.data() : input;
    if (result != 0) ++failedFrames_;
    for (std::size_t i = 0; i < frame_; ++i) into.push_back(toFloat(cleaned[i]));
    micHead_ += frame_;
    feedReference();
}

std::vector<float> AcousticEchoCanceller::cancel(const float* samples, std::size_t n) {
    std::lock_guard lock(mutex_);
    micPending_.reserve(micPending_.size() + n);
    for (std::size_t i = 0; i < n; ++i) micPending_.push_back(toInt16(samples[i]));
    const auto held = static_cast<std::int64_t>((micPending_.size() - micHead_) / frame_);
    maxHeldMicFrames_ = std::max(maxHeldMicFrames_, held);
    std::vector<float> result;
    while (micPending_.size() - micHead_ >= frame_) {
        if (micFrames_ >= referenceFrames_) {
            if ((micPending_.size() - micHead_) / frame_ < micHoldFrames) break;
            ++unreferencedMicFrames_;
        }
        processMicFrame(result);
    }
    compact(micPending_, micHead_);
    return result;
}

std::vector<float> AcousticEchoCanceller::flush() {
    std::lock_guard lock(mutex_);
    std::vector<float> result;
    while (micPending_.size() - micHead_ >= frame_) processMicFrame(result);
    for (std::size_t i = micHead_; i < micPending_.size(); ++i) result.push_back(toFloat(micPending_[i]));
    micPending_.clear();
    micHead_ = 0;
    return result;
}

std::string AcousticEchoCanceller::summary() const {
    std::lock_guard lock(mutex_);
    return "aec: mic held max " + std::to_string(maxHeldMicFrames_ * 10) + "ms, " +
           std::to_string(unreferencedMicFrames_) + " frames without reference, " + std::to_string(failedFrames_) +
           " failed";
}

AcousticEchoCanceller::Counters AcousticEchoCanceller::counters() const {
    std::lock_guard lock(mutex_);
    Counters c;
    c.referenceFrames = referenceFrames_;
    c.micFrames = micFrames_;
    c.maxHeldMicFrames = maxHeldMicFrames_;
    c.unreferencedMicFrames = unreferencedMicFrames_;
    c.failedFrames = failedFrames_;
    c.referencePending = refPending_.size() - refHead_;
    c.micPending = micPending_.size() - micHead_;
    return c;
}

}  // namespace vd::app
