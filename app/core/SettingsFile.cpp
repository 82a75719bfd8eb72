#include "app/core/SettingsFile.hpp"

#include <utility>

namespace vd::app {

SettingsFile::SettingsFile() : SettingsFile(Services{}) {}

SettingsFile::SettingsFile(Services services)
    : services_(std::move(services)), saved_(std::make_shared<EventList<const Settings&>>()) {}

Settings SettingsFile::load() const { return Settings::load(services_.modelDownloaded, services_.credentials); }

Settings SettingsFile::loadCredentialsUnlocked() const {
    Settings s = loadWithoutCredentials();
    s.readCredentials();
    return s;
}

Settings SettingsFile::loadWithoutCredentials() const {
    return Settings::load(services_.modelDownloaded, services_.credentials, false);
}

Settings SettingsFile::update(const std::function<void(Settings&)>& change, bool* written) {
    // The handlers are told inside the update's lock, so they hear of the
    // saves in the order they happened, whichever threads made them.
    return Settings::update(
        change, services_.credentials, [this](const Settings& saved) { saved_->notify(saved); }, written);
}

Subscription SettingsFile::onSaved(std::function<void(const Settings&)> handler) {
    return saved_->subscribe(std::move(handler));
}

}  // namespace vd::app
