#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <memory>

#include "app/MeetingWorkspace/Playback/MeetingPlayer.hpp"
#include "app/MeetingWorkspace/Playback/PlaybackController.hpp"
#include "app/MeetingWorkspace/Playback/view/MeetingVideoView.hpp"
#include "app/MeetingWorkspace/Playback/view/VideoSurface.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

// The shared test main runs these on a private Xvfb server.
extern "C" const int vd_test_wants_x_display = 1;

namespace vd::app::workspace {
namespace {

namespace fs = std::filesystem;
using namespace Qt::StringLiterals;

// A 40 s meeting whose one screen clip, a red 4:3 picture with a white
// band across its middle third, was recorded from 10 s to 20 s. The video
// view shows the real player's pictures in a real window; the screenshots
// come from the X server.
class VideoViewScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (vd::test::findProgram("ffmpeg").empty() || !vd::test::ffprobeInstalled())
            GTEST_SKIP() << "ffmpeg is not installed";
        if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << vd::test::PulseTestServer::missing();
        if (QGuiApplication::platformName() != u"xcb"_s) GTEST_SKIP() << "Xvfb is not installed";
        vd::test::sharedPulse();
        fs::create_directories(dir);
        vd::test::ffmpegWrite("-f lavfi -i sine=frequency=440:duration=40", "-ac 1", dir / "mic.wav");
        vd::test::ffmpegWrite("-f lavfi -i color=c=red:size=640x480:rate=15:duration=10",
                              "-vf drawbox=x=0:y=160:w=640:h=160:color=white:t=fill -c:v mpeg4 -q:v 2",
                              dir / "clip.mov");
        const auto probed = vd::test::probeMedia(dir / "clip.mov");
        ASSERT_TRUE(probed && probed->first("video") && probed->first("video")->width == 640);
        meeting.id = "m";
        meeting.micFile = "mic.wav";
        meeting.screenClips = std::vector<ScreenCaptureClip>{{"c", "clip.mov", "Screen", 10, 20, std::nullopt}};
    }

    vd::test::TempHome home;
    fs::path dir = home.path() / "recordings";
    StoredMeeting meeting;
};

struct Shot {
    QImage image;
    QRect picture;  // the clip's place inside the screenshot, were one shown

    QColor at(double fx, double fy) const {
        return image.pixelColor(picture.left() + static_cast<int>(fx * picture.width()),
                                picture.top() + static_cast<int>(fy * picture.height()));
    }
};

bool black(const QColor& c) { return c.red() < 24 && c.green() < 24 && c.blue() < 24; }
bool red(const QColor& c) { return c.red() > 180 && c.green() < 60 && c.blue() < 60; }
bool white(const QColor& c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }

TEST_F(VideoViewScreenshotTest, BlackBeforeTheClipTheClipCentredWhileItRunsBlackAfter) {
    PlaybackController::Services services;
    services.directory = dir;
    MeetingPlayer* player = nullptr;
    services.makePlayer = [&](const PlaybackComposition& composition) {
        auto made = std::make_unique<MeetingPlayer>(composition, MeetingPlayer::Services{"call"});
        player = made.get();
        return made;
    };
    PlaybackController controller(services);
    MeetingVideoView view(meeting, controller, nullptr);
    view.resize(800, 560);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    controller.load(meeting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.available() || controller.error(); }, 20000));
    ASSERT_FALSE(controller.error()) << controller.error()->toStdString();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->hasVideo());

    const auto shoot = [&](double seconds) {
        QSignalSpy frames(player, &MeetingPlayer::frameChanged);
        controller.seekToSeconds(seconds, false);
        EXPECT_TRUE(frames.wait(10000)) << seconds;
        QTest::qWait(100);  // the repaint reaches the server
        QApplication::processEvents();
        VideoSurface& surface = *view.surface();
        // The canvas is 16:9; the 4:3 clip stands in its middle three quarters.
        const QRectF canvas = surface.pictureRect();
        const QPoint origin = surface.mapTo(&view, canvas.topLeft().toPoint());
        Shot shot{QGuiApplication::primaryScreen()->grabWindow(view.winId()).toImage(),
                  QRect(origin, canvas.size().toSize())};
        return shot;
    };

    const auto expectBlack = [&](double seconds) {
        const Shot shot = shoot(seconds);
        EXPECT_FALSE(player->frameShowsClip()) << seconds;
        EXPECT_TRUE(view.note()->isVisible()) << seconds;
        EXPECT_EQ(view.note()->text(), u"No screen captured at this point"_s);
        // Black everywhere but the note's words in the middle.
        for (const auto& [fx, fy] : {std::pair{0.5, 0.1}, {0.5, 0.9}, {0.2, 0.5}, {0.8, 0.5}, {0.05, 0.05}})
            EXPECT_TRUE(black(shot.at(fx, fy))) << seconds << " s at " << fx << "," << fy;
    };

    expectBlack(5);
    const Shot shot = shoot(15);
    EXPECT_TRUE(player->frameShowsClip());
    EXPECT_FALSE(view.note()->isVisible());
    ASSERT_GE(shot.picture.width(), 400);
    // Black bars left and right, the clip between them: red above and
    // below, its white band across the middle, all centred.
    for (const auto& [fx, fy] : {std::pair{0.06, 0.5}, {0.94, 0.5}, {0.06, 0.1}, {0.94, 0.9}})
        EXPECT_TRUE(black(shot.at(fx, fy))) << fx << "," << fy;
    for (const auto& [fx, fy] : {std::pair{0.5, 0.15}, {0.5, 0.85}, {0.2, 0.15}, {0.8, 0.85}})
        EXPECT_TRUE(red(shot.at(fx, fy))) << fx << "," << fy;
    for (const double fx : {0.2, 0.5, 0.8}) EXPECT_TRUE(white(shot.at(fx, 0.5))) << fx;
    // Where the clip's edges fall: an eighth of the canvas in from each side
    // (the scan starts inside the card's 1-point edge, which lies over the
    // canvas where it fills the card's width).
    const auto firstLit = [&](int step) {
        const int y = shot.picture.top() + shot.picture.height() / 6;
        int x = step > 0 ? shot.picture.left() + 1 : shot.picture.right() - 1;
        while (black(shot.image.pixelColor(x, y)) && shot.picture.contains(x, y)) x += step;
        return x;
    };
    EXPECT_NEAR(firstLit(1) - shot.picture.left(), shot.picture.width() / 8.0, 3);
    EXPECT_NEAR(shot.picture.right() - firstLit(-1), shot.picture.width() / 8.0, 3);

    expectBlack(30);
}

}  // namespace
}  // namespace vd::app::workspace
