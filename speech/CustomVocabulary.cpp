#include "speech/CustomVocabulary.hpp"

#include "speech/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

namespace vd::speech {

CustomVocabulary CustomVocabulary::readFile(const std::filesystem::path& file) {
    return CustomVocabulary(
        std::make_shared<const CustomVocabularyContext>(CustomVocabularyContext::loadVocabularyFile(file)));
}

CustomVocabulary::CustomVocabulary(const std::vector<Term>& terms) {
    auto context = std::make_shared<CustomVocabularyContext>();
    for (const auto& term : terms) {
        std::optional<std::vector<std::string>> aliases;
        if (!term.aliases.empty()) aliases = term.aliases;
        context->terms.emplace_back(term.text, term.weight, std::move(aliases));
    }
    context_ = std::move(context);
}

CustomVocabulary::CustomVocabulary(std::shared_ptr<const CustomVocabularyContext> context)
    : context_(std::move(context)) {}

std::vector<CustomVocabulary::Term> CustomVocabulary::terms() const {
    std::vector<Term> out;
    for (const auto& term : context_->terms) {
        out.push_back(Term{term.text(), term.weight(), term.aliases().value_or(std::vector<std::string>())});
    }
    return out;
}

int CustomVocabulary::minTermLength() const { return context_->minTermLength; }

}  // namespace vd::speech
