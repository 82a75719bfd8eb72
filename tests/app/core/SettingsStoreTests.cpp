#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/SettingsStore.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

TEST(SettingsStoreTest, UpdatesAreSavedAndPublished) {
    vd::test::TempHome home;
    vd::test::ScopedFakeKeychain keychain;
    SettingsStore store;
    std::vector<std::string> models;
    auto subscription = store.observe([&](const Settings& s) { models.push_back(s.model); });
    store.update([](Settings& s) { s.model = "whisper-tiny"; });
    EXPECT_EQ(store.current().model, "whisper-tiny");
    EXPECT_EQ(Settings::load().model, "whisper-tiny");
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models.back(), "whisper-tiny");
}

TEST(SettingsStoreTest, AnUpdateKeepsWhatAnotherWriterSavedAndReloadPublishesIt) {
    vd::test::TempHome home;
    vd::test::ScopedFakeKeychain keychain;
    SettingsStore store;
    Settings::update([](Settings& s) { s.soundCues = false; });  // someone else
    store.update([](Settings& s) { s.nameBoost = true; });
    EXPECT_FALSE(store.current().soundCues);
    EXPECT_TRUE(store.current().nameBoost);

    Settings::update([](Settings& s) { s.silenceReminderMinutes = 42; });
    std::int64_t minutes = 0;
    auto subscription = store.observe([&](const Settings& s) { minutes = s.silenceReminderMinutes; });
    EXPECT_NE(minutes, 42);
    store.reload();
    EXPECT_EQ(minutes, 42);
}

}  // namespace
}  // namespace vd::app
