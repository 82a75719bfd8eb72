#pragma once

#include <stdexcept>
#include <string>

namespace vd::whisper {

// The core module's own error: a configuration the model manager cannot
// work with. Its description is the message, unchanged.
class ThessicCoreError : public std::runtime_error {
public:
    enum class Code { invalidConfiguration };

    ThessicCoreError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    static ThessicCoreError invalidConfiguration(const std::string& message) {
        return ThessicCoreError(Code::invalidConfiguration, message);
    }

    Code code() const noexcept { return code_; }
    std::string errorDescription() const { return what(); }

private:
    Code code_;
};

}  // namespace vd::whisper
