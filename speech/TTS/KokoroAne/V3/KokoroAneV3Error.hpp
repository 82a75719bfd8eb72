#pragma once

// The v3 pipeline's error: bad inputs or outputs, a model output that was
// absent, a model that could not be found. The message is the payload.

#include <stdexcept>
#include <string>

namespace vd::speech {

class KokoroAneV3Error : public std::runtime_error {
public:
    enum class Code { invalidInput, missingOutput, missingModel };

    static KokoroAneV3Error invalidInput(const std::string& message) { return {Code::invalidInput, message}; }
    static KokoroAneV3Error missingOutput(const std::string& name) { return {Code::missingOutput, name}; }
    static KokoroAneV3Error missingModel(const std::string& name) { return {Code::missingModel, name}; }

    Code code() const noexcept { return code_; }
    const std::string& payload() const noexcept { return payload_; }

private:
    KokoroAneV3Error(Code code, const std::string& payload)
        : std::runtime_error(payload), code_(code), payload_(payload) {}
    Code code_;
    std::string payload_;
};

}  // namespace vd::speech
