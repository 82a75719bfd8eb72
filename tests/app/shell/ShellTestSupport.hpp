#pragma once

// Small fixtures shared by the shell tests.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/keychain/Keychain.hpp"

namespace vd::test {

// An in-memory keychain whose items can be made unreadable or unwritable.
class FakeKeychain : public vd::keychain::Store {
public:
    vd::keychain::ReadResult read(std::string_view service, std::string_view account) override;
    void write(std::string_view service, std::string_view account, std::string_view secret) override;
    void remove(std::string_view service, std::string_view account) override;
    const char* backendName() const override { return "fake"; }

    std::map<std::string, std::string> items;  // by account
    std::vector<std::string> unreadable;       // accounts that fail to read
    bool failWrites = false;
    int removals = 0;
};

// Installs a fresh FakeKeychain as the settings' credential store.
class ScopedFakeKeychain {
public:
    ScopedFakeKeychain();
    ~ScopedFakeKeychain();
    FakeKeychain store;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace vd::test
