#pragma once

// The error the speech engines' shared parts raise: a download that failed,
// a model that is corrupted or missing, a processing step that failed. The
// message is the user-facing text; the payload what it was made from.

#include <stdexcept>
#include <string>

namespace vd::speech {

class TTSError : public std::runtime_error {
public:
    enum class Code {
        downloadFailed,    // "Download failed: <detail>"
        corruptedModel,    // "Model <name> is corrupted"
        modelNotFound,     // "Model <name> not found"
        processingFailed,  // "Processing failed: <detail>"
    };

    static TTSError downloadFailed(std::string detail);
    static TTSError corruptedModel(std::string name);
    static TTSError modelNotFound(std::string name);
    static TTSError processingFailed(std::string detail);

    Code code() const noexcept { return code_; }
    const std::string& payload() const noexcept { return payload_; }
    std::string errorDescription() const { return what(); }

private:
    TTSError(Code code, std::string payload, const std::string& message)
        : std::runtime_error(message), code_(code), payload_(std::move(payload)) {}

    Code code_;
    std::string payload_;
};

}  // namespace vd::speech
