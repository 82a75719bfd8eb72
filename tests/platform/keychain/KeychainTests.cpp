/*
 * Stores, replaces and removes secrets through one Store interface, where a service and an account
 * together name an item and a read reports a status beside the value. The file store tests damage,
 * block or loosen the JSON file behind the store's back, then check both the answer and what is
 * left on disk. The migration test joins an in-memory store with a file store and looks into each
 * side separately to see where an item lives. The libsecret round trip needs a running Secret
 * Service and is skipped without one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths/Files.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/keychain/Keychain.hpp"
#include "platform/paths/Paths.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using vd::keychain::ReadStatus;

namespace {

// The mask drops the file type bits, so results compare directly with values such as 0600. A path
// that cannot be examined gives 0, which fails those comparisons.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// An unreadable file and an empty one both give "", so this only proves something when compared
// with text that is not empty.
std::string slurp(const fs::path& p) { return vd::paths::readFileIfReadable(p).value_or(""); }

}  // namespace

TEST(KeychainFileStore, RoundTripsItemsInOwnerOnlyFileOfTheSettingsFolder) {
    vd::test::TempHome home;
    auto store = vd::keychain::makeFileStore();
    EXPECT_EQ(store->read("svc", "acct").status, ReadStatus::notFound);

    // The same account under two services and two accounts under one service show that both parts
    // make up the key. The last write repeats the first key and must replace its value.
    store->write("svc", "acct", "s3cret");
    store->write("svc", "other", "two");
    store->write("svc2", "acct", "three");
    store->write("svc", "acct", "replaced");

    auto r = store->read("svc", "acct");
    EXPECT_EQ(r.status, ReadStatus::found);
    EXPECT_EQ(r.value, "replaced");
    EXPECT_EQ(store->read("svc2", "acct").value, "three");

    const fs::path file = vd::paths::settingsDirectory() / "keychain.json";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(vd::paths::settingsDirectory()), 0700u);
    EXPECT_FALSE(fs::exists(vd::paths::settingsDirectory() / "config.json"));

    store->remove("svc", "acct");
    store->remove("svc", "never-there");  // a missing item is no error
    EXPECT_EQ(store->read("svc", "acct").status, ReadStatus::notFound);
    EXPECT_EQ(store->read("svc", "other").value, "two");
}

TEST(KeychainFileStore, EmptySecretIsFoundNotMissing) {
    vd::test::TempDir dir;
    auto store = vd::keychain::makeFileStore(dir / "k.json");
    store->write("s", "a", "");
    auto r = store->read("s", "a");
    // The value alone cannot tell an empty secret from a missing item, so callers have to go by
    // the status.
    EXPECT_EQ(r.status, ReadStatus::found);
    EXPECT_EQ(r.value, "");
}

TEST(KeychainFileStore, DamagedFileIsUnreadableAndSetAsideNotOverwritten) {
    vd::test::TempDir dir;
    const fs::path file = dir / "k.json";
    // Three depths of damage: text that is not JSON, JSON whose top level is not an object, and a
    // well-formed object whose secret is a number.
    for (const char* damaged : {"{not json", "[1,2]", "{\"s\":{\"a\":5}}"}) {
        { std::ofstream(file) << damaged; }
        auto store = vd::keychain::makeFileStore(file);
        auto r = store->read("s", "a");
        EXPECT_EQ(r.status, ReadStatus::unreadable) << damaged;
        EXPECT_FALSE(r.error.empty());

        // Writing to a damaged file succeeds: the old content moves to the .bad name and a new
        // file is started with just this item.
        store->write("s", "b", "new");
        EXPECT_EQ(slurp(file.string() + ".bad"), damaged);
        EXPECT_EQ(store->read("s", "b").value, "new");
        // The copy must go before the next round, because a .bad name already taken makes the
        // store choose a numbered one and the check above would read the earlier damage.
        fs::remove(file.string() + ".bad");
        fs::remove(file);
    }
}

TEST(KeychainFileStore, UnreadableFileIsReportedAndNeverReplaced) {
    vd::test::TempDir dir;
    const fs::path file = dir / "k.json";
    // A folder cannot be read as a file whatever rights the user has, so this case also holds when
    // the tests run as root.
    fs::create_directories(file / "inside");  // exists, but cannot be read as a file
    auto store = vd::keychain::makeFileStore(file);
    const auto r = store->read("s", "a");
    EXPECT_EQ(r.status, ReadStatus::unreadable);
    EXPECT_FALSE(r.error.empty());
    // Unlike damaged content, which is set aside, a path that cannot be read stops both write and
    // remove, since the store cannot know what it would destroy.
    EXPECT_THROW(store->write("s", "a", "y"), vd::keychain::KeychainError);
    EXPECT_THROW(store->remove("s", "a"), vd::keychain::KeychainError);
    EXPECT_TRUE(fs::exists(file / "inside"));
}

TEST(KeychainFileStore, EachDamagedCopyIsKeptAndLooseModesAreTightened) {
    vd::test::TempDir dir;
    const fs::path file = dir / "k.json";
    auto store = vd::keychain::makeFileStore(file);
    // One store object lives through both rounds while the file changes underneath it, so it has
    // to look at the file again on each write. Content remembered from the first round would hide
    // the second damage.
    for (const char* damaged : {"{first", "{second"}) {
        { std::ofstream(file) << damaged; }
        store->write("s", "a", "v");
    }
    EXPECT_EQ(slurp(file.string() + ".bad"), "{first");
    EXPECT_EQ(slurp(file.string() + ".bad-2"), "{second");

    ::chmod(file.c_str(), 0644);
    // Reading is enough to bring the mode back to owner-only; no write is needed.
    EXPECT_EQ(store->read("s", "a").value, "v");
    EXPECT_EQ(modeOf(file), 0600u);

    // The last item gone: no file is left holding nothing.
    store->remove("s", "a");
    EXPECT_FALSE(fs::exists(file));
}

namespace {

// A store kept in memory, standing in for the Secret Service.
class MemoryStore final : public vd::keychain::Store {
public:
    std::map<std::string, std::string> items;
    // Only write heeds this; reads and removals go on working, as with a store that can be
    // searched but not added to.
    bool refuseWrites = false;

    vd::keychain::ReadResult read(std::string_view service, std::string_view account) override {
        vd::keychain::ReadResult r;
        auto it = items.find(key(service, account));
        if (it != items.end()) {
            r.status = ReadStatus::found;
            r.value = it->second;
        }
        return r;
    }
    void write(std::string_view service, std::string_view account, std::string_view secret) override {
        if (refuseWrites) throw vd::keychain::KeychainError("locked");
        items[key(service, account)] = std::string(secret);
    }
    void remove(std::string_view service, std::string_view account) override { items.erase(key(service, account)); }
    const char* backendName() const override { return "memory"; }

private:
    // Parts are joined with a slash and not escaped, so names used here must hold none: "a/b" with
    // "c" and "a" with "b/c" would share a key.
    static std::string key(std::string_view s, std::string_view a) { return std::string(s) + "/" + std::string(a); }
};

}  // namespace

TEST(KeychainMigration, ItemsKeptInTheFileMoveToThePrimaryStoreOnFirstRead) {
    vd::test::TempDir dir;
    const fs::path file = dir / "k.json";
    vd::keychain::makeFileStore(file)->write("svc", "refresh", "r1");
    vd::keychain::makeFileStore(file)->write("svc", "access", "a1");

    auto primary = std::make_unique<MemoryStore>();
    // The raw pointer is taken before ownership moves into the migrating store, and stays valid
    // only as long as that store lives.
    MemoryStore* secrets = primary.get();
    secrets->refuseWrites = true;
    auto store = vd::keychain::makeMigratingStore(std::move(primary), vd::keychain::makeFileStore(file));

    // A primary that refuses keeps the item where it was, still readable.
    EXPECT_EQ(store->read("svc", "refresh").value, "r1");
    // A separate file store on the same path shows what is really on disk, past anything the
    // migrating store might answer from elsewhere.
    EXPECT_EQ(vd::keychain::makeFileStore(file)->read("svc", "refresh").value, "r1");

    secrets->refuseWrites = false;
    EXPECT_EQ(store->read("svc", "refresh").value, "r1");
    EXPECT_EQ(secrets->items.at("svc/refresh"), "r1");
    EXPECT_EQ(vd::keychain::makeFileStore(file)->read("svc", "refresh").status, ReadStatus::notFound);

    // A write or removal through the primary also clears the old copy, so
    // it can never come back; the emptied file goes.
    store->remove("svc", "access");
    EXPECT_EQ(store->read("svc", "access").status, ReadStatus::notFound);
    // The refresh item left the file when it was read, and access was never read, so removing
    // access took the last item out of the file.
    EXPECT_FALSE(fs::exists(file));
}

// Needs a Secret Service with an unlocked collection; tools/test-env.sh
// starts one on a private session bus and says so in VD_TEST_SECRET_SERVICE.
TEST(KeychainSecretService, RoundTripsThroughLibsecret) {
    if (std::getenv("VD_TEST_SECRET_SERVICE") == nullptr) {
        GTEST_SKIP() << "no test Secret Service running (tools/test-env.sh starts one)";
    }
    auto store = vd::keychain::makeSecretServiceStore();
    ASSERT_NE(store, nullptr) << "the Secret Service did not answer";
    EXPECT_STREQ(store->backendName(), "secret-service");

    // The process id keeps runs that share a Secret Service from meeting each other's items.
    const std::string service = "vd-keychain-test-" + std::to_string(::getpid());
    EXPECT_EQ(store->read(service, "acct").status, ReadStatus::notFound);
    store->write(service, "acct", "first");
    store->write(service, "acct", "second");
    store->write(service, "other", "x");
    auto r = store->read(service, "acct");
    EXPECT_EQ(r.status, ReadStatus::found);
    EXPECT_EQ(r.value, "second");
    store->remove(service, "acct");
    store->remove(service, "acct");
    EXPECT_EQ(store->read(service, "acct").status, ReadStatus::notFound);
    EXPECT_EQ(store->read(service, "other").value, "x");
    store->remove(service, "other");
}

TEST(KeychainSecretService, NoSessionBusMeansNoStore) {
    vd::test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    vd::test::TempDir runtime;
    // Without a bus address, D-Bus clients may still try a socket named bus in the runtime folder.
    // An empty folder closes that second way too.
    vd::test::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_EQ(vd::keychain::makeSecretServiceStore(), nullptr);
}
