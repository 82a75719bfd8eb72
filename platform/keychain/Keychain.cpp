/*
 * Chooses the process-wide credential store and moves items from an older store into a newer one.
 * Reads try the primary store first and fall back to the legacy one, migrating what they find;
 * writes and removals go to the primary, then clear the legacy copy.
 */
#include "platform/keychain/Keychain.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vd::keychain {

namespace {

class MigratingStore final : public Store {
public:
    MigratingStore(std::unique_ptr<Store> primary, std::unique_ptr<Store> legacy)
        : primary_(std::move(primary)), legacy_(std::move(legacy)) {}

    ReadResult read(std::string_view service, std::string_view account) override {
        ReadResult result = primary_->read(service, account);
        // Only notFound falls through to the legacy store; an unreadable primary is reported as it
        // is, so an older secret cannot mask it.
        if (result.status != ReadStatus::notFound) return result;
        ReadResult old = legacy_->read(service, account);
        if (old.status != ReadStatus::found) return result;
        try {
            primary_->write(service, account, old.value);
        } catch (const KeychainError&) {
            return old;  // still readable where it was
        }
        // Removal comes only after the primary write succeeded, so a failure at either step leaves
        // at least one copy.
        try {
            legacy_->remove(service, account);
        } catch (const KeychainError&) {
            // The primary copy wins from now on; the old one is harmless.
        }
        return old;
    }

    void write(std::string_view service, std::string_view account, std::string_view secret) override {
        // If the primary throws, the exception leaves here and the legacy copy stays untouched.
        primary_->write(service, account, secret);
        dropLegacy(service, account);
    }

    void remove(std::string_view service, std::string_view account) override {
        primary_->remove(service, account);
        dropLegacy(service, account);
    }

    const char* backendName() const override { return primary_->backendName(); }

private:
    void dropLegacy(std::string_view service, std::string_view account) {
        try {
            legacy_->remove(service, account);
        } catch (const KeychainError&) {
        }
    }

    std::unique_ptr<Store> primary_;
    std::unique_ptr<Store> legacy_;
};

}  // namespace

std::unique_ptr<Store> makeMigratingStore(std::unique_ptr<Store> primary, std::unique_ptr<Store> legacy) {
    return std::make_unique<MigratingStore>(std::move(primary), std::move(legacy));
}

Store& defaultStore() {
    static std::once_flag once;
    static std::unique_ptr<Store> store;
    std::call_once(once, [] {
        const char* forced = std::getenv("VD_KEYCHAIN");
        // The null test must come first, since strcmp needs a valid string. Unset or any value but
        // "file" tries the Secret Service.
        if (forced == nullptr || std::strcmp(forced, "file") != 0) {
            if (auto secrets = makeSecretServiceStore())
                store = makeMigratingStore(std::move(secrets), makeFileStore());
        }
        // Still null when the file was forced or no Secret Service answered.
        if (!store) store = makeFileStore();
    });
    return *store;
}

}  // namespace vd::keychain
