// The dictation pages of the main window (Recent, Dictionary, Insights,
// Snippets, Mic Check) and its Screenshots page as a user who has used them
// sees them: stored dictations with a search typed and one opened, words,
// fixes and snippets being typed, shots in the library with one pointed at.
// The program runs as it does for users, on the private X display of this
// test program. Each page is held in the look the program starts in and in
// the other one: every text painted (typed text and placeholders included)
// reads at 4.5:1 or more against what lies behind it. On each page, and on
// the settings page, every control is reachable by a screen reader: named,
// and with an action that does what a click does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <fstream>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/ScreenshotMarkup/core/ScreenshotLibrary.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotLibraryView.hpp"
#include "app/dictation/stores/HistoryStore.hpp"
#include "platform/paths/Paths.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/app/Meetings/Transcription/TranscriptionSupport.hpp"
#include "tests/app/shell/RunningProgram.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/TextContrast.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

QString nameOf(Appearance look) { return look == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// What the event loop would have done by now, the pages a section change
// replaced deleted.
void turnEvents() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool shown(const QWidget* w) {
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (!p->isVisible()) return false;
    return w->isEnabled();
}

QAbstractButton* shownButton(QWidget* window, const QString& name) {
    for (auto* b : window->findChildren<QAbstractButton*>()) {
        QString text = b->text();
        text.remove(QLatin1Char('&'));
        if (shown(b) && (b->accessibleName() == name || text == name)) return b;
    }
    return nullptr;
}

// The shown fields of WINDOW that take text (not those inside a spin box or
// a list).
std::vector<QWidget*> fieldsOf(QWidget* window) {
    std::vector<QWidget*> out;
    for (auto* field : window->findChildren<QLineEdit*>()) {
        if (!shown(field) || field->isReadOnly()) continue;
        if (qobject_cast<QAbstractSpinBox*>(field->parentWidget()) || qobject_cast<QComboBox*>(field->parentWidget()))
            continue;
        out.push_back(field);
    }
    for (auto* field : window->findChildren<QPlainTextEdit*>())
        if (shown(field) && !field->isReadOnly()) out.push_back(field);
    return out;
}

// Types into every empty field of WINDOW that takes text.
void typeIntoEveryField(QWidget* window, const QString& text) {
    for (QWidget* field : fieldsOf(window)) {
        auto* line = qobject_cast<QLineEdit*>(field);
        const bool empty = line ? line->text().isEmpty() : static_cast<QPlainTextEdit*>(field)->toPlainText().isEmpty();
        if (empty) QTest::keyClicks(field, text);
    }
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// What a user who has dictated, taught words and taken screenshots has on
// disk before the program starts.
void storeWhatAUserHas() {
    const auto now = std::chrono::system_clock::now();
    std::vector<DictationEntry> history;
    const char* texts[] = {"Let us look at the budget first.", "Send the notes to Dana by Friday.", "open the terminal",
                           "Book the room for the pilot review."};
    const char* apps[] = {"Firefox", "Terminal", "Terminal", "Firefox"};
    const DictationMode modes[] = {DictationMode::dictate, DictationMode::dictate, DictationMode::command,
                                   DictationMode::todo};
    for (int i = 0; i < 4; ++i)
        history.push_back({"00000000-0000-4000-8000-00000000000" + std::to_string(i), texts[i],
                           now - std::chrono::hours(20 * i), std::string(apps[i]), modes[i]});
    ASSERT_TRUE(HistoryStore::save(history));
    writeText(paths::settingsDirectory() / "dictionary.json",
              R"({"vocabulary":["Kubernetes"],"fixes":[{"from":"vellum ox","to":"Vellumox"}]})");
    writeText(paths::settingsDirectory() / "snippets.json",
              R"([{"trigger":"my address","expansion":"1 Main Street, Springfield"}])");
    shots::ScreenshotLibrary library(paths::settingsDirectory() / "screenshots");
    library.removeAll();
    for (int i = 0; i < 3; ++i) {
        QImage image(640, 400, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromHsv(70 * i, 160, 220));
        library.add({shots::Uuid::random(), image, {640, 400}, std::nullopt, now - std::chrono::minutes(5 * i)});
    }
}  // the library writes its files before it goes

class DictationPagesLook : public ::testing::TestWithParam<Appearance> {};

TEST_P(DictationPagesLook, EveryFieldAndLabelReadsAndEveryControlIsReached) {
    const Appearance start = GetParam();
    const Appearance other = start == Appearance::dark ? Appearance::light : Appearance::dark;
    test::ScriptedRecogniser recogniser{[](const std::vector<float>&) { return std::string("hello"); }};
    test::meetingPulse();
    storeWhatAUserHas();
    DadezAppearance::store(nameOf(start));

    const auto program = vd::test::startProgram([](Settings& s) { s.vellumoxBaseURL = "http://127.0.0.1:9"; });
    AppDelegate& delegate = *program;
    MainWindow* window = delegate.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());

    const QString pictures = QStringLiteral(VD_LOOKS_PICTURES);
    QDir().mkpath(pictures);
    auto check = [&](const QString& screen) {
        for (const Appearance look : {start, other}) {
            SCOPED_TRACE((screen + QStringLiteral(", ") + nameOf(look)).toStdString());
            DadezAppearance::store(nameOf(look));
            DadezAppearance::apply();
            turnEvents();
            window->grab().save(
                QStringLiteral("%1/dictation-%2-%3-from-%4.png").arg(pictures, screen, nameOf(look), nameOf(start)));
            const auto faults = vd::test::contrastFaults(window);
            EXPECT_TRUE(faults.empty()) << vd::test::describeFaults(faults).toStdString();
            // Each field is drawn in the look on show, not the one it was
            // made in: its ground, just inside its border, is of that look.
            const QImage picture = window->grab().toImage();
            for (QWidget* field : fieldsOf(window)) {
                const QPoint inside = field->mapTo(window, QPoint(field->width() - 4, field->height() / 2));
                const int lightness = QColor(picture.pixel(inside)).lightness();
                EXPECT_EQ(lightness > 128, look == Appearance::light)
                    << field->metaObject()->className() << " '" << field->accessibleName().toStdString()
                    << "' has a ground of lightness " << lightness;
            }
        }
        DadezAppearance::store(nameOf(start));
        DadezAppearance::apply();
        turnEvents();
        const auto unreached = vd::test::unreachableControls(window);
        EXPECT_TRUE(unreached.empty()) << screen.toStdString() << ":\n"
                                       << vd::test::describeControls(unreached).toStdString();
    };
    auto open = [&](PanelSection section) {
        delegate.model().setSection(section);
        turnEvents();
    };
    auto press = [&](const QString& name) {
        QAbstractButton* b = nullptr;
        if (!QTest::qWaitFor([&] { return (b = shownButton(window, name)) != nullptr; }, 5000)) return false;
        b->click();
        turnEvents();
        return true;
    };

    // Recent: a search that finds a dictation, one opened, then one that finds none.
    open(PanelSection::recent);
    QLineEdit* search = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* field : window->findChildren<QLineEdit*>())
            if (shown(field) && field->accessibleName() == QStringLiteral("Search what you said")) search = field;
        return search && shown(search);
    }));
    check(QStringLiteral("recent"));
    QTest::keyClicks(search, QStringLiteral("budget"));
    turnEvents();
    // The dictation found, opened by its row's action.
    QAccessibleInterface* row = nullptr;
    for (const auto& c : vd::test::accessibleControls(window))
        if (c.name.contains(QStringLiteral("budget"))) row = c.face;
    ASSERT_TRUE(vd::test::pressControl(row));
    turnEvents();
    ASSERT_NE(shownButton(window, QStringLiteral("Copy")), nullptr) << "the dictation did not open";
    check(QStringLiteral("recent-search"));
    search->clear();
    QTest::keyClicks(search, QStringLiteral("zebra crossing"));
    turnEvents();
    check(QStringLiteral("recent-no-match"));
    search->clear();
    turnEvents();

    // The pages where words, fixes and snippets are typed.
    open(PanelSection::dictionary);
    ASSERT_TRUE(press(QStringLiteral("Add word")));
    ASSERT_TRUE(press(QStringLiteral("Add fix")));
    check(QStringLiteral("dictionary-new-rows"));  // their placeholders
    typeIntoEveryField(window, QStringLiteral("Kubectl 42"));
    check(QStringLiteral("dictionary"));
    open(PanelSection::insights);
    check(QStringLiteral("insights"));
    open(PanelSection::snippets);
    ASSERT_TRUE(press(QStringLiteral("Add snippet")));
    check(QStringLiteral("snippets-new-row"));
    typeIntoEveryField(window, QStringLiteral("sign off"));
    check(QStringLiteral("snippets"));
    open(PanelSection::micCheck);
    check(QStringLiteral("mic-check"));

    // Screenshots, with the pointer on the first tile (its buttons show).
    open(PanelSection::screenshots);
    shots::ScreenshotLibraryView* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        page = window->findChild<shots::ScreenshotLibraryView*>();
        return page && page->tileCount() == 3 && shown(page->tile(0));
    }));
    QWidget* tile = page->tile(0);
    // The pointer comes onto it (the tiles' own widget test moves the
    // display's pointer; here the look is what counts).
    QEnterEvent enter(tile->rect().center(), tile->mapTo(window, tile->rect().center()),
                      tile->mapToGlobal(tile->rect().center()));
    QApplication::sendEvent(tile, &enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->hoveredId().has_value(); }));
    check(QStringLiteral("screenshots"));

    // The settings page, opened by the rail's action as a screen reader
    // opens it.
    ASSERT_TRUE(vd::test::pressControl(vd::test::findControl(window, QStringLiteral("Settings"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().section() == PanelSection::settings; }));
    turnEvents();
    const auto unreached = vd::test::unreachableControls(window);
    EXPECT_TRUE(unreached.empty()) << vd::test::describeControls(unreached).toStdString();
    // And back to the dictation pages by the rail, then to a tab by its action.
    ASSERT_TRUE(vd::test::pressControl(vd::test::findControl(window, QStringLiteral("Dictation"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.model().section() == PanelSection::micCheck; }))
        << "the rail's Dictation opens the dictation page last shown";
    turnEvents();
    ASSERT_TRUE(
        vd::test::pressControl(vd::test::findControl(window, QStringLiteral("Insights"), QAccessible::PageTab)));
    EXPECT_EQ(delegate.model().section(), PanelSection::insights);
}

INSTANTIATE_TEST_SUITE_P(BothLooks, DictationPagesLook, ::testing::Values(Appearance::dark, Appearance::light),
                         [](const auto& info) { return nameOf(info.param).toStdString(); });

}  // namespace
}  // namespace vd::app
