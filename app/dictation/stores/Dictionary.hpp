#pragma once

// The user's dictionary in "dictionary.json": vocabulary (words and phrases
// the recogniser should know) and fix rules (a text often heard wrongly and
// what it should become), and the vocabulary prompt made from it. The fix
// rules are applied by app/dictation/text/Replacements.hpp. DictionaryData
// and FixRule are the shell's records (app/dictation/DictationInterfaces.hpp).

#include <filesystem>
#include <string>
#include <vector>

#include "app/dictation/DictationInterfaces.hpp"

namespace vd::app {

class DictionaryStore {
public:
    DictionaryStore() = delete;

    // The settings folder + "dictionary.json".
    static std::filesystem::path fileURL();

    // Never fails: a missing or unreadable file gives the empty dictionary.
    // An entry that does not decode is skipped and the rest kept. Nothing is
    // logged and the file is not rewritten.
    static DictionaryData load();
    // Writes the whole record atomically (see storefile::save); a failure
    // goes to the system log as "VellumoxDadez: failed to save dictionary: …".
    // Returns whether the file was written.
    static bool save(const DictionaryData& data);

    // The record in BYTES; CLEAN (when given) tells whether every part of
    // the file was understood. Every fix gets a new id.
    static DictionaryData decode(const std::string& bytes, bool* clean = nullptr);
    // Compact JSON: "vocabulary", then "fixes" with "from" and "to".
    static std::string encode(const DictionaryData& data);
};

// The vocabulary entries trimmed of spaces and tabs, empty ones dropped,
// joined with ", ".
std::string vocabularyPrompt(const DictionaryData& data);

// The vocabulary prompt extended with the workspace TERMS that are not
// dictionary words (ignoring case), in order, stopping at the first term
// that would take it past LIMIT characters.
std::string nameBoostedPrompt(const DictionaryData& dictionary, const std::vector<std::string>& terms,
                              std::size_t limit = 700);

}  // namespace vd::app
