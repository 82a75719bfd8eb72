#include "app/core/SettingsStore.hpp"

namespace vd::app {

SettingsStore::SettingsStore(Settings::ModelDownloadCheck modelDownloaded)
    : modelDownloaded_(std::move(modelDownloaded)), value_(Settings::load(modelDownloaded_)) {}

SettingsStore::SettingsStore(Settings record) : value_(std::move(record)) {}

Settings SettingsStore::update(const std::function<void(Settings&)>& change) {
    Settings saved = Settings::update(change);
    value_.set(saved);
    return saved;
}

void SettingsStore::reload() { value_.set(Settings::load(modelDownloaded_)); }

}  // namespace vd::app
