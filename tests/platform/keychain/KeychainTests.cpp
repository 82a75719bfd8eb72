#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/keychain/Keychain.hpp"
#include "platform/paths/Paths.hpp"
#include "tests/support/TempHome.hpp"

namespace fs = std::filesystem;
using vd::keychain::ReadStatus;

namespace {

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(KeychainFileStore, RoundTripsItemsInOwnerOnlyFileOfTheSettingsFolder) {
    vd::test::TempHome home;
    auto store = vd::keychain::makeFileStore();
    EXPECT_EQ(store->read("svc", "acct").status, ReadStatus::notFound);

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
    EXPECT_EQ(r.status, ReadStatus::found);
    EXPECT_EQ(r.value, "");
}

TEST(KeychainFileStore, DamagedFileIsUnreadableAndSetAsideNotOverwritten) {
    vd::test::TempDir dir;
    const fs::path file = dir / "k.json";
    for (const char* damaged : {"{not json", "[1,2]", "{\"s\":{\"a\":5}}"}) {
        { std::ofstream(file) << damaged; }
        auto store = vd::keychain::makeFileStore(file);
        auto r = store->read("s", "a");
        EXPECT_EQ(r.status, ReadStatus::unreadable) << damaged;
        EXPECT_FALSE(r.error.empty());

        store->write("s", "b", "new");
        EXPECT_EQ(slurp(file.string() + ".bad"), damaged);
        EXPECT_EQ(store->read("s", "b").value, "new");
        fs::remove(file.string() + ".bad");
        fs::remove(file);
    }
}

TEST(KeychainFileStore, UnreadableFileIsReportedAndNeverReplaced) {
    vd::test::TempDir dir;
    const fs::path file = dir / "k.json";
    fs::create_directories(file / "inside");  // exists, but cannot be read as a file
    auto store = vd::keychain::makeFileStore(file);
    const auto r = store->read("s", "a");
    EXPECT_EQ(r.status, ReadStatus::unreadable);
    EXPECT_FALSE(r.error.empty());
    EXPECT_THROW(store->write("s", "a", "y"), vd::keychain::KeychainError);
    EXPECT_THROW(store->remove("s", "a"), vd::keychain::KeychainError);
    EXPECT_TRUE(fs::exists(file / "inside"));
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
    vd::test::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_EQ(vd::keychain::makeSecretServiceStore(), nullptr);
}
