#include "platform/keychain/Keychain.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vd::keychain {

Store& defaultStore() {
    static std::once_flag once;
    static std::unique_ptr<Store> store;
    std::call_once(once, [] {
        const char* forced = std::getenv("VD_KEYCHAIN");
        if (forced == nullptr || std::strcmp(forced, "file") != 0) store = makeSecretServiceStore();
        if (!store) store = makeFileStore();
    });
    return *store;
}

}  // namespace vd::keychain
