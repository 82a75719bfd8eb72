#pragma once

// The clean-up every pasted dictation passes through right after
// recognition. The rule-based cleaner collapses white space, drops filler
// words, tidies punctuation spacing and capitalises "I" and sentence starts;
// the language-model cleaner asks the on-device language model for a light
// edit, checks that the answer is an edit and not a reply, and otherwise
// uses its fallback. Engines are stateless values; clean() never fails.

#include <memory>
#include <mutex>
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

// The writer's usual style as a line for the language model
// (StyleProfile::promptGuidance of the history): set on the UI thread as the
// history changes, read by the cleaner on the thread that cleans.
class StyleGuidance {
public:
    void set(std::string text) {
        std::lock_guard guard(lock_);
        text_ = std::move(text);
    }
    std::string get() const {
        std::lock_guard guard(lock_);
        return text_;
    }

private:
    mutable std::mutex lock_;
    std::string text_;
};

class AppleIntelligenceCleaner : public CleanupEngine {
public:
    // MODEL: the language model to ask (the system's when null). STYLE, when
    // given, is added to the instructions.
    explicit AppleIntelligenceCleaner(std::shared_ptr<const CleanupEngine> fallback,
                                      std::shared_ptr<const vd::llm::LanguageModel> model = nullptr,
                                      std::shared_ptr<const StyleGuidance> style = nullptr);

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
    std::shared_ptr<const StyleGuidance> style_;
};

// The engine the settings ask for: the language-model cleaner over the
// rule-based one when AI_CLEANUP is on and the system can carry a language
// model, else the rule-based cleaner. STYLE goes to the language-model one.
std::shared_ptr<const CleanupEngine> makeCleanupEngine(bool aiCleanup,
                                                       std::shared_ptr<const StyleGuidance> style = nullptr);

}  // namespace vd::app
