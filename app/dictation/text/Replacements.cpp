/*
 * Rewrites dictated text by phrase: the user's fixes, snippet triggers and spoken layout commands.
 * Each function runs its list in order over the result so far, so an earlier replacement can be
 * changed by a later entry.
 */
#include "app/dictation/text/Replacements.hpp"

#include "platform/text/UnicodeText.hpp"

namespace vd::app {

// With "foo" to "bar" listed before "bar" to "baz", "foo" ends up as "baz".
std::string applyFixRules(const std::string& input, const std::vector<FixRule>& fixes) {
    std::string out = input;
    for (const auto& fix : fixes) {
        const std::string from = vd::unicode::trimSpacesAndTabs(fix.from);
        // A blank phrase names nothing to look for, so the entry is skipped.
        if (from.empty()) continue;
        out = vd::unicode::replacePhrase(out, from, fix.to);
    }
    return out;
}

std::string applySnippets(const std::string& input, const std::vector<Snippet>& snippets) {
    std::string out = input;
    for (const auto& s : snippets) {
        const std::string trigger = vd::unicode::trimSpacesAndTabs(s.trigger);
        if (trigger.empty()) continue;
        // Only the trigger is trimmed; blanks and line breaks in the expansion are passed on as
        // written.
        out = vd::unicode::replacePhrase(out, trigger, s.expansion);
    }
    return out;
}

const std::vector<FormatCommands::Rule>& FormatCommands::rules() {
    // Never destroyed: work still running on the executor reads it as the program quits.
    static const auto& list = *new const std::vector<Rule>{
        {"new paragraph", "\n\n"},
        {"next bullet", "\n\u2022 "},
        {"bullet point", "\n\u2022 "},
        {"new line", "\n"},
    };
    return list;
}

std::string FormatCommands::apply(const std::string& input) {
    std::string out = input;
    for (const auto& rule : rules()) {
        // The pattern also takes the blanks around the command and one mark after it, so "milk new
        // line, eggs" becomes "milk", a line break and "eggs". The word boundaries leave "new
        // lines" alone.
        out = vd::unicode::replaceLiterally(out, "\\s*\\b" + vd::unicode::escapePattern(rule.phrase) + "\\b[.,!?]?\\s*",
                                            rule.replacement);
    }
    return out;
}

}  // namespace vd::app
