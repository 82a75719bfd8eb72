#include "app/core/SettingsStore.hpp"

namespace vd::app {

SettingsStore::SettingsStore() : value_(Settings::load()) {}

SettingsStore::SettingsStore(Settings record) : value_(std::move(record)) {}

Settings SettingsStore::update(const std::function<void(Settings&)>& change) {
    Settings saved = Settings::update(change);
    value_.set(saved);
    return saved;
}

void SettingsStore::reload() { value_.set(Settings::load()); }

}  // namespace vd::app
