#pragma once

// The one error type of the audio language model: every failure of its
// front end, tokenizer, manifest, tables, encoder and backbones, each with
// its fixed message. A load that fails for lack of disk space keeps the
// cached model files (the platform purged its compile cache, the files are
// sound).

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

    // The message is the text itself.
    static LFM3AudioError unsupportedPlatform(const std::string& message);
    // "LFM3-Audio model not found: " + name.
    static LFM3AudioError modelNotFound(const std::string& name);
    // "Invalid LFM3-Audio model: " + detail.
    static LFM3AudioError invalidModel(const std::string& detail);
    // "LFM3-Audio context full: N positions needed, M available".
    static LFM3AudioError contextFull(std::int64_t needed, std::int64_t available);
    // "LFM3-Audio processing failed: " + detail.
    static LFM3AudioError processingFailed(const std::string& detail);
    // The free space in whole gigabytes (10^9 bytes, rounded toward zero)
    // and the load's own error.
    static LFM3AudioError lowDiskSpace(std::int64_t freeBytes, const std::string& underlying);
    static LFM3AudioError speechNotLoaded();
    static LFM3AudioError liveSessionActive();
    static LFM3AudioError noLiveSession();

    Code code() const noexcept { return code_; }
    // The payload text of the cases that carry one (unsupportedPlatform,
    // modelNotFound, invalidModel, processingFailed, lowDiskSpace's
    // underlying error); empty for the others.
    const std::string& detail() const noexcept { return detail_; }
    std::int64_t needed() const noexcept { return needed_; }
    std::int64_t available() const noexcept { return available_; }
    std::int64_t freeBytes() const noexcept { return freeBytes_; }

    // True only for lowDiskSpace.
    bool preservesModelCache() const override { return code_ == Code::lowDiskSpace; }

private:
    LFM3AudioError(Code code, const std::string& message, std::string detail = {});

    Code code_;
    std::string detail_;
    std::int64_t needed_ = 0;
    std::int64_t available_ = 0;
    std::int64_t freeBytes_ = 0;
};

}  // namespace vd::speech
