#pragma once

// Spell checking over Hunspell dictionaries: the known-word tests of the
// dictation text passes. Dictionaries are found by language ("en_US") in
// $DICPATH, then the system's Hunspell and MySpell folders. Hunspell stays
// in SpellChecker.cpp. Callable from any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vd::spell {

class SpellChecker {
public:
    SpellChecker();
    ~SpellChecker();
    SpellChecker(const SpellChecker&) = delete;
    SpellChecker& operator=(const SpellChecker&) = delete;

    // The process-wide checker.
    static SpellChecker& shared();

    // The user's language (from LC_ALL, LC_MESSAGES or LANG, as "en_US") when
    // a dictionary for it is installed, else "en_US".
    std::string currentLanguage() const;
    bool hasDictionary(const std::string& language) const;

    // The byte offset of the first misspelt word of TEXT at or after START,
    // checked in LANGUAGE; none when every word is known, and none when no
    // dictionary for LANGUAGE is installed (nothing can be judged wrong).
    // A word is a run of letters and digits, with inner apostrophes,
    // hyphens and dots.
    std::optional<std::size_t> firstMisspelling(const std::string& text, const std::string& language,
                                                std::size_t start = 0) const;

    // Whether TEXT has no misspelt word in the current language.
    bool isKnown(const std::string& text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The folders searched for dictionaries, in order.
std::vector<std::string> dictionaryFolders();

}  // namespace vd::spell
