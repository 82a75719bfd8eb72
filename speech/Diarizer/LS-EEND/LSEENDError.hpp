#pragma once

// The LS-EEND family's error: a case and, for most cases, the text that
// says what went wrong.

#include <stdexcept>
#include <string>

namespace vd::speech {

class LSEENDError : public std::runtime_error {
public:
    enum class Code { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(const std::string& message);
    static LSEENDError inferenceFailed(const std::string& message);
    static LSEENDError invalidInputSize(const std::string& message);
    // No model (or no front end) is attached.
    static LSEENDError notInitialized();

    Code code() const noexcept { return code_; }
    // The case's text; empty for notInitialized.
    const std::string& message() const noexcept { return message_; }

private:
    LSEENDError(Code code, const std::string& description, std::string message)
        : std::runtime_error(description), code_(code), message_(std::move(message)) {}
    Code code_;
    std::string message_;
};

}  // namespace vd::speech
