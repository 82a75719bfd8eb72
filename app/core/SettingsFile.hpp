#pragma once

// The settings file and the keychain that holds its credentials, as the
// running program reaches them from any thread: the sign-in and the token
// refresh save through it off the UI thread, and the program's SettingsStore
// hears of every save made through the same file. Made once, in the wiring.

#include <functional>
#include <memory>

#include "app/core/EventList.hpp"
#include "app/core/Settings.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

class SettingsFile {
public:
    struct Services {
        // Where the credentials are kept; the desktop's keychain when null.
        // It must outlive this file and every record loaded from it.
        vd::keychain::Store* credentials = nullptr;
        // Whether a model's files are on disk (see Settings::load).
        Settings::ModelDownloadCheck modelDownloaded;
    };

    // The program's file with the desktop's keychain.
    SettingsFile();
    explicit SettingsFile(Services services);

    // Settings::load with this file's keychain and model check.
    Settings load() const;
    // The same without reading the keychain (see Settings::load).
    Settings loadWithoutCredentials() const;
    // The file under the settings lock, then the keychain outside it.
    Settings loadCredentialsUnlocked() const;

    // Settings::update with this file's keychain; then every saved-handler
    // hears of the saved record, in the order of the saves.
    // WRITTEN (when given) tells whether the save wrote everything.
    Settings update(const std::function<void(Settings&)>& change, bool* written = nullptr);

    // HANDLER runs after each update through this file, on the thread that
    // saved it, while the settings lock is held (keep it short: hop to
    // another thread). The subscription may end on any thread; once its end
    // returns the handler is not running and never runs again.
    Subscription onSaved(std::function<void(const Settings&)> handler);

private:
    Services services_;
    // Shared: a copy of this file hands its saves to the same handlers.
    std::shared_ptr<EventList<const Settings&>> saved_;
};

}  // namespace vd::app
