#pragma once

// The error type of the audio language-model recogniser, as far as the
// model cache needs it: a load that fails for lack of disk space keeps the
// cached files.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "speech/Shared/Download/ModelCachePreservingError.hpp"

namespace vd::speech {

class LFM3AudioError : public std::runtime_error, public ModelCachePreservingError {
public:
    enum class Code {
        unsupportedPlatform,
        modelNotFound,
        invalidModel,
        contextFull,
        processingFailed,
        lowDiskSpace,
        speechNotLoaded,
        liveSessionActive,
        noLiveSession,
    };

    LFM3AudioError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}

    static LFM3AudioError lowDiskSpace(std::int64_t freeBytes, const std::string& underlying);

    Code code() const { return code_; }
    std::int64_t freeBytes() const { return freeBytes_; }

    // True only for lowDiskSpace.
    bool preservesModelCache() const override { return code_ == Code::lowDiskSpace; }

private:
    Code code_;
    std::int64_t freeBytes_ = 0;
};

}  // namespace vd::speech
