#include "app/core/SettingsStore.hpp"

#include <QCoreApplication>

#include <future>

#include "app/core/UiDispatch.hpp"

namespace vd::app {
namespace {

// Without an event loop (a command-line mode) there is no UI to keep
// responsive and nothing to deliver to: the credentials are read at once.
bool readsCredentialsLater() { return QCoreApplication::instance() != nullptr; }

}  // namespace

SettingsStore::SettingsStore(std::shared_ptr<SettingsFile> file)
    : file_(file ? std::move(file) : std::make_shared<SettingsFile>()),
      value_(readsCredentialsLater() ? file_->loadWithoutCredentials() : file_->load()),
      credentialsRead_(!readsCredentialsLater()) {
    // Saves made elsewhere through the file (often off the UI thread) reach
    // the record here in the order they were made.
    std::weak_ptr<int> alive = alive_;
    saves_ = file_->onSaved([this, alive](const Settings& saved) {
        postToUi([this, alive, saved] {
            if (!alive.lock()) return;
            credentialsRead_ = true;
            value_.set(saved);
        });
    });
    // What saves cut short left in the folder goes once, where the program
    // opens it: a file that is never saved again would keep its own.
    if (credentialsRead_) {
        Settings::sweepInterruptedWrites();
        return;
    }
    // The keychain must outlive every read of it: the store waits for this
    // one when it goes.
    auto done = std::make_shared<std::promise<void>>();
    pendingRead_ = done->get_future();
    runOffUi(
        nullptr,
        [file = file_, done] {
            struct Finished {
                std::promise<void>& promise;
                ~Finished() { promise.set_value(); }
            } finished{*done};
            Settings::sweepInterruptedWrites();
            return file->loadCredentialsUnlocked();
        },
        [this, alive](Outcome<Settings> loaded) {
            // A save since holds credentials as fresh as these.
            if (!alive.lock() || credentialsRead_ || !loaded.value) return;
            credentialsRead_ = true;
            Settings merged = current();
            merged.takeCredentials(*loaded.value);
            value_.set(std::move(merged));
        });
}

SettingsStore::~SettingsStore() {
    saves_.reset();
    if (pendingRead_.valid()) pendingRead_.wait();
}

Settings SettingsStore::update(const std::function<void(Settings&)>& change, bool* written) {
    Settings saved = file_->update(change, written);
    credentialsRead_ = true;
    value_.set(saved);
    return saved;
}

void SettingsStore::reload() {
    // A keyring that answered once answers at once; one still asking the
    // user (or refused) is not asked again on the UI thread.
    if (credentialsRead_ && current().unreadableCredentials == 0) {
        value_.set(file_->load());
        return;
    }
    Settings fresh = file_->loadWithoutCredentials();
    fresh.takeCredentials(current());
    value_.set(std::move(fresh));
}

}  // namespace vd::app
