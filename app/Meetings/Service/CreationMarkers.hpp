#pragma once

// Persistent yes-flags that survive restarts: the mark that the client has
// already created the board item of an assistant suggestion, so a retried
// accept never files it twice. Keys are texts; a flag is never cleared.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vd::app::meetings {

class CreationMarkers {
public:
    virtual ~CreationMarkers() = default;
    virtual bool isSet(const std::string& key) = 0;
    // Sets the flag and writes it through to its store before returning.
    virtual void set(const std::string& key) = 0;

    // The program's user defaults (its QSettings file in the settings
    // folder), or the INI file FILE.
    static std::shared_ptr<CreationMarkers> userDefaults(std::optional<std::filesystem::path> file = std::nullopt);
    // Flags kept in memory only.
    static std::shared_ptr<CreationMarkers> inMemory();
};

}  // namespace vd::app::meetings
