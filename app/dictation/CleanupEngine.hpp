#pragma once

// The clean-up every pasted dictation passes through right after
// recognition. The rule-based cleaner collapses white space, drops filler
// words, tidies punctuation spacing and capitalises "I" and sentence starts;
// the language-model cleaner asks the on-device language model for a light
// edit, checks that the answer is an edit and not a reply, and otherwise
// uses its fallback. Engines are stateless values; clean() never fails.

#include <memory>
#include <set>
#include <string>

namespace vd::llm {
class LanguageModel;
}

namespace vd::app {

class CleanupEngine {
public:
    virtual ~CleanupEngine() = default;
    // Blank input gives "". Runs on the caller's thread.
    virtual std::string clean(const std::string& text) const = 0;
};

class RuleBasedCleaner : public CleanupEngine {
public:
    // "um", "uh", "erm", "er", "hmm", "uhh", "umm", "ah", "eh".
    static const std::set<std::string>& fillers();
    std::string clean(const std::string& text) const override;
};

class AppleIntelligenceCleaner : public CleanupEngine {
public:
    // MODEL: the language model to ask (the system's when null).
    explicit AppleIntelligenceCleaner(std::shared_ptr<const CleanupEngine> fallback,
                                      std::shared_ptr<const vd::llm::LanguageModel> model = nullptr);

    std::string clean(const std::string& text) const override;

    // Whether CANDIDATE can be taken as a light edit of INPUT: not much
    // longer, and fewer than 35 % of its words new.
    static bool looksLikeCleanup(const std::string& input, const std::string& candidate);
    // The fixed instructions given to the model.
    static const std::string& instructions();

    const std::shared_ptr<const CleanupEngine>& fallback() const { return fallback_; }

private:
    std::shared_ptr<const CleanupEngine> fallback_;
    std::shared_ptr<const vd::llm::LanguageModel> model_;
};

// The engine the settings ask for: the language-model cleaner over the
// rule-based one when AI_CLEANUP is on and the system can carry a language
// model, else the rule-based cleaner.
std::shared_ptr<const CleanupEngine> makeCleanupEngine(bool aiCleanup);

}  // namespace vd::app
