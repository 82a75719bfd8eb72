// The notes page reads in both looks: every text it shows (headings, body,
// links, quotes, code, tables, the placeholder and the topic tags) against
// the ground the page paints itself, whatever lies behind the view.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "app/MeetingWorkspace/WebNotes/view/WebNotesEditor.hpp"
#include "tests/app/MeetingWorkspace/WebNotes/view/EditorTestSupport.hpp"
#include "tests/support/TextContrast.hpp"

namespace vd::app::webnotes {
namespace {

using test::pageServices;
using workspace::info::TopicState;
using test::runInPage;
using test::waitReady;

bool showsLook(WebNotesEditor& editor, bool dark) {
    return QTest::qWaitFor(
        [&] { return runInPage(editor, QStringLiteral("document.body.classList.contains('dark')")).toBool() == dark; },
        10000);
}

std::string faultsOf(WebNotesEditor& editor) {
    // White is what a transparent page shows on a desktop without a
    // compositor: the page must not rely on what is behind it.
    const auto faults = vd::test::webContrastFaults(
        [&](const QString& script, std::function<void(const QVariant&)> done) {
            editor.evaluate(script, std::move(done));
        },
        4.5, 0xFFFFFF);
    return vd::test::describeFaults(faults).toStdString();
}

TEST(NotesPageLook, EveryTextReadsInTheDarkAndTheLightLook) {
    if (test::pageMissing()) GTEST_SKIP() << "the notes page was left out of this build";
    const std::string notes =
        "<h2>Budget</h2><p>Plain words and <a href=\"https://example.org\">a link</a>.</p>"
        "<blockquote><p>A quoted line</p></blockquote><pre><code>a line of code</code></pre>"
        "<h2>Next steps</h2><table><tr><th>Who</th><th>What</th></tr><tr><td>Ada</td><td>Ship it</td></tr></table>";
    WebNotesController controller;
    WebNotesEditor editor(controller, notes, std::nullopt, pageServices());
    editor.resize(800, 600);
    editor.show();
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    // The two topics carry tags while the meeting runs: now and covered.
    controller.setCoverage({{TopicState::covered, 1000.0}, {TopicState::now, 5000.0}}, false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return runInPage(editor, QStringLiteral("document.querySelectorAll('.tag').length")).toInt() == 2; },
        10000));
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        editor.setDark(dark);
        ASSERT_TRUE(showsLook(editor, dark));
        EXPECT_EQ(faultsOf(editor), "");
    }
}

TEST(NotesPageLook, TheEmptyPagesPlaceholderReadsInBothLooks) {
    if (test::pageMissing()) GTEST_SKIP() << "the notes page was left out of this build";
    WebNotesController controller;
    WebNotesEditor editor(controller, "", std::nullopt, pageServices());
    editor.resize(800, 600);
    editor.show();
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    EXPECT_TRUE(runInPage(editor, QStringLiteral("!!document.querySelector('p.placeholder')")).toBool());
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        editor.setDark(dark);
        ASSERT_TRUE(showsLook(editor, dark));
        EXPECT_EQ(faultsOf(editor), "");
    }
}

// Over empty notes the page invites typing once: where the notes card
// shows its own hint the page leaves its line out, on a page that is ready
// and on one that loads after it was told.
TEST(NotesPageLook, ThePagesOwnInvitationGoesWhileTheCardShowsOne) {
    if (test::pageMissing()) GTEST_SKIP() << "the notes page was left out of this build";
    const QString placeholder = QStringLiteral("!!document.querySelector('p.placeholder')");
    {
        WebNotesController controller;
        WebNotesEditor editor(controller, "", std::nullopt, pageServices());
        editor.resize(800, 600);
        editor.show();
        ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
        EXPECT_TRUE(runInPage(editor, placeholder).toBool());
        controller.showPlaceholder(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !runInPage(editor, placeholder).toBool(); }, 10000));
        controller.showPlaceholder(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return runInPage(editor, placeholder).toBool(); }, 10000));
    }
    WebNotesController controller;
    controller.showPlaceholder(false);
    WebNotesEditor editor(controller, "", std::nullopt, pageServices());
    editor.resize(800, 600);
    editor.show();
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    // The page's theme comes with the same answer to its load.
    ASSERT_TRUE(showsLook(editor, false));
    EXPECT_FALSE(runInPage(editor, placeholder).toBool());
}

// How many pixels of AREA on the X display itself (the root window's
// contents, not the widget's own rendering, which can hold an older frame)
// are ink in the look asked for: dark on the light page, light on the dark.
int inkOnScreen(const QRect& area, bool dark) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int ink = 0;
    for (int y = std::max(0, area.top()); y <= std::min(shot.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(shot.width() - 1, area.right()); ++x) {
            const int grey = qGray(shot.pixel(x, y));
            ink += dark ? grey > 170 : grey < 90;
        }
    return ink;
}

// The notes are on the screen, not only in the page: the display shows
// the text of the notes over the page's own ground, in both looks.
TEST(NotesPageLook, TheNotesAreDrawnOnTheScreen) {
    if (test::pageMissing()) GTEST_SKIP() << "the notes page was left out of this build";
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X display";
    std::string notes = "<h2>Budget review</h2>";
    for (int i = 0; i < 8; ++i) notes += "<p>We agreed to ship the pilot on Friday and to hire two engineers.</p>";
    WebNotesController controller;
    WebNotesEditor editor(controller, notes, std::nullopt, pageServices());
    editor.setGeometry(40, 40, 700, 500);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    ASSERT_TRUE(waitReady(controller)) << controller.error().value_or("");
    const QRect area(editor.mapToGlobal(QPoint(0, 0)), editor.size());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        editor.setDark(dark);
        ASSERT_TRUE(showsLook(editor, dark));
        // A few thousand pixels of glyphs once the page has drawn.
        EXPECT_TRUE(QTest::qWaitFor([&] { return inkOnScreen(area, dark) > 2000; }, 20000))
            << inkOnScreen(area, dark) << " pixels of ink";
        // And the ground is the page's own, not a blank window.
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QRgb ground = shot.pixel(area.right() - 10, area.bottom() - 10);
        EXPECT_EQ(qGray(ground) > 128, !dark) << QColor(ground).name().toStdString();
    }
}

}  // namespace
}  // namespace vd::app::webnotes
