#include "app/core/SettingsFile.hpp"

#include <algorithm>

namespace vd::app {

SettingsFile::SettingsFile() : SettingsFile(Services{}) {}

SettingsFile::SettingsFile(Services services)
    : services_(std::move(services)), listeners_(std::make_shared<Listeners>()) {}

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
    // The handlers run inside the update's lock, so they hear of the saves in
    // the order they happened, whichever threads made them.
    std::vector<std::function<void(const Settings&)>> handlers;
    return Settings::update(
        [&](Settings& s) {
            change(s);
            std::lock_guard guard(listeners_->mutex);
            for (const auto& [id, handler] : listeners_->handlers) handlers.push_back(handler);
        },
        services_.credentials,
        [&](const Settings& saved) {
            for (const auto& handler : handlers) handler(saved);
        },
        written);
}

Subscription SettingsFile::onSaved(std::function<void(const Settings&)> handler) {
    std::lock_guard guard(listeners_->mutex);
    const int id = listeners_->next++;
    listeners_->handlers.emplace_back(id, std::move(handler));
    std::weak_ptr<Listeners> weak = listeners_;
    return Subscription([weak, id] {
        if (auto listeners = weak.lock()) {
            std::lock_guard guard(listeners->mutex);
            std::erase_if(listeners->handlers, [id](const auto& entry) { return entry.first == id; });
        }
    });
}

}  // namespace vd::app
