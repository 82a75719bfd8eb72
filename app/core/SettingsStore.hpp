#pragma once

// The settings as the running program sees them: one record on the UI
// thread that features read and views observe, instead of each reading
// config.json on its own. Changes go through update(), which saves under the
// settings lock (across processes) and publishes the record it saved; saves
// made through the same SettingsFile on other threads (sign-in, token
// refresh) are published too. The keychain may keep its reader waiting
// until the user unlocks it, so the credentials are read off the UI thread:
// the record starts without them and is published again once they are read.

#include <functional>
#include <future>
#include <memory>

#include "app/core/Observable.hpp"
#include "app/core/Settings.hpp"
#include "app/core/SettingsFile.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

class SettingsStore {
public:
    // Reads FILE once (the program's file with the desktop's keychain when
    // none is given), its credentials off the UI thread, where it also
    // sweeps the settings folder's interrupted writes. UI thread only, like
    // everything here.
    explicit SettingsStore(std::shared_ptr<SettingsFile> file = nullptr);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    const Settings& current() const { return value_.value(); }

    // The file this store reads and saves, for work off the UI thread.
    const std::shared_ptr<SettingsFile>& file() const { return file_; }

    // Load, change and save as one step, then publishes the saved record.
    // Returns it; WRITTEN (when given) tells whether the save wrote
    // everything.
    Settings update(const std::function<void(Settings&)>& change, bool* written = nullptr);

    // Re-reads the file, which another process or the user may have
    // changed, and publishes what it holds. The credentials are read again
    // only from a keyring that has answered readably; otherwise they stay
    // as they are.
    void reload();

    // Whether the record holds the credentials as read from the keychain.
    bool credentialsRead() const { return credentialsRead_; }

    // HANDLER gets the current record at once, then every published one.
    Subscription observe(std::function<void(const Settings&)> handler) { return value_.observe(std::move(handler)); }

private:
    std::shared_ptr<SettingsFile> file_;
    Observable<Settings> value_;
    bool credentialsRead_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    Subscription saves_;
    std::future<void> pendingRead_;  // the credentials' read off the UI thread
};

}  // namespace vd::app
