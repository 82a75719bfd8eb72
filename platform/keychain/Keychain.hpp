#pragma once

// Generic-password items addressed by service and account name.
//
// The items live in the desktop's Secret Service (GNOME Keyring, KWallet's
// bridge, ...) through libsecret. Where no Secret Service answers, they live
// in a file readable only by the user inside the settings folder.
//
// A read tells three outcomes apart: the item is there, the item does not
// exist, or the store could not be read (locked keyring, broken file, no
// access). Callers must not treat "unreadable" as "empty": deleting or
// overwriting what could not be read loses the user's secret.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vd::keychain {

enum class ReadStatus { found, notFound, unreadable };

struct ReadResult {
    ReadStatus status = ReadStatus::notFound;
    std::string value;  // the secret when found
    std::string error;  // why it could not be read, when unreadable
};

// A failed write or removal.
class KeychainError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Store {
public:
    virtual ~Store() = default;

    virtual ReadResult read(std::string_view service, std::string_view account) = 0;
    // Creates or replaces the item. Throws KeychainError.
    virtual void write(std::string_view service, std::string_view account, std::string_view secret) = 0;
    // Removes the item; a missing item is not an error. Throws KeychainError.
    virtual void remove(std::string_view service, std::string_view account) = 0;

    // "secret-service" or "file", for diagnostics.
    virtual const char* backendName() const = 0;
};

// The file-backed store. FILE is the JSON file holding the items; without
// one it is "keychain.json" in the settings folder, resolved at every call
// (so it follows HOME). The folder is 0700, the file 0600; writes replace
// the file atomically. A file that is not valid JSON reads as unreadable and
// is set aside as "<name>.bad" (never deleted) before the next write.
std::unique_ptr<Store> makeFileStore(std::optional<std::filesystem::path> file = std::nullopt);

// The libsecret-backed store, or nullptr when no Secret Service answers on
// the session bus (no bus, or nobody owns or can activate the service).
std::unique_ptr<Store> makeSecretServiceStore();

// PRIMARY, taking over what LEGACY still holds: an item PRIMARY lacks is
// read from LEGACY, stored in PRIMARY and then removed from LEGACY (it stays
// in LEGACY, and is returned from there, when PRIMARY refuses to store it).
// Writes and removals also clear LEGACY's copy, so an old secret there
// never comes back.
std::unique_ptr<Store> makeMigratingStore(std::unique_ptr<Store> primary, std::unique_ptr<Store> legacy);

// The process-wide store: the Secret Service when it answers at first use
// (taking over the items a file store kept while no Secret Service ran),
// otherwise the file store. VD_KEYCHAIN=file or VD_KEYCHAIN=secret-service
// forces a backend (the latter falls back to the file when unavailable).
Store& defaultStore();

}  // namespace vd::keychain
