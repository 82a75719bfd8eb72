#include <gtest/gtest.h>

#include <QKeySequence>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include "app/DesignSystem/StudioAvatar.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/DesignSystem/StudioPill.hpp"
#include "app/MeetingWorkspace/Live/LiveInterfaces.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/core/ByteCount.hpp"
#include "app/MeetingWorkspace/Live/view/LiveHeaderView.hpp"
#include "app/MeetingWorkspace/Live/view/LivePageTop.hpp"
#include "app/DesignSystem/Popover.hpp"
#include "app/MeetingWorkspace/Live/view/RecordingSetupCard.hpp"
#include "tests/app/MeetingWorkspace/Live/LiveFakes.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "tests/support/QtWait.hpp"

namespace {

using namespace vd::app;
using namespace vd::app::workspace::live;
using vd::test::FakeMicrophoneTest;
using vd::test::LiveSession;
using Kind = RecordingState::Kind;

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// The texts of the visible labels and buttons under ROOT.
QStringList shownTexts(QWidget* root) {
    QStringList out;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) out << label->text();
    for (auto* button : root->findChildren<QAbstractButton*>())
        if (button->isVisible() && !button->text().isEmpty()) out << button->text();
    return out;
}

struct Page {
    Page() {
        RecordingSetupModel::Services setupServices;
        setupServices.session = &session;
        setupServices.microphone = &microphone;
        setupServices.devices = [] { return std::vector<MicDevice>{{"usb", "USB Mic"}}; };
        setupServices.permissions = [this] { return flags; };
        setupServices.requestPermission = [this](Permissions::Kind) { return requestOutcome; };
        setup = std::make_unique<RecordingSetupModel>(std::move(setupServices));
        LiveHeaderModel::Services headerServices;
        headerServices.session = &session;
        headerServices.now = [] { return LiveHeaderModel::Clock::time_point(std::chrono::seconds(1065)); };
        headerServices.fileSize = [](const std::filesystem::path&) { return std::int64_t{750'000}; };
        header = std::make_unique<LiveHeaderModel>(std::move(headerServices));
        top = std::make_unique<LivePageTop>(*setup, *header,
                                            [](const std::string&) { return QStringLiteral("#7EB4F9"); });
        top->resize(1300, 200);
        top->show();
    }
    // The card says what is missing once the grants are read.
    bool grantsRead() {
        return QTest::qWaitFor([this] { return setup->grantsKnown(); }, 5000);
    }
    // The user leaves the page and comes back to it: a new header over the
    // same session, as the page is built afresh. (The fake session keeps
    // its observers, so the page left stays alive, hidden.)
    void reopen() {
        top->hide();
        left.push_back(std::move(top));
        leftHeaders.push_back(std::move(header));
        LiveHeaderModel::Services headerServices;
        headerServices.session = &session;
        header = std::make_unique<LiveHeaderModel>(std::move(headerServices));
        top = std::make_unique<LivePageTop>(*setup, *header,
                                            [](const std::string&) { return QStringLiteral("#7EB4F9"); });
        top->resize(1300, 200);
        top->show();
    }
    // The user titles the meeting TITLE in the setup card and starts it.
    void recordTitled(const QString& title) {
        QTest::keyClicks(card().titleField(), title);
        session.dropSetup();
        session.set(Kind::warming);
        session.set(Kind::recording);
    }
    RecordingSetupCard& card() { return *top->setupCard(); }
    LiveHeaderView& bar() { return *top->header(); }

    LiveSession session;
    FakeMicrophoneTest microphone;
    PermissionFlags flags;
    Permissions::RequestOutcome requestOutcome = Permissions::RequestOutcome::settingsOpened;
    std::unique_ptr<RecordingSetupModel> setup;
    std::unique_ptr<LiveHeaderModel> header;
    std::unique_ptr<LivePageTop> top;
    std::vector<std::unique_ptr<LiveHeaderModel>> leftHeaders;
    std::vector<std::unique_ptr<LivePageTop>> left;
};

// The user clicks into the header's title FIELD in PAGE's active window and
// clears what it shows.
void focusEmptied(Page& page, QLineEdit* field) {
    page.top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.top.get()));
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
}

TEST(LivePageTopTest, TheCardShowsWhileASetupWaitsThenTheHeader) {
    Page page;
    EXPECT_TRUE(page.card().isVisible());
    EXPECT_FALSE(page.bar().isVisible());
    QTest::keyClicks(page.card().titleField(), "Planning");
    EXPECT_EQ(page.session.draft->title(), "Planning");
    page.session.dropSetup();
    EXPECT_FALSE(page.card().isVisible());
    EXPECT_TRUE(page.bar().isVisible());
    EXPECT_EQ(page.bar().titleField()->text(), QStringLiteral("Planning"));
}

// Whether FIELD, narrower than its text, shows where the text begins.
bool showsItsStart(QLineEdit* field) {
    // A line edit scrolls its text as it paints.
    field->repaint();
    EXPECT_LT(field->width(), QFontMetrics(field->font()).horizontalAdvance(field->text())) << "the text fits";
    return field->cursorPositionAt(QPoint(6, field->height() / 2)) == 0;
}

// A title too long for the header shows its first words once the set-up
// hands it over, not its last.
TEST(LivePageTopTest, ALongTitleShowsItsStartInTheHeader) {
    Page page;
    const QString title = QStringLiteral(
        "Quarterly planning with the platform team, the partner studios, and every guest who joined late from the "
        "far office, part two of three");
    QTest::keyClicks(page.card().titleField(), title);
    page.session.dropSetup();
    QApplication::processEvents();
    ASSERT_EQ(page.bar().titleField()->text(), title);
    EXPECT_TRUE(showsItsStart(page.bar().titleField()));
    // Typed at its end, it shows its start again once the user leaves it.
    auto* field = page.bar().titleField();
    page.top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.top.get()));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral(", with the notes"));
    ASSERT_FALSE(showsItsStart(field));
    field->clearFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsItsStart(field); }, 2000));
}

// The header names the meeting as the session will save it, on the page
// where it was set up and on every page opened on it later.
TEST(LivePageTopTest, TheHeaderKeepsTheMeetingsTitleWhenThePageIsOpenedAgain) {
    Page page;
    page.recordTitled(QStringLiteral("Dark one"));
    ASSERT_EQ(page.bar().titleField()->text(), QStringLiteral("Dark one"));

    page.reopen();
    EXPECT_TRUE(page.bar().isVisible());
    EXPECT_EQ(page.bar().titleField()->text(), QStringLiteral("Dark one"));

    // Renamed elsewhere (the floating controls), the header follows.
    page.session.setTitle("Dark one, continued");
    EXPECT_EQ(page.bar().titleField()->text(), QStringLiteral("Dark one, continued"));
    // Cleared in the header and left, the field names the title the
    // meeting still has: the last one typed.
    QLineEdit* field = page.bar().titleField();
    ASSERT_NO_FATAL_FAILURE(focusEmptied(page, field));
    QTest::keyClicks(field, QStringLiteral("Half typed"));
    page.session.set(Kind::recording);  // the session publishes meanwhile
    EXPECT_EQ(field->text(), QStringLiteral("Half typed")) << "typing is left alone";
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(page.session.snap.title, "Half typed");
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == QStringLiteral("Half typed"); }, 5000));
}

// The stop shortcut and the tray stop the meeting while the title field
// keeps the focus: what was typed is already the meeting's title, trimmed,
// and a blank field keeps the title before.
TEST(LivePageTopTest, ATitleTypedIntoTheHeaderIsSavedByAStopThatLeavesItFocused) {
    struct Case {
        const char* typed;
        std::string saved;
    };
    for (const Case& c : {Case{"Budget review", "Budget review"}, Case{"  Budget review  ", "Budget review"},
                          Case{"   ", "Dark one"}}) {
        SCOPED_TRACE(c.typed);
        Page page;
        page.recordTitled(QStringLiteral("Dark one"));
        QLineEdit* field = page.bar().titleField();
        ASSERT_NO_FATAL_FAILURE(focusEmptied(page, field));
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        ASSERT_TRUE(field->hasFocus());
        page.header->stopAndSave();
        EXPECT_EQ(page.session.stoppedTitles, std::vector<std::optional<std::string>>{c.saved});
        EXPECT_EQ(field->text(), QString::fromUtf8(c.typed)) << "typing is left alone";
    }
}

// Return or Escape in the header's title leaves it: what was typed is
// already the meeting's title, and stays in the field.
TEST(LivePageTopTest, ReturnOrEscapeLeavesTheHeadersTitleKeepingWhatWasTyped) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        Page page;
        page.recordTitled(QStringLiteral("Dark one"));
        QLineEdit* field = page.bar().titleField();
        ASSERT_NO_FATAL_FAILURE(focusEmptied(page, field));
        QTest::keyClicks(field, "Budget review");
        QTest::keyClick(field, key);
        EXPECT_FALSE(field->hasFocus());
        EXPECT_EQ(field->text(), QStringLiteral("Budget review"));
        EXPECT_EQ(page.session.snap.title, "Budget review");
    }
}

// A meeting started with no title (the tray's record) is named in the
// header as the session names it from its start.
TEST(LivePageTopTest, AnUntitledRecordingIsNamedByItsStart) {
    Page page;
    page.session.dropSetup();
    page.session.set(Kind::warming);
    page.session.set(Kind::recording);
    page.reopen();
    EXPECT_EQ(page.bar().titleField()->text(),
              QString::fromStdString(defaultMeetingTitle(page.session.snap.active->startedAt)));
}

TEST(LivePageTopTest, EachProjectChipShowsWithItsPartAndANewPairReplacesTheOld) {
    Page page;
    QPointer<QWidget> setupChip = new QWidget;
    QPointer<QWidget> liveChip = new QWidget;
    page.top->setProjectChips(setupChip, liveChip);
    EXPECT_TRUE(setupChip->isVisible());
    EXPECT_FALSE(liveChip->isVisible());
    page.session.dropSetup();
    EXPECT_FALSE(setupChip->isVisible());
    EXPECT_TRUE(liveChip->isVisible());

    page.top->setProjectChips(new QWidget, nullptr);
    EXPECT_TRUE(setupChip.isNull());
    EXPECT_TRUE(liveChip.isNull());
}

// A chip that opens a list in a popup under it and closes it when pressed
// again, as the page's project chip does; its popup is made anew on each
// opening and goes when it closes.
class ListChip : public QPushButton {
public:
    ListChip() : QPushButton(QStringLiteral("Choose a project")) {
        connect(this, &QPushButton::clicked, this, [this] {
            ++clicks;
            if (popup && popup->isVisible()) return popup->close(), void();
            popup = new Popover(this);
            popup->setAttribute(Qt::WA_DeleteOnClose);
            auto* layout = new QVBoxLayout(popup);
            layout->addWidget(new QPushButton(QStringLiteral("Pilot"), popup));
            popup->open();
        });
    }
    bool open() const { return popup && popup->isVisible(); }
    QPointer<Popover> popup;
    int clicks = 0;
};

// The user clicks WIDGET where it shows in PAGE's window: the press goes
// where the desktop sends it, through an open popup's hold on the mouse.
void clickInWindow(Page& page, QWidget* widget) {
    QTest::mouseClick(page.top->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(page.top.get(), widget->rect().center()));
}

// With a popup of the page's top open, a click on one of its buttons does
// what the button says at once: it does not only close the popup.
TEST(LivePageTopTest, AClickOnAButtonWithAPopupOpenDoesWhatTheButtonSays) {
    Page page;
    page.flags.microphone = page.flags.systemAudio = true;
    ASSERT_TRUE(page.grantsRead());
    page.setup->refreshPermissions();
    VD_WAIT_TRUE(page.setup->microphoneAllowed() && page.setup->systemAllowed(), 5000);
    auto* setupChip = new ListChip;
    auto* liveChip = new ListChip;
    page.top->setProjectChips(setupChip, liveChip);
    RecordingSetupCard& card = page.card();
    ASSERT_TRUE(card.startButton()->isEnabled());

    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<bool()> shown;
    };
    const std::vector<Case> cases = {
        {"the project list", [&] { clickInWindow(page, setupChip); }, [&] { return setupChip->open(); }},
        {"the Audio panel", [&] { clickInWindow(page, card.audioButton()); },
         [&] { return card.audioPopup()->isVisible(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int confirms = page.session.confirms;
        c.open();
        ASSERT_TRUE(QTest::qWaitFor(c.shown, 2000));
        clickInWindow(page, card.startButton());
        EXPECT_EQ(page.session.confirms, confirms + 1) << "the first click only closed the popup";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !c.shown(); }, 2000));
    }

    // The chip pressed again closes its list, and the list stays closed.
    clickInWindow(page, setupChip);
    ASSERT_TRUE(QTest::qWaitFor([&] { return setupChip->open(); }, 2000));
    clickInWindow(page, setupChip);
    QApplication::processEvents();
    EXPECT_FALSE(setupChip->open());

    // In the live header too: Stop & save with the project list open stops.
    page.session.dropSetup();
    page.session.set(Kind::warming);
    page.session.set(Kind::recording);
    clickInWindow(page, liveChip);
    ASSERT_TRUE(QTest::qWaitFor([&] { return liveChip->open(); }, 2000));
    clickInWindow(page, page.bar().stopButton());
    EXPECT_EQ(page.session.stops, 1);
}

TEST(LivePageTopTest, TheSetupCardSaysWhatBlocksAndWhatWillBeRecorded) {
    Page page;
    RecordingSetupCard& card = page.card();
    ASSERT_TRUE(page.grantsRead());
    EXPECT_FALSE(card.startButton()->isEnabled());
    EXPECT_EQ(card.startButton()->toolTip(), QStringLiteral("No microphone input available"));
    EXPECT_EQ(accessibleName(card.audioButton()), QStringLiteral("Audio: mic and call audio"));
    EXPECT_EQ(accessibleName(card.screenButton()), QStringLiteral("Record a window"));
    EXPECT_EQ(card.screenButton()->kind(), StudioButton::Kind::dashed);

    // Nothing refuses a program the microphone here: the card says no
    // microphone is there, offers the sound settings, and claims no audio
    // it would record.
    EXPECT_FALSE(card.summary()->isVisible());
    QTest::mouseClick(card.audioButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.audioPopup()->isVisible(); }, 2000));
    EXPECT_TRUE(card.audioPanel()->microphoneRow()->isVisible());
    const QStringList said = shownTexts(&card) + shownTexts(card.audioPopup());
    EXPECT_TRUE(said.contains(QStringLiteral("Open sound settings"))) << said.join(" | ").toStdString();
    for (const QString& text : said) {
        EXPECT_FALSE(text.contains(QStringLiteral("access"), Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Allow"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("System default mic and"))) << text.toStdString();
    }
    card.audioPopup()->hide();

    // A microphone, and call audio asked for with no output to take it
    // from: still no line that says the call is recorded.
    page.flags.microphone = true;
    page.setup->refreshPermissions();
    VD_WAIT_TRUE(page.setup->microphoneAllowed(), 5000);
    EXPECT_FALSE(card.summary()->isVisible());
    page.session.draft->setIncludeSystemAudio(false);
    page.session.snap.screenSource = ScreenCaptureSource{"w", "Planning board"};
    page.session.publish();
    EXPECT_TRUE(card.startButton()->isEnabled());
    EXPECT_EQ(accessibleName(card.audioButton()), QStringLiteral("Audio: microphone only"));
    EXPECT_EQ(card.audioButton()->text(), QStringLiteral("Microphone only"));
    EXPECT_EQ(accessibleName(card.screenButton()), QStringLiteral("Recording window: Planning board"));
    EXPECT_EQ(card.screenButton()->kind(), StudioButton::Kind::outline);
    EXPECT_TRUE(card.sourceLabel()->isVisible());
    EXPECT_EQ(card.summary()->text(),
              QStringLiteral("System default mic only · the other side of the call isn't recorded"));

    // Narrow pages keep the symbols; a chosen source keeps its name.
    card.setCompact(true);
    EXPECT_TRUE(card.audioButton()->text().isEmpty());
    EXPECT_EQ(card.screenButton()->text(), QStringLiteral("Planning board"));
    QTest::mouseClick(card.removeButton(), Qt::LeftButton);
    EXPECT_TRUE(card.screenButton()->text().isEmpty());
    EXPECT_EQ(page.session.clears, 1);

    QTest::mouseClick(card.startButton(), Qt::LeftButton);
    EXPECT_EQ(page.session.confirms, 1);
}

TEST(LivePageTopTest, TheAudioPanelDrivesTheTestAndClosingItStopsTheTest) {
    Page page;
    RecordingSetupCard& card = page.card();
    ASSERT_TRUE(page.grantsRead());
    QTest::mouseClick(card.audioButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.audioPopup()->isVisible(); }, 2000));
    AudioOptionsPanel& panel = *card.audioPanel();
    EXPECT_TRUE(panel.microphoneRow()->isVisible()) << "no microphone grant";
    EXPECT_TRUE(panel.callAudioRow()->isVisible()) << "call audio on without its grant";
    EXPECT_EQ(panel.testButton()->text(), QStringLiteral("Record mic test"));
    QTest::mouseClick(panel.testButton(), Qt::LeftButton);
    // Shown as "Stop & play": the ampersand marks no mnemonic.
    EXPECT_EQ(panel.testButton()->text(), QStringLiteral("Stop && play"));
    EXPECT_TRUE(QKeySequence::mnemonic(panel.testButton()->text()).isEmpty());
    EXPECT_EQ(panel.hint()->text(),
              QStringLiteral("Speak now. Playback starts after 10 seconds, or press Stop & play."));
    QTest::mouseClick(panel.testButton(), Qt::LeftButton);
    EXPECT_EQ(panel.testButton()->text(), QStringLiteral("Record again"));
    EXPECT_EQ(panel.playButton()->text(), QStringLiteral("Stop playback"));

    panel.callAudioBox()->setChecked(false);
    EXPECT_FALSE(page.session.draft->includeSystemAudio());
    EXPECT_EQ(panel.callAudioCaption()->text(), QStringLiteral("Only your microphone will be recorded."));
    EXPECT_FALSE(panel.callAudioRow()->isVisible());

    card.audioPopup()->hide();
    EXPECT_FALSE(page.setup->showAudio());
    EXPECT_FALSE(page.microphone.hasRecording());
}

// With no settings program to open, the panel says what to do instead, and
// grows to hold it: no row of it is squeezed.
TEST(LivePageTopTest, TheAudioPanelGrowsToSayThereIsNoSettingsProgram) {
    Page page;
    page.requestOutcome = Permissions::RequestOutcome::noSettingsProgram;
    RecordingSetupCard& card = page.card();
    QTest::mouseClick(card.audioButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.audioPopup()->isVisible(); }, 2000));
    AudioOptionsPanel& panel = *card.audioPanel();
    EXPECT_FALSE(panel.settingsHelp()->isVisible());
    const int before = card.audioPopup()->height();
    auto* open = qobject_cast<QAbstractButton*>(panel.microphoneRow()->findChildren<QPushButton*>().value(0));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Open sound settings"));
    QTest::mouseClick(open, Qt::LeftButton);
    VD_WAIT_TRUE(panel.settingsHelp()->isVisible(), 5000);
    EXPECT_EQ(panel.settingsHelp()->text(), Permissions::noSettingsHelp(Permissions::Kind::microphone));
    QApplication::processEvents();
    EXPECT_GT(card.audioPopup()->height(), before);
    for (auto* label : card.audioPopup()->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << label->text().toStdString();
    }
    // A microphone plugged in: the row and the help go, and so does their room.
    const int grown = card.audioPopup()->height();
    page.flags.microphone = true;
    page.setup->refreshPermissions();
    VD_WAIT_TRUE(!panel.settingsHelp()->isVisible() && !panel.microphoneRow()->isVisible(), 5000);
    QApplication::processEvents();
    const int shrunk = card.audioPopup()->height();
    EXPECT_LT(shrunk, grown);
    // As tall as the panel opened afresh with these rows.
    card.audioPopup()->hide();
    QTest::mouseClick(card.audioButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.audioPopup()->isVisible(); }, 2000));
    QApplication::processEvents();
    EXPECT_EQ(shrunk, card.audioPopup()->height()) << "first " << before;
}

// The card and its audio panel as a screen reader meets them: each control
// named by what it is, the microphone list by what it chooses with the
// microphone chosen as its value.
TEST(LivePageTopTest, TheSetupCardNamesItsControlsApartFromTheirValues) {
    Page page;
    RecordingSetupCard& card = page.card();
    QTest::mouseClick(card.audioButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.audioPopup()->isVisible(); }, 2000));
    QComboBox* list = card.audioPanel()->microphoneBox();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->findText(QStringLiteral("USB Mic")) >= 0; }, 5000));
    list->setCurrentIndex(list->findText(QStringLiteral("USB Mic")));
    ASSERT_EQ(list->currentText(), QStringLiteral("USB Mic"));
    QWidget* popup = card.audioPopup();
    QAccessibleInterface* face = vd::test::findControl(popup, QStringLiteral("Microphone"), QAccessible::ComboBox);
    ASSERT_NE(face, nullptr) << vd::test::describeControls(vd::test::accessibleControls(popup)).toStdString();
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("USB Mic"));
    for (QWidget* window : {static_cast<QWidget*>(page.top.get()), popup}) {
        const auto byValue = vd::test::namedByValue(window);
        EXPECT_TRUE(byValue.empty()) << vd::test::describeControls(byValue).toStdString();
        const auto dead = vd::test::stepsThatDoNothing(window);
        EXPECT_TRUE(dead.empty()) << vd::test::describeControls(dead).toStdString();
    }
}

// A local recording's storage line is never cut off part way: whole where
// the bar has room, its size alone (the whole line in the tooltip) where a
// screen recording's controls leave too little.
TEST(LivePageTopTest, TheStorageLineShowsTheSizeWhateverRoomTheBarLeaves) {
    Page page;
    page.session.dropSetup();
    page.session.set(Kind::warming);
    page.session.snap.active->isLocal = true;
    page.session.set(Kind::recording);
    LiveHeaderView& bar = page.bar();
    // The page's back button and project chip, as the page places them.
    bar.setBackButton(new StudioButton(StudioButton::Kind::barIcon, 32, QString()));
    bar.setProjectChip(new StudioButton(StudioButton::Kind::onBar, 24, QStringLiteral("Choose a project")));
    const QString size = QString::fromStdString(formatByteCount(1'500'000));
    const QString full = QStringLiteral("Saved on this computer · ") + size;
    QLabel* storage = bar.storageLabel();
    const auto whole = [&] { return storage->fontMetrics().horizontalAdvance(storage->text()) <= storage->width(); };

    page.top->resize(2400, 200);
    bar.setPageWidth(2400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return storage->text() == full; }, 5000)) << storage->text().toStdString();
    EXPECT_TRUE(whole());
    EXPECT_TRUE(storage->toolTip().isEmpty());

    // The screen recorded, in ever narrower windows: the source button and
    // the caption take the room the line had.
    page.session.snap.screenRecording = true;
    page.session.snap.liveTranscriptOff = true;
    page.session.publish();
    bool compacted = false;
    for (int width = 1400; width >= 900; width -= 50) {
        page.top->resize(width, 200);
        bar.setPageWidth(width);
        QApplication::processEvents();
        EXPECT_TRUE(whole()) << storage->text().toStdString() << " in " << storage->width() << " at " << width;
        EXPECT_TRUE(storage->text() == full || storage->text() == size) << storage->text().toStdString();
        EXPECT_EQ(storage->toolTip(), storage->text() == full ? QString() : full) << width;
        compacted = compacted || storage->text() == size;
    }
    EXPECT_TRUE(compacted) << "no width left too little room";
}

TEST(LivePageTopTest, TheHeaderNamesItsControlsForAssistiveTechnology) {
    Page page;
    page.session.dropSetup();
    page.session.set(Kind::warming);
    page.session.recorded = 65;
    page.session.set(Kind::recording);
    LiveHeaderView& bar = page.bar();
    EXPECT_EQ(accessibleName(bar.muteButton()), QStringLiteral("Mute microphone"));
    EXPECT_EQ(accessibleName(bar.clockLabel()), QStringLiteral("Recording time"));
    EXPECT_EQ(bar.clockLabel()->text(), QStringLiteral("1:05"));
    EXPECT_EQ(accessibleName(bar.screenButton()), QStringLiteral("Record screen"));
    EXPECT_EQ(accessibleName(bar.floatingButton()), QStringLiteral("Show floating panel"));
    EXPECT_EQ(accessibleName(bar.pauseButton()), QStringLiteral("Pause recording"));
    EXPECT_EQ(accessibleName(bar.voicesCluster()), QStringLiteral("0 voices"));
    EXPECT_FALSE(bar.mutedPill()->isVisible());

    QTest::mouseClick(bar.muteButton(), Qt::LeftButton);
    EXPECT_EQ(accessibleName(bar.muteButton()), QStringLiteral("Unmute microphone"));
    EXPECT_TRUE(bar.mutedPill()->isVisible());

    page.session.add(0, 1000, "hello", "s1");
    page.session.add(1000, 2000, "hi", "mic");
    ASSERT_EQ(bar.avatars().size(), 2u);
    EXPECT_EQ(bar.avatars()[0]->initials(), QStringLiteral("You"));
    EXPECT_EQ(bar.avatars()[1]->initials(), QStringLiteral("S1"));

    // The source button shows only while the screen is recorded, its text by
    // the page's width.
    page.session.snap.screenRecording = true;
    page.session.publish();
    bar.setPageWidth(1199);
    EXPECT_EQ(bar.sourceButton()->text(), QStringLiteral("Source"));
    EXPECT_FALSE(bar.voicesCaption()->isVisible());
    bar.setPageWidth(1200);
    EXPECT_EQ(bar.sourceButton()->text(), QStringLiteral("Change source"));
    EXPECT_TRUE(bar.voicesCaption()->isVisible());
    EXPECT_EQ(accessibleName(bar.screenButton()), QStringLiteral("Stop screen recording"));

    page.session.set(Kind::paused);
    EXPECT_EQ(bar.clockLabel()->text(), QStringLiteral("PAUSED"));
    EXPECT_EQ(accessibleName(bar.pauseButton()), QStringLiteral("Resume recording"));
    QTest::mouseClick(bar.stopButton(), Qt::LeftButton);
    EXPECT_EQ(page.session.stops, 1);

    page.session.set(Kind::finalizing);
    EXPECT_FALSE(bar.stopButton()->isVisible());
    EXPECT_TRUE(bar.progressLabel()->isVisible());
    EXPECT_EQ(bar.progressLabel()->text(), QStringLiteral("Finishing up…"));
}

}  // namespace
