#pragma once

// The operating system's on-device language model, as the program asks for
// it: whether one is there, and one instructed session that answers a
// prompt. This desktop has no such system model, so the system model
// reports itself unavailable and every request fails; callers take their
// rule-based path. The interface lets a caller hand in another model.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vd::llm {

class LanguageModelError : public std::runtime_error {
public:
    enum class Code { unavailable, generationFailed };
    LanguageModelError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

struct Availability {
    bool available = false;
    std::string reason;  // why not, when unavailable
};

struct GenerationOptions {
    std::optional<double> temperature;  // none: the model's default
    int maximumResponseTokens = 0;      // 0: no limit
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    virtual Availability availability() const = 0;
    // One new session with INSTRUCTIONS answers PROMPT; nothing carries over
    // between calls. Throws LanguageModelError.
    virtual std::string respond(const std::string& instructions, const std::string& prompt,
                                const GenerationOptions& options) const = 0;
};

// Whether this system can carry an on-device language model at all (the
// counterpart of "macOS 26 or later"): false here.
bool systemSupportsLanguageModel();

// The system's model: unavailable on this desktop.
std::shared_ptr<const LanguageModel> systemLanguageModel();

}  // namespace vd::llm
