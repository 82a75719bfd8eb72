#pragma once

// The interface every streaming recogniser answers to, so that registries
// can build, feed, finish and reset any of them alike. Implementations
// serialise their own calls (one at a time per object); every call blocks
// its caller until done.

#include "platform/media/AudioFormat.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vd::speech {

class StreamingAsrManager {
public:
    // Receives the whole current transcript; may be called on any thread.
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager() = default;

    // Names the recogniser for logs and pickers.
    virtual std::string displayName() const = 0;
    // Downloads the models when not cached and loads them.
    virtual void loadModels() = 0;
    // Converts a buffer of any format to 16 kHz mono float and queues it;
    // does not decode.
    virtual void appendAudio(const vd::media::PcmBuffer& buffer) = 0;
    // Decodes every complete chunk of queued audio. Throws
    // ASRError::notInitialized before the models are loaded (a recogniser
    // that decodes only at the end may do nothing).
    virtual void processBufferedAudio() = 0;
    // Decodes what remains and returns the final transcript.
    virtual std::string finish() = 0;
    // Clears the stream; loaded models stay.
    virtual void reset() = 0;
    // Releases models and all stream state; never fails.
    virtual void cleanup() noexcept = 0;
    // Replaces the stored callback.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    virtual std::string getPartialTranscript() = 0;
};

// Start time in milliseconds of each emitted token, in order.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    virtual std::vector<std::int64_t> getTokenTimestampsMs() = 0;
};

// The raw vocabulary piece of each emitted token, in order.
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    virtual std::vector<std::string> getRawTokenStrings() = 0;
};

// Time in milliseconds of each confirmed end of utterance.
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    virtual std::vector<std::int64_t> getEouTimestampsMs() = 0;
};

}  // namespace vd::speech
