/*
 * Drives the video view, the timeline card and the screen recording sheet as real widgets, with
 * simulated clicks and keys and by reading drawn pixels. Beneath them a controller runs over a
 * fake player: a test sets the player's position by hand and calls refresh() to make the widgets
 * follow, or clicks a widget and reads where the player went. The sheet has a player of its own,
 * made by the callback passed to it. The light or dark look is shared by the whole program, so the
 * tests that switch it remember the stored choice and put it back at the end.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "app/DesignSystem/DadezAppearance.hpp"
#include "app/DesignSystem/DadezTheme.hpp"
#include "app/DesignSystem/StudioButton.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingTimelineCard.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingVideoView.hpp"
#include "app/MeetingWorkspace/Playback/view/PlaybackTimeLabel.hpp"
#include "app/MeetingWorkspace/Playback/view/ScreenRecordingSheet.hpp"
#include "tests/support/AccessibleTree.hpp"
#include "app/MeetingWorkspace/Playback/view/TimelineLanes.hpp"
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"
#include "tests/app/MeetingWorkspace/Playback/PlaybackFakes.hpp"
#include "tests/support/DrawnContrast.hpp"

namespace vd::app::workspace {
namespace {

using namespace Qt::StringLiterals;

// The single clip covers 10 to 20 seconds of the recording; the positions used below are chosen
// around that range.
StoredMeeting meetingWithClip(std::optional<RecordingTrim> trim = std::nullopt) {
    StoredMeeting m;
    m.id = "m";
    m.micFile = "mic.wav";
    m.screenClips = std::vector<ScreenCaptureClip>{{"c", "clip.mov", "", 10, 20, {}}};
    m.trim = trim;
    return m;
}

// Draws the widget afresh on each call, so the colour is that of its present state. The point is
// in the widget's own coordinates.
QColor pixel(QWidget& widget, QPoint at) { return widget.grab().toImage().pixelColor(at); }

// The picture is the player's frame fitted into the view, black around it;
// between clips (and before the player is ready) the note says why there is
// no picture.
TEST(MeetingVideoViewTest, PaintsTheClipAspectFitAndSaysWhenThereIsNone) {
    testing::FakePlayback playback;
    playback.hasVideo = true;
    std::vector<std::string> revealed;
    MeetingVideoView view(meetingWithClip(), *playback.controller,
                          [&](const ScreenCaptureClip& clip) { revealed.push_back(clip.file); });
    view.resize(640, 480);
    view.show();
    // Nothing is loaded yet, so the note speaks of preparing and not of a missing clip.
    EXPECT_EQ(view.note()->text(), u"Preparing playback…"_s);

    ASSERT_TRUE(playback.load(meetingWithClip()));
    QImage red(1280, 720, QImage::Format_RGB32);
    red.fill(Qt::red);
    playback.player->showFrame(red);

    // Opened, paused at the start: the first clip's first frame stands for
    // the video, with no note over it.
    playback.player->position = 0;
    playback.controller->refresh();
    EXPECT_FALSE(view.note()->isVisible());
    // The playhead at 0 lies outside the clip, yet the button is offered because it goes with the
    // clip being shown.
    EXPECT_TRUE(view.showFileButton()->isVisible());

    // At 5 the playhead has left the start but not reached the clip at 10, so the first-frame rule
    // no longer applies.
    playback.player->position = 5;
    playback.controller->refresh();
    EXPECT_TRUE(view.note()->isVisible());
    EXPECT_EQ(view.note()->text(), u"No screen captured at this point"_s);
    EXPECT_FALSE(view.showFileButton()->isVisible());

    playback.player->position = 15;
    playback.controller->refresh();
    EXPECT_FALSE(view.note()->isVisible());
    ASSERT_TRUE(view.showFileButton()->isVisible());
    EXPECT_EQ(view.showFileButton()->toolTip(), u"Show this video-only clip in the file manager"_s);
    VideoSurface& surface = *view.surface();
    // The place of the picture is asked of the surface rather than computed here, so the checks
    // hold whatever height the footer leaves it.
    const QRectF picture = surface.pictureRect();
    // 16:9 in a wider-than-tall box: full width, centred vertically.
    EXPECT_DOUBLE_EQ(picture.width(), surface.width());
    EXPECT_NEAR(picture.center().y(), surface.height() / 2.0, 1);
    EXPECT_EQ(pixel(surface, picture.center().toPoint()), QColor(Qt::red));
    // The bar above the picture is sampled only if it is at least 2 points high; a thinner one may
    // be blended with the picture's edge.
    if (picture.top() >= 2) {
        EXPECT_EQ(pixel(surface, QPoint(surface.width() / 2, 0)), QColor(Qt::black));
    }
    QTest::mouseClick(view.showFileButton(), Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<std::string>{"clip.mov"});

    // The controller drops its player: the surface lets go of it at once.
    playback.controller->stop();
    EXPECT_EQ(surface.source(), nullptr);
    // Without a player the note goes back to its first text, although the last position was inside
    // a clip.
    EXPECT_EQ(view.note()->text(), u"Preparing playback…"_s);
}

// A meeting whose clips could not be used plays its audio with no video:
// the view stays black with its note, and still offers the stored clip's
// file while the playhead is inside it.
TEST(MeetingVideoViewTest, UnusableClipsLeaveTheNoteAndTheFile) {
    testing::FakePlayback playback;
    // Set before the load, since the load decides whether the meeting gets a picture.
    playback.clipsUnavailable = true;
    MeetingVideoView view(meetingWithClip(), *playback.controller, nullptr);
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(playback.load(meetingWithClip()));
    playback.player->position = 12;
    playback.controller->refresh();
    EXPECT_EQ(view.surface()->source(), nullptr);
    EXPECT_TRUE(view.note()->isVisible());
    EXPECT_EQ(view.note()->text(), u"No screen captured at this point"_s);
    // The button follows the stored clips, not the playable picture: 12 is within 10 to 20, so the
    // file is offered while the note is up.
    EXPECT_TRUE(view.showFileButton()->isVisible());
    EXPECT_EQ(pixel(*view.surface(), QPoint(view.surface()->width() / 2, view.surface()->height() / 2)),
              QColor(Qt::black));
}

// The clips' panel is a card of its own in either look: its corners round
// off the black picture, its footer lies on the card's ground and its line
// reads there.
TEST(MeetingVideoViewTest, IsARoundedCardInEitherLook) {
    testing::FakePlayback playback;
    const QString before = DadezAppearance::storedChoice();
    QWidget window;
    // The window paints its own ground so that the cut corners have a known colour behind them.
    window.setAutoFillBackground(true);
    window.resize(440, 340);
    auto* view = new MeetingVideoView(meetingWithClip(), *playback.controller, nullptr, &window);
    view->setGeometry(20, 20, 400, 300);
    window.show();
    for (const char* look : {"light", "dark"}) {
        SCOPED_TRACE(look);
        DadezAppearance::store(QString::fromLatin1(look));
        DadezAppearance::apply();
        QApplication::processEvents();
        const QImage drawn = window.grab().toImage();
        const QPoint origin = view->pos();
        // The view starts at (20, 20), so this point shows the bare window.
        const QColor behind = drawn.pixelColor(5, 5);
        // The corner checks tell something only if the window's ground differs from both the black
        // picture and the card; otherwise a square corner could pass.
        ASSERT_NE(behind, QColor(Qt::black));
        ASSERT_NE(behind, DadezTheme::card.resolve(view));
        // The picture's corner is cut off: what lies behind shows there.
        EXPECT_EQ(drawn.pixelColor(origin + QPoint(1, 1)), behind);
        // Halfway along the top edge the picture must still be black, which shows that only the
        // corners are cut.
        EXPECT_EQ(drawn.pixelColor(origin + QPoint(view->width() / 2, 6)), QColor(Qt::black));
        // The footer lies on the card, its corners rounded too.
        const QRect surface(view->surface()->mapTo(view, QPoint()), view->surface()->size());
        // Halfway between the bottom of the picture and the bottom of the view, and so within the
        // footer.
        const int footerY = (surface.bottom() + view->height()) / 2;
        EXPECT_EQ(drawn.pixelColor(origin + QPoint(view->width() - 8, footerY)), DadezTheme::card.resolve(view));
        EXPECT_EQ(drawn.pixelColor(origin + QPoint(1, view->height() - 2)), behind);
        // The note is left out because it lies on the black picture, not on the card's ground.
        for (auto* label : view->findChildren<QLabel*>())
            if (label->isVisible() && label != view->note())
                EXPECT_GE(vd::test::drawnTextContrast(label), 4.5) << label->text().toStdString();
    }
    DadezAppearance::store(before);
    DadezAppearance::apply();
}

// A surface with rounded corners leaves them to what lies behind it: the
// timeline card's thumbnail and the trim sheet's preview are drawn so.
TEST(VideoSurfaceTest, RoundedCornersShowWhatLiesBehind) {
    QWidget window;
    window.setAutoFillBackground(true);
    window.resize(240, 150);
    auto* surface = new VideoSurface(&window);
    surface->setGeometry(10, 10, 196, 110);
    window.show();
    const QColor behind = window.grab().toImage().pixelColor(5, 5);
    ASSERT_NE(behind, QColor(Qt::black));
    // Grabs the window each time, so the same point can be compared before and after the radius is
    // set. It lies one point inside the surface, which begins at (10, 10).
    const auto corner = [&] { return window.grab().toImage().pixelColor(11, 11); };
    EXPECT_EQ(corner(), QColor(Qt::black));
    surface->setCornerRadius(12);
    // With a radius of 12 the arc's centre is at (22, 22), and the sampled point is about 15 away,
    // outside the arc.
    EXPECT_EQ(corner(), behind);
    EXPECT_EQ(window.grab().toImage().pixelColor(10 + 98, 12), QColor(Qt::black));
}

// The card does not keep the focus by itself in these tests: it reports a choice through onFocus,
// the fixture stores it, and the next setVoices() hands it back. The card is declared after the
// playback, so it is destroyed before the controller it was built on.
struct CardFixture : ::testing::Test {
    testing::FakePlayback playback;
    std::optional<std::string> focus;
    std::unique_ptr<MeetingTimelineCard> card;

    void SetUp() override {
        card = std::make_unique<MeetingTimelineCard>(*playback.controller);
        card->resize(800, 300);
        card->show();
    }
    // Each voice has talked one second less than the one before, so s0 leads and the order in
    // which lanes are kept or folded is known. Call it again after a change of focus to pass that
    // change to the card.
    void setVoices(int count) {
        MeetingTimelineCard::Inputs inputs;
        auto voices = std::make_shared<std::vector<timeline::Dadez>>();
        for (int i = 0; i < count; ++i)
            voices->push_back({"s" + std::to_string(i), "Speaker " + std::to_string(i), 100.0 - i, {{0.1, 0.2}}});
        inputs.voices = voices;
        inputs.color = [](const std::string&) { return QColor(Qt::blue); };
        inputs.focusedKey = focus;
        inputs.onFocus = [this](const std::optional<std::string>& key) { focus = key; };
        inputs.topics = {{"Intro", 0, 0.5}, {"Budget", 0.5, 1}};
        inputs.pins = {{"p", timeline::Pin::Kind::decision, 0.75, "Ship"}};
        card->setInputs(std::move(inputs));
        QApplication::processEvents();
    }
    // The middle of a lane row's track at FRACTION.
    QPoint trackPoint(int lane, double fraction) {
        // Rows and lanes are numbered apart, since the topics take a row above the lanes;
        // laneRow() turns one number into the other.
        TimelineLanes& lanes = *card->lanes();
        const QRectF row = lanes.rowRect(lanes.laneRow(lane));
        return QPointF(lanes.trackLeft() + fraction * lanes.trackWidth(), row.top() + 4).toPoint();
    }
};

TEST_F(CardFixture, TransportFollowsTheControllerAndIsDeadUntilReady) {
    setVoices(3);
    // Lanes alone do not enable the card; a loaded meeting does.
    EXPECT_FALSE(card->isEnabled());
    ASSERT_TRUE(playback.load(meetingWithClip(RecordingTrim{60, 180})));
    EXPECT_TRUE(card->isEnabled());
    std::vector<QString> names{card->speedButton()->accessibleName()};
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(card->speedButton(), Qt::LeftButton);
        names.push_back(card->speedButton()->accessibleName());
    }
    EXPECT_EQ(names, (std::vector<QString>{u"Playback speed 1×"_s, u"Playback speed 1.25×"_s, u"Playback speed 1.5×"_s,
                                           u"Playback speed 2×"_s, u"Playback speed 1×"_s}));
    EXPECT_EQ(card->speedButton()->text(), u"1×"_s);

    EXPECT_EQ(card->playButton()->accessibleName(), u"Play recording"_s);
    QTest::mouseClick(card->playButton(), Qt::LeftButton);
    EXPECT_TRUE(playback.player->running);
    EXPECT_EQ(card->playButton()->accessibleName(), u"Pause playback"_s);

    // In recording seconds, well inside the kept range of 60 to 180, so the step back is a full
    // ten and is not held at the start.
    playback.player->position = 100;
    QTest::mouseClick(card->backButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(playback.player->position, 90);
    EXPECT_TRUE(playback.player->running);
}

TEST_F(CardFixture, LanesTopicsAndMomentsSeek) {
    setVoices(3);
    ASSERT_TRUE(playback.load(meetingWithClip(RecordingTrim{60, 180})));
    TimelineLanes& lanes = *card->lanes();
    // A press and a release at the same point on a lane's track seek to that fraction of the kept
    // range: 60 + 0.25 × 120 = 90.
    QTest::mousePress(&lanes, Qt::LeftButton, {}, trackPoint(1, 0.25));
    QTest::mouseRelease(&lanes, Qt::LeftButton, {}, trackPoint(1, 0.25));
    EXPECT_NEAR(playback.player->position, 90, 0.5);  // a quarter of [60, 180]
    EXPECT_NEAR(playback.controller->clock().progress(), 0.25, 0.01);
    // The playhead follows the clock.
    EXPECT_NEAR(lanes.playheadRect().center().x(), lanes.trackLeft() + 0.25 * lanes.trackWidth(), 1);

    const QRectF topics = lanes.rowRect(0);
    // The click at 0.6 falls within Budget, which runs from 0.5 to 1. The seek goes to the topic's
    // start, 60 + 0.5 × 120 = 120, and not to the point clicked, which would be 132.
    QTest::mouseClick(&lanes, Qt::LeftButton, {},
                      QPointF(lanes.trackLeft() + 0.6 * lanes.trackWidth(), topics.center().y()).toPoint());
    EXPECT_NEAR(playback.player->position, 120, 0.01);  // Budget starts halfway

    const QRectF moments = lanes.rowRect(4);  // after the topics and three lanes
    // Three points off the pin's centre still hits it, and the seek takes the pin's own time: 60 +
    // 0.75 × 120 = 150. The tight tolerance would catch a seek to the clicked point instead.
    QTest::mouseClick(&lanes, Qt::LeftButton, {},
                      QPointF(lanes.trackLeft() + 0.75 * lanes.trackWidth() + 3, moments.center().y()).toPoint());
    EXPECT_NEAR(playback.player->position, 150, 0.01);
}

TEST_F(CardFixture, NamesFocusAndTheFoldedLaneUnfolds) {
    setVoices(6);
    ASSERT_TRUE(playback.load(meetingWithClip()));
    TimelineLanes& lanes = *card->lanes();
    // Six voices fold into the top three and one row for the other three.
    ASSERT_EQ(lanes.content().lanes.size(), 4u);
    EXPECT_EQ(lanes.content().lanes[3].name, "3 others");
    EXPECT_TRUE(card->foldButton()->isVisible());
    EXPECT_EQ(card->foldButton()->text(), u"Show all 6 people"_s);

    // An x of 30 falls in the names, left of the track. The row is looked up at each call because
    // unfolding moves the rows.
    const auto nameOf = [&](int lane) {
        return QPoint(30, static_cast<int>(lanes.rowRect(lanes.laneRow(lane)).center().y()));
    };
    // Lane 3 is the folded row: a click on its name unfolds the lanes, where a click on a
    // speaker's name sets the focus.
    QTest::mouseClick(&lanes, Qt::LeftButton, {}, nameOf(3));
    EXPECT_TRUE(card->expanded());
    EXPECT_EQ(lanes.content().lanes.size(), 6u);
    EXPECT_EQ(card->foldButton()->text(), u"Fold to the top 3"_s);

    QTest::mouseClick(&lanes, Qt::LeftButton, {}, nameOf(1));
    EXPECT_EQ(focus, "s1");
    // The card learns of the new focus only through its inputs. They are set again so that the
    // second click on the same name is one on the focused speaker, which clears the focus.
    setVoices(6);
    QTest::mouseClick(&lanes, Qt::LeftButton, {}, nameOf(1));
    EXPECT_EQ(focus, std::nullopt);
}

TEST_F(CardFixture, ManyLanesScrollOnlyWhenUnfolded) {
    setVoices(8);
    ASSERT_TRUE(playback.load(meetingWithClip()));
    // Walks up from the lanes to the card and returns the scroll area around them, or null if they
    // sit in the card directly.
    const auto scrollArea = [&]() -> QWidget* {
        for (QWidget* w = card->lanes()->parentWidget(); w && w != card.get(); w = w->parentWidget())
            if (w->inherits("QScrollArea")) return w;
        return nullptr;
    };
    EXPECT_EQ(scrollArea(), nullptr);
    QTest::mouseClick(card->foldButton(), Qt::LeftButton);
    ASSERT_NE(scrollArea(), nullptr);
    // Eight lanes may take no more than 132 points in the card; the rest is reached by scrolling.
    EXPECT_LE(scrollArea()->height(), 132);
    EXPECT_EQ(card->lanes()->content().lanes.size(), 8u);
    QTest::mouseClick(card->foldButton(), Qt::LeftButton);
    EXPECT_EQ(scrollArea(), nullptr);
    // Qt hides a widget that is given a new parent, so lanes taken out of the scroll area have to
    // be shown again.
    EXPECT_TRUE(card->lanes()->isVisible());
}

// "Done" closes the sheet and pauses its own player; the meeting's player
// is not touched.
TEST(ScreenRecordingSheetTest, DonePausesItsOwnPlayer) {
    testing::FakePlayback meeting;
    ASSERT_TRUE(meeting.load(meetingWithClip()));
    // The meeting is left playing, so that the last check can tell whether the sheet paused the
    // wrong player.
    meeting.controller->toggle();
    // Only looks on: the sheet's side owns the player once it is moved out below, so the pointer
    // is good while the sheet lives.
    testing::FakePlayer* player = nullptr;
    std::vector<std::filesystem::path> revealed;
    ScreenRecordingSheet sheet(
        "/rec/screen.mov",
        [&](const std::filesystem::path&) {
            auto made = std::make_unique<testing::FakePlayer>();
            player = made.get();
            // A player and its length, here 60 seconds, are what the sheet needs in order to open.
            return std::optional<ScreenRecordingPlayback::Opened>({std::move(made), 60});
        },
        [&](const std::filesystem::path& file) { revealed.push_back(file); });
    sheet.show();
    ASSERT_TRUE(player);
    // The sheet starts playing without a press of any button.
    EXPECT_TRUE(player->running);
    EXPECT_GE(sheet.width(), 744);
    EXPECT_EQ(sheet.revealButton()->text(), u"Show in File Manager"_s);
    QTest::mouseClick(sheet.revealButton(), Qt::LeftButton);
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{"/rec/screen.mov"});
    QTest::mouseClick(sheet.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(player->running);
    EXPECT_TRUE(meeting.player->running);
}

// The position slider seeks however it is moved: by the keys, and by the
// Increase and Decrease a screen reader offers, as well as by a drag.
TEST(ScreenRecordingSheetTest, ThePositionSeeksByTheKeysAndAScreenReadersSteps) {
    testing::FakePlayer* player = nullptr;
    ScreenRecordingSheet sheet(
        "/rec/screen.mov",
        [&](const std::filesystem::path&) {
            auto made = std::make_unique<testing::FakePlayer>();
            player = made.get();
            return std::optional<ScreenRecordingPlayback::Opened>({std::move(made), 60});
        },
        [](const std::filesystem::path&) {});
    sheet.show();
    ASSERT_TRUE(player);
    // The sheet opened playing, so one toggle pauses it and only the slider moves the position
    // from here on.
    sheet.playback().toggle();
    ASSERT_FALSE(player->running);
    sheet.slider()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet.slider(), Qt::Key_PageUp);
    // The slider has 1000 steps over 60 seconds, 0.06 seconds each. Page Up moves ten of them, 0.6
    // seconds.
    EXPECT_NEAR(player->position, 0.6, 1e-6) << "Page Up did not seek";
    QTest::keyClick(sheet.slider(), Qt::Key_End);
    EXPECT_NEAR(player->position, 60, 1e-6) << "End did not seek";

    // Found by its accessible name and role, as a screen reader would reach it, and not through
    // the slider's own pointer.
    QAccessibleInterface* position = vd::test::findControl(&sheet, u"Position"_s, QAccessible::Slider);
    ASSERT_NE(position, nullptr);
    ASSERT_TRUE(vd::test::performOffered(position, QAccessibleActionInterface::decreaseAction()));
    // One step back from the end: 60 - 0.06 = 59.94.
    EXPECT_NEAR(player->position, 59.94, 1e-6) << "Decrease did not seek";
    ASSERT_TRUE(vd::test::performOffered(position, QAccessibleActionInterface::increaseAction()));
    EXPECT_NEAR(player->position, 60, 1e-6) << "Increase did not seek";
    // The clock moving the slider seeks nothing.
    const int seeks = player->seeks;
    player->position = 12;
    // Playing and pausing again makes the sheet take up the position set by hand, and leaves it
    // paused. The slider then stands at 12 / 60 × 1000 = 200, and an unchanged count of seeks
    // shows that this move was not fed back to the player.
    sheet.playback().toggle();
    sheet.playback().toggle();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.slider()->value(), 200);
    EXPECT_EQ(player->seeks, seeks);
    EXPECT_EQ(player->position, 12);
    const auto dead = vd::test::stepsThatDoNothing(&sheet);
    EXPECT_TRUE(dead.empty()) << vd::test::describeControls(dead).toStdString();
}

// The card is made before it is placed: its ground and its clock take the
// program's look, and again when the look is switched.
TEST(TimelineCardLook, TheGroundAndTheClockFollowTheLook) {
    testing::FakePlayback playback;
    const QString before = DadezAppearance::storedChoice();
    const auto use = [](Appearance look) {
        DadezAppearance::store(look == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        DadezAppearance::apply();
    };
    // The look is applied before the card exists, and the card is built without a parent, so it
    // cannot take its colours from a window.
    use(Appearance::dark);
    auto* card = new MeetingTimelineCard(*playback.controller);
    QWidget window;
    // The window now owns the card and deletes it. Being declared after the playback, the window
    // goes first.
    card->setParent(&window);
    window.resize(800, 300);
    card->resize(800, 300);
    window.show();
    // The first round repeats the look already in use, which checks the colours after the card was
    // placed; the next two switch it in each direction.
    for (const Appearance look : {Appearance::dark, Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        use(look);
        QApplication::processEvents();
        // Near the bottom right corner, clear of the lanes and buttons, so the pixel is the card's
        // bare ground.
        const QColor ground = card->grab().toImage().pixelColor(card->width() - 30, card->height() - 8);
        EXPECT_EQ(ground.lightness() < 128, look == Appearance::dark) << ground.name().toStdString();
        // Every text of the card, its clock among them.
        ASSERT_EQ(card->findChildren<PlaybackTimeLabel*>().size(), 1);
        for (auto* label : card->findChildren<QLabel*>())
            EXPECT_GE(vd::test::drawnTextContrast(label), 4.5) << label->text().toStdString();
    }
    use(Appearance::light);
    DadezAppearance::store(before);
    DadezAppearance::apply();
}

}  // namespace
}  // namespace vd::app::workspace
