/*
 * Answers for a system without a language model: availability() gives the reason, and respond()
 * throws LanguageModelError with the same text.
 */
#include "platform/llm/LanguageModel.hpp"

namespace vd::llm {
namespace {

constexpr const char* kNoSystemModel = "this system has no on-device language model";

class UnavailableModel : public LanguageModel {
public:
    Availability availability() const override { return {false, kNoSystemModel}; }
    std::string respond(const std::string&, const std::string&, const GenerationOptions&) const override {
        throw LanguageModelError(LanguageModelError::Code::unavailable, kNoSystemModel);
    }
};

}  // namespace

bool systemSupportsLanguageModel() { return false; }

std::shared_ptr<const LanguageModel> systemLanguageModel() {
    // Built on the first call and shared by every caller; it has no state to mix up.
    static const auto model = std::make_shared<UnavailableModel>();
    return model;
}

}  // namespace vd::llm
