#pragma once

// The replacement passes of a dictation, in the order it runs them: the
// dictionary's fix rules, the snippets, then the four spoken format
// commands. Pure text: the rules come from the caller.

#include <string>
#include <vector>

#include "app/dictation/DictationInterfaces.hpp"

namespace vd::app {

// Applies each rule in order: every case-insensitive whole-word occurrence
// of the trimmed `from` becomes `to` (a template where "$0" is the match and
// a backslash quotes). Blank rules are skipped.
std::string applyFixRules(const std::string& text, const std::vector<FixRule>& fixes);

// Each snippet in order: every case-insensitive whole-word occurrence of the
// trimmed trigger becomes the expansion (a template where "$0" is the match
// and a backslash quotes). Blank triggers are skipped.
std::string applySnippets(const std::string& text, const std::vector<Snippet>& snippets);

// The spoken format commands: "new paragraph", "next bullet", "bullet point",
// "new line".
class FormatCommands {
public:
    FormatCommands() = delete;

    struct Rule {
        std::string phrase;
        std::string replacement;
    };
    static const std::vector<Rule>& rules();

    // Each phrase, with the white space around it and one ".", ",", "!" or
    // "?" right after it, becomes its replacement, case ignored.
    static std::string apply(const std::string& text);
};

}  // namespace vd::app
