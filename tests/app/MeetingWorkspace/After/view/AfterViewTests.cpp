// The after-meeting header's widgets offscreen: the more menu's rows, the
// people popover's faces and the bar's popups and confirmations.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QFrame>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/Spinner.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/After/view/AfterHeaderView.hpp"
#include "app/MeetingWorkspace/After/view/MeetingMoreMenu.hpp"
#include "app/MeetingWorkspace/After/view/MeetingPeoplePopover.hpp"
#include "tests/app/MeetingWorkspace/After/AfterFakes.hpp"
#include "tests/support/DrawnContrast.hpp"
#include "tests/support/TempHome.hpp"

// Popups close on a click outside only where a window system routes the
// click: a private X display (offscreen without Xvfb).
extern "C" const int vd_test_wants_x_display = 1;

namespace vd::app::workspace::after {
namespace {

using testing::afterBlock;
using testing::AfterFixture;

MoreMenu::Item menuItem(const std::string& id, bool enabled, bool confirms, int* runs) {
    return {id, "folder", id, std::nullopt, MoreMenu::Item::Role::normal, enabled, confirms, [runs] { ++*runs; }};
}

TEST(AfterMenuView, EmptySectionsLeaveNoTraceAndCaptionsAreUpperCase) {
    int runs = 0;
    MeetingMoreMenu menu({{"a", std::string("Recording"), {}},
                          {"b", std::string("Copy"), {menuItem("x", true, false, &runs)}},
                          {"c", std::nullopt, {menuItem("y", true, false, &runs)}}},
                         [] {});
    EXPECT_EQ(menu.captions(), QStringList{QStringLiteral("COPY")});
    EXPECT_NE(menu.row("x"), nullptr);
    EXPECT_EQ(menu.row("nothing"), nullptr);
    EXPECT_EQ(menu.width(), MeetingMoreMenu::kWidth);
}

TEST(AfterMenuView, PressesRunTheActionThenDismiss) {
    int runs = 0;
    int dismissed = 0;
    MeetingMoreMenu menu({{"s",
                           std::nullopt,
                           {menuItem("off", false, false, &runs), menuItem("plain", true, false, &runs),
                            menuItem("copy", true, true, &runs)}}},
                         [&] { ++dismissed; });
    menu.show();

    QTest::mouseClick(menu.row("off"), Qt::LeftButton);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(dismissed, 0);

    QTest::mouseClick(menu.row("plain"), Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dismissed, 1);

    QTest::mouseClick(menu.row("copy"), Qt::LeftButton);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(menu.confirmed(), "copy");
    EXPECT_EQ(dismissed, 1);  // "Copied" shows first
    ASSERT_TRUE(QTest::qWaitFor([&] { return dismissed == 2; }, 3000));
}

// An entry whose copy answers later (the recap is composed off the UI
// thread) shows nothing until the answer, and only then closes the menu.
TEST(AfterMenuView, ACopyThatAnswersLaterConfirmsOnlyThen) {
    for (const bool took : {true, false}) {
        SCOPED_TRACE(took ? "taken" : "refused");
        int dismissed = 0;
        std::function<void(bool)> pending;
        MoreMenu::Item item{"copy", "folder", "Copy", std::nullopt, MoreMenu::Item::Role::normal, true, true, {},
                            [&](std::function<void(bool)> answer) { pending = std::move(answer); }};
        MeetingMoreMenu menu({{"s", std::nullopt, {item}}}, [&] { ++dismissed; });
        menu.show();
        QTest::mouseClick(menu.row("copy"), Qt::LeftButton);
        ASSERT_TRUE(pending);
        EXPECT_FALSE(menu.confirmed());
        EXPECT_FALSE(menu.refused());
        EXPECT_EQ(dismissed, 0);
        pending(took);
        EXPECT_EQ(menu.confirmed() == std::optional<std::string>("copy"), took);
        EXPECT_EQ(menu.refused() == std::optional<std::string>("copy"), !took);
        EXPECT_EQ(dismissed, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dismissed == 1; }, 5000));
    }
}

TEST(AfterMenuView, HoverStaysWithTheRowEnteredLast) {
    int runs = 0;
    MeetingMoreMenu menu({{"s", std::nullopt, {menuItem("a", true, false, &runs), menuItem("b", true, false, &runs)}}},
                         [] {});
    menu.enterRow("a");
    menu.enterRow("b");
    menu.leaveRow("a");  // late leave of the old row
    EXPECT_EQ(menu.hovered(), "b");
    menu.leaveRow("b");
    EXPECT_FALSE(menu.hovered());
}

TEST(AfterPeopleView, ListCountsVoicesAndRowsHandTheKeyOver) {
    std::vector<std::string> edited;
    MeetingPeoplePopover popover({[&](const std::string& key) { edited.push_back(key); }, {}, {}});
    struct Case {
        std::size_t count;
        const char* text;
    };
    for (const Case& c : {Case{0, "0 voices"}, Case{1, "1 voice"}, Case{3, "3 voices"}}) {
        std::vector<Person> people;
        for (std::size_t i = 0; i < c.count; ++i)
            people.push_back({"s" + std::to_string(i), "P", "P", QStringLiteral("#7EB4F9"), 0, i == 0});
        popover.show(people, std::nullopt);
        EXPECT_EQ(popover.countText(), QString::fromLatin1(c.text));
        EXPECT_EQ(popover.rows().size(), c.count);
    }
    EXPECT_EQ(popover.rows()[0]->toolTip(), QStringLiteral("Change who this is"));
    EXPECT_EQ(popover.rows()[1]->toolTip(), QStringLiteral("Name this voice, or link it to someone in the project"));
    QTest::mouseClick(popover.rows()[2], Qt::LeftButton);
    EXPECT_EQ(edited, std::vector<std::string>{"s2"});
    // A host that leaves its editing key alone keeps the list.
    EXPECT_EQ(popover.card(), nullptr);

    EXPECT_DOUBLE_EQ(MeetingPeoplePopover::barWidth(0, 0, 200), 3);
    EXPECT_DOUBLE_EQ(MeetingPeoplePopover::barWidth(30, 30, 200), 200);
    EXPECT_DOUBLE_EQ(MeetingPeoplePopover::barWidth(10, 40, 200), 50);
}

// The list of a meeting with 200,000 voices: the rows the model lists,
// scrolling inside the popover, and a count of the rest.
TEST(AfterPeopleView, VoicesBeyondTheListAreCountedAndTheListScrolls) {
    MeetingPeoplePopover popover({{}, {}, {}});
    std::vector<Person> people;
    for (std::size_t i = 0; i < kListedPeople; ++i)
        people.push_back({"k" + std::to_string(i), "Speaker", "S", QStringLiteral("#7EB4F9"), 1, false});
    popover.show(people, 200000, std::nullopt);
    EXPECT_EQ(popover.countText(), QStringLiteral("200,000 voices"));
    EXPECT_EQ(popover.rows().size(), kListedPeople);
    EXPECT_EQ(popover.moreText(), QStringLiteral("and 199,500 more"));
    EXPECT_LT(popover.sizeHint().height(), MeetingPeoplePopover::kListHeight + 200);
    EXPECT_NE(popover.findChild<QWidget*>(QStringLiteral("peopleScroll")), nullptr);
    // All listed: no count line, no scrolling for a few.
    people.resize(3);
    popover.show(people, 3, std::nullopt);
    EXPECT_TRUE(popover.moreText().isEmpty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(popover.findChild<QWidget*>(QStringLiteral("peopleScroll")), nullptr);
}

TEST(AfterPeopleView, CardFaceShowsTheHostsCardAndEveryoneGoesBack) {
    int cleared = 0;
    MeetingPeoplePopover popover(
        {{},
         [](const std::string& key, QWidget* parent) { return new QLabel(QString::fromStdString(key), parent); },
         [&] { ++cleared; }});
    popover.show({}, std::string("ghost"));  // a key not in the list still gets its card
    ASSERT_NE(popover.card(), nullptr);
    EXPECT_EQ(static_cast<QLabel*>(popover.card())->text(), QStringLiteral("ghost"));
    QTest::mouseClick(popover.everyoneButton(), Qt::LeftButton);
    EXPECT_EQ(cleared, 1);
}

struct HeaderRig {
    AfterFixture f;
    std::unique_ptr<AfterHeaderModel> model;
    std::unique_ptr<AfterHeaderView> view;
    std::vector<std::string> renamedTo;
    std::vector<std::pair<QString, QString>> mailed;  // subject, body

    explicit HeaderRig(int clips = 0, std::function<bool(const std::string&)> copyText = copyToClipboard) {
        auto services = f.services();
        services.copyText = std::move(copyText);
        model = std::make_unique<AfterHeaderModel>(services);
        model->setMeeting(f.store(clips));
        model->setTitle("Sync");
        model->setBlocks(
            panel::TranscriptBlocks::shared({afterBlock("mic", 0, "Hello"), afterBlock("s1", 2000, "Hi")}));
        AfterHeaderView::Hooks hooks;
        hooks.rename = [this](const std::string& title) { renamedTo.push_back(title); };
        hooks.mail = [this](const QString& subject, const QString& body) { mailed.emplace_back(subject, body); };
        hooks.renameCard = [](const std::string& key, std::function<void()> done, QWidget* parent) {
            auto* button = new QPushButton(QString::fromStdString(key + ":"), parent);
            button->setObjectName(QStringLiteral("card"));
            QObject::connect(button, &QPushButton::clicked, [done] { done(); });
            return button;
        };
        view = std::make_unique<AfterHeaderView>(*model, hooks);
        view->resize(1300, 80);
        view->show();
    }
};

// The count of faces not shown fits in its badge however large it is.
TEST(AfterHeaderViewTests, TheCountOfFacesNotShownFitsItsBadge) {
    HeaderRig rig;
    std::vector<panel::TranscriptBlock> blocks;
    for (int i = 0; i < 2000; ++i) blocks.push_back(afterBlock("final_" + std::to_string(i), i * 10.0, "x"));
    rig.model->setBlocks(panel::TranscriptBlocks::shared(std::move(blocks)));
    QApplication::processEvents();
    auto* badge = rig.view->facesButton()->findChild<QLabel*>(QStringLiteral("overflow"));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("+1996"));
    EXPECT_GE(badge->width(), QFontMetrics(badge->font()).horizontalAdvance(badge->text()) + 8);
}

// The page gives the voices their colours once it knows their lanes, after
// the faces were drawn (as a just-stopped meeting's page does): the faces
// take them then.
TEST(AfterHeaderViewTests, FacesTakeAColourGivenAfterThem) {
    AfterFixture f;
    QString given = QStringLiteral("#7eb4f9");
    auto services = f.services();
    services.colorHex = [&given](const std::string&) { return given; };
    AfterHeaderModel model(services);
    model.setMeeting(f.store(0));
    model.setBlocks(panel::TranscriptBlocks::shared({afterBlock("mic", 0, "Hello"), afterBlock("s1", 2000, "Hi")}));
    AfterHeaderView view(model, {});
    view.resize(1300, 80);
    view.show();
    QApplication::processEvents();
    const auto faceColour = [&view] {
        const auto faces = view.facesButton()->findChildren<StudioAvatar*>();
        if (faces.empty()) return QString();
        const QImage image = faces.front()->grab().toImage();
        return image.pixelColor(image.width() / 2, 6).name();
    };
    EXPECT_EQ(faceColour(), given);
    given = QStringLiteral("#f1998f");
    view.followColors();
    EXPECT_EQ(faceColour(), given);
}

TEST(AfterHeaderViewTests, ShowsTheMeetingAndFollowsWidth) {
    HeaderRig rig;
    EXPECT_EQ(rig.view->titleField()->text(), QStringLiteral("Sync"));
    EXPECT_EQ(rig.view->subline()->text(), rig.model->subline());
    EXPECT_TRUE(rig.view->facesButton()->isVisible());
    EXPECT_EQ(rig.view->serviceButton()->text(), QStringLiteral("Save to Vellumox"));
    EXPECT_FALSE(rig.view->serviceButton()->isEnabled());
    EXPECT_FALSE(rig.view->savingSpinner()->isVisible());
    rig.f.gate.busy = true;
    rig.model->setPageWidth(1000);
    EXPECT_TRUE(rig.view->savingSpinner()->isVisible());
    EXPECT_EQ(rig.view->serviceButton()->text(), QStringLiteral("Saving\u2026"));
    rig.f.gate.busy = false;
    rig.model->setTitle("Sync");
    rig.model->setPageWidth(999);
    EXPECT_FALSE(rig.view->facesButton()->isVisible());
    EXPECT_EQ(rig.view->serviceButton()->text(), QStringLiteral("Save"));
    QTest::keyClick(rig.view->titleField(), Qt::Key_End);
    QTest::keyClicks(rig.view->titleField(), "!");
    EXPECT_EQ(rig.renamedTo.back(), "Sync!");
    rig.model->setMeeting(std::nullopt);
    EXPECT_FALSE(rig.view->isVisible());
}

// Return or Escape in the title leaves it: what was typed is already the
// meeting's title, and stays in the field.
TEST(AfterHeaderViewTests, ReturnOrEscapeLeavesTheTitleKeepingWhatWasTyped) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        HeaderRig rig;
        rig.model->setTitle("Sync");
        rig.model->setPageWidth(1000);
        rig.view->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(rig.view->window()));
        QLineEdit* field = rig.view->titleField();
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, " notes");
        QTest::keyClick(field, key);
        EXPECT_FALSE(field->hasFocus());
        EXPECT_EQ(field->text(), QStringLiteral("Sync notes"));
        ASSERT_FALSE(rig.renamedTo.empty());
        EXPECT_EQ(rig.renamedTo.back(), "Sync notes");
    }
}

// A title too long for the header shows its first words, not its last.
TEST(AfterHeaderViewTests, ALongTitleShowsItsStart) {
    HeaderRig rig;
    rig.model->setTitle(
        "Quarterly planning with the platform team, the partner studios, and every guest who joined late from the "
        "far office, part two of three");
    QApplication::processEvents();
    auto* field = rig.view->titleField();
    field->repaint();  // a line edit scrolls its text as it paints
    ASSERT_LT(field->width(), QFontMetrics(field->font()).horizontalAdvance(field->text())) << "the title fits";
    EXPECT_EQ(field->cursorPositionAt(QPoint(6, field->height() / 2)), 0);
}

// Whether BUTTON's symbol is drawn: its picture differs from the same button
// whose symbol has no image (which keeps the same room for it).
bool drawsItsSymbol(StudioButton* button) {
    const QString symbol = button->symbol();
    if (symbol.isEmpty()) return false;
    const QImage with = button->grab().toImage();
    button->setSymbol(QStringLiteral("no.such.symbol"));
    const QImage without = button->grab().toImage();
    button->setSymbol(symbol);
    return with != without;
}

TEST(AfterHeaderViewTests, SaveShareAndMoreShowTheirIcons) {
    HeaderRig rig;
    ASSERT_TRUE(rig.view->serviceButton()->isVisible());
    EXPECT_TRUE(drawsItsSymbol(rig.view->serviceButton())) << "Save";
    EXPECT_TRUE(drawsItsSymbol(rig.view->shareButton())) << "Share";
    EXPECT_TRUE(drawsItsSymbol(rig.view->moreButton())) << "More";
}

// The icon-only More button is named for a screen reader and says what it
// holds when hovered.
TEST(AfterHeaderViewTests, TheMoreButtonIsNamedForWhatItHolds) {
    HeaderRig rig;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rig.view->moreButton())->text(QAccessible::Name),
              QStringLiteral("More actions"));
    EXPECT_EQ(rig.view->moreButton()->toolTip(), QStringLiteral("Trim, copy, export"));
}

TEST(AfterHeaderViewTests, MoreMenuCopiesTheTranscriptAndCloses) {
    HeaderRig rig;
    QTest::mouseClick(rig.view->moreButton(), Qt::LeftButton);
    MeetingMoreMenu* menu = rig.view->moreMenu();
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(menu->row("transcript"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("[0:00] You: Hello\n[0:02] Speaker 1: Hi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view->moreMenu() == nullptr; }, 3000));
}

// The copy entries of the More and Share menus say "Copied" only when the
// clipboard took the text; otherwise the row and the page's notice say it
// could not copy, and the menu still closes.
TEST(AfterHeaderViewTests, CopyEntriesSayCopiedOnlyWhenTheClipboardTookTheText) {
    struct Case {
        bool share;
        const char* id;
        const char* notice;
    };
    for (const bool takes : {true, false}) {
        for (const Case& c : {Case{false, "transcript", "Couldn't copy the transcript to the clipboard."},
                              Case{false, "recap", "Couldn't copy the recap to the clipboard."},
                              Case{true, "share-copy", "Couldn't copy the recap to the clipboard."}}) {
            SCOPED_TRACE(std::string(c.id) + (takes ? " taken" : " refused"));
            std::vector<std::string> offered;
            HeaderRig rig(0, [&](const std::string& text) {
                offered.push_back(text);
                return takes;
            });
            QTest::mouseClick(c.share ? rig.view->shareButton() : rig.view->moreButton(), Qt::LeftButton);
            MeetingMoreMenu* menu = c.share ? rig.view->shareMenu() : rig.view->moreMenu();
            ASSERT_NE(menu, nullptr);
            QTest::mouseClick(menu->row(c.id), Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return menu->confirmed() || menu->refused(); }, 5000));
            ASSERT_EQ(offered.size(), 1u);
            EXPECT_EQ(offered[0], std::string(c.id) == "transcript" ? rig.model->transcriptText()
                                                                     : rig.model->recapText());
            EXPECT_EQ(menu->confirmed().has_value(), takes);
            EXPECT_EQ(menu->refused().has_value(), !takes);
            EXPECT_EQ(menu->shownLines(c.id).value(0),
                      takes ? QStringLiteral("Copied") : QStringLiteral("Couldn't copy to clipboard"));
            if (takes) {
                EXPECT_TRUE(rig.f.errors.empty());
            } else {
                ASSERT_EQ(rig.f.errors.size(), 1u);
                EXPECT_EQ(rig.f.errors[0], QString::fromUtf8(c.notice));
            }
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (c.share ? rig.view->shareMenu() : rig.view->moreMenu()) == nullptr; }, 5000));
        }
    }
}

// Every entry of the page's menu reads whole, its title and its detail line,
// in both looks: a meeting with video has the longest details. The menu is
// made with no parent and placed in its popup afterwards, so it must take
// its look as it paints.
TEST(AfterHeaderViewTests, MoreMenuShowsEveryTitleAndDetailWhole) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        HeaderRig rig(1);
        DadezAppearance::setAppearance(rig.view.get(), look);
        QTest::mouseClick(rig.view->moreButton(), Qt::LeftButton);
        MeetingMoreMenu* menu = rig.view->moreMenu();
        ASSERT_NE(menu, nullptr);
        QApplication::processEvents();
        int withDetail = 0;
        for (const MoreMenu::Section& section : rig.model->moreSections()) {
            for (const MoreMenu::Item& item : section.items) {
                SCOPED_TRACE(item.id);
                QStringList whole{QString::fromStdString(item.title)};
                if (item.detail) whole << QString::fromStdString(*item.detail);
                withDetail += item.detail.has_value();
                EXPECT_EQ(menu->shownLines(item.id).join(" | ").toStdString(), whole.join(" | ").toStdString());
                // Inside the popup, not cut off by its edge.
                QAbstractButton* row = menu->row(item.id);
                ASSERT_NE(row, nullptr);
                EXPECT_LE(row->mapTo(menu->window(), QPoint(row->width(), 0)).x(), menu->window()->width());
                // Read against the menu's own background in the look it opens in.
                if (item.enabled) {
                    EXPECT_GE(vd::test::drawnTextContrast(row), 4.5);
                }
            }
        }
        EXPECT_EQ(withDetail, 4);  // trim, recap, video, remove video
    }
}

// The Share button's menu is drawn as the More menu, in the look the page
// is in, and opens inside the window below the button at the window's right
// edge; Copy recap puts the recap on the clipboard.
TEST(AfterHeaderViewTests, ShareMenuReadsInBothLooksInsideTheWindow) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        HeaderRig rig;
        DadezAppearance::setAppearance(rig.view.get(), look);
        QTest::mouseClick(rig.view->shareButton(), Qt::LeftButton);
        MeetingMoreMenu* menu = rig.view->shareMenu();
        ASSERT_NE(menu, nullptr);
        QApplication::processEvents();
        const QWidget* window = rig.view->window();
        const int windowRight = window->mapToGlobal(QPoint(window->width(), 0)).x();
        const QWidget* popup = menu->window();
        EXPECT_LE(popup->mapToGlobal(QPoint(popup->width(), 0)).x(), windowRight) << "the menu runs past the window";
        for (const char* id : {"share-copy", "share-mail"}) {
            QAbstractButton* row = menu->row(id);
            ASSERT_NE(row, nullptr) << id;
            EXPECT_GE(vd::test::drawnTextContrast(row), 4.5) << id;
        }
        EXPECT_EQ(menu->shownLines("share-copy").join(" | "),
                  QStringLiteral("Copy recap | Summary, decisions, action items"));
        QTest::mouseClick(menu->row("share-copy"), Qt::LeftButton);
        const QString recap = QString::fromStdString(rig.model->recapText());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == recap; }, 5000))
            << QGuiApplication::clipboard()->text().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view->shareMenu() == nullptr; }, 3000));
    }
}

// "E-mail recap…" hands the title and the whole recap to the mail handler
// once the recap is composed.
TEST(AfterHeaderViewTests, EmailRecapHandsTheRecapToTheMailHandler) {
    HeaderRig rig;
    QTest::mouseClick(rig.view->shareButton(), Qt::LeftButton);
    MeetingMoreMenu* menu = rig.view->shareMenu();
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(menu->row("share-mail"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.mailed.empty(); }, 5000));
    ASSERT_EQ(rig.mailed.size(), 1u);
    EXPECT_EQ(rig.mailed[0].first, QStringLiteral("Sync"));
    EXPECT_EQ(rig.mailed[0].second.toStdString(), rig.model->recapText());
}

// A detail longer than any the page gives still stops at a sensible width,
// cut short there.
TEST(AfterMenuView, AnOverlongDetailIsCutAtTheWidestMenu) {
    MoreMenu::Item item{"long", "folder", "Title", std::string(400, 'w'), MoreMenu::Item::Role::normal,
                        true,   false,    {}};
    MeetingMoreMenu menu({{"s", std::nullopt, {item}}}, [] {});
    EXPECT_EQ(menu.width(), MeetingMoreMenu::kMaxWidth);
    const QStringList shown = menu.shownLines("long");
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], QStringLiteral("Title"));
    EXPECT_TRUE(shown[1].endsWith(QChar(0x2026))) << shown[1].toStdString();
}

TEST(AfterHeaderViewTests, PopupsCloseOnAClickOutside) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "no X display";
    HeaderRig rig;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.view.get()));
    // While a popup is open every press goes to it; one outside its frame
    // closes it.
    rig.view->openMore();
    ASSERT_NE(rig.view->moreMenu(), nullptr);
    QWidget* popup = rig.view->moreMenu()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_EQ(QApplication::activePopupWidget(), popup);
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(-20, -20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view->moreMenu() == nullptr; }, 3000));

    rig.view->togglePeople();
    ASSERT_NE(rig.view->peoplePopover(), nullptr);
    EXPECT_TRUE(rig.view->facesButton()->property("open").toBool());
    popup = rig.view->peoplePopover()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(-20, -20));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view->peoplePopover() == nullptr; }, 3000));
    EXPECT_FALSE(rig.view->facesButton()->property("open").toBool());
}

// The people list is a popover: with it open, a click on another control
// of the window does what it says at once; one on the faces only closes it.
TEST(AfterHeaderViewTests, AClickOutsideThePeopleListReachesWhatItLandsOnButTheFaces) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "no X display";
    HeaderRig rig;
    QWidget* window = rig.view->window();
    window->resize(1300, 240);  // room under the bar for a control of the page
    auto* other = new QPushButton(QStringLiteral("Play"), window);
    other->setGeometry(20, 190, 120, 32);
    other->show();
    int plays = 0;
    QObject::connect(other, &QPushButton::clicked, [&] { ++plays; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The X server takes the new size in its own time: a click sent before
    // then lands outside the window it is meant for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowHandle()->geometry().size() == QSize(1300, 240); }, 5000))
        << "the window never took its size";
    const auto click = [&](QWidget* widget) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, widget->rect().center()));
        QTest::qWait(50);
    };
    for (const bool onFaces : {false, true}) {
        SCOPED_TRACE(onFaces ? "the faces" : "a button elsewhere");
        plays = 0;
        rig.view->togglePeople();
        ASSERT_NE(rig.view->peoplePopover(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.view->peoplePopover()->window()));
        click(onFaces ? static_cast<QWidget*>(rig.view->facesButton()) : other);
        EXPECT_EQ(plays, onFaces ? 0 : 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return rig.view->peoplePopover() == nullptr; }, 3000));
    }
}

TEST(AfterHeaderViewTests, RemoveVideoAsksWithItsOwnWords) {
    HeaderRig rig(1);
    rig.model->askRemoveVideo();
    ConfirmCard* box = rig.view->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->titleLabel()->text(), QStringLiteral("Remove this meeting's video?"));
    EXPECT_EQ(box->messageLabel()->text(), QStringLiteral("The screen recording is deleted from this computer. The "
                                                          "audio, transcript, notes and summary stay."));
    EXPECT_EQ(box->actionButton()->text(), QStringLiteral("Remove video"));
    box->findChild<QAbstractButton*>(QStringLiteral("confirm"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.f.loaded.empty(); }, 5000));
    EXPECT_FALSE(std::filesystem::exists(rig.f.folder / "m1.clip0.mp4"));
}

TEST(AfterHeaderViewTests, DeleteAsksInAModalDialogFirst) {
    HeaderRig rig(1);
    QTest::mouseClick(rig.view->moreButton(), Qt::LeftButton);
    ASSERT_NE(rig.view->moreMenu(), nullptr);
    ASSERT_NE(rig.view->moreMenu()->row("remove-video"), nullptr);
    QTest::mouseClick(rig.view->moreMenu()->row("delete"), Qt::LeftButton);
    ConfirmCard* box = rig.view->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->titleLabel()->text(), QStringLiteral("Delete this meeting?"));
    EXPECT_EQ(box->actionButton()->text(), QStringLiteral("Delete from this computer"));
    EXPECT_NE(box->windowModality(), Qt::NonModal);
    box->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view->confirmation() == nullptr; }, 3000));
    EXPECT_FALSE(rig.model->confirmingDelete());
    EXPECT_TRUE(rig.f.calls.empty());

    // Return at first takes the safe choice; Escape too.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        rig.model->askDelete();
        box = rig.view->confirmation();
        ASSERT_NE(box, nullptr);
        QTest::keyClick(box, key);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.view->confirmation() == nullptr; }, 3000)) << key;
        EXPECT_FALSE(rig.model->confirmingDelete());
        EXPECT_TRUE(rig.f.calls.empty());
    }

    rig.model->askDelete();
    box = rig.view->confirmation();
    ASSERT_NE(box, nullptr);
    box->findChild<QAbstractButton*>(QStringLiteral("confirm"))->click();
    // The page leaves once the removal has answered.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !rig.f.calls.empty() && rig.f.calls.back() == "leave"; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.f.filesStartingWith("m1").empty(); }, 5000));
}

// Both confirmations are drawn in the page's look, light or dark, as the
// program's other dialogs are: the card ground of that look, the title and
// the consequence legible on it, the program's own buttons.
TEST(AfterHeaderViewTests, TheConfirmationsAreDrawnInThePagesLook) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        for (const bool removeVideo : {true, false}) {
            SCOPED_TRACE(std::string(look == Appearance::dark ? "dark" : "light") +
                         (removeVideo ? " remove video" : " delete"));
            HeaderRig rig(1);
            DadezAppearance::setAppearance(rig.view.get(), look);
            if (removeVideo) rig.model->askRemoveVideo();
            else rig.model->askDelete();
            ConfirmCard* box = rig.view->confirmation();
            ASSERT_NE(box, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            const QImage image = box->grab().toImage();
            EXPECT_EQ(image.pixelColor(4, 4).rgb(), DadezTheme::card.resolve(look).rgb());
            EXPECT_EQ(image.pixelColor(image.width() - 4, image.height() - 4).rgb(),
                      DadezTheme::card.resolve(look).rgb());
            EXPECT_GE(vd::test::drawnTextContrast(box->titleLabel()), 4.5);
            EXPECT_GE(vd::test::drawnTextContrast(box->messageLabel()), 3.0);
            EXPECT_NE(qobject_cast<StudioButton*>(box->findChild<QAbstractButton*>(QStringLiteral("confirm"))), nullptr);
            EXPECT_NE(qobject_cast<StudioButton*>(box->cancelButton()), nullptr);
            box->reject();
        }
    }
}

TEST(AfterHeaderViewTests, PeopleListOpensTheRenameCard) {
    HeaderRig rig;
    QTest::mouseClick(rig.view->facesButton(), Qt::LeftButton);
    MeetingPeoplePopover* popover = rig.view->peoplePopover();
    ASSERT_NE(popover, nullptr);
    ASSERT_EQ(popover->rows().size(), 2u);
    QTest::mouseClick(popover->rows()[1], Qt::LeftButton);
    ASSERT_NE(popover->card(), nullptr);
    EXPECT_EQ(static_cast<QPushButton*>(popover->card())->text(), QStringLiteral("s1:"));
    static_cast<QPushButton*>(popover->card())->click();
    EXPECT_EQ(popover->card(), nullptr);
    EXPECT_EQ(rig.f.calls, std::vector<std::string>{"people"});
}

// The rename card as the page gives it: a fixed width, a line of
// explanation that wraps, and the name field, which takes the card's focus.
QWidget* renameLikeCard(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("card"));
    card->setFixedWidth(300);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addWidget(new QLabel(QStringLiteral("Rename speaker"), card));
    auto* explanation = new QLabel(
        QStringLiteral("Every line from this voice updates. Choose the meeting’s project to link someone from it."),
        card);
    explanation->setObjectName(QStringLiteral("explanation"));
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    auto* field = new QLineEdit(card);
    card->setFocusProxy(field);
    column->addWidget(field);
    column->addWidget(new QPushButton(QStringLiteral("Save"), card));
    return card;
}

// A voice picked in the people list opens its card whole, every line of it
// in view, and what is typed next goes into its name field: the list's
// card had opened squeezed under its explanation, with the keys going
// nowhere.
TEST(AfterHeaderViewTests, ThePickedVoicesCardOpensWholeWithItsNameFieldTakingTheKeys) {
    HeaderRig rig;
    AfterHeaderView::Hooks hooks;
    hooks.renameCard = [](const std::string&, std::function<void()>, QWidget* parent) {
        return renameLikeCard(parent);
    };
    AfterHeaderView view(*rig.model, hooks);
    view.resize(1300, 80);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(view.facesButton(), Qt::LeftButton);
    ASSERT_NE(view.peoplePopover(), nullptr);
    QWidget* popup = view.peoplePopover()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QTest::mouseClick(view.peoplePopover()->rows()[1], Qt::LeftButton);
    QWidget* card = view.peoplePopover()->card();
    ASSERT_NE(card, nullptr);
    QCoreApplication::processEvents();

    auto* explanation = card->findChild<QLabel*>(QStringLiteral("explanation"));
    EXPECT_GE(explanation->height(), explanation->heightForWidth(explanation->width()));
    EXPECT_GE(card->height(), card->layout()->totalHeightForWidth(card->width()));
    EXPECT_LE(QRect(card->mapTo(popup, QPoint(0, 0)), card->size()).bottom(), popup->height() - 1);
    auto* field = card->findChild<QLineEdit*>();
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 1000));
}

}  // namespace
}  // namespace vd::app::workspace::after

namespace vd::app::workspace::after {
namespace {

// Save dialogs open where such files belong, made when missing, never in the
// working directory.
TEST(AfterSaveFolder, EachKindOfFileHasItsFolder) {
    vd::test::TempDir home;
    const std::string homeText = home.path().string();
    const std::string configText = (home.path() / "config").string();
    vd::test::ScopedEnv homeVariable("HOME", homeText.c_str());
    vd::test::ScopedEnv configVariable("XDG_CONFIG_HOME", configText.c_str());
    struct Case {
        const char* name;
        QStandardPaths::StandardLocation kind;
    };
    for (const Case& c :
         {Case{"Sync — transcript.txt", QStandardPaths::DocumentsLocation},
          Case{"Sync.mp4", QStandardPaths::MoviesLocation}, Case{"Sync.m4a", QStandardPaths::MusicLocation}}) {
        const QString folder = saveFolderFor(c.name);
        EXPECT_EQ(folder, QStandardPaths::writableLocation(c.kind)) << c.name;
        EXPECT_TRUE(folder.startsWith(QString::fromStdString(home.path().string()))) << folder.toStdString();
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_NE(folder, QDir::currentPath());
    }
}

}  // namespace
}  // namespace vd::app::workspace::after
