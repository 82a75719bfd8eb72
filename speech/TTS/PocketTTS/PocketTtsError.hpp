#pragma once

// The PocketTTS engine's error: a download that failed, a model that is
// corrupted or missing (also something not loaded yet, named by a whole
// sentence), or a processing step that failed. what() is the user-facing
// text; payload() the text it was made from.

#include <stdexcept>
#include <string>

namespace vd::speech {

class PocketTTSError : public std::runtime_error {
public:
    enum class Code {
        downloadFailed,    // "Download failed: <message>"
        corruptedModel,    // "Model <name> is corrupted"
        modelNotFound,     // "Model <name> not found"
        processingFailed,  // "Processing failed: <message>"
    };

    static PocketTTSError downloadFailed(std::string message);
    static PocketTTSError corruptedModel(std::string name);
    static PocketTTSError modelNotFound(std::string name);
    static PocketTTSError processingFailed(std::string message);

    Code code() const noexcept { return code_; }
    const std::string& payload() const noexcept { return payload_; }

private:
    PocketTTSError(Code code, std::string payload, const std::string& message)
        : std::runtime_error(message), code_(code), payload_(std::move(payload)) {}

    Code code_;
    std::string payload_;
};

}  // namespace vd::speech
