/*
 * Builds the errors of the audio model, pairing a code with a finished message. The factories are
 * the way in, as the constructor is private; they also keep the bare payload text, or the numbers,
 * so that a caller need not parse the message.
 */
#include "speech/ASR/LFM3Audio/LFM3AudioError.hpp"

#include <utility>

namespace vd::speech {

LFM3AudioError::LFM3AudioError(Code code, const std::string& message, std::string detail)
    : std::runtime_error(message), code_(code), detail_(std::move(detail)) {}

LFM3AudioError LFM3AudioError::unsupportedPlatform(const std::string& message) {
    return {Code::unsupportedPlatform, message, message};
}

LFM3AudioError LFM3AudioError::modelNotFound(const std::string& name) {
    return {Code::modelNotFound, "LFM3-Audio model not found: " + name, name};
}

LFM3AudioError LFM3AudioError::invalidModel(const std::string& detail) {
    return {Code::invalidModel, "Invalid LFM3-Audio model: " + detail, detail};
}

// Leaves detail empty and carries the two numbers instead, which are set after construction
// because the constructor takes only text. A need of 5000 with 4096 left reads "5000 positions
// needed, 4096 available".
LFM3AudioError LFM3AudioError::contextFull(std::int64_t needed, std::int64_t available) {
    LFM3AudioError error(Code::contextFull, "LFM3-Audio context full: " + std::to_string(needed) +
                                                " positions needed, " + std::to_string(available) + " available");
    error.needed_ = needed;
    error.available_ = available;
    return error;
}

LFM3AudioError LFM3AudioError::processingFailed(const std::string& detail) {
    return {Code::processingFailed, "LFM3-Audio processing failed: " + detail, detail};
}

LFM3AudioError LFM3AudioError::lowDiskSpace(std::int64_t freeBytes, const std::string& underlying) {
    // Integer division drops the fraction, so 29999999999 bytes read as 29 GB and anything under
    // 10^9 as 0 GB; freeBytes_ keeps the exact count.
    LFM3AudioError error(Code::lowDiskSpace,
                         "LFM3-Audio failed to load with " + std::to_string(freeBytes / 1000000000) +
                             " GB free disk; the system likely purged Core ML's compile cache mid-load. Free at least "
                             "30 GB and retry: " +
                             underlying,
                         underlying);
    error.freeBytes_ = freeBytes;
    return error;
}

// Like the two session errors below, this has no payload, so detail stays empty.
LFM3AudioError LFM3AudioError::speechNotLoaded() {
    return {Code::speechNotLoaded, "LFM3-Audio speech models are not loaded (load with includeSpeech: true)"};
}

LFM3AudioError LFM3AudioError::liveSessionActive() {
    return {Code::liveSessionActive, "A LFM3-Audio live transcription session is active; finish it first"};
}

LFM3AudioError LFM3AudioError::noLiveSession() {
    return {Code::noLiveSession, "No LFM3-Audio live transcription session; call startLiveTranscription() first"};
}

}  // namespace vd::speech
