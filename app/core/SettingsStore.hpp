#pragma once

// The settings as the running program sees them: one record on the UI
// thread that features read and views observe, instead of each reading
// config.json on its own. Changes go through update(), which saves under the
// settings lock (across processes) and publishes the record it saved.

#include <functional>

#include "app/core/Observable.hpp"
#include "app/core/Settings.hpp"
#include "app/core/Subscription.hpp"

namespace vd::app {

class SettingsStore {
public:
    // Reads the file once (Settings::load with MODEL_DOWNLOADED, which also
    // applies to every reload).
    explicit SettingsStore(Settings::ModelDownloadCheck modelDownloaded = {});
    // Starts from RECORD without reading the file (tests, modes that were
    // handed their settings).
    explicit SettingsStore(Settings record);

    const Settings& current() const { return value_.value(); }

    // Load, change and save as one step (Settings::update), then publishes
    // the saved record. Returns it.
    Settings update(const std::function<void(Settings&)>& change);

    // Re-reads the file, which another process or the user may have
    // changed, and publishes what it holds.
    void reload();

    // HANDLER gets the current record at once, then every published one.
    Subscription observe(std::function<void(const Settings&)> handler) { return value_.observe(std::move(handler)); }

private:
    Settings::ModelDownloadCheck modelDownloaded_;
    Observable<Settings> value_;
};

}  // namespace vd::app
