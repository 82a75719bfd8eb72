#pragma once

// The dictation history in "history.json": every dictation, spoken command
// and filed to-do as a DictationEntry (app/dictation/DictationInterfaces.hpp),
// newest first, at most 200.

#include <filesystem>
#include <string>
#include <vector>

#include "app/dictation/DictationInterfaces.hpp"

namespace vd::app {

class HistoryStore {
public:
    HistoryStore() = delete;

    static constexpr std::size_t limit = 200;

    // The settings folder + "history.json".
    static std::filesystem::path fileURL();
    // Never fails: a missing or unreadable file gives an empty list; an entry
    // that does not decode (an unknown mode, a missing field) is skipped and
    // the rest kept. No limit is applied when reading.
    static std::vector<DictationEntry> load();
    // Writes the first 200 entries atomically; a failure goes to the system
    // log as "VellumoxDadez: failed to save history: …".
    // Returns whether the file was written.
    static bool save(const std::vector<DictationEntry>& entries);

    static std::vector<DictationEntry> decode(const std::string& bytes, bool* clean = nullptr);
    static std::string encode(const std::vector<DictationEntry>& entries);
};

// "dictate", "command" or "todo".
const char* modeName(DictationMode mode);

}  // namespace vd::app
