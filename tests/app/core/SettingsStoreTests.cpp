#include <gtest/gtest.h>

#include <QCoreApplication>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/SettingsStore.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "platform/paths/Files.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

TEST(SettingsStoreTest, UpdatesAreSavedAndPublished) {
    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    SettingsStore store(keychain.file);
    std::vector<std::string> models;
    auto subscription = store.observe([&](const Settings& s) { models.push_back(s.model); });
    store.update([](Settings& s) { s.model = "whisper-tiny"; });
    EXPECT_EQ(store.current().model, "whisper-tiny");
    EXPECT_EQ(keychain.load().model, "whisper-tiny");
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models.back(), "whisper-tiny");
}

TEST(SettingsStoreTest, AnUpdateKeepsWhatAnotherWriterSavedAndReloadPublishesIt) {
    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    SettingsStore store(keychain.file);
    Settings::update([](Settings& s) { s.soundCues = false; }, &keychain.store);  // another process
    store.update([](Settings& s) { s.nameBoost = true; });
    EXPECT_FALSE(store.current().soundCues);
    EXPECT_TRUE(store.current().nameBoost);

    Settings::update([](Settings& s) { s.silenceReminderMinutes = 42; }, &keychain.store);
    std::int64_t minutes = 0;
    auto subscription = store.observe([&](const Settings& s) { minutes = s.silenceReminderMinutes; });
    EXPECT_NE(minutes, 42);
    store.reload();
    EXPECT_EQ(minutes, 42);
}

TEST(SettingsStoreTest, SavesThroughTheSameFileOnOtherThreadsArePublished) {
    vd::test::coreApp();
    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    SettingsStore store(keychain.file);
    while (!store.credentialsRead()) QCoreApplication::processEvents();
    std::vector<std::string> tokens;
    auto subscription = store.observe([&](const Settings& s) { tokens.push_back(s.vellumoxAccessToken); });
    // As a token refresh does: off the UI thread, through the program's file.
    std::thread worker([&] {
        for (const char* token : {"A1", "A2", "A3"})
            keychain.file->update([token](Settings& s) { s.vellumoxAccessToken = token; });
    });
    worker.join();
    EXPECT_EQ(store.current().vellumoxAccessToken, "");  // heard on the UI thread, not inline
    QCoreApplication::processEvents();
    EXPECT_EQ(tokens, (std::vector<std::string>{"", "A1", "A2", "A3"}));
    EXPECT_EQ(store.current().vellumoxAccessToken, "A3");
}

TEST(SettingsStoreTest, AStoreGoneBeforeItsNewsArrivesIsNotTouched) {
    vd::test::coreApp();
    vd::test::TempHome home;
    vd::test::FakeKeychainFile keychain;
    {
        SettingsStore store(keychain.file);
        keychain.file->update([](Settings& s) { s.soundCues = false; });
    }
    QCoreApplication::processEvents();  // the posted news finds no store
    SUCCEED();
}

// A keyring waiting for the user to unlock it: reads off the UI thread wait
// until `unlocked`; a read on the UI thread is noted (and answered at once,
// so a fault fails the test rather than hanging it).
class LockedKeyring : public vd::test::FakeKeychain {
public:
    vd::keychain::ReadResult read(std::string_view service, std::string_view account) override {
        if (std::this_thread::get_id() == uiThread) {
            readOnUi = true;
        } else {
            while (!unlocked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return FakeKeychain::read(service, account);
    }
    const std::thread::id uiThread = std::this_thread::get_id();
    std::atomic<bool> unlocked{false};
    std::atomic<bool> readOnUi{false};
};

TEST(SettingsStoreTest, ALockedKeyringIsReadOffTheUiThreadAndLosesNothingMeanwhile) {
    vd::test::coreApp();
    vd::test::TempHome home;
    LockedKeyring keyring;
    keyring.items["vellumoxAccessToken"] = "tok";
    keyring.items["vellumoxRefreshToken"] = "ref";
    auto file = std::make_shared<SettingsFile>(SettingsFile::Services{&keyring, {}});
    SettingsStore store(file);
    EXPECT_FALSE(store.credentialsRead());
    EXPECT_EQ(store.current().vellumoxAccessToken, "");
    store.reload();  // the menu opening meanwhile
    // A record saved before the keyring answered deletes none of its items.
    Settings early = store.current();
    early.model = "whisper-tiny";
    early.save();
    EXPECT_EQ(keyring.removals, 0);
    EXPECT_FALSE(keyring.readOnUi);

    keyring.unlocked = true;
    for (int i = 0; i < 500 && !store.credentialsRead(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(store.credentialsRead());
    EXPECT_EQ(store.current().vellumoxAccessToken, "tok");
    EXPECT_EQ(store.current().vellumoxRefreshToken, "ref");
    EXPECT_EQ(keyring.items["vellumoxAccessToken"], "tok");
    EXPECT_FALSE(keyring.readOnUi);
    keyring.items["vellumoxAccessToken"] = "renewed";  // by another process
    store.reload();
    EXPECT_EQ(store.current().vellumoxAccessToken, "renewed");
}

// A save of any file of the settings folder that the program was killed in
// leaves its temporary beside the file; many of those files are seldom or
// never saved again, so the folder is swept when the program opens it.
TEST(SettingsStoreTest, OpeningTheSettingsSweepsWhatSavesCutShortLeftInTheFolder) {
    namespace fs = std::filesystem;
    vd::test::coreApp();
    vd::test::TempHome home;
    const fs::path dir = Settings::directory();
    fs::create_directories(dir);
    vd::paths::writeFileAtomically(dir / "history.json", "[]");
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const pid_t writer = ::fork();  // a second instance, its save under way
    if (writer == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string dead = std::to_string(gone), live = std::to_string(writer), self = std::to_string(::getpid());
    const std::set<std::string> swept{".history.json.tmp-" + dead + "-1-2", ".vellumox-vocab.json.tmp-" + dead + "-3-4",
                                      ".dadez.log.tmp-" + dead + "-5-6"};
    const std::set<std::string> kept{"history.json", ".keychain.json.tmp-" + live + "-7-8",
                                     ".dictionary.json.tmp-" + self + "-9-10"};
    for (const auto& name : swept) vd::paths::writeFileAtomically(dir / name, "half");
    for (const auto& name : kept) {
        if (name != "history.json") vd::paths::writeFileAtomically(dir / name, "half");
    }

    vd::test::FakeKeychainFile keychain;
    {
        SettingsStore store(keychain.file);
        for (int i = 0; i < 1000 && !store.credentialsRead(); ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(store.credentialsRead());
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.insert(entry.path().filename().string());
    for (const auto& name : swept) EXPECT_FALSE(left.count(name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(left.count(name)) << name;
    EXPECT_EQ(vd::paths::readFile(dir / "history.json"), "[]");
}

}  // namespace
}  // namespace vd::app
