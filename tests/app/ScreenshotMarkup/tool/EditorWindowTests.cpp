// The editor window: its size, drawing on its canvas with the pointer,
// saving with free file names, and finishing on close.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/Studio.hpp"
#include "app/ScreenshotMarkup/view/EditorToolbar.hpp"
#include "app/ScreenshotMarkup/view/ScreenshotEditorWindow.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/ScreenshotMarkup/core/ShotFixtures.hpp"
#include "tests/app/ScreenshotMarkup/tool/UiPulse.hpp"
#include "tests/support/KilledWriter.hpp"
#include "tests/support/QtWait.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/DrawnContrast.hpp"
#include "tests/support/TextContrast.hpp"

namespace vd::app::shots {
namespace {

namespace fs = std::filesystem;

TEST(ScreenshotEditorWindow, SizesToTheShotWithinTheScreen) {
    EXPECT_EQ(ScreenshotEditorWindow::contentSizeFor({400, 300}, {1440, 875}), QSizeF(1120, 560));
    EXPECT_EQ(ScreenshotEditorWindow::contentSizeFor({1100, 500}, {1512, 944}), QSizeF(1156, 644));
    EXPECT_EQ(ScreenshotEditorWindow::contentSizeFor({3000, 2000}, {1440, 875}), QSizeF(1296, 787.5));
}

TEST(ScreenshotEditorWindow, DrawsSavesAndFinishes) {
    vd::test::TempHome home;
    const fs::path pictures = home.path() / "Pictures";
    vd::test::ScopedEnv picturesDir("XDG_PICTURES_DIR", pictures.c_str());
    fs::create_directories(pictures / "Screenshots");
    setenv("TZ", "UTC", 1);
    tzset();
    Screenshot shot = test::shotAt(1767344703);  // 2026-01-02 09:05:03
    shot.image = test::solidImage(400, 300, Qt::white);
    shot.pointSize = {400, 300};
    auto model = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
    int finished = 0, copies = 0;
    std::vector<std::string> savedDigests;
    auto* window = new ScreenshotEditorWindow(model, {[&](ScreenshotEditorModel&) { ++copies; },
                                                      [&](ScreenshotEditorModel&) { ++finished; },
                                                      [&](const std::string& d) { savedDigests.push_back(d); }});
    bool closed = false;
    window->onClosed = [&] { closed = true; };
    window->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(window->clearButton()->isEnabled());
    EXPECT_FALSE(window->undoButton()->isEnabled());

    // An arrow drawn with the pointer across the middle of the canvas.
    MarkupCanvasView* canvas = window->canvasView();
    const Rect image = canvas->canvas().imageRect();
    const QPoint from(static_cast<int>(image.x + 20), static_cast<int>(image.y + 20));
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    QTest::mouseMove(canvas, from + QPoint(40, 10));
    QTest::mouseMove(canvas, from + QPoint(100, 60));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, from + QPoint(100, 60));
    ASSERT_EQ(model->markups().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ArrowShape>(model->markups()[0].kind));
    QTest::qWait(20);
    EXPECT_TRUE(window->clearButton()->isEnabled());
    EXPECT_TRUE(window->undoButton()->isEnabled());

    // The first Save takes the shot's name; a second shot of the same
    // second takes the next number; a later Save rewrites its own file. A
    // Save asked for while the first is written goes to that same file.
    window->save();
    window->save();
    VD_WAIT_TRUE(!window->saving(), 5000);
    const fs::path first = pictures / "Screenshots/Screenshot 2026-01-02 at 09.05.03.png";
    EXPECT_EQ(model->savedURL, first);
    EXPECT_EQ(model->flash(), "Saved to Screenshots");
    // Both saves wrote the same bytes: the one that made the file and the
    // one that rewrote it.
    ASSERT_EQ(savedDigests.size(), 2u);
    for (const auto& digest : savedDigests) EXPECT_EQ(digest, crypto::sha256Hex(paths::readFile(first)));
    auto other = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
    auto* second = new ScreenshotEditorWindow(other, {});
    second->save();
    VD_WAIT_TRUE(!second->saving(), 5000);
    EXPECT_EQ(other->savedURL, pictures / "Screenshots/Screenshot 2026-01-02 at 09.05.03 2.png");
    second->close();
    // The file holds the shot exactly as rendered.
    model->add(test::markupOf(RectangleShape{{5, 5, 30, 20}}));
    window->save();
    window->save();
    VD_WAIT_TRUE(!window->saving(), 5000);
    EXPECT_EQ(model->savedURL, first);
    EXPECT_EQ(paths::readFile(first), *encodePng(model->render()->pixels));
    // Each save tells the file's digest, so the watcher never takes it for
    // a desktop tool's shot.
    EXPECT_EQ(savedDigests.back(), crypto::sha256Hex(paths::readFile(first)));
    EXPECT_EQ(std::distance(fs::directory_iterator(first.parent_path()), fs::directory_iterator()), 2);

    window->close();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(closed);
    EXPECT_EQ(copies, 0);
}

// A disk that takes no more bytes while saving: the editor says the save
// failed and why, claims no file, leaves no part of one behind, and a file
// saved before keeps the bytes it had.
TEST(ScreenshotEditorWindow, ASaveTheDiskRefusesIsReportedAndLosesNothing) {
    vd::test::TempHome home;
    const fs::path folder = home.path() / "Pictures/Screenshots";
    vd::test::ScopedEnv picturesDir("XDG_PICTURES_DIR", (home.path() / "Pictures").c_str());
    fs::create_directories(folder);
    Screenshot shot = test::shotAt(1767344703);
    shot.image = test::solidImage(400, 300, Qt::white);
    shot.pointSize = {400, 300};
    auto model = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
    auto window = std::make_unique<ScreenshotEditorWindow>(model, EditorActions{});
    // Files may grow to 64 bytes only: the write fails part-way (EFBIG).
    const auto withSmallFiles = [](auto&& act) {
        struct rlimit before {};
        ::getrlimit(RLIMIT_FSIZE, &before);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        small.rlim_cur = 64;
        ::setrlimit(RLIMIT_FSIZE, &small);
        act();
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    };
    const auto alertText = [&]() -> QString {
        for (auto* box : window->findChildren<QMessageBox*>()) {
            if (box->isVisible()) return box->text() + "\n" + box->informativeText();
        }
        return {};
    };
    const auto filesIn = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    };

    withSmallFiles([&] {
        window->save();
        VD_WAIT_TRUE(!window->saving(), 5000);
    });
    EXPECT_FALSE(model->savedURL);
    EXPECT_NE(model->flash().value_or(""), "Saved to Screenshots");
    EXPECT_TRUE(alertText().contains(QStringLiteral("File too large"))) << alertText().toStdString();
    EXPECT_EQ(filesIn(), std::vector<std::string>{});
    for (auto* box : window->findChildren<QMessageBox*>()) box->close();

    window->save();
    VD_WAIT_TRUE(!window->saving(), 5000);
    ASSERT_TRUE(model->savedURL);
    const fs::path saved = *model->savedURL;
    const std::string bytes = paths::readFile(saved);
    model->add(test::markupOf(RectangleShape{{20, 20, 100, 80}}));
    withSmallFiles([&] {
        window->save();
        VD_WAIT_TRUE(!window->saving(), 5000);
    });
    EXPECT_EQ(model->savedURL, saved);
    EXPECT_TRUE(alertText().contains(QStringLiteral("File too large"))) << alertText().toStdString();
    EXPECT_TRUE(alertText().contains(QString::fromStdString(saved.string()))) << alertText().toStdString();
    EXPECT_FALSE(alertText().contains(QStringLiteral(".tmp-"))) << alertText().toStdString();
    EXPECT_EQ(paths::readFile(saved), bytes);
    EXPECT_EQ(filesIn(), std::vector<std::string>{saved.filename().string()});
}

std::shared_ptr<ScreenshotEditorModel> plainModel() {
    Screenshot shot = test::shotAt(0);
    shot.image = test::solidImage(400, 300, Qt::white);
    shot.pointSize = {400, 300};
    return std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
}

// A Save As onto a file of the user's is cut short (the program killed as
// it wrote): the file keeps its old bytes whole. The next save of it writes
// the new picture and takes away the temporary the killed one left, in a
// folder of the user's own choosing; nothing else there is touched.
TEST(ScreenshotEditorWindow, ASaveAsCutShortLeavesTheFileWholeAndTheNextSaveItsLeftoverGone) {
    vd::test::TempHome home;
    const fs::path folder = home.path() / "Projects/deck";
    fs::create_directories(folder);
    const fs::path target = folder / "figure.png";
    paths::writeFileAtomically(target, "the user's earlier figure");
    paths::writeFileAtomically(folder / "notes.txt", "theirs");
    const auto hidden = [&](const std::string& of) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("." + of + ".tmp-")) names.push_back(name);
        }
        return names;
    };
    ASSERT_TRUE(vd::test::killedMidWrite(4096, [&] { paths::writeFileAtomically(target, std::string(1 << 20, 'p')); }));
    ASSERT_TRUE(vd::test::killedMidWrite(
        4096, [&] { paths::writeFileAtomically(folder / "other.png", std::string(1 << 20, 'o')); }));
    EXPECT_EQ(paths::readFile(target), "the user's earlier figure");
    ASSERT_EQ(hidden("figure.png").size(), 1u);

    auto model = plainModel();
    ScreenshotEditorWindow window(model, {});
    window.saveTo(target, false);
    VD_WAIT_TRUE(!window.saving(), 5000);
    EXPECT_EQ(model->savedURL, target);
    EXPECT_EQ(paths::readFile(target), *encodePng(model->render()->pixels));
    EXPECT_TRUE(hidden("figure.png").empty());
    // Another file's leftover is not this save's to judge.
    EXPECT_EQ(hidden("other.png").size(), 1u);
    EXPECT_EQ(paths::readFile(folder / "notes.txt"), "theirs");
}

// Save As opens Qt's own file dialog in the editor's look, whichever look
// that is: every text of it reads on its ground, and the file chosen in it
// is the one written.
TEST(ScreenshotEditorWindow, SaveAsAsksInTheEditorsLook) {
    vd::test::TempHome home;
    for (const auto& [choice, look] : {std::pair{"dark", Appearance::dark}, std::pair{"light", Appearance::light}}) {
        SCOPED_TRACE(choice);
        DadezAppearance::store(QString::fromLatin1(choice));
        DadezAppearance::apply();
        auto model = plainModel();
        ScreenshotEditorWindow window(model, {});
        window.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.saveAs();
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            dialog = window.findChild<QFileDialog*>();
            return dialog && dialog->isVisible();
        }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
        // No save folder yet (no Desktop in this home): it opens at home.
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), fs::absolute(home.path()).string());
        EXPECT_EQ(DadezAppearance::effective(dialog), look);
        const bool darkGround = dialog->palette().color(QPalette::Window).lightness() < 128;
        EXPECT_EQ(darkGround, look == Appearance::dark);
        // The proposed name shows selected: measured as drawn, since the
        // unselected pass of the same text is painted clipped under it.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        ASSERT_TRUE(name->hasSelectedText());
        EXPECT_GE(vd::test::drawnTextContrast(name), 4.5);
        name->deselect();
        const auto faults = vd::test::contrastFaults(dialog);
        EXPECT_TRUE(faults.empty()) << vd::test::describeFaults(faults).toStdString();
        const fs::path chosen = home.path() / (std::string("chosen-") + choice + ".png");
        // Another folder and a name typed over the proposed one.
        dialog->setDirectory(QString::fromStdString(home.path().string()));
        name->clear();
        QTest::keyClicks(name, QString::fromStdString(chosen.filename().string()));
        QMetaObject::invokeMethod(dialog, "accept");
        VD_WAIT_EQ(model->savedURL, std::optional<fs::path>(chosen), 5000);
        EXPECT_EQ(paths::readFile(chosen).substr(1, 3), "PNG");
        window.close();
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

QString accessibleName(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }

bool accessiblyChecked(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state().checked; }

TEST(ScreenshotEditorWindow, ToolbarGlyphsAreNamedAndFollowTheModel) {
    auto model = plainModel();
    ScreenshotEditorWindow window(model, {});
    ASSERT_EQ(window.toolButtons().size(), kMarkupTools.size());

    // Icon-only buttons: the symbol shows, the name is for assistive tools
    // and the tooltip adds the key.
    struct Case {
        MarkupTool tool;
        const char* name;
        const char* help;
        const char* symbol;
    };
    const Case cases[] = {
        {MarkupTool::select, "Select", "Select (V)", "cursorarrow"},
        {MarkupTool::rectangle, "Box", "Box (R)", "rectangle"},
        {MarkupTool::highlight, "Highlight", "Highlight (H)", "highlighter"},
        {MarkupTool::redact, "Blur", "Blur (B)", "eye.slash"},
        {MarkupTool::crop, "Crop", "Crop (C)", "crop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* glyph = qobject_cast<ToolbarGlyph*>(window.toolButtons()[static_cast<std::size_t>(c.tool)]);
        ASSERT_TRUE(glyph);
        EXPECT_EQ(accessibleName(glyph), QString::fromLatin1(c.name));
        EXPECT_EQ(glyph->toolTip(), QString::fromLatin1(c.help));
        EXPECT_EQ(glyph->symbol(), QString::fromLatin1(c.symbol));
        EXPECT_TRUE(glyph->text().isEmpty());
    }
    EXPECT_EQ(accessibleName(window.undoButton()), QStringLiteral("Undo"));
    EXPECT_EQ(accessibleName(window.redoButton()), QStringLiteral("Redo"));
    EXPECT_EQ(accessibleName(window.trashButton()), QStringLiteral("Delete"));
    EXPECT_EQ(accessibleName(window.colorButtons()[4]), QStringLiteral("White"));
    EXPECT_EQ(accessibleName(window.weightButtons()[2]), QStringLiteral("Bold"));

    // Clicking a tool, a colour and a weight sets the model; the checked
    // marks follow it.
    QTest::mouseClick(window.toolButtons()[static_cast<std::size_t>(MarkupTool::pen)], Qt::LeftButton);
    QTest::mouseClick(window.colorButtons()[3], Qt::LeftButton, {}, QPoint(12, 12));
    QTest::mouseClick(window.weightButtons()[0], Qt::LeftButton);
    EXPECT_EQ(model->tool(), MarkupTool::pen);
    EXPECT_EQ(model->color(), MarkupColor::green);
    EXPECT_EQ(model->weight(), MarkupWeight::thin);
    for (std::size_t i = 0; i < kMarkupTools.size(); ++i) {
        EXPECT_EQ(accessiblyChecked(window.toolButtons()[i]), kMarkupTools[i] == MarkupTool::pen) << i;
    }
    // A second click on the chosen tool keeps it chosen.
    QTest::mouseClick(window.toolButtons()[static_cast<std::size_t>(MarkupTool::pen)], Qt::LeftButton);
    EXPECT_TRUE(window.toolButtons()[static_cast<std::size_t>(MarkupTool::pen)]->isChecked());
    EXPECT_TRUE(window.colorButtons()[3]->isChecked());
    EXPECT_FALSE(window.colorButtons()[0]->isChecked());
    EXPECT_TRUE(window.weightButtons()[0]->isChecked());
    // A swatch answers on its circle only.
    QTest::mouseClick(window.colorButtons()[0], Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(model->color(), MarkupColor::green);

    // History glyphs are never checked; trash follows the selection.
    EXPECT_FALSE(window.undoButton()->isCheckable());
    EXPECT_FALSE(window.trashButton()->isEnabled());
    const Markup box = test::markupOf(RectangleShape{{10, 10, 50, 40}});
    model->add(box);
    model->setSelection(box.id);
    EXPECT_TRUE(window.trashButton()->isEnabled());
    EXPECT_TRUE(window.undoButton()->isEnabled());
    QTest::mouseClick(window.trashButton(), Qt::LeftButton);
    EXPECT_TRUE(model->markups().empty());
    EXPECT_FALSE(window.trashButton()->isEnabled());
}

TEST(ScreenshotEditorWindow, DisabledGlyphsShowNoHover) {
    ToolbarGlyph glyph(QStringLiteral("trash"), QStringLiteral("Delete"), QString());
    glyph.resize(glyph.sizeHint());
    const QColor chip = Studio::chip.resolve(&glyph);
    auto corner = [&] { return glyph.grab().toImage().pixelColor(14, 2); };
    const QColor plain = corner();
    ASSERT_NE(plain.rgb(), chip.rgb());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&glyph, &enter);
    ASSERT_TRUE(glyph.hovering());
    EXPECT_EQ(corner().rgb(), chip.rgb());
    glyph.setEnabled(false);
    EXPECT_EQ(corner().rgb(), plain.rgb());
}

TEST(ScreenshotEditorWindow, StatusSlotShowsTheClipboardOrAFadingFlash) {
    auto model = plainModel();
    ScreenshotEditorWindow window(model, {});
    std::vector<fs::path> revealed;
    window.revealFile = [&](const fs::path& f, auto) { revealed.push_back(f); };
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ClipboardStatus* status = window.clipboardStatus();
    FlashPill* pill = window.flashPill();
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(pill->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("On your clipboard"));
    EXPECT_EQ(status->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(status->showsText()) << status->width() << " of " << status->sizeHint().width();

    model->setClipboardState(ScreenshotEditorModel::ClipboardState::behind);
    EXPECT_EQ(status->text(), QStringLiteral("You copied something else — Done copies this"));
    EXPECT_EQ(status->symbol(), QStringLiteral("clipboard"));
    EXPECT_EQ(accessibleName(status), status->text());

    // A flash fades in over the status; a click reveals only a saved file.
    model->showFlash("Copied", false);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_FALSE(status->isVisible());
    EXPECT_EQ(pill->pillText(), QStringLiteral("Copied"));
    EXPECT_LT(pill->opacity(), 1.0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->opacity() == 1.0; }, 1000));
    EXPECT_TRUE(pill->toolTip().isEmpty());
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_TRUE(revealed.empty());
    model->savedURL = fs::path("/tmp/shots/a.png");
    model->showFlash("Saved to shots", true);
    EXPECT_EQ(pill->pillText(), QStringLiteral("Saved to shots"));
    EXPECT_EQ(pill->toolTip(), QStringLiteral("Show in the file manager"));
    QTest::mouseClick(pill, Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<fs::path>{fs::path("/tmp/shots/a.png")});

    // When the model drops the flash (after its 4 s), the pill fades out and
    // the status comes back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->flash(); }, 6000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->isVisible(); }, 1000));
    EXPECT_FALSE(pill->isVisible());

    // In a narrow window only the symbol stays.
    window.resize(window.minimumWidth(), window.height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !status->showsText(); }, 1000));
    EXPECT_GT(status->width(), 0);
}

// However long the flash, in the narrowest window every control keeps its
// size and place: the pill takes only the status slot's room, and the tools,
// colours, weights, history and buttons are neither squeezed nor overlapped.
TEST(ScreenshotEditorWindow, ALongFlashNeverSqueezesTheToolbar) {
    auto model = plainModel();
    ScreenshotEditorWindow window(model, {});
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.resize(window.minimumWidth(), window.height());
    std::vector<QWidget*> controls;
    for (auto* group : {&window.toolButtons(), &window.colorButtons(), &window.weightButtons()})
        controls.insert(controls.end(), group->begin(), group->end());
    controls.push_back(window.undoButton());
    controls.push_back(window.redoButton());
    controls.push_back(window.trashButton());
    controls.push_back(window.clearButton());
    VD_WAIT_EQ(window.width(), window.minimumWidth(), 2000);
    QTest::qWait(50);
    std::vector<QRect> before;
    for (QWidget* c : controls) before.push_back(QRect(c->mapTo(&window, QPoint(0, 0)), c->size()));
    for (const char* text : {"Copied", "Saved to Screenshots",
                             "Saved to a folder whose name is longer than any toolbar has room for"}) {
        model->showFlash(text, true);
        QTest::qWait(50);
        FlashPill* pill = window.flashPill();
        const QRect pillAt(pill->mapTo(&window, QPoint(0, 0)), pill->size());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const QRect at(controls[i]->mapTo(&window, QPoint(0, 0)), controls[i]->size());
            EXPECT_EQ(at, before[i]) << text << ": " << controls[i]->accessibleName().toStdString() << " moved or shrank";
            EXPECT_FALSE(at.intersects(pillAt)) << text << ": the pill covers "
                                                << controls[i]->accessibleName().toStdString();
        }
        EXPECT_LE(window.width(), window.minimumWidth()) << text << ": the window grew";
        EXPECT_EQ(accessibleName(pill), QString::fromUtf8(text));
    }
    // Where there is room it says it all.
    window.resize(1500, window.height());
    VD_WAIT_EQ(window.width(), 1500, 2000);
    model->showFlash("Saved to Screenshots", true);
    VD_WAIT_EQ(window.flashPill()->shownText(), QStringLiteral("Saved to Screenshots"), 2000);
}

// What the canvas shows around a shot: its colour reaches each of its
// edges, and beyond them lies the canvas's own colour, darkened at most by
// the soft shadow of the paper the shot lies on: no strip of the paper, of
// the shot's colour or of a hard-edged grey, at any window size, in either
// look.
TEST(ScreenshotEditorWindow, TheShotMeetsTheCanvasWithoutAStrip) {
    const QColor colour(40, 110, 200);
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        DadezAppearance::store(QString::fromLatin1(look == Appearance::dark ? "dark" : "light"));
        DadezAppearance::apply();
        const QColor ground = Studio::canvas.resolve(look);
        for (const QSize shotSize : {QSize(900, 560), QSize(3001, 1999)}) {
            Screenshot shot = test::shotAt(0);
            shot.image = test::solidImage(shotSize.width(), shotSize.height(), colour);
            shot.pointSize = {double(shotSize.width()), double(shotSize.height())};
            auto model = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
            ScreenshotEditorWindow window(model, {});
            window.present();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            MarkupCanvasView* canvas = window.canvasView();
            for (const QSize size : {QSize(1000, 460), QSize(1120, 560), QSize(1237, 611), QSize(1501, 947)}) {
                SCOPED_TRACE(std::string(look == Appearance::dark ? "dark, " : "light, ") + "shot " +
                             std::to_string(shotSize.width()) + " × " + std::to_string(shotSize.height()) +
                             ", window " + std::to_string(size.width()) + " × " + std::to_string(size.height()));
                window.resize(size);
                VD_WAIT_EQ(window.size(), size, 2000);
                QTest::qWait(20);
                const QImage face = canvas->grab().toImage();
                const MarkupCanvas& rules = canvas->canvas();
                const Rect shown = rules.toView(rules.viewport()).intersected(rules.imageRect());
                const QPoint middle(int(shown.x + shown.width / 2), int(shown.y + shown.height / 2));
                auto near = [](QColor a, QColor b, int by) {
                    return std::abs(a.red() - b.red()) <= by && std::abs(a.green() - b.green()) <= by &&
                           std::abs(a.blue() - b.blue()) <= by;
                };
                // The ground under a shadow of black: every channel between
                // 70 % of the ground's and the ground's own.
                auto shadowed = [&](QColor c) {
                    const auto within = [](int v, int g) { return v <= g + 2 && v >= g * 7 / 10 - 2; };
                    return within(c.red(), ground.red()) && within(c.green(), ground.green()) &&
                           within(c.blue(), ground.blue());
                };
                struct Way {
                    const char* name;
                    QPoint step;
                    double edge;  // where the shot ends that way, in view points
                };
                const Way ways[] = {{"right", {1, 0}, shown.x + shown.width},
                                    {"left", {-1, 0}, shown.x},
                                    {"down", {0, 1}, shown.y + shown.height},
                                    {"up", {0, -1}, shown.y}};
                for (const Way& way : ways) {
                    SCOPED_TRACE(way.name);
                    QPoint at = middle;
                    while (face.rect().contains(at) && near(face.pixelColor(at), colour, 3)) at += way.step;
                    ASSERT_TRUE(face.rect().contains(at)) << "the shot fills the canvas";
                    // The side of the first pixel past the shot that faces it.
                    const int past = way.step.x() ? at.x() : at.y();
                    const double boundary = way.step.x() + way.step.y() > 0 ? past : past + 1;
                    EXPECT_NEAR(boundary, way.edge, 1.0) << "the shot's colour stops short of its edge";
                    QColor before = face.pixelColor(at);
                    for (; face.rect().contains(at); at += way.step) {
                        const QColor c = face.pixelColor(at);
                        ASSERT_TRUE(shadowed(c)) << "at " << at.x() << "," << at.y() << " the canvas shows "
                                                 << c.name().toStdString() << " on " << ground.name().toStdString();
                        ASSERT_TRUE(near(c, before, 4)) << "a hard edge at " << at.x() << "," << at.y() << ": "
                                                        << before.name().toStdString() << " to "
                                                        << c.name().toStdString();
                        before = c;
                    }
                    EXPECT_TRUE(near(before, ground, 2)) << "the canvas's edge shows " << before.name().toStdString();
                }
            }
            window.close();
        }
    }
    DadezAppearance::store(QStringLiteral("system"));
    DadezAppearance::apply();
}

TEST(ScreenshotEditorWindow, ClosingHandsTheFocusBack) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no private X server";
    QWidget before;
    auto* field = new QLineEdit(&before);
    before.show();
    before.activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&before));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));

    auto model = plainModel();
    auto* window = new ScreenshotEditorWindow(model, {});
    window->present();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->returnTo(), field);
    EXPECT_TRUE(window->canvasView()->hasFocus());
    // Raising the editor again while it is in front keeps the answer.
    window->present();
    EXPECT_EQ(window->returnTo(), field);

    window->close();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&before));
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
}

// A screen reader names every control of the editor (tools, colours,
// weights, undo, save, done) and can act on each; the shot itself, drawn
// on with the pointer, is named and offers no action.
TEST(ScreenshotEditorWindow, AScreenReaderNamesAndActsOnEveryControl) {
    Screenshot shot = test::shotAt(1767344703);
    shot.image = test::solidImage(400, 300, Qt::white);
    shot.pointSize = {400, 300};
    auto model = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
    auto* window = new ScreenshotEditorWindow(model, {[](ScreenshotEditorModel&) {}, [](ScreenshotEditorModel&) {},
                                                      [](const std::string&) {}});
    window->show();
    QCoreApplication::processEvents();
    std::vector<vd::test::AccessibleControl> faults;
    for (const auto& control : vd::test::unreachableControls(window))
        if (control.name != "Screenshot" || !qobject_cast<MarkupCanvasView*>(control.face->object()))
            faults.push_back(control);
    EXPECT_TRUE(faults.empty()) << vd::test::describeControls(faults).toStdString();
    for (const auto& control : vd::test::accessibleControls(window))
        EXPECT_FALSE(control.name.isEmpty()) << vd::test::describeControls({control}).toStdString();
    window->hide();
    delete window;
}

// The white and the black swatch are seen on the toolbar in either look:
// some part of each stands out from the toolbar by 3:1, as a control must
// (the black one was all but lost on the dark toolbar, the white one on
// the light).
TEST(ScreenshotEditorToolbar, TheWhiteAndBlackSwatchesStandOutInBothLooks) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const MarkupColor color : {MarkupColor::white, MarkupColor::black}) {
            SCOPED_TRACE(std::string(look == Appearance::dark ? "dark, " : "light, ") +
                         (color == MarkupColor::white ? "white" : "black"));
            ColorSwatch swatch(color);
            DadezAppearance::setAppearance(&swatch, look);
            swatch.resize(swatch.sizeHint());
            QImage picture(swatch.size(), QImage::Format_ARGB32);
            const QColor bar = Studio::surface.resolve(look);
            picture.fill(bar);
            swatch.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            double most = 1;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    most = std::max(most, vd::test::contrastRatio(picture.pixel(x, y) & 0xFFFFFF, bar.rgb() & 0xFFFFFF));
            EXPECT_GE(most, 3.0);
        }
    }
}

}  // namespace
}  // namespace vd::app::shots

namespace vd::app::shots {
namespace {

// The "Saved to" pill shows the file in the file manager. On a desktop with
// no program that opens folders (xdg-open ends with its status 3) the click
// must say so, with where the file is, instead of doing nothing.
// A shot of 12000 × 8000 single-pixel checks in the editor: its picture on
// the canvas is averaged off the UI thread as the window opens and as it
// is resized, and ends as the checks' grey at the size shown last; drawing
// an arrow and moving it over the shot never stands the window still.
TEST(ScreenshotEditorWindow, AHugeShotIsShownAndMarkedUpWhileTheUiThreadStaysFree) {
    Screenshot shot = test::shotAt(1767344703);
    shot.image = test::checks(12000, 8000);
    shot.pointSize = {12000, 8000};
    auto model = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
    // A first window loads the look's fonts and icons: not measured here.
    {
        auto warm = std::make_shared<ScreenshotEditorModel>(test::shotAt(5), std::vector<Markup>{}, std::nullopt);
        auto* w = new ScreenshotEditorWindow(warm, {});
        w->present();
        (void)QTest::qWaitForWindowExposed(w);
        w->close();
    }
    test::UiPulse pulse;
    auto* window = new ScreenshotEditorWindow(model, {});
    window->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    MarkupCanvasView* canvas = window->canvasView();
    // How far the middle of the shot on the canvas strays from grey.
    auto strayFromGrey = [&] {
        const Rect image = canvas->canvas().imageRect();
        const QImage face = canvas->grab().toImage();
        int worst = 0;
        for (int y = static_cast<int>(image.y + image.height / 4); y < image.y + image.height * 3 / 4; ++y) {
            for (int x = static_cast<int>(image.x + image.width / 4); x < image.x + image.width * 3 / 4; ++x) {
                worst = std::max(worst, std::abs(qGray(face.pixel(x, y)) - 128));
            }
        }
        return worst;
    };
    VD_WAIT_TRUE(strayFromGrey() < 12, 10000);
    for (const QSize by : {QSize(-240, -160), QSize(160, 90), QSize(-60, -30)}) {
        window->resize(window->size() + by);
        QTest::qWait(5);
    }
    VD_WAIT_TRUE(strayFromGrey() < 12, 10000);
    QTest::qWait(300);
    EXPECT_LT(strayFromGrey(), 12) << "a picture made for a size before came after";

    const Rect image = canvas->canvas().imageRect();
    const QPoint from(static_cast<int>(image.x + image.width / 3), static_cast<int>(image.y + image.height / 3));
    const QPoint to = from + QPoint(120, 60);
    model->setTool(MarkupTool::arrow);
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(canvas, from + (to - from) * i / 10);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    ASSERT_EQ(model->markups().size(), 1u);
    const Markup drawn = model->markups()[0];
    model->setTool(MarkupTool::select);
    const QPoint middle = (from + to) / 2;
    QTest::mousePress(canvas, Qt::LeftButton, {}, middle);
    for (int i = 1; i <= 10; ++i) QTest::mouseMove(canvas, middle + QPoint(8 * i, 5 * i));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, middle + QPoint(80, 50));
    ASSERT_EQ(model->markups().size(), 1u);
    EXPECT_NE(model->markups()[0], drawn) << "the arrow did not move";
    QTest::qWait(50);

    const qint64 still = pulse.longestStill();
    const qint64 again = pulse.stillButOnce();
    std::printf("shown, resized and marked up in %lld ms, the UI thread still at most %lld ms, %lld but once\n",
                static_cast<long long>(pulse.elapsed()), static_cast<long long>(still), static_cast<long long>(again));
    // Four sizes are shown: resampled on the UI thread, each would stand it still.
    EXPECT_LT(again, 60) << "the UI thread resampled the huge shot";
    window->close();
}

// What is typed into a note shows in its box as it is typed, in the note's
// colour, with a halo that keeps a white note seen on a white page; the box
// is the one the finished note is drawn in, so the text is sized to fill it.
TEST(ScreenshotEditorWindow, ANoteShowsWhatIsTypedAsItIsTyped) {
    struct Case {
        MarkupColor color;
        QColor page;
        // Whether a pixel of the box shows the text or its halo.
        std::function<bool(QColor)> ink;
        QSize shot;
        const char* text;
    };
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
    };
    const auto red = [&](QColor c) { return near(c, QColor(229, 72, 77)); };
    const Case cases[] = {
        {MarkupColor::red, QColor(233, 236, 242), red, {1440, 900}, "Second"},
        {MarkupColor::white, Qt::white, [](QColor c) { return c.lightness() < 160; }, {1440, 900}, "Second"},
        // Shown at 0.97 of its size, where the text's pixel size rounds up
        // past the box the note is drawn in: a long line still stays one.
        {MarkupColor::red, QColor(233, 236, 242), red, {1427, 700}, "A longer note, typed on and on to the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.color)) + " " + c.text);
        Screenshot shot = test::shotAt(0);
        shot.image = test::solidImage(c.shot.width(), c.shot.height(), c.page);
        shot.pointSize = {double(c.shot.width()), double(c.shot.height())};
        auto model = std::make_shared<ScreenshotEditorModel>(shot, std::vector<Markup>{}, std::nullopt);
        model->setColor(c.color);
        model->setTool(MarkupTool::note);
        ScreenshotEditorWindow window(model, {});
        window.resize(1440, 900);
        window.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        MarkupCanvasView* canvas = window.canvasView();
        const Rect image = canvas->canvas().imageRect();
        QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(int(image.x + 200), int(image.y + 200)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->noteEditor() != nullptr; }, 2000));
        QTest::keyClicks(canvas->noteEditor(), c.text);
        QTest::qWait(50);
        ASSERT_EQ(model->markups().size(), 1u);
        EXPECT_EQ(std::get<NoteShape>(model->markups()[0].kind).text, c.text);
        // Inside the border, the text and its halo.
        QTextEdit* editor = canvas->noteEditor();
        const QRect box = editor->geometry().adjusted(2, 2, -2, -2);
        const QImage shown = canvas->grab(box).toImage();
        int inked = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) inked += c.ink(shown.pixelColor(x, y)) ? 1 : 0;
        EXPECT_GT(inked, 20) << "the box shows nothing of the typed text";
        // The box is one line high: a line wrapped onto a second would be
        // hidden below it.
        const QTextBlock line = editor->document()->firstBlock();
        ASSERT_TRUE(line.layout());
        EXPECT_EQ(line.layout()->lineCount(), 1);
        // and the whole line is inside it, none scrolled out of sight.
        EXPECT_EQ(editor->horizontalScrollBar()->maximum(), 0);
        window.close();
    }
}

TEST(ScreenshotEditorWindow, ASavedFileThatCannotBeShownSaysWhy) {
    vd::test::TempHome home;
    const fs::path bin = home.path() / "bin";
    fs::create_directories(bin);
    paths::writeFileAtomically(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    vd::test::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
    vd::test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto model = plainModel();
    ScreenshotEditorWindow window(model, {});
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    model->savedURL = home.path() / "Screenshot.png";
    model->showFlash("Saved to " + home.path().filename().string(), true);
    QTest::mouseClick(window.flashPill(), Qt::LeftButton);
    const auto alert = [&]() -> QString {
        for (auto* box : window.findChildren<QMessageBox*>()) {
            if (box->isVisible()) return box->windowTitle() + "\n" + box->text();
        }
        return {};
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alert().isEmpty(); }, 7000));
    EXPECT_TRUE(alert().contains(QStringLiteral("Couldn't show the screenshot"))) << alert().toStdString();
    EXPECT_TRUE(alert().contains(QString::fromStdString((home.path() / "Screenshot.png").string())))
        << alert().toStdString();
    EXPECT_TRUE(alert().contains(QStringLiteral("no program that opens folders"))) << alert().toStdString();
}

}  // namespace
}  // namespace vd::app::shots

