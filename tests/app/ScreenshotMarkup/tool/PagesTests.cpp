// The Screenshots page over a library (texts, the empty state, copying
// with its badge, deleting) and the guide to the desktop's shortcuts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <filesystem>
#include <map>

#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/ScreenshotMarkup/core/DesktopShortcuts.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotLibraryView.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotShortcutGuide.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app::shots {
namespace {

TEST(ScreenshotLibraryView, Texts) {
    ScreenshotItem item{Uuid::random(), Clock::now(), {1512.9, 982.2}, QImage(), 0};
    EXPECT_EQ(libraryDetailText(item), QStringLiteral("1512 × 982"));
    item.markupCount = 1;
    EXPECT_EQ(libraryDetailText(item), QStringLiteral("1 markup"));
    item.markupCount = 3;
    EXPECT_EQ(libraryDetailText(item), QStringLiteral("3 markups"));
    const auto now = Clock::now();
    EXPECT_EQ(libraryAgeText(now - std::chrono::seconds(59), now), QStringLiteral("Just now"));
    EXPECT_EQ(libraryAgeText(now + std::chrono::hours(1), now), QStringLiteral("Just now"));
    EXPECT_EQ(libraryAgeText(now - std::chrono::seconds(61), now), QStringLiteral("1 minute ago"));
    EXPECT_EQ(libraryAgeText(now - std::chrono::hours(3), now), QStringLiteral("3 hours ago"));
    EXPECT_EQ(libraryAgeText(now - std::chrono::hours(49), now), QStringLiteral("2 days ago"));
}

TEST(ScreenshotLibraryView, CopiesWithABadgeAndDeletes) {
    ScreenshotLibrary library(vd::test::makeTempFolder("view") / "screenshots");
    ScreenshotLibraryView view(library);
    view.resize(900, 600);
    EXPECT_TRUE(view.showsEmptyState());
    library.add(test::shotAt(100));
    library.add(test::shotAt(200));
    EXPECT_FALSE(view.showsEmptyState());
    ASSERT_EQ(view.tileCount(), 2);

    std::vector<Uuid> copied;
    bool answer = false;
    library.onCopy = [&](const Uuid& id, std::function<void(bool)> done) {
        copied.push_back(id);
        done(answer);
    };
    const Uuid newest = library.list()[0].id;
    view.copy(newest);  // refused: no badge
    EXPECT_FALSE(view.copiedId());
    answer = true;
    view.copy(newest);
    EXPECT_EQ(view.copiedId(), newest);
    EXPECT_EQ(copied.size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.copiedId(); }, 3000));

    view.deleteAllButton()->click();
    library.drain();
    EXPECT_TRUE(view.showsEmptyState());
}

// The empty library's hint is read whole, wrapped within its 380 px at
// any width of the section: no line of it is cut off below the first.
TEST(ScreenshotLibraryView, TheEmptyHintShowsAllItsLines) {
    ScreenshotLibrary library(vd::test::makeTempFolder("empty") / "screenshots");
    QWidget section;
    auto* column = new QVBoxLayout(&section);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new ScreenshotLibraryView(library);
    column->addWidget(view);
    QLabel* hint = nullptr;
    for (auto* label : view->findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Take one with"))) hint = label;
    ASSERT_NE(hint, nullptr);
    section.show();
    for (const int width : {1200, 600, 300}) {
        SCOPED_TRACE(width);
        section.resize(width, 700);
        // On a busy machine the resize and the layout it asks for may still
        // be queued after one round of events: wait for the hint to take its
        // room (it never does when the fault is in), then hold it to it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return hint->width() <= 380 && hint->width() >= std::min(380, width - 40) &&
                       hint->height() >= hint->heightForWidth(hint->width());
            },
            5000))
            << "the hint never took its room";
        ASSERT_TRUE(view->showsEmptyState());
        EXPECT_LE(hint->width(), 380);
        EXPECT_GE(hint->width(), std::min(380, width - 40)) << "the hint is squeezed narrower than its room";
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "lines of the hint are cut off";
    }
}

// The shown button of TILE (or an ancestor of what lies at a point) whose
// tooltip is TIP.
QAbstractButton* buttonOf(QWidget* under, const QString& tip) {
    for (QWidget* w = under; w; w = w->parentWidget())
        for (auto* b : w->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
            if (b->toolTip() == tip || b->text() == tip) return b;
    return nullptr;
}

// The grid fills the section's width with as many columns as fit at 260 px
// or more, none wider than 420, whatever width the section had when the page
// was made.
TEST(ScreenshotLibraryView, TheGridTakesTheWidthItIsGiven) {
    ScreenshotLibrary library(vd::test::makeTempFolder("grid") / "screenshots");
    for (int i = 0; i < 6; ++i) library.add(test::shotAt(100 + i));
    ScreenshotLibraryView view(library);
    view.show();
    struct Case {
        int width;
        int columns;
        int tileWidth;
    };
    for (const Case c : {Case{300, 1, 300}, Case{420, 1, 420}, Case{530, 1, 420}, Case{534, 2, 260}, Case{700, 2, 343},
                         Case{1000, 3, 324}, Case{1200, 4, 289}, Case{1400, 5, 268}}) {
        // Tall enough that no scroll bar takes a share of the width.
        view.resize(c.width, 1700);
        // The grid lays itself out again once the resize has been handled,
        // which a loaded machine may take more than one round of events for.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return view.tile(0)->parentWidget()->width() == c.width && view.tile(0)->width() == c.tileWidth; },
            3000))
            << "the grid was not laid out again at " << c.width;
        SCOPED_TRACE(c.width);
        ASSERT_EQ(view.tile(0)->parentWidget()->width(), c.width) << "the grid is not as wide as the page";
        EXPECT_EQ(view.tile(0)->width(), c.tileWidth);
        int columns = 0;
        for (int i = 0; i < view.tileCount(); ++i) columns += view.tile(i)->y() == view.tile(0)->y();
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(view.tile(1)->x() - view.tile(0)->x(), c.columns > 1 ? c.tileWidth + 14 : 0);
    }
}

// Six shots in two rows of four fit the page: nothing scrolls and no bar
// takes the page's edge. Narrow, one column of six does not fit: the page
// scrolls, and exactly to the last tile and the margin below it, with no
// empty room after it.
TEST(ScreenshotLibraryView, ScrollsOnlyWhenTheTilesDoNotFit) {
    ScreenshotLibrary library(vd::test::makeTempFolder("scroll") / "screenshots");
    for (int i = 0; i < 6; ++i) library.add(test::shotAt(100 + i));
    ScreenshotLibraryView view(library);
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    view.show();
    view.resize(1200, 700);
    VD_WAIT_EQ(view.columnCount(), 4, 3000);
    VD_WAIT_EQ(bar->maximum(), 0, 3000);
    VD_WAIT_EQ(view.tile(0)->parentWidget()->width(), 1200, 3000);

    view.resize(400, 700);
    VD_WAIT_EQ(view.columnCount(), 1, 3000);
    VD_WAIT_TRUE(bar->maximum() > 0, 3000);
    bar->setValue(bar->maximum());
    QTest::qWait(50);
    ScreenshotTile* last = view.tile(view.tileCount() - 1);
    EXPECT_EQ(last->mapTo(scroll->viewport(), QPoint(0, last->height())).y(), scroll->viewport()->height() - 16);
}

// The shot the user points at is the one Mark up and Delete act on, also
// when the section was resized between the pointing and the click: the page
// was made before it was placed (as the panel makes its pages), the pointer
// rests on a tile, the window grows, and the user clicks the tile under the
// pointer, then its Mark up and its Delete.
TEST(ScreenshotLibraryView, DeleteRemovesTheShotUnderThePointerAfterAResize) {
    const std::filesystem::path folder = vd::test::makeTempFolder("pointed") / "screenshots";
    ScreenshotLibrary library(folder);
    const std::vector<QColor> colours{QColor(0xD0, 0x20, 0x20), QColor(0x20, 0xB0, 0x20), QColor(0x20, 0x40, 0xE0)};
    // Wide shots: each fills its tile's picture from side to side.
    for (std::size_t i = 0; i < colours.size(); ++i) {
        Screenshot shot = test::shotAt(100 + static_cast<long long>(i), colours[i]);
        shot.image = test::solidImage(300, 100, colours[i]);
        shot.pointSize = {300, 100};
        library.add(shot);
    }
    library.drain();
    std::map<QRgb, Uuid> shotOfColour;
    for (const auto& item : library.list()) shotOfColour[item.preview.pixel(0, 0) & 0xFFFFFFu] = item.id;
    ASSERT_EQ(shotOfColour.size(), 3u);
    std::vector<Uuid> copied, edited;
    library.onCopy = [&](const Uuid& id, std::function<void(bool)> done) {
        copied.push_back(id);
        done(true);
    };
    library.onEdit = [&](const Uuid& id) { edited.push_back(id); };

    QWidget section;
    auto* column = new QVBoxLayout(&section);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new ScreenshotLibraryView(library);
    column->addWidget(view);
    section.resize(600, 800);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // The pointer moves as the desktop's does (the display's own pointer, so
    // the tiles hear it come and go); clicks land where it is.
    QWindow* window = section.windowHandle();
    // The shot drawn at a point of the section, by the colour of its picture.
    auto drawnAt = [&](QPoint at) -> std::optional<Uuid> {
        const QImage picture = section.grab().toImage();
        auto found = shotOfColour.find(picture.pixel(at) & 0xFFFFFFu);
        return found == shotOfColour.end() ? std::nullopt : std::optional(found->second);
    };

    // The pointer rests on the picture of the second tile.
    QWidget* second = view->tile(1);
    // Above the middle, where a "Copied" badge would cover the picture.
    const QPoint pointer = second->mapTo(&section, QPoint(second->width() / 2, 40));
    QTest::mouseMove(&section, pointer);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QAbstractButton* b = buttonOf(section.childAt(pointer), QStringLiteral("Delete this screenshot"));
        return b && b->isVisible();
    }));

    // The window grows under the resting pointer; the grid follows it.
    section.resize(1000, 800);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    for (int i = 0; i < view->tileCount(); ++i) EXPECT_LE(view->tile(i)->width(), 420) << "tile " << i;

    // A click on the picture under the pointer copies the shot drawn there.
    QTest::mouseMove(&section, pointer);
    const std::optional<Uuid> pointed = drawnAt(pointer);
    ASSERT_TRUE(pointed) << "no shot is drawn under the pointer";
    QTest::mouseClick(window, Qt::LeftButton, {}, pointer);
    ASSERT_EQ(copied, std::vector<Uuid>{*pointed});
    EXPECT_EQ(drawnAt(pointer), pointed) << "the click moved the shots under the pointer";

    // That tile's Mark up and Delete, reached without leaving it, act on it.
    auto clickButton = [&](const QString& tip) {
        QTest::mouseMove(&section, pointer + QPoint(1, 0));
        QAbstractButton* b = nullptr;
        if (!QTest::qWaitFor([&] {
                b = buttonOf(section.childAt(pointer + QPoint(1, 0)), tip);
                return b && b->isVisible();
            }))
            return false;
        const QPoint at = b->mapTo(&section, b->rect().center());
        QTest::mouseMove(&section, at);
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        return true;
    };
    ASSERT_TRUE(clickButton(QStringLiteral("Mark up")));
    EXPECT_EQ(edited, std::vector<Uuid>{*pointed});
    ASSERT_TRUE(clickButton(QStringLiteral("Delete this screenshot")));
    library.drain();
    for (const auto& [colour, id] : shotOfColour) {
        const bool gone = !std::filesystem::exists(folder / id.uuidString());
        EXPECT_EQ(gone, id == *pointed) << "folder of the shot coloured " << std::hex << colour;
    }
    EXPECT_EQ(view->tileCount(), 2);
}

// A delete with the pointer resting on the trash button: the next shot
// slides into the deleted one's place under the pointer, which has not
// moved. That tile is lit and shows its Mark up and Delete at once, and
// the button under the pointer is its Delete, as a click there expects.
TEST(ScreenshotLibraryView, TheTileThatSlidesUnderTheRestingPointerIsLit) {
    ScreenshotLibrary library(vd::test::makeTempFolder("slides") / "screenshots");
    for (int i = 0; i < 4; ++i) library.add(test::shotAt(100 + i));
    library.drain();
    QWidget section;
    auto* column = new QVBoxLayout(&section);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new ScreenshotLibraryView(library);
    column->addWidget(view);
    section.resize(600, 800);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->columnCount() == 2 && view->tile(1)->x() > 0; }));
    QWindow* window = section.windowHandle();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ScreenshotTile* first = view->tile(0);
        const Uuid gone = first->id();
        const Uuid next = view->tile(1)->id();
        QTest::mouseMove(&section, first->mapTo(&section, QPoint(first->width() / 2, 40)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->deleteButton()->isVisible(); }));
        const QPoint at = first->deleteButton()->mapTo(&section, first->deleteButton()->rect().center());
        QTest::mouseMove(&section, at);
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->tileOf(gone); }));

        ScreenshotTile* under = view->tileOf(next);
        ASSERT_NE(under, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return under->geometry().topLeft() == QPoint(0, 0); }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return under->showsButtons(); }, 2000))
            << "the tile under the resting pointer is not lit";
        EXPECT_EQ(view->hoveredId(), next);
        EXPECT_TRUE(under->markUpButton()->isVisible());
        EXPECT_TRUE(under->deleteButton()->isVisible());
        EXPECT_EQ(section.childAt(at), under->deleteButton());
        for (int i = 0; i < view->tileCount(); ++i) {
            if (view->tile(i) != under) {
                EXPECT_FALSE(view->tile(i)->showsButtons()) << "tile " << i;
            }
        }
    }
    // Its tiles and buttons are named by what they are.
    const auto byValue = vd::test::namedByValue(&section);
    EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
    EXPECT_TRUE(vd::test::unreachableControls(&section).empty());
}

}  // namespace
}  // namespace vd::app::shots

namespace vd::app::shots {
namespace {

TEST(ScreenshotShortcutGuide, TicksShortcutsOffAsTheDesktopFreesThem) {
    // Shift+Super+4 still held by the desktop, the rest free.
    std::vector<std::pair<unsigned long, unsigned>> held{{0x34, 1u | 64u}};
    auto read = [&] {
        return desktopShortcutStates([&](unsigned long keysym, unsigned mods) {
            return std::find(held.begin(), held.end(), std::make_pair(keysym, mods)) != held.end();
        });
    };
    EXPECT_EQ(read(), (std::vector<bool>{false, false, true, false}));
    EXPECT_TRUE(anyDesktopShortcutOn(read()));
    ScreenshotShortcutGuide guide(read, {});
    EXPECT_EQ(guide.remaining(), 1);
    EXPECT_EQ(guide.closeButton()->text(), QStringLiteral("Close"));
    EXPECT_EQ(guide.closeButton()->kind(), StudioButton::Kind::outline);
    EXPECT_EQ(guide.leftPill()->text(), QStringLiteral("1 left"));
    EXPECT_EQ(guide.leftPill()->tone(), StudioPill::Tone::warn);
    held.clear();
    guide.refresh();
    EXPECT_EQ(guide.titleLabel()->text(), QStringLiteral("You're all set"));
    EXPECT_EQ(guide.closeButton()->text(), QStringLiteral("Done"));
    EXPECT_EQ(guide.closeButton()->kind(), StudioButton::Kind::accent);

    const auto gnome = keyboardSettingsCommand([](const std::string& p) { return p == "gnome-control-center"; });
    EXPECT_EQ(gnome, (std::vector<std::string>{"gnome-control-center", "keyboard"}));
    const auto kde = keyboardSettingsCommand([](const std::string& p) { return p == "systemsettings"; });
    EXPECT_EQ(kde, (std::vector<std::string>{"systemsettings", "kcm_keys"}));
    EXPECT_FALSE(keyboardSettingsCommand([](const std::string&) { return false; }));
}

// The guide names the keys the program takes and the desktop's own
// screenshot shortcuts by their names there, and nothing another system has.
TEST(ScreenshotShortcutGuide, NamesWhatTheRunningDesktopHas) {
    const struct {
        const char* currentDesktop;
        const char* desktop;  // "" for none known
        const char* shortcut;
    } cases[] = {
        {"GNOME", "GNOME", "Take a screenshot interactively — Print"},
        {"ubuntu:GNOME", "GNOME", "Take a screenshot of a window — Alt+Print"},
        {"KDE", "KDE Plasma", "Capture Rectangular Region — Meta+Shift+Print"},
        {"sway", "", ""},
        {"", "", ""},
        {"GNOME-Flashback:Unity", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.currentDesktop);
        const auto desktop = desktopScreenshotShortcuts(c.currentDesktop);
        EXPECT_EQ(desktop ? desktop->desktop : "", c.desktop);
        std::vector<bool> held(4, true);
        held[1] = false;
        ScreenshotShortcutGuide guide([&] { return held; }, {}, desktop);
        const QString shown = guide.shownTexts().join('\n');
        for (std::size_t i : {0, 2, 3}) EXPECT_TRUE(shown.contains(QString::fromStdString(desktopShortcuts()[i].keys)));
        EXPECT_FALSE(shown.contains("Ctrl+Shift+Super+3"));
        EXPECT_TRUE(shown.contains("Free"));  // no longer held
        if (*c.shortcut) {
            EXPECT_TRUE(shown.contains(c.shortcut)) << shown.toStdString();
            EXPECT_TRUE(shown.contains(QString::fromStdString(desktop->where)));
        } else {
            EXPECT_FALSE(shown.contains("screenshot shortcuts as they are")) << shown.toStdString();
        }
        for (const char* elsewhere :
             {"Save picture", "Copy picture", "selected area", "Keyboard Shortcuts</b>", "Mac", "System Settings →"}) {
            if (std::string(c.desktop) == "KDE Plasma" && std::string(elsewhere) == "System Settings →") continue;
            EXPECT_FALSE(shown.contains(elsewhere)) << elsewhere << " in " << shown.toStdString();
        }
        held.assign(4, false);
        guide.refresh();
        EXPECT_FALSE(guide.shownTexts().join('\n').contains("as they are"));  // the all-set face
    }
}

TEST(ScreenshotShortcutGuide, OpensWholeOnTheScreenAndReturnCloses) {
    // Top right, 24 in, yet never past an edge.
    struct Case {
        QRect visible;
        QSize frame;
        QPoint at;
    } cases[] = {
        {{0, 0, 1600, 900}, {495, 590}, {1081, 24}},
        {{1600, 30, 1280, 1000}, {440, 590}, {2416, 54}},  // the second screen, below a panel
        {{0, 30, 1600, 600}, {440, 590}, {1136, 40}},      // short: moved up
        {{0, 0, 400, 500}, {495, 590}, {0, 0}},            // larger than the screen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenshotShortcutGuide::placement(c.visible, c.frame), c.at)
            << c.visible.width() << "×" << c.visible.height();
    }

    ScreenshotShortcutGuide::present();
    ScreenshotShortcutGuide* guide = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* g = qobject_cast<ScreenshotShortcutGuide*>(w); g && g->isVisible()) guide = g;
    }
    ASSERT_TRUE(guide);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(guide));
    const QRect visible = guide->screen()->availableGeometry();
    EXPECT_TRUE(visible.contains(guide->frameGeometry()))
        << "at " << guide->frameGeometry().x() << "," << guide->frameGeometry().y() << ", "
        << guide->frameGeometry().width() << " wide";
    const QRect close(guide->closeButton()->mapToGlobal(QPoint(0, 0)), guide->closeButton()->size());
    EXPECT_TRUE(visible.contains(close));
    QPointer<ScreenshotShortcutGuide> alive(guide);
    QTest::keyClick(guide, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !alive; }, 2000));  // closed and deleted
}

}  // namespace
}  // namespace vd::app::shots
