#include "app/Meetings/Capture/EchoCanceller.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "shims/EchoCanceller/EchoCanceller.h"

namespace vd::app {

namespace {

// The reference may run this many frames ahead of the processed microphone:
// none, as the library counts reference it was given early as delay.
constexpr std::int64_t referenceLead = 0;
// A microphone frame waits for its reference while fewer frames than this
// are queued (one second).
constexpr std::size_t micHoldFrames = 100;
// The reference backlog kept at most (5 seconds).
constexpr std::size_t referenceBacklogFrames = 500;

// The echo's delay is looked for up to this many frames (1.5 s), over the
// last window of frames (2 s), once every so many microphone frames.
constexpr int maxLagFrames = 150;
constexpr int windowFrames = 200;
constexpr int measureEvery = 25;
// Until the first delay is known, over a shorter window (1 s), looked for
// more often: the call's first words are held for it.
constexpr int firstWindowFrames = 100;
constexpr int firstMeasureEvery = 10;
// Once the far end is first heard, the microphone is held, up to this many
// frames (2 s: a short window and two measures at a delay of up to some
// 800 ms; its meter and track wait as long), until the delay is known; a
// microphone that never hears the call (headphones) is held so once only.
constexpr std::size_t firstHoldFrames = 200;
// Until the far end is first heard, the microphone is kept this many frames
// (100 ms) behind its reference: an echo that reaches it a little ahead of
// its reference (the sound server hands the microphone its chunk first)
// then begins inside the first hold, not before it, uncancelled.
constexpr std::int64_t watchFrames = 10;
// Reference at least this loud (16-bit RMS, about -50 dBFS) is the far end
// speaking.
constexpr float heardLoudness = 100.0f;
constexpr std::size_t loudnessFrames = 1024;  // covers a window and the longest lags
// The reference may also come this many frames after its echo (a monitor
// that delivers late); the microphone then waits for it.
constexpr int maxAheadFrames = 150;
// The delay the library is told until the echo's is known. The library
// moves to a newly told delay only slowly and in steps, each one making its
// filter learn anew, so a delay found while the call goes on is met by
// holding the reference back by the rest, or by feeding it ahead for a
// shorter one, which takes effect at once. The first delay, found while the
// microphone is held, is told (a frame more, as the library takes less of
// an echo told at its very delay, and 20 to 400 ms): the held frames' runs
// through the library give it the time to settle on it.
constexpr int aheadMargin = 4;
constexpr int extraReported = 1;
constexpr int minReportedFrames = 2;
constexpr int maxReportedFrames = 40;
// Runs of the held frames that teach the library the echo before their
// real one.
constexpr int rehearsals = 3;
// Frames of silence (0.6 s) between one run of them and the next.
constexpr int settleFrames = 60;
static_assert(loudnessFrames > windowFrames + maxLagFrames + 2 * maxAheadFrames);
// How closely the two streams' loudness must follow each other for a lag
// to count as the echo's.
constexpr double minCorrelation = 0.5;
// How closely they must follow each other to move a delay already in use.
constexpr double minMoveCorrelation = 0.8;
// Reference quieter than this (16-bit RMS, about -60 dBFS) says nothing.
constexpr double minReferenceSpread = 30.0;

float loudness(const std::int16_t* frame, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(frame[i]) * frame[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
}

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
    : frame_(frame),
      handle_(handle),
      out_(frame, 0),
      silence_(frame, 0),
      referenceLoudness_(loudnessFrames, 0.0f),
      micLoudness_(loudnessFrames, 0.0f) {
    if (apm_set_stream_delay(handle_, aheadMargin * 10) == 0) reportedFrames_ = aheadMargin;
}

AcousticEchoCanceller::~AcousticEchoCanceller() { apm_destroy(handle_); }

template <typename EachFrame>
void AcousticEchoCanceller::queue(std::vector<std::int16_t>& pending, std::size_t head, const float* samples,
                                  std::size_t n, std::vector<float>& loudnessRing, std::int64_t& arrived,
                                  EachFrame eachFrame) {
    // Whole frames already waiting were measured when they arrived.
    std::size_t measured = head + (pending.size() - head) / frame_ * frame_;
    pending.reserve(pending.size() + n);
    for (std::size_t i = 0; i < n; ++i) pending.push_back(toInt16(samples[i]));
    for (; pending.size() - measured >= frame_; measured += frame_) {
        loudnessRing[static_cast<std::size_t>(arrived) % loudnessFrames] = loudness(pending.data() + measured, frame_);
        ++arrived;
        eachFrame();
    }
}

void AcousticEchoCanceller::feedReference() {
    while (refPending_.size() - refHead_ >= frame_) {
        // Held back, the reference goes in that many frames behind the
        // microphone; otherwise it may lead it.
        const std::int64_t limit =
            referenceHeld_ > 0 ? micFrames_ - referenceHeld_ : micFrames_ + referenceLead + referenceAhead_;
        if (limit < referenceFrames_) break;
        // Echo that comes ahead of its reference is met by feeding the
        // reference that far ahead of the microphone; the reference of the
        // frames between, whose microphone frames went through already, is
        // skipped rather than handed over in one burst, which the library
        // would take for that much more delay than it can look back.
        const bool passed = referenceAhead_ > 0 && referenceFrames_ < micFrames_ + referenceAhead_ - reportedFrames_;
        if (!passed) apm_analyze_reverse(handle_, refPending_.data() + refHead_);  // a refused frame is only reference
        refHead_ += frame_;
        ++referenceFrames_;
    }
    const std::size_t waiting = (refPending_.size() - refHead_) / frame_;
    if (waiting > referenceBacklogFrames) {
        const std::size_t skip = waiting - referenceBacklogFrames;
        refHead_ += skip * frame_;
        referenceFrames_ += static_cast<std::int64_t>(skip);
    }
    if (!rehearsing_) compact(refPending_, refHead_);
}

void AcousticEchoCanceller::addReference(const float* samples, std::size_t n) {
    std::lock_guard lock(mutex_);
    queue(refPending_, refHead_, samples, n, referenceLoudness_, referenceArrived_, [this] {
        const float latest = referenceLoudness_[static_cast<std::size_t>(referenceArrived_ - 1) % loudnessFrames];
        if (latest >= heardLoudness) referenceHeard_ = true;
    });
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
    const bool holding = firstHold();
    queue(micPending_, micHead_, samples, n, micLoudness_, micArrived_, [this] {
        if (micArrived_ % (lag_ ? measureEvery : firstMeasureEvery) == 0) measureDelay();
    });
    const auto held = static_cast<std::int64_t>((micPending_.size() - micHead_) / frame_);
    maxHeldMicFrames_ = std::max(maxHeldMicFrames_, held);
    // The delay found for microphone frames still held: the filter learns
    // the echo on them first, so that even the call's first words come out
    // as clean as its later ones.
    if (holding && lag_)
        for (int i = 0; i < rehearsals; ++i) rehearse();
    std::vector<float> result;
    while (micPending_.size() - micHead_ >= frame_) {
        if (firstHold()) {
            if ((micPending_.size() - micHead_) / frame_ < firstHoldFrames) break;
            firstHoldSpent_ = true;
        }
        if (micFrames_ + referenceAhead_ + (watching() ? watchFrames : 0) >= referenceArrived_) {
            if ((micPending_.size() - micHead_) / frame_ < micHoldFrames + static_cast<std::size_t>(referenceAhead_))
                break;
            ++unreferencedMicFrames_;
        }
        processMicFrame(result);
    }
    compact(micPending_, micHead_);
    return result;
}

bool AcousticEchoCanceller::firstHold() const { return !lag_ && referenceHeard_ && !firstHoldSpent_; }

bool AcousticEchoCanceller::watching() const { return !lag_ && !referenceHeard_; }

// Runs the held microphone frames and their reference through the library,
// the output thrown away, then puts both queues back as they were: the
// library's filter keeps what it learnt of the echo's path for the frames'
// real run.
void AcousticEchoCanceller::rehearse() {
    const std::size_t micHead = micHead_, refHead = refHead_;
    const std::int64_t micFrames = micFrames_, referenceFrames = referenceFrames_, failed = failedFrames_;
    rehearsing_ = true;
    std::vector<float> unused;
    feedReference();
    while (micPending_.size() - micHead_ >= frame_ && micFrames_ + referenceAhead_ < referenceArrived_)
        processMicFrame(unused);
    rehearsing_ = false;
    // Silence on both sides, longer than the library's filter reaches back
    // and its suppressor takes to calm: the frames' real run then starts
    // from a far end it has not heard, not from the end of this one, whose
    // echo it would look for in them.
    for (int i = 0; i < settleFrames; ++i) {
        apm_analyze_reverse(handle_, silence_.data());
        apm_process(handle_, silence_.data(), out_.data());
    }
    micHead_ = micHead;
    refHead_ = refHead;
    micFrames_ = micFrames;
    referenceFrames_ = referenceFrames;
    failedFrames_ = failed;
}

void AcousticEchoCanceller::measureDelay() {
    // The microphone's last window against the reference's at every lag;
    // for a reference later than its echo the window ends that much before
    // the reference's last frame.
    auto at = [](const std::vector<float>& ring, std::int64_t i) {
        return static_cast<double>(ring[static_cast<std::size_t>(i) % loudnessFrames]);
    };
    constexpr auto ring = static_cast<std::int64_t>(loudnessFrames);
    int bestLag = std::numeric_limits<int>::min();
    // A first delay from the short window must be as clear as a move.
    double best = lag_ ? minCorrelation : minMoveCorrelation;
    const std::int64_t window = lag_ ? windowFrames : firstWindowFrames;
    for (int lag = -maxAheadFrames; lag <= maxLagFrames; ++lag) {
        const std::int64_t end = std::min(micArrived_, referenceArrived_ + std::min(lag, 0));
        // Early on, only the lags the frames so far can show; frames that
        // left the rings are not there to compare.
        if (end - window - lag < 0 || end < window) continue;
        if (micArrived_ - (end - window) > ring || referenceArrived_ - (end - window - lag) > ring) continue;
        double micMean = 0.0, refMean = 0.0;
        for (std::int64_t i = end - window; i < end; ++i) {
            micMean += at(micLoudness_, i);
            refMean += at(referenceLoudness_, i - lag);
        }
        micMean /= static_cast<double>(window);
        refMean /= static_cast<double>(window);
        double micSpread = 0.0, refSpread = 0.0, both = 0.0;
        for (std::int64_t i = end - window; i < end; ++i) {
            const double m = at(micLoudness_, i) - micMean;
            const double r = at(referenceLoudness_, i - lag) - refMean;
            micSpread += m * m;
            refSpread += r * r;
            both += r * m;
        }
        if (std::sqrt(refSpread / static_cast<double>(window)) < minReferenceSpread || micSpread <= 0.0) continue;
        const double correlation = both / std::sqrt(refSpread * micSpread);
        if (correlation > best) {
            best = correlation;
            bestLag = lag;
        }
    }
    if (bestLag == std::numeric_limits<int>::min()) return;
    // A delay in use moves only for a likeness as close as an echo's while
    // the far end speaks alone: a voice in the room over the call's tail can
    // make a weaker one at a lag of its own.
    if (lag_ && std::abs(*lag_ - bestLag) > 2 && best < minMoveCorrelation) return;
    // A lag is taken once two measures in a row agree on it, so a chance
    // likeness between the two sides does not move the delay.
    const std::optional<int> previous = candidateLag_;
    candidateLag_ = bestLag;
    if (!previous || std::abs(*previous - bestLag) > 2) return;
    if (lag_ && std::abs(*lag_ - bestLag) <= 2) return;
    if (firstHold()) {
        const int reported = std::clamp(bestLag + extraReported, minReportedFrames, maxReportedFrames);
        if (apm_set_stream_delay(handle_, reported * 10) == 0) reportedFrames_ = reported;
    }
    const int held = std::max(0, bestLag - reportedFrames_);
    const int ahead = std::max(0, reportedFrames_ - bestLag);
    lag_ = bestLag;
    referenceHeld_ = held;
    referenceAhead_ = ahead;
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
    c.echoDelayMs = lag_ ? std::optional<int>(*lag_ * 10) : std::nullopt;
    c.referenceHeldFrames = referenceHeld_;
    return c;
}

}  // namespace vd::app
