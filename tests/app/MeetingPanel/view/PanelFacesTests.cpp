/*
 * Builds each view of the meeting panel on its own (prompt, recording capsule, transcript, mode
 * bar, note composer), feeds it state and reads back labels, geometry, accessibility data and
 * drawing. State goes in through configure() and a few setters; clicks come back out through a
 * MeetingPanelActions bundle or callbacks handed to the view, which the tests count. The capsule
 * tests share a fixture whose capsule asks for the recorded length through a callback. Where
 * layout, painting or scrolling matters, the view is shown and events are processed first, because
 * Qt delivers that work from the event loop.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QEnterEvent>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <functional>

#include "app/DesignSystem/DadezStyle.hpp"
#include "app/DesignSystem/Paint.hpp"
#include "app/DesignSystem/PanelButton.hpp"
#include "app/DesignSystem/PointerButton.hpp"
#include "app/MeetingPanel/view/ModeBar.hpp"
#include "app/MeetingPanel/view/NoteComposerView.hpp"
#include "app/MeetingPanel/view/PanelAccessibility.hpp"
#include "app/MeetingPanel/view/PanelController.hpp"
#include "app/MeetingPanel/view/PanelWidgets.hpp"
#include "app/MeetingPanel/view/ProjectPickerView.hpp"
#include "app/MeetingPanel/view/PromptView.hpp"
#include "app/MeetingPanel/view/RecordingCapsuleView.hpp"
#include "app/MeetingPanel/view/TranscriptView.hpp"

namespace vd::app::panel {
namespace {


// What an assistive technology reads of a widget.
struct Read {
    QAccessible::Role role;
    QString name;
    QString value;
};
// A widget without an accessible interface reads as NoRole with empty strings, so a comparison
// fails cleanly instead of dereferencing null.
Read read(QWidget* widget) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    if (!a) return {QAccessible::NoRole, {}, {}};
    return {a->role(), a->text(QAccessible::Name), a->text(QAccessible::Value)};
}

TEST(PromptViewTest, NamesTheApplicationAndRoutesBothButtons) {
    MeetingPanelActions actions;
    PromptView view(actions);
    const Read group = read(&view);
    EXPECT_EQ(group.role, QAccessible::Grouping);
    EXPECT_EQ(group.name, "Meeting detected");
    struct Case {
        std::string app;
        QString heading;
        QString sub;
    };
    // Only an empty name picks the generic wording. A name of two blanks is not trimmed: it goes
    // in front of " meeting detected", which makes the three leading spaces expected below.
    for (const Case& c : {Case{"Zoom", "Zoom meeting detected", "Record it to your notes?"},
                          Case{"", "Record a meeting?", "Audio and live transcript, saved to your notes."},
                          Case{"  ", "   meeting detected", "Record it to your notes?"}}) {
        view.configure(c.app);
        EXPECT_EQ(view.heading()->fullText(), c.heading);
        EXPECT_EQ(view.sub()->fullText(), c.sub);
    }
    int records = 0, dismissals = 0;
    // The bundle's callbacks are read at the click, so late assignment works.
    actions.record = [&] { ++records; };
    actions.dismiss = [&] { ++dismissals; };
    view.recordButton()->click();
    view.dismissButton()->click();
    EXPECT_EQ(records, 1);
    EXPECT_EQ(dismissals, 1);
}

// The members' order matters: capsule is built from actions and reads recorded through this, so
// both must be declared before it. They are also destroyed after it.
struct CapsuleFixture : ::testing::Test {
    MeetingPanelActions actions;
    // What the capture has recorded of the recording shown.
    double recorded = 0;
    // The capsule pulls the length through this callback. Changing recorded shows nothing by
    // itself; a configure() or tick() has to follow.
    RecordingCapsuleView capsule{actions, [this] { return recorded; }};
    // A start long ago: the capsule's clock never reads it.
    static constexpr double kStart = 1.6e12;
};

// The clock says how long the recording is: a pause, or an input that
// stalls while the meeting goes on, adds nothing to it.
TEST_F(CapsuleFixture, ClockShowsTheLengthRecordedAndReadsAloud) {
    recorded = 65;
    // The values are, in order, the start, paused, the microphone's level, the system's level,
    // muted and an optional status text. 65 seconds read as one minute and five, "01:05".
    capsule.configure({kStart, false, 0, 0, false, std::nullopt});
    EXPECT_EQ(capsule.clock()->fullText(), "01:05");
    EXPECT_EQ(read(&capsule).name, "Recording controls");
    EXPECT_EQ(read(&capsule).role, QAccessible::Grouping);
    EXPECT_EQ(read(&capsule).value, "Recording, 01:05");
    EXPECT_TRUE(capsule.clockRunning());

    // Paused at 01:10: it stays there however long the pause lasts.
    recorded = 70;
    capsule.configure({kStart, true, 0, 0, false, std::nullopt});
    EXPECT_EQ(read(&capsule).value, "Recording paused, 01:10");
    // A tick while paused asks for the length again and gets the same 70 seconds, so the text must
    // not move.
    capsule.tick();
    EXPECT_EQ(read(&capsule).value, "Recording paused, 01:10");
    EXPECT_EQ(capsule.pauseButton()->accessibleName(), "Resume recording");
    EXPECT_FALSE(capsule.dot()->pulsing());
    capsule.configure({kStart, false, 0, 0, false, std::nullopt});
    // The length changes after configure(), so only the tick can bring it to the label. Fractions
    // are cut, not rounded: 75.9 seconds show as 01:15.
    recorded = 75.9;
    capsule.tick();
    EXPECT_EQ(capsule.clock()->fullText(), "01:15");
    EXPECT_TRUE(capsule.dot()->pulsing());

    // Minutes never roll over into hours: 4 * 3600 - 1 is 14399 seconds, which is 239 minutes and
    // 59 seconds. A negative length or NaN falls back to 00:00.
    for (const auto& [seconds, text] : std::vector<std::pair<double, QString>>{
             {75 * 60, "75:00"}, {4 * 3600 - 1, "239:59"}, {-3, "00:00"}, {std::nan(""), "00:00"}}) {
        recorded = seconds;
        capsule.tick();
        EXPECT_EQ(capsule.clock()->fullText(), text) << seconds;
    }
}

TEST_F(CapsuleFixture, ButtonsFollowTheStateAndAreRebuiltOnlyOnChange) {
    int pauses = 0, resumes = 0, mutes = 0, stops = 0;
    actions.pause = [&] { ++pauses; };
    actions.resume = [&] { ++resumes; };
    actions.toggleMicMute = [&] { ++mutes; };
    actions.stop = [&] { ++stops; };
    capsule.configure({kStart, false, 0.5, 0.5, false, std::nullopt});
    // The pointers are kept to compare identity. New levels arrive often, and a button replaced
    // between press and release would lose the click, so a change of level alone must leave both
    // buttons in place.
    auto* pause = capsule.pauseButton();
    auto* mute = capsule.muteButton();
    capsule.configure({kStart, false, 0.7, 0.1, false, std::nullopt});
    EXPECT_EQ(capsule.pauseButton(), pause);
    EXPECT_EQ(capsule.muteButton(), mute);
    capsule.pauseButton()->click();
    capsule.configure({kStart, false, 0, 0, true, std::nullopt});
    EXPECT_EQ(capsule.pauseButton(), pause);  // muting alone leaves pause alone
    EXPECT_EQ(capsule.muteButton()->kind(), PanelButton::Kind::destructive);
    EXPECT_EQ(capsule.muteButton()->accessibleName(), "Unmute your microphone");
    EXPECT_EQ(capsule.muteButton()->toolTip(), "Your mic is off — the meeting is still recording");
    // Muting and unmuting go through the same toggleMicMute callback; the view does not choose a
    // direction.
    capsule.muteButton()->click();
    capsule.configure({kStart, true, 0, 0, true, std::nullopt});
    // pauseButton() is asked for again after the change of state: the button it returns now
    // resumes, where the click before called pause.
    capsule.pauseButton()->click();
    capsule.stopButton()->click();
    // Comparing all four counts together also catches a click that reaches a second callback,
    // since each must be exactly one.
    EXPECT_EQ(std::make_tuple(pauses, resumes, mutes, stops), std::make_tuple(1, 1, 1, 1));
    EXPECT_EQ(capsule.stopButton()->accessibleName(), "Stop recording");
}

// In the panel's recording bar the project chooser shows its whole text
// beside the clock, the levels and every button, which all stay inside the
// bar: "Choose project", a short project's name, at any clock.
TEST_F(CapsuleFixture, TheProjectChooserInTheBarShowsItsWholeText) {
    ProjectPickerView picker(actions);
    capsule.setAccessory(&picker);
    // The panel's width less 24 is the room the bar gets in the panel; a wider capsule would hide
    // a lack of space.
    capsule.setFixedWidth(PanelController::kWidth - 24);
    capsule.show();
    struct Case {
        ProjectPicker projects;
        double recorded;
        bool muted;
    };
    // With an empty current id no option matches and the label reads "Choose project"; with "p1"
    // it reads "Apollo". The options are the same in both.
    const ProjectPicker none{"", {{"p1", "Apollo"}}};
    const ProjectPicker apollo{"p1", {{"p1", "Apollo"}}};
    // Four hours is the longest a recording runs.
    for (const auto& c : {Case{none, 5, false}, Case{none, 4 * 3600 - 1, true}, Case{apollo, 70 * 60, false}}) {
        picker.configure(c.projects);
        recorded = c.recorded;
        capsule.configure({kStart, false, 0.5, 0.5, c.muted, std::nullopt});
        QApplication::processEvents();
        // The new texts change size hints. The layout is activated by hand so that the positions
        // measured below belong to this case and not to the one before.
        capsule.layout()->activate();
        SCOPED_TRACE(picker.nameLabel()->fullText().toStdString() + " at " + capsule.clock()->fullText().toStdString());
        // fullText() holds what was set and text() what is displayed, so the two differ as soon as
        // a label is shortened to fit.
        EXPECT_EQ(picker.nameLabel()->text().toStdString(), picker.nameLabel()->fullText().toStdString());
        EXPECT_EQ(capsule.clock()->text().toStdString(), capsule.clock()->fullText().toStdString());
        for (QWidget* part : {static_cast<QWidget*>(capsule.clock()), static_cast<QWidget*>(&picker),
                              static_cast<QWidget*>(capsule.pauseButton()), static_cast<QWidget*>(capsule.muteButton()),
                              static_cast<QWidget*>(capsule.stopButton())}) {
            // mapTo() puts each part's corner in the capsule's coordinates, which holds even for a
            // part nested in another widget.
            const QRect inBar(part->mapTo(&capsule, QPoint(0, 0)), part->size());
            EXPECT_TRUE(capsule.rect().contains(inBar)) << part->metaObject()->className();
        }
        // The picker's right edge may touch the pause button's left edge but not pass it; lying
        // inside the bar alone would not rule out an overlap.
        EXPECT_LE(picker.mapTo(&capsule, QPoint(picker.width(), 0)).x(),
                  capsule.pauseButton()->mapTo(&capsule, QPoint(0, 0)).x());
    }
    // The picker is local and dies before the fixture's capsule, so it is taken out while both
    // still exist.
    capsule.setAccessory(nullptr);
}

// Counts the paints a widget receives.
struct PaintCount : QObject {
    int paints = 0;
    // Returning false passes the event on, so the watched widget still paints as usual. The
    // comparison adds 1 for a paint and 0 for anything else.
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

TEST_F(CapsuleFixture, LevelsArrivingFastAreDrawnOncePerStepAndOnlyWhenTheFillMoves) {
    capsule.resize(400, 40);
    capsule.show();
    // A window that is not exposed yet may receive no paints, and the counts below would then mean
    // nothing, so the test stops here if exposure fails.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&capsule));
    EXPECT_TRUE(capsule.stepping());
    capsule.configure({kStart, false, 0.1, 0.1, false, std::nullopt});
    QApplication::processEvents();
    PaintCount mic;
    // The filter goes on only after events were processed, so the paints caused by showing and
    // configuring the capsule are not counted.
    capsule.micLevel()->installEventFilter(&mic);
    // Five updates between two steps: the value follows each, the bar is
    // drawn once, at the next step (the timer's or this one), with the last.
    for (double level : {0.2, 0.5, 0.3, 0.9, 0.6}) capsule.updateLevels(level, 0.1);
    QApplication::processEvents();
    // The capsule's own timer may or may not have fired while events ran, so zero and one are both
    // right here. After the explicit step the count must be exactly one either way.
    EXPECT_LE(mic.paints, 1);
    EXPECT_EQ(capsule.micLevel()->value(), 0.6);
    capsule.step();
    QApplication::processEvents();
    EXPECT_EQ(mic.paints, 1);
    // A move of less than a pixel draws nothing.
    capsule.updateLevels(0.6 + 0.1 / capsule.micLevel()->width(), 0.1);
    capsule.step();
    QApplication::processEvents();
    EXPECT_EQ(mic.paints, 1);
    // A pause recolours the bars at once.
    capsule.configure({kStart, true, 0.6, 0.1, false, std::nullopt});
    QApplication::processEvents();
    EXPECT_EQ(mic.paints, 2);
    // A hidden capsule has nothing to draw, so it must stop stepping as well.
    capsule.hide();
    EXPECT_FALSE(capsule.stepping());
}

// Paused, the dot holds still and the clock stands: the capsule stops
// stepping until a level moves a bar, and steps again once resumed.
TEST_F(CapsuleFixture, PausedWithStillLevelsItWakesForNothing) {
    capsule.resize(400, 40);
    capsule.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&capsule));
    capsule.configure({kStart, true, 0.3, 0.3, false, std::nullopt});
    // The bars may yet take their width from the layout: a step draws that.
    QApplication::processEvents();
    // The loop ends as soon as the capsule settles; the limit of three keeps a capsule that never
    // settles from hanging the test, and the check below then fails.
    for (int i = 0; i < 3 && capsule.stepping(); ++i) capsule.step();
    EXPECT_FALSE(capsule.stepping());
    // Stepping and the clock are separate: the clock goes on running through a pause while the
    // drawing steps rest.
    EXPECT_TRUE(capsule.clockRunning());
    capsule.updateLevels(0.3, 0.3);
    EXPECT_FALSE(capsule.stepping()) << "the same levels move nothing";
    // No events are processed from here on, so the timer cannot add steps and the calls to step()
    // are counted exactly: the first draws the moved bar, the second finds nothing left to do and
    // stops.
    capsule.updateLevels(0.8, 0.3);
    EXPECT_TRUE(capsule.stepping());
    capsule.step();
    EXPECT_TRUE(capsule.stepping()) << "the step that draws the bar";
    capsule.step();
    EXPECT_FALSE(capsule.stepping());
    capsule.configure({kStart, false, 0.8, 0.3, false, std::nullopt});
    EXPECT_TRUE(capsule.stepping());
    EXPECT_TRUE(capsule.dot()->pulsing());
}

TEST_F(CapsuleFixture, LevelsClampAndDimWhilePausedStatusTrims) {
    capsule.resize(400, 40);
    capsule.show();
    // Levels are held to 0 through 1, so -0.3 becomes 0 and 1.7 becomes 1. At zero the bar still
    // keeps a fill 3 pixels wide.
    capsule.configure({kStart, false, -0.3, 1.7, false, std::nullopt});
    EXPECT_EQ(capsule.micLevel()->value(), 0);
    EXPECT_EQ(capsule.micLevel()->fillWidth(), 3);
    EXPECT_EQ(capsule.systemLevel()->value(), 1);
    // NaN compares false with both bounds and would slip through a plain clamp, so it needs its
    // own answer, which is 0.
    capsule.updateLevels(std::nan(""), 0.5);
    EXPECT_EQ(capsule.micLevel()->value(), 0);
    // A pause dims the bars although the mute flag is false, and the level itself is kept. A
    // status made only of white space counts as none and hides the label.
    capsule.configure({kStart, true, 0.4, 0.4, false, "  \t "});
    EXPECT_TRUE(capsule.micLevel()->muted());
    EXPECT_EQ(capsule.micLevel()->value(), 0.4);
    EXPECT_TRUE(capsule.status()->isHidden());
    capsule.configure({kStart, true, 0.4, 0.4, false, "  Saving…  "});
    EXPECT_FALSE(capsule.status()->isHidden());
    EXPECT_EQ(capsule.status()->text(), "Saving…");

    // An accessory that is replaced or removed is left without a parent. That matters for widgets
    // on the stack like these: a parent that still owned one would delete it a second time.
    QWidget first, second;
    capsule.setAccessory(&first);
    capsule.setAccessory(&second);
    EXPECT_EQ(first.parentWidget(), nullptr);
    EXPECT_EQ(second.parentWidget(), &capsule);
    capsule.setAccessory(nullptr);
}

// The dot and the bars place images they drew once instead of drawing
// again: on any background, each leaves the pixels that drawing directly
// leaves, at every strength of the pulse and every fill, drawn anew or
// placed from what was kept.
TEST(CapsuleDrawingTest, WhatIsDrawnOnceAndPlacedAgainIsWhatDrawingLeaves) {
    // Renders the widget and the direct drawing onto two images of equal size, format and
    // background, then compares them pixel for pixel. DrawChildren alone leaves out the window
    // background, which would otherwise paint over the ground under test.
    const auto same = [](QWidget& widget, QImage::Format format, QColor background,
                         const std::function<void(QPainter&)>& direct) {
        QImage placed(widget.size(), format), drawn(widget.size(), format);
        placed.fill(background);
        drawn.fill(background);
        widget.render(&placed, QPoint(), QRegion(), QWidget::DrawChildren);
        QPainter p(&drawn);
        p.setRenderHint(QPainter::Antialiasing);
        direct(p);
        // The painter has to finish before its image is compared.
        p.end();
        return placed == drawn;
    };
    // A dark and a light opaque ground, a fully transparent one and a translucent colour: blending
    // errors in a kept image can cancel out on one ground and show on another.
    const std::pair<QImage::Format, QColor> grounds[] = {
        {QImage::Format_RGB32, QColor(0x1c, 0x1f, 0x26)},
        {QImage::Format_RGB32, QColor(0xf4, 0xf6, 0xff)},
        {QImage::Format_ARGB32_Premultiplied, QColor(0, 0, 0, 0)},
        {QImage::Format_ARGB32_Premultiplied, QColor(40, 90, 200, 120)}};
    StatusDotView dot;
    for (bool paused : {false, true}) {
        dot.setPaused(paused);
        // The first round meets each strength anew and the second comes back to it after the
        // others, which exercises whatever was kept. 0.25 and 0.2501 both round to 64 on a scale
        // of 255, so two nearly equal strengths stand side by side.
        for (int round = 0; round < 2; ++round) {
            for (double pulse : {1.0, 0.93, 0.5, 0.3036, 0.25, 0.2501}) {
                dot.setPulse(pulse);
                for (const auto& [format, background] : grounds) {
                    EXPECT_TRUE(same(dot, format, background,
                                     [&](QPainter& p) {
                                         p.setOpacity(pulse);
                                         paint::fillEllipse(p, QRectF(dot.rect()), dot.color());
                                     }))
                        << pulse << " on " << background.name(QColor::HexArgb).toStdString() << " round " << round;
                }
            }
        }
    }
    LevelBarView bar(QColor(0x4f, 0x8c, 0xff));
    bar.resize(52, 3);
    for (bool muted : {false, true}) {
        // On a bar 52 wide, 0.5 and 0.5071 come to 26 and about 26.4 pixels, and 0.013 to less
        // than one, so fractions of a pixel are covered along with both ends.
        for (double level : {0.0, 0.013, 0.5, 0.5071, 0.99, 1.0}) {
            bar.set(level, muted);
            for (const auto& [format, background] : grounds) {
                EXPECT_TRUE(same(bar, format, background,
                                 [&](QPainter& p) {
                                     // The track goes first, over the whole bar, and the fill on
                                     // top. The fill's width and colour are asked of the bar, so
                                     // this compares how it is drawn and not how its width is
                                     // worked out.
                                     paint::fillRounded(p, QRectF(bar.rect()), 2,
                                                        darkColor(DadezStyle::inkOpacity(0.12)));
                                     paint::fillRounded(p, QRectF(0, 0, bar.fillWidth(), 3), 2, bar.fillColor());
                                 }))
                    << level << (muted ? " muted" : "") << " on " << background.name(QColor::HexArgb).toStdString();
            }
        }
    }
}

// Speakers repeat every six lines: s1, s1, mic, s2, s2, mic. This gives turns of two lines and of
// one. Only the last line carries lastText, so two lists of equal length differ in that line
// alone.
std::vector<TranscriptLine> lines(int count, const std::string& lastText = "last") {
    std::vector<TranscriptLine> out;
    for (int i = 0; i < count; ++i)
        out.push_back({i % 3 == 2 ? "mic" : "s" + std::to_string(i / 3 % 2 + 1), i % 3 == 2 ? "Fox" : "Speaker",
                       i + 1 == count ? lastText : "line " + std::to_string(i), double(i) * 1000});
    return out;
}

TEST(TranscriptViewTest, KeepsUnchangedRowsAndRedrawsWhatChanged) {
    TranscriptView view;
    view.resize(360, 300);
    view.show();
    int heights = 0;
    view.onHeightChange = [&] { ++heights; };
    view.configure(lines(40), false);
    auto before = view.lineViews();
    ASSERT_EQ(before.size(), 40u);
    // A QPointer turns null when its widget is deleted, so the check below proves that the
    // replaced view is gone by the time configure() returns, not merely hidden.
    QPointer<SpeakerBlockView> oldLast = before.back();

    // Only the last line grew: its view alone is replaced.
    view.configure(lines(40, "last, grown"), false);
    auto after = view.lineViews();
    EXPECT_TRUE(std::equal(before.begin(), before.end() - 1, after.begin()));
    EXPECT_TRUE(oldLast.isNull());
    EXPECT_TRUE(after.back()->isLive());
    // One call for the first fill and one for the grown line.
    EXPECT_EQ(heights, 2);

    // The oldest falls off: the rest are kept; a first row that continued a
    // turn is redrawn with its avatar.
    auto shifted = lines(41);
    // The new first line is the second s1 line, which until now continued a turn and had no
    // avatar. All indexes move down by one, so row 5 is the former row 6.
    shifted.erase(shifted.begin());
    before = view.lineViews();
    view.configure(shifted, false);
    after = view.lineViews();
    ASSERT_EQ(after.size(), 40u);
    EXPECT_TRUE(after.front()->showsIdentity());
    // Rows the incremental path kept are the same widgets.
    EXPECT_EQ(after[5], before[6]);

    // The same list again changes nothing.
    heights = 0;
    view.configure(shifted, false);
    EXPECT_EQ(heights, 0);
    EXPECT_EQ(view.lineViews(), after);

    // Identity and gaps match a rebuild.
    for (std::size_t i = 1; i < after.size(); ++i) {
        // Rows 0 to 4 are now s1, mic, s2, s2, mic. Row 2 therefore opens a turn and has a gap of
        // 9 before it, while row 3 continues that turn after a gap of 3.
        const bool turn = shifted[i].speakerKey != shifted[i - 1].speakerKey;
        EXPECT_EQ(after[i]->showsIdentity(), turn) << i;
        EXPECT_EQ(after[i - 1]->gapAfter(), turn ? 9 : 3) << i;
    }
    for (auto* row : after)
        if (row->showsIdentity()) {
            EXPECT_EQ(row->initials(), row->line().speakerKey == "mic" ? "F" : "S");
        }
}

TEST(TranscriptViewTest, HeightPlaceholderAndCollapse) {
    TranscriptView view;
    view.resize(360, 300);
    view.show();
    // The flags after the lines say, in order, that transcription is starting, that only audio is
    // recorded and that the recording is over. They matter here because the list is empty; the box
    // then keeps its height of 30.
    view.configure({}, true);
    EXPECT_EQ(view.boxHeight(), 30);
    EXPECT_EQ(view.placeholder()->fullText(), "Starting transcription…");
    EXPECT_TRUE(view.placeholder()->isVisible());
    view.configure({}, false);
    EXPECT_EQ(view.placeholder()->fullText(), "Listening…");
    EXPECT_EQ(read(&view).name, "Live transcript");
    // Audio only: nothing listens, and the placeholder says so whole.
    view.configure({}, false, true);
    EXPECT_EQ(view.placeholder()->fullText(), "Live transcription unavailable — recording audio only.");
    view.resize(PanelController::kWidth - 24, 300);  // as wide as in the panel
    EXPECT_EQ(view.placeholder()->text(), view.placeholder()->fullText());
    view.resize(360, 300);
    view.configure({}, false);
    EXPECT_EQ(view.placeholder()->fullText(), "Listening…");
    // The recording over, with or without a recogniser: nothing more is
    // heard, and none was transcribed.
    for (bool off : {false, true}) {
        // With the last flag set, the wording is the same whether or not transcription was off, so
        // the end of the recording takes precedence.
        view.configure({}, false, off, true);
        EXPECT_EQ(view.placeholder()->fullText(), "No transcript for this meeting.") << off;
    }
    view.configure({}, false);
    EXPECT_EQ(view.placeholder()->fullText(), "Listening…");

    view.configure(lines(1), false);
    EXPECT_FALSE(view.placeholder()->isVisible());
    EXPECT_GE(view.boxHeight(), 30);
    EXPECT_LT(view.boxHeight(), 100);
    view.configure(lines(30), false);
    // Past a certain number of lines the box stops growing at 220 and the rest is reached by
    // scrolling.
    EXPECT_EQ(view.boxHeight(), 220);

    view.setCollapsed(true);
    EXPECT_EQ(view.boxHeight(), 0);
    EXPECT_EQ(view.hideButton()->text(), "SHOW");
    EXPECT_EQ(view.hideButton()->accessibleName(), "Show the transcript");
    // Emptying a collapsed transcript must not bring the placeholder up; it appears once the view
    // is opened again.
    view.configure({}, false);
    EXPECT_FALSE(view.placeholder()->isVisible());
    view.setCollapsed(false);
    EXPECT_EQ(view.hideButton()->text(), "HIDE");
    EXPECT_TRUE(view.placeholder()->isVisible());

    int hides = 0, notes = 0;
    view.onHideTapped = [&] { ++hides; };
    view.onNoteTapped = [&] { ++notes; };
    view.hideButton()->click();
    view.noteButton()->click();
    EXPECT_EQ(std::make_pair(hides, notes), std::make_pair(1, 1));
    EXPECT_EQ(view.noteButton()->accessibleName(), "Write a note");
}

TEST(TranscriptViewTest, FollowsTheEndOnlyWithinReach) {
    TranscriptView view;
    view.resize(360, 300);
    view.show();
    view.configure(lines(30), false);
    // The scroll range is only up to date after the layout has run, so events are processed before
    // maximum() is read.
    QApplication::processEvents();
    auto* bar = view.scroll()->verticalScrollBar();
    // More than 100 of range makes the later positions meaningful: a value of 10 is then over 90
    // from the end, well outside the reach of 56.
    ASSERT_GT(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Within 56 points of the end: follows.
    bar->setValue(bar->maximum() - 40);
    // The added line raises the maximum, so the bar can only be at the end afterwards if the view
    // moved it.
    view.configure(lines(31), false);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled well up: stays put.
    bar->setValue(10);
    view.configure(lines(32), false);
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), 10);
}

TEST(ModeBarTest, LaysOutTabsAndMovesTheThumb) {
    std::vector<PanelMode> chosen;
    int agendas = 0;
    ModeBar bar([&](PanelMode m) { chosen.push_back(m); }, [&] { ++agendas; });
    bar.resize(240, 32);
    bar.show();
    bar.container()->setFixedWidth(206);
    QApplication::processEvents();
    ASSERT_EQ(bar.segments().size(), 2u);
    // The tabs sit 3 inside the container and share the rest: (206 - 6) / 2 is 100 each, so the
    // second starts at 103.
    EXPECT_EQ(bar.segments()[0]->geometry(), QRect(3, 3, 100, 26));
    EXPECT_EQ(bar.segments()[1]->geometry(), QRect(103, 3, 100, 26));
    EXPECT_EQ(read(&bar).role, QAccessible::PageTabList);
    EXPECT_EQ(read(&bar).name, "Panel sections");
    EXPECT_EQ(read(bar.segments()[0]).value, "");  // unset until first set

    EXPECT_TRUE(bar.thumb()->isHidden());
    bar.setActive(PanelMode::note);
    EXPECT_FALSE(bar.thumb()->isHidden());
    // Coming out of hiding, the thumb is placed at once, as there is no earlier tab to slide from.
    // Moving between two tabs does slide, so the wait further down lets it arrive before its
    // geometry is compared.
    EXPECT_FALSE(bar.thumbSliding());
    EXPECT_EQ(bar.thumb()->geometry(), bar.segments()[0]->geometry());
    EXPECT_EQ(read(bar.segments()[0]).value, "open");
    EXPECT_EQ(read(bar.segments()[1]).value, "closed");
    bar.setActive(PanelMode::transcriptHidden);
    EXPECT_TRUE(bar.thumbSliding());
    QTest::qWait(250);
    EXPECT_EQ(bar.thumb()->geometry(), bar.segments()[1]->geometry());
    bar.setActive(PanelMode::none);
    EXPECT_TRUE(bar.thumb()->isHidden());

    // The hover events are sent by hand, so the result does not depend on where the real pointer
    // is. The leave comes first to start from a known state.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar.segments()[0], &leave);
    EXPECT_EQ(bar.segments()[0]->inkOpacity(), 0.55);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(bar.segments()[0], &enter);
    EXPECT_EQ(bar.segments()[0]->inkOpacity(), 0.85);
    // Pressing a tab and letting go outside selects nothing.
    QTest::mousePress(bar.segments()[0], Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(bar.segments()[0], Qt::LeftButton, {}, QPoint(500, 5));
    // This also covers the setActive() calls above: setting the mode from outside must not be
    // reported back as a choice.
    EXPECT_TRUE(chosen.empty());
    QTest::mouseClick(bar.segments()[1], Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(chosen, std::vector<PanelMode>{PanelMode::transcriptHidden});
    bar.agendaButton()->click();
    EXPECT_EQ(agendas, 1);
    EXPECT_EQ(bar.agendaButton()->accessibleName(), "Open agenda in Vellumox");
}

TEST(NoteComposerTest, CtrlEnterSavesTheTrimmedNote) {
    std::vector<std::string> saved;
    NoteComposerView composer([&](const std::string& text) { saved.push_back(text); });
    composer.resize(340, 100);
    composer.show();
    auto* field = composer.field();

    // Blanks and a line break trim to nothing, so Ctrl+Enter saves no note and shows no
    // confirmation.
    QTest::keyClicks(field, "  ");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, " ");
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(composer.confirmation()->isHidden());

    field->clear();
    QTest::keyClicks(field, "  first");
    QTest::keyClick(field, Qt::Key_Return);  // a new line, not a save
    QTest::keyClicks(field, "second  ");
    EXPECT_TRUE(saved.empty());
    EXPECT_FALSE(composer.placeholder()->isVisible());
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    // Trimming takes the blanks at both ends and keeps the line break inside the note.
    EXPECT_EQ(saved, std::vector<std::string>{"first\nsecond"});
    EXPECT_TRUE(field->toPlainText().isEmpty());
    EXPECT_TRUE(composer.placeholder()->isVisible());
    // After a save the confirmation is shown and the hint is not, and the emptied field shows its
    // placeholder again.
    EXPECT_TRUE(composer.confirmation()->isVisible());
    EXPECT_FALSE(composer.hint()->isVisible());
    EXPECT_EQ(composer.hint()->fullText(), "Ctrl+Enter to save");

    // No state and a count of zero both leave the label empty; one point takes the singular.
    for (const auto& [notes, text] :
         std::vector<std::pair<std::optional<NotesState>, QString>>{{std::nullopt, ""},
                                                                    {NotesState{0, {}}, ""},
                                                                    {NotesState{1, {}}, "1 point captured"},
                                                                    {NotesState{3, "x"}, "3 points captured"}}) {
        composer.configure(notes);
        EXPECT_EQ(composer.capturedLabel()->fullText(), text);
    }
}

}  // namespace
}  // namespace vd::app::panel
