#pragma once

// The last fetched list of workspace terms (project names and codes, member
// names), kept in "vellumox-vocab.json" in the settings folder so dictation
// has them at once after a restart and while the service cannot be reached.
// Every failure is silent.

#include <filesystem>
#include <string>
#include <vector>

namespace vd::app {

class VellumoxVocab {
public:
    static std::filesystem::path fileURL();
    // Replaces the cache atomically; syncedAt is now.
    static void save(const std::vector<std::string>& terms);
    static void clear();
    // The cached terms; empty when the file is missing, unreadable, not JSON,
    // or lacks "terms" or "syncedAt" or holds a wrong type.
    static std::vector<std::string> load();
};

}  // namespace vd::app
