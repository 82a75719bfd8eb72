/*
 * Checks how the colours of the app follow the light, dark or system choice, from the stored
 * setting through to the pixels of an open window. A table gives the expected value of each listed
 * token in both looks; the first test switches the choice and resolves the whole table after each
 * switch. The later tests cover how the stored text is read, how the system choice follows the
 * palette, how a choice reaches open windows, and how the picker and the bar behave. The setting,
 * the applied look and the application palette are shared by the whole process, so the fixture
 * puts all three back after each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QSettings>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/DesignSystem/AppearancePicker.hpp"
#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioSegmented.hpp"
#include "app/DesignSystem/StudioSurface.hpp"
#include "app/DesignSystem/VXColors.hpp"
#include "tests/app/DesignSystem/Support.hpp"

using namespace vd::app;

namespace {

// One row of expected values. dark and light are plain 0xRRGGBB numbers with no alpha, so they go
// through opaque() before a comparison; name serves only to label a failure.
struct Token {
    const char* name;
    AdaptiveColor color;
    std::uint32_t dark;
    std::uint32_t light;
};

// Every adaptive token with the values it must show in each look.
const std::vector<Token>& tokens() {
    // The list is built on the first call, not at namespace scope, so copying the tokens can't run
    // ahead of static initialisation in other source files. Rows with the same number twice, such
    // as accentFill with 0x3547E0, are deliberate checks too: they fail if a token that should
    // look the same in both looks begins to differ. A new token is covered once it has a row here.
    static const std::vector<Token> list{
        {"canvas", Studio::canvas, 0x0A0C11, 0xE9ECF2},
        {"surface", Studio::surface, 0x11141C, 0xFFFFFF},
        {"surfaceEdge", Studio::surfaceEdge, 0x1F2432, 0xFFFFFF},
        {"inkNS", Studio::inkNS, 0xEEF1F6, 0x10131A},
        {"ink", Studio::ink, 0xEEF1F6, 0x10131A},
        {"ink2", Studio::ink2, 0xC5CBD8, 0x333A4A},
        {"bodyNS", Studio::bodyNS, 0xD5DAE4, 0x262B37},
        {"body", Studio::body, 0xD5DAE4, 0x262B37},
        {"muted", Studio::muted, 0x8A93A8, 0x5B6376},
        {"faint", Studio::faint, 0x6B7385, 0x8A92A5},
        {"hairline", Studio::hairline, 0x262B38, 0xDDE2EB},
        {"hairlineSoft", Studio::hairlineSoft, 0x1F2432, 0xEDF0F5},
        {"dashed", Studio::dashed, 0x3A4156, 0xC4CBD8},
        {"soft", Studio::soft, 0x161A24, 0xF5F7FA},
        {"chip", Studio::chip, 0x1C2130, 0xF1F3F7},
        {"selectedRow", Studio::selectedRow, 0x1A1F2E, 0xF4F6FF},
        {"accent", Studio::accent, 0x7C8BFF, 0x3547E0},
        {"accentInk", Studio::accentInk, 0xC3CAFF, 0x2233B8},
        {"accentSoft", Studio::accentSoft, 0x22284A, 0xE4E8FF},
        {"accentWash", Studio::accentWash, 0x1C2240, 0xEEF0FF},
        {"accentFill", Studio::accentFill, 0x3547E0, 0x3547E0},
        {"track", Studio::track, 0x151924, 0xDCE1EA},
        {"trackInCard", Studio::trackInCard, 0x0C0F15, 0xEEF1F6},
        {"segmentOn", Studio::segmentOn, 0x262C3D, 0xFFFFFF},
        {"bar", Studio::bar, 0x151924, 0x10131A},
        {"barEdge", Studio::barEdge, 0x232838, 0x10131A},
        {"barInk", Studio::barInk, 0xF2F4F8, 0xF2F4F8},
        {"barMuted", Studio::barMuted, 0xA3ABBD, 0xA3ABBD},
        {"barSoft", Studio::barSoft, 0xC5CBD8, 0xC5CBD8},
        {"barButton", Studio::barButton, 0x22262F, 0x22262F},
        {"barField", Studio::barField, 0x1A1E28, 0x1A1E28},
        {"barHair", Studio::barHair, 0x2A2F3D, 0x2A2F3D},
        {"record", Studio::record, 0xD13A40, 0xD13A40},
        {"live", Studio::live, 0xFF5A4E, 0xFF5A4E},
        {"goldSoft", Studio::goldSoft, 0x2A2312, 0xFFF8E6},
        {"goldInk", Studio::goldInk, 0xF5E3B8, 0x3A2A00},
        {"successSoft", Studio::successSoft, 0x173327, 0xE6F4EE},
        {"successInk", Studio::successInk, 0x7FD6B4, 0x1E6B52},
        {"successDot", Studio::successDot, 0x2C9A73, 0x2C9A73},
        {"warnSoft", Studio::warnSoft, 0x2A1F12, 0xFFF1DB},
        {"warnInk", Studio::warnInk, 0xF2C77A, 0x7A5000},
        {"warnDot", Studio::warnDot, 0xE0A320, 0xE0A320},
        {"barSuccessSoft", Studio::barSuccessSoft, 0x173327, 0x173327},
        {"barSuccessInk", Studio::barSuccessInk, 0x7FD6B4, 0x7FD6B4},
        {"barWarnSoft", Studio::barWarnSoft, 0x2A1F12, 0x2A1F12},
        {"barWarnInk", Studio::barWarnInk, 0xF2C77A, 0xF2C77A},
        {"meterMic", Studio::meterMic, 0x4DB39A, 0x4DB39A},
        {"meterCall", Studio::meterCall, 0x9D86F0, 0x9D86F0},
        {"meterOff", Studio::meterOff, 0x3A4050, 0x3A4050},
        {"theme.brand", DadezTheme::brand, 0x9AA6FF, 0x3547E0},
        {"theme.fill", DadezTheme::fill, 0x3547E0, 0x3547E0},
        {"theme.canvas", DadezTheme::canvas, 0x0A0C11, 0xE9ECF2},
        {"theme.sidebar", DadezTheme::sidebar, 0x11141C, 0xF5F7FA},
        {"theme.card", DadezTheme::card, 0x151924, 0xFFFFFF},
        {"theme.hairline", DadezTheme::hairline, 0x262B38, 0xDDE2EB},
        {"theme.amber", DadezTheme::amber, 0xF2C77A, 0x7A5000},
        {"style.accentInk", DadezStyle::accentInk, 0x9AA6FF, 0x3547E0},
        {"vx.foreground", VXColors::foreground, 0xFAFAFA, 0x18181B},
        {"vx.surface1", VXColors::surface1, 0x101013, 0xFBFBFB},
        {"vx.surface2", VXColors::surface2, 0x141418, 0xFFFFFF},
        {"vx.surface3", VXColors::surface3, 0x1D1D22, 0xEFEFF1},
        {"vx.mutedForeground", VXColors::mutedForeground, 0xA1A1AA, 0x696972},
        {"vx.border", VXColors::border, 0x26262B, 0xE6E6EA},
        {"vx.borderStrong", VXColors::borderStrong, 0x3A3A42, 0xD1D1D6},
        {"vx.primary", VXColors::primary, 0x4F63FF, 0x4F63FF},
        {"vx.gold", VXColors::gold, 0xF5B637, 0xF5B637},
        {"vx.success", VXColors::success, 0x22C55E, 0x22C55E},
        {"vx.info", VXColors::info, 0x3B82F6, 0x3B82F6},
        {"vx.warning", VXColors::warning, 0xF59E0B, 0xF59E0B},
        {"vx.danger", VXColors::danger, 0xEF4444, 0xEF4444},
        {"vx.goldText", VXColors::goldText, 0xF5B637, 0xA16207},
        {"vx.successText", VXColors::successText, 0x4ADE80, 0x107535},
        {"vx.infoText", VXColors::infoText, 0x60A5FA, 0x1556E5},
        {"vx.warningText", VXColors::warningText, 0xFBBF24, 0x9A5404},
        {"vx.dangerText", VXColors::dangerText, 0xF87171, 0xC11F1F},
        {"vx.newBorder", VXColors::newBorder, 0x3B4590, 0xC7CDFF},
        {"vx.newFill", VXColors::newFill, 0x1B1F45, 0xEEF0FF},
        {"vx.newText", VXColors::newText, 0x9AA6FF, 0x3547E0},
    };
    return list;
}

// The result has alpha 255, and QColor equality compares alpha as well as the channels. A token
// with the right RGB but some transparency therefore fails: 0x0A0C11 matches only as fully opaque
// 0xFF0A0C11.
QColor opaque(std::uint32_t rgb) { return QColor::fromRgb(QRgb(0xFF000000u | rgb)); }

// Fixture for tests that change process-wide appearance state. Test bodies may leave any choice or
// palette behind, but their windows are locals and are destroyed before TearDown runs.
class Appearance_ : public ::testing::Test {
protected:
    void TearDown() override {
        // The key goes first, so that apply() on the next line works from a missing choice. In the
        // opposite order the look of the finished test could stay applied with nothing stored to
        // explain it.
        QSettings().remove(QLatin1String(DadezAppearance::settingsKey));
        DadezAppearance::apply();
        // A default-constructed palette withdraws the one a test has set, so a dark or light
        // Window colour doesn't decide the system look of the next test.
        QApplication::setPalette(QPalette());
    }
};

}  // namespace

// The window and its child are created once, before the loop, so each new colour has to come from
// resolving the token again and not from building new widgets.
TEST_F(Appearance_, SwitchingTheStoredChoiceTurnsEveryTokenInAnOpenWindowWithoutRebuilding) {
    QWidget window;
    auto* inner = new QWidget(&window);
    window.show();
    // Dark comes up twice on purpose: the third round shows that a return to an earlier choice
    // works, which a value kept from the first switch to light would break.
    for (const char* choice : {"dark", "light", "dark"}) {
        vd::test::useAppearance(QString::fromLatin1(choice));
        // The wrap in QByteArray makes this a comparison of text; two const char pointers would be
        // compared by address.
        const bool dark = QByteArray(choice) == "dark";
        for (const Token& t : tokens()) {
            SCOPED_TRACE(t.name);
            // Two routes are checked: through a child widget, which has to find the look of its
            // window, and on the next line with no widget at all, which has to follow the
            // application-wide choice. For canvas under light both give 0xE9ECF2.
            EXPECT_EQ(t.color.resolve(inner), opaque(dark ? t.dark : t.light));
            EXPECT_EQ(t.color.resolve(), opaque(dark ? t.dark : t.light));
        }
    }
}

// An empty result from current() means that no look is forced. The word "system" gives that, and
// so does text that isn't an exact match: "Dark" fails on its capital and " dark" on its leading
// space, since nothing is trimmed or folded to lower case.
TEST_F(Appearance_, StoredChoiceIsExactAndCaseSensitive) {
    EXPECT_EQ(DadezAppearance::current(), std::nullopt);  // key missing
    // With no key stored the choice still reads as a usable word, so a caller such as the picker
    // has something to select. This relies on the fixture having removed the key after earlier
    // tests.
    EXPECT_EQ(DadezAppearance::storedChoice(), QStringLiteral("system"));
    const std::pair<const char*, std::optional<Appearance>> cases[] = {
        {"light", Appearance::light}, {"dark", Appearance::dark}, {"system", std::nullopt},
        {"Dark", std::nullopt},       {" dark", std::nullopt},    {"", std::nullopt}};
    for (const auto& [value, expected] : cases) {
        DadezAppearance::store(QString::fromLatin1(value));
        EXPECT_EQ(DadezAppearance::current(), expected) << value;
    }
}

// Only the Window colour differs between the two halves, so it alone must decide the look: grey
// 0x20 counts as dark and grey 0xF0 as light.
TEST_F(Appearance_, SystemFollowsThePaletteWhenNoDesktopPortalAnswers) {
    vd::test::useAppearance(QStringLiteral("system"));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    EXPECT_EQ(DadezAppearance::effective(), Appearance::dark);
    EXPECT_EQ(Studio::canvas.resolve(), opaque(0x0A0C11));
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    QApplication::setPalette(light);
    // Nothing is stored or applied between setPalette and this check. The token must notice the
    // new palette when it is resolved; a look remembered from the dark half would still give
    // 0x0A0C11.
    EXPECT_EQ(Studio::canvas.resolve(), opaque(0xE9ECF2));
}

// A choice replaces whatever look a window had of its own. The panel starts as dark, turns light
// with the main window, and ends with no look of its own under system: its first dark setting
// isn't brought back.
TEST_F(Appearance_, ApplyGivesEveryOpenWindowTheChoiceAndSystemClearsThemAgain) {
    QWidget main, panel;
    DadezAppearance::setAppearance(&panel, Appearance::dark);  // a panel that forces dark itself
    main.show();
    panel.show();
    vd::test::useAppearance(QStringLiteral("light"));
    EXPECT_EQ(DadezAppearance::ownAppearance(&main), Appearance::light);
    EXPECT_EQ(DadezAppearance::ownAppearance(&panel), Appearance::light);
    vd::test::useAppearance(QStringLiteral("system"));
    EXPECT_EQ(DadezAppearance::ownAppearance(&main), std::nullopt);
    EXPECT_EQ(DadezAppearance::ownAppearance(&panel), std::nullopt);
}

// The picker is driven through choose(), and the effects are read from outside it: the stored
// word, the effective look and the number of changed signals.
TEST_F(Appearance_, PickerStoresAndAppliesOnlyOnChange) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* picker = new AppearancePicker(&window);
    layout->addWidget(picker);
    window.show();
    // No key is stored at this point, so the picker has to start on the fallback word instead of
    // on an empty selection.
    EXPECT_EQ(picker->segmented()->selection().toString(), QStringLiteral("system"));
    int changes = 0;
    // Tied to the window, so the connection ends with this test.
    QObject::connect(DadezAppearance::instance(), &DadezAppearance::changed, &window, [&] { ++changes; });
    picker->choose(QStringLiteral("dark"));
    EXPECT_EQ(DadezAppearance::storedChoice(), QStringLiteral("dark"));
    EXPECT_EQ(DadezAppearance::effective(picker), Appearance::dark);
    // Storing and applying together must announce a single change. A signal for each of the two
    // steps would make this 2.
    EXPECT_EQ(changes, 1);
    picker->choose(QStringLiteral("dark"));  // same value: nothing applied again
    EXPECT_EQ(changes, 1);
    vd::test::savePreview(&window, QStringLiteral("appearance-picker-dark"));
}

// The bar itself resolves in the light look while its content resolves as dark. A single shared
// scheme would fail one half: a bar drawn wholly in dark would be filled with 0x151924, not
// 0x10131A.
TEST_F(Appearance_, BarKeepsItsFillDarkInTheLightLookAndDrawsItsContentDark) {
    vd::test::useAppearance(QStringLiteral("light"));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 12, 12, 12);
    // This button and the one called outside have the same kind, height and label, so a difference
    // in their colours can come only from the place they sit in.
    auto* darkButton = new StudioButton(StudioButton::Kind::dark, 36, QStringLiteral("Dark"));
    row->addWidget(darkButton);
    auto* bar = studioBar(content, 18, &window);
    auto* outside = new StudioButton(StudioButton::Kind::dark, 36, QStringLiteral("Dark"), &window);
    layout->addWidget(bar);
    layout->addWidget(outside);
    window.show();
    // Inside the bar the dark kind takes its dark-scheme colours.
    EXPECT_EQ(darkButton->foregroundColor(), opaque(0xEEF1F6));
    EXPECT_EQ(darkButton->backgroundColor(), opaque(0x262C3D));
    EXPECT_EQ(outside->foregroundColor(), opaque(0xFFFFFF));
    EXPECT_EQ(outside->backgroundColor(), opaque(0x10131A));
    // The samples are taken in the middle column, away from the corners. Row 5 lies in the 12
    // pixel top margin of the row layout, above the button, so it shows the bar's fill; row 0 is
    // its edge.
    const QImage img = bar->grab().toImage();
    EXPECT_EQ(img.pixelColor(img.width() / 2, 5), opaque(0x10131A));  // fill stays #10131A in light
    EXPECT_EQ(img.pixelColor(img.width() / 2, 0), opaque(0x10131A));  // and so does its border
    vd::test::savePreview(&window, QStringLiteral("bar-in-light"));
}
