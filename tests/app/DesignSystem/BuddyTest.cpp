/*
 * Tests the animation first as plain state and then as a widget. The animation is given its times
 * in seconds and its random source as arguments, so blinks, hops and levels are checked at exact
 * moments without waiting for a clock. The widget tests then check when the redraw timer runs and
 * where the figure lands in an image.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

#include "app/DesignSystem/BuddyAnimation.hpp"
#include "app/DesignSystem/BuddyMark.hpp"
#include "app/DesignSystem/BuddyView.hpp"
#include "tests/app/DesignSystem/Support.hpp"

using namespace vd::app;
using Mode = BuddyAnimation::Mode;

namespace {
// Always the low end of the range, so blink times are known.
double low(double a, double) { return a; }
}  // namespace

// Openness during a blink is |t / 0.065 - 1| with a floor of 0.06, where t is the time since
// nextBlink. At t = 0.065 the formula gives 0, so the floor shows.
TEST(BuddyAnimation, BlinkClosesAndReopensWithin130Milliseconds) {
    BuddyAnimation a;
    a.scheduleFirstBlink(0, low);
    EXPECT_DOUBLE_EQ(a.nextBlink, 1.6);
    a.tick(1.0, low);
    EXPECT_DOUBLE_EQ(a.open, 1.0);
    a.tick(1.6 + 0.065, low);  // fully closed, never below 0.06
    EXPECT_DOUBLE_EQ(a.open, 0.06);
    // This tick is earlier than the last one. It works because openness is computed from the given
    // time and not from the previous tick; t = 0.03 gives about 0.54.
    a.tick(1.6 + 0.03, low);
    EXPECT_NEAR(a.open, std::abs(0.03 / 0.065 - 1), 1e-9);
    a.tick(1.6 + 0.2, low);  // over: the next blink is drawn
    EXPECT_DOUBLE_EQ(a.open, 1.0);
    // The next blink is counted from the tick that finds the old one over, at 1.8, and not from
    // its end at 1.73.
    EXPECT_DOUBLE_EQ(a.nextBlink, 1.8 + 2.5);
}

TEST(BuddyAnimation, LevelAttacksFastReleasesSlowlyAndClamps) {
    BuddyAnimation a;
    // Puts the next blink out of reach, so that it can't disturb the values under test.
    a.nextBlink = 1e9;
    a.setLevel(5.0);  // acts as 1
    EXPECT_DOUBLE_EQ(a.target, 1.0);
    a.setLevel(0.3);  // lower: no change
    EXPECT_DOUBLE_EQ(a.target, 1.0);
    a.setLevel(-2);
    EXPECT_DOUBLE_EQ(a.target, 1.0);
    a.tick(0, low);
    // The level covers half the distance to the target, from 0 to 0.5, and only then does the
    // target fall to 0.85. With the decay first the level would be 0.425.
    EXPECT_DOUBLE_EQ(a.level, 0.5);
    EXPECT_DOUBLE_EQ(a.target, 0.85);
    EXPECT_NEAR(a.ring, 0.45 + 0.55 * std::pow(0.5, 0.6), 1e-12);
    EXPECT_DOUBLE_EQ(a.squash, 0.05);
    // The time stays at 0, so the decay here is counted per tick and not per elapsed second.
    for (int i = 0; i < 200; ++i) a.tick(0, low);
    EXPECT_GE(a.ring, 0.45);  // listening never drops below 0.45
    a.resetLevel();
    EXPECT_EQ(a.level, 0);
    EXPECT_EQ(a.target, 0);
}

TEST(BuddyAnimation, ThinkingSwaysAndOrbitsUnlessMotionIsReduced) {
    for (bool reduce : {false, true}) {
        BuddyAnimation a;
        a.reduceMotion = reduce;
        a.nextBlink = 1e9;
        a.setMode(Mode::thinking, 10);
        a.setMode(Mode::thinking, 20);  // same mode keeps its phase
        // The phase runs from 10, so the tick at 10.5 sees 0.5 s. A restart at 20 would put that
        // tick before the start of the mode.
        EXPECT_EQ(a.modeStarted, 10);
        a.tick(10.5, low);
        EXPECT_NEAR(a.ring, 0.25 * std::sin(3.5) + 0.55, 1e-12);  // pulses either way
        EXPECT_GE(a.ring, 0.3);
        if (reduce) {
            // An orbit of -1 means that no orbit is shown; real angles come from fmod and are not
            // negative here.
            EXPECT_EQ(a.orbit, -1);
            EXPECT_EQ(a.lookX, 0);
            EXPECT_EQ(a.lookY, -0.5);
        } else {
            EXPECT_NEAR(a.orbit, std::fmod(3.75, 2 * M_PI), 1e-12);
            EXPECT_NEAR(a.lookX, 0.55 * std::sin(1.2), 1e-12);
        }
        a.setMode(Mode::listening, 11);
        a.level = 1;
        a.target = 1;
        a.tick(11, low);
        EXPECT_EQ(a.orbit, -1);
        EXPECT_EQ(a.squash, reduce ? 0 : 0.1);
    }
}

TEST(BuddyAnimation, HopGrowsFromHalfSizeAndEndsAfter320Milliseconds) {
    BuddyAnimation a;
    a.nextBlink = 1e9;
    ASSERT_TRUE(a.hop(5));
    // Progress p is the time since the hop divided by 0.32, so this tick is p = 0 and gives the
    // starting pose.
    a.tick(5, low);
    EXPECT_NEAR(a.scale, 0.55, 1e-12);
    EXPECT_NEAR(a.squash, -0.35, 1e-12);
    a.tick(5 + 0.55 * 0.32, low);  // p = 0.55: most flattened
    EXPECT_NEAR(a.squash, 0.4, 1e-9);
    EXPECT_GT(a.scale, 1.0);  // overshoot
    // At 5.1 p is about 0.31, so the hop is still running when the next call replaces it.
    a.tick(5.1, low);
    EXPECT_TRUE(a.hopStarted.has_value());
    ASSERT_TRUE(a.hop(5.2));  // restarts
    EXPECT_EQ(*a.hopStarted, 5.2);
    a.tick(5.2 + 0.32, low);
    EXPECT_FALSE(a.hopStarted.has_value());
    EXPECT_EQ(a.scale, 1);

    BuddyAnimation still;
    still.reduceMotion = true;
    EXPECT_FALSE(still.hop(1));
    EXPECT_FALSE(still.hopStarted.has_value());
}

// The timer needs both conditions, started and shown. Hiding pauses it and showing resumes it
// without another start(), while stop() also clears the level set above.
TEST(BuddyView, RedrawsOnlyBetweenStartAndStopWhileShown) {
    BuddyView view(false, nullptr);
    view.resize(32, 32);
    view.start();
    EXPECT_FALSE(view.timerActive());  // not shown yet
    view.show();
    EXPECT_TRUE(view.timerActive());
    view.start();  // a second start keeps the single timer
    EXPECT_TRUE(view.timerActive());
    view.setLevel(0.8);
    view.hide();
    EXPECT_FALSE(view.timerActive());
    view.show();
    EXPECT_TRUE(view.timerActive());
    view.stop();
    EXPECT_FALSE(view.timerActive());
    EXPECT_EQ(view.animation().target, 0);
    EXPECT_EQ(view.animation().level, 0);
}

TEST(BuddyView, DrawsTheFigureCentredBySmallerSide) {
    BuddyAnimation a;
    a.mode = Mode::thinking;
    a.orbit = 1.0;
    a.ring = 0.8;
    // The image is wider than it is high on purpose. A centred square of side 128 covers x from 32
    // to 160, so the samples at 4 and 187 fall outside it.
    QImage img(192, 128, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is saved and read.
        QPainter p(&img);
        BuddyView::paint(p, img.rect(), a);
    }
    img.save(QStringLiteral(VD_DESIGN_PREVIEWS "/buddy-view-thinking.png"));
    // The body (pale) fills the centre; the far left and right stay clear.
    EXPECT_GT(qGray(img.pixel(96, 80)), 200);
    EXPECT_EQ(qAlpha(img.pixel(4, 64)), 0);
    EXPECT_EQ(qAlpha(img.pixel(187, 64)), 0);

    BuddyMark mark(72, true);
    mark.resize(72, 72);
    vd::test::savePreview(&mark, QStringLiteral("buddy-mark-glow-72"));
}
