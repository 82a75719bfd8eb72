#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTest>

#include <filesystem>
#include <optional>

#include "app/core/FileReveal.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/app/core/FakeFileManager.hpp"

namespace vd::app {
namespace {

bool haveSessionBus() {
    vd::test::coreApp();
    return QDBusConnection::sessionBus().isConnected();
}

TEST(FileReveal, AsksTheFileManagerToShowTheFile) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus";
    vd::test::FakeFileManagerOnBus bus;
    ASSERT_TRUE(bus.registered());
    const vd::test::FakeFileManager& manager = bus.manager;

    std::optional<std::filesystem::path> opened;
    revealInFileManager("/tmp/meetings/a clip.mov", [&](const std::filesystem::path& folder) {
        opened = folder;
        return true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.calls == 1; }, 5000));
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///tmp/meetings/a%20clip.mov")});
    QTest::qWait(50);
    EXPECT_FALSE(opened) << "the folder opened although the file manager answered";
}

TEST(FileReveal, OpensTheFolderWithoutAFileManager) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus";
    std::optional<std::filesystem::path> opened;
    revealInFileManager("/tmp/meetings/clip.mov", [&](const std::filesystem::path& folder) {
        opened = folder;
        return true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 8000));
    EXPECT_EQ(*opened, std::filesystem::path("/tmp/meetings"));
}

}  // namespace
}  // namespace vd::app
