#pragma once

// The audio component of the engine: live capture with energy measures and
// cutting one model window out of the samples. Exchangeable; the standard
// one is AudioProcessor, which also holds the file operations.

#include "platform/ml/MultiArray.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vd::whisper {

// An input device: the sound server's index of the source and its name.
using AudioDeviceID = std::uint32_t;

struct AudioDevice {
    AudioDeviceID id = 0;
    std::string name;
    bool operator==(const AudioDevice&) const = default;
};

using AudioBufferCallback = std::function<void(const std::vector<float>& samples)>;

// A stream of sample lists fed by the capture side and read by one
// consumer. It buffers without limit; it ends when finished (possibly with
// an error) or when the consumer cancels it, and then runs its termination
// action once.
class SampleStream {
public:
    SampleStream() = default;
    ~SampleStream();
    SampleStream(const SampleStream&) = delete;
    SampleStream& operator=(const SampleStream&) = delete;

    // The continuation's side.
    void yield(std::vector<float> samples);
    void finish(std::exception_ptr error = nullptr);
    void setOnTermination(std::function<void()> action);

    // The consumer's side: the next list, waiting up to TIMEOUT; none on a
    // time-out or at the end. At the end a stream finished with an error
    // rethrows it (once).
    std::optional<std::vector<float>> next(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    bool isFinished() const;
    // The consumer stops listening: the stream ends.
    void cancel();

private:
    void terminate(std::unique_lock<std::mutex>& lock);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<float>> pending_;
    bool finished_ = false;
    std::exception_ptr error_;
    std::function<void()> onTermination_;
};

class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;

    // Whether recording is possible at all; asked before a live start.
    virtual bool requestRecordPermission() { return true; }

    // Every sample captured since the last start (less what was purged).
    virtual std::vector<float> audioSamples() const = 0;
    virtual void purgeAudioSamples(std::int64_t keepingLast) = 0;
    // The relative energy (0 … 1) of each processed buffer, oldest first.
    virtual std::vector<float> relativeEnergy() const = 0;
    virtual int relativeEnergyWindow() const = 0;
    virtual void setRelativeEnergyWindow(int window) = 0;

    virtual void startRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt,
                                    AudioBufferCallback callback = nullptr) = 0;
    virtual std::shared_ptr<SampleStream> startStreamingRecordingLive(
        std::optional<AudioDeviceID> inputDeviceID = std::nullopt) = 0;
    virtual void pauseRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void resumeRecordingLive(std::optional<AudioDeviceID> inputDeviceID = std::nullopt,
                                     AudioBufferCallback callback = nullptr) = 0;

    // Samples from START_AT on, cut or zero-padded to exactly TO_LENGTH, as
    // a float32 model input; none (with an error line) when START_AT is
    // outside the samples.
    virtual std::optional<vd::ml::MultiArray> padOrTrim(const std::vector<float>& samples, std::int64_t startAt,
                                                        std::int64_t toLength) = 0;
};

}  // namespace vd::whisper
