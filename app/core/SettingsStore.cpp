#include "app/core/SettingsStore.hpp"

#include "app/core/UiDispatch.hpp"

namespace vd::app {

SettingsStore::SettingsStore(std::shared_ptr<SettingsFile> file)
    : file_(file ? std::move(file) : std::make_shared<SettingsFile>()), value_(file_->load()) {
    // Saves made elsewhere through the file (often off the UI thread) reach
    // the record here in the order they were made.
    std::weak_ptr<int> alive = alive_;
    saves_ = file_->onSaved([this, alive](const Settings& saved) {
        postToUi([this, alive, saved] {
            if (alive.lock()) value_.set(saved);
        });
    });
}

SettingsStore::~SettingsStore() { saves_.reset(); }

Settings SettingsStore::update(const std::function<void(Settings&)>& change) {
    Settings saved = file_->update(change);
    value_.set(saved);
    return saved;
}

void SettingsStore::reload() { value_.set(file_->load()); }

}  // namespace vd::app
