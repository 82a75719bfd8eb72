#pragma once

// Snippets in "snippets.json": a spoken trigger ("my address") replaced by a
// stored text (expanded by app/dictation/text/Replacements.hpp).

#include <filesystem>
#include <string>
#include <vector>

#include "app/dictation/DictationInterfaces.hpp"

namespace vd::app {

class SnippetStore {
public:
    SnippetStore() = delete;

    // The settings folder + "snippets.json".
    static std::filesystem::path fileURL();
    // Never fails: a missing or unreadable file gives no snippets; an element
    // that does not decode is skipped and the rest kept.
    static std::vector<Snippet> load();
    // Writes the list atomically; a failure goes to the system log as
    // "VellumoxDadez: failed to save snippets: …".
    // Returns whether the file was written.
    static bool save(const std::vector<Snippet>& snippets);

    static std::vector<Snippet> decode(const std::string& bytes, bool* clean = nullptr);
    // A compact JSON array of {"trigger", "expansion"}.
    static std::string encode(const std::vector<Snippet>& snippets);
};

}  // namespace vd::app
