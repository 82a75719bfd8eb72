#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QTest>

#include <filesystem>
#include <optional>

#include "app/core/FileReveal.hpp"
#include "tests/app/core/CoreApp.hpp"

namespace vd::app {
namespace {

// A file manager on its own connection to the session bus: it answers
// ShowItems and keeps the addresses it was asked to show.
class FakeFileManager : public QDBusVirtualObject {
public:
    QStringList shown;
    int calls = 0;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QStringLiteral("org.freedesktop.FileManager1") ||
            message.member() != QStringLiteral("ShowItems"))
            return false;
        ++calls;
        shown = message.arguments().value(0).toStringList();
        connection.send(message.createReply());
        return true;
    }
};

bool haveSessionBus() {
    vd::test::coreApp();
    return QDBusConnection::sessionBus().isConnected();
}

TEST(FileReveal, AsksTheFileManagerToShowTheFile) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus";
    QDBusConnection own =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-file-manager"));
    FakeFileManager manager;
    ASSERT_TRUE(own.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
    ASSERT_TRUE(own.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    std::optional<std::filesystem::path> opened;
    revealInFileManager("/tmp/meetings/a clip.mov", [&](const std::filesystem::path& folder) {
        opened = folder;
        return true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.calls == 1; }, 5000));
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///tmp/meetings/a%20clip.mov")});
    QTest::qWait(50);
    EXPECT_FALSE(opened) << "the folder opened although the file manager answered";

    own.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    own.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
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
