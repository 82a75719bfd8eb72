// The Screenshots page over a library (texts, the empty state, copying
// with its badge, deleting) and the guide to the desktop's shortcuts.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/ScreenshotMarkup/core/DesktopShortcuts.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotLibraryView.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotShortcutGuide.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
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
    library.onCopy = [&](const Uuid& id) {
        copied.push_back(id);
        return answer;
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
    held.clear();
    guide.refresh();
    EXPECT_EQ(guide.titleLabel()->text(), QStringLiteral("You're all set"));
    EXPECT_EQ(guide.closeButton()->text(), QStringLiteral("Done"));

    const auto gnome = keyboardSettingsCommand([](const std::string& p) { return p == "gnome-control-center"; });
    EXPECT_EQ(gnome, (std::vector<std::string>{"gnome-control-center", "keyboard"}));
    const auto kde = keyboardSettingsCommand([](const std::string& p) { return p == "systemsettings"; });
    EXPECT_EQ(kde, (std::vector<std::string>{"systemsettings", "kcm_keys"}));
    EXPECT_FALSE(keyboardSettingsCommand([](const std::string&) { return false; }));
}

}  // namespace
}  // namespace vd::app::shots
