/*
 * Checks that a reveal asks the file manager on the session bus, that the enclosing folder opens
 * when none answers, and that an opener's failure is put into words. The first two tests give
 * revealInFileManager a callback that records the folder it receives, and they skip when there is
 * no session bus. The last test calls openFolderWithDesktop directly, with PATH and the bus
 * address replaced for each case. Outcomes arrive later, so the tests wait in Qt's event loop
 * before they judge.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTest>

#include <filesystem>
#include <optional>

#include "app/core/FileReveal.hpp"
#include "tests/app/core/CoreTestSupport.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/app/core/CoreApp.hpp"
#include "tests/app/core/FakeFileManager.hpp"

namespace vd::app {
namespace {

// Asked before a fake goes on the bus, so a machine without one skips the test instead of failing
// at registered().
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
    revealInFileManager("/tmp/meetings/a clip.mov", {},
                        [&](const std::filesystem::path& folder, RevealFailed) { opened = folder; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.calls == 1; }, 5000));
    EXPECT_EQ(manager.shown, QStringList{QStringLiteral("file:///tmp/meetings/a%20clip.mov")});
    // The fake counts the call before it sends its reply, so the wait above can end too early to
    // judge. The pause leaves time for a mistaken opening of the folder to show.
    QTest::qWait(50);
    EXPECT_FALSE(opened) << "the folder opened although the file manager answered";
}

TEST(FileReveal, OpensTheFolderWithoutAFileManager) {
    if (!haveSessionBus()) GTEST_SKIP() << "no session bus";
    std::optional<std::filesystem::path> opened;
    revealInFileManager("/tmp/meetings/clip.mov", {},
                        [&](const std::filesystem::path& folder, RevealFailed) { opened = folder; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 8000));
    EXPECT_EQ(*opened, std::filesystem::path("/tmp/meetings"));
}

// The desktop's opener as a script on PATH: it keeps the folder it was
// given and ends with STATUS (none: no opener on PATH at all).
struct OpenerCase {
    const char* name;
    std::optional<int> status;
    std::optional<std::string> why;  // none: the folder opened
};

TEST(FileReveal, WithoutAFileManagerTheOpenersFailureIsSaidInWords) {
    vd::test::coreApp();
    for (const OpenerCase& c :
         {OpenerCase{"opens", 0, std::nullopt},
          OpenerCase{"no program", 3, std::string("the desktop has no program that opens folders")},
          OpenerCase{"fails", 4, std::string("the program that opens folders failed")},
          OpenerCase{"no opener", std::nullopt, std::string("xdg-open, the desktop's opener, is not installed")}}) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a record left by an earlier opener cannot pass for this
        // one's.
        vd::test::TempDir bin;
        const auto asked = bin.path() / "asked";
        if (c.status) {
            vd::test::writeFile(
                (bin.path() / "xdg-open").string(),
                "#!/bin/sh\nprintf '%s' \"$1\" > '" + asked.string() + "'\nexit " + std::to_string(*c.status) + "\n");
            std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
        }
        // The script's folder comes first, so it is found before a real xdg-open in /usr/bin.
        const std::string path = bin.path().string() + ":/bin:/usr/bin";
        vd::test::ScopedEnv onlyThese("PATH", c.status ? path.c_str() : "/nonexistent");
        vd::test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        std::optional<std::string> why;
        openFolderWithDesktop("/tmp/meetings", [&](const std::string& reason) { why = reason; });
        if (c.why) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return why.has_value(); }, 8000));
        } else {
            // Success calls nothing back, so the script's record is the sign that it ran. The
            // shell creates that file before printf fills it; the pause covers that gap and any
            // late report of a failure.
            ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(asked); }, 8000));
            QTest::qWait(200);
        }
        EXPECT_EQ(why, c.why);
        // The script writes its argument before it exits, so the folder is checked for statuses 3
        // and 4 too.
        if (c.status) { EXPECT_EQ(vd::test::readFile(asked.string()), "/tmp/meetings"); }
    }
}

}  // namespace
}  // namespace vd::app
