#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <thread>
#include <vector>

#include "app/core/SettingsStore.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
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

}  // namespace
}  // namespace vd::app
