/*
 * Checks the event trace that panelTrace appends to a file, switched on by PANEL_DEBUG_LOG and
 * placed by XDG_RUNTIME_DIR. The tests set both variables through ScopedEnv and point the folder
 * at a temporary one, then read the file back to judge the calls. Both variables have to be set
 * before panelTrace or panelTracePath is called, as the expected results depend on them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <sys/stat.h>

#include "app/DesignSystem/PanelTrace.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
using vd::test::ScopedEnv;
using vd::test::TempDir;

namespace {
// Gives an empty list when the file can't be opened. The final newline is cut first, as split
// would otherwise add an empty last entry and the size checks would be one too high.
QStringList lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}
}  // namespace

TEST(PanelTrace, WritesNothingUnlessSwitchedOnWithExactlyOne) {
    TempDir runtime;
    ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    const QString path = panelTracePath();
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile here. The near misses such as " 1" and "01" rule out trimming or reading the
    // value as a number.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", " 1", "1 ", "01"}) {
        ScopedEnv flag("PANEL_DEBUG_LOG", value);
        panelTrace(QStringLiteral("PanelButton.mouseEntered"));
        EXPECT_FALSE(QFile::exists(path)) << (value ? value : "(unset)");
    }
}

TEST(PanelTrace, PrivateFileInTheRuntimeFolderFirstLineUntimed) {
    TempDir runtime;
    ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    ScopedEnv flag("PANEL_DEBUG_LOG", "1");
    const QString path = QString::fromStdString((runtime.path() / "panel_events.log").string());
    EXPECT_EQ(panelTracePath(), path);
    panelTrace(QStringLiteral("PanelButton.mouseEntered"));
    panelTrace(QStringLiteral("PanelButton.mouseMoved"));
    panelTrace(QStringLiteral("PanelButton.cursorUpdate"));
    const QStringList got = lines(path);
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0], QStringLiteral("PanelButton.mouseEntered"));
    // The offset is fixed at +0000, so the stamp has to be in UTC whatever the time zone of the
    // machine.
    const QRegularExpression stamped(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 PanelButton\.)"));
    EXPECT_TRUE(stamped.match(got[1]).hasMatch()) << got[1].toStdString();
    EXPECT_TRUE(got[2].endsWith(QStringLiteral(" PanelButton.cursorUpdate")));
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Removing the trace makes the next event start it again untimed.
    QFile::remove(path);
    // Three events were already traced by this process, so the untimed first line has to depend on
    // the file being absent, not on a count kept in memory.
    panelTrace(QStringLiteral("PanelButton.mouseMoved"));
    EXPECT_EQ(lines(path), QStringList{QStringLiteral("PanelButton.mouseMoved")});
}

TEST(PanelTrace, NeverFollowsALinkInPlaceOfTheTrace) {
    TempDir runtime, elsewhere;
    ScopedEnv dir("XDG_RUNTIME_DIR", runtime.path().c_str());
    ScopedEnv flag("PANEL_DEBUG_LOG", "1");
    const auto victim = elsewhere.path() / "victim.txt";
    {
        QFile f(QString::fromStdString(victim.string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep\n");
    }
    // The link stands exactly where the trace would be created. An ordinary open for appending
    // would go through it and add a second line to victim.txt.
    std::filesystem::create_symlink(victim, runtime.path() / "panel_events.log");
    panelTrace(QStringLiteral("PanelButton.mouseEntered"));
    EXPECT_EQ(lines(QString::fromStdString(victim.string())), QStringList{QStringLiteral("keep")});
    // A dangling link is not followed to create its target either.
    std::filesystem::remove(victim);
    // The link is still there but its target is gone, so an open that creates missing files would
    // bring victim.txt back.
    panelTrace(QStringLiteral("PanelButton.mouseEntered"));
    EXPECT_FALSE(std::filesystem::exists(victim));
}

TEST(PanelTrace, WithoutARuntimeFolderUsesTheSettingsFolder) {
    vd::test::TempHome home;
    ScopedEnv dir("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv flag("PANEL_DEBUG_LOG", "1");
    const QString path = QString::fromStdString((home.path() / ".config/vellumox-dadez/panel_events.log").string());
    EXPECT_EQ(panelTracePath(), path);
    panelTrace(QStringLiteral("PanelButton.mouseEntered"));
    EXPECT_EQ(lines(path), QStringList{QStringLiteral("PanelButton.mouseEntered")});
    struct stat st {};
    // absolutePath drops the file name, so this reads the mode of the folder that holds the trace,
    // which must be open to its owner only.
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
