#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/Meetings/Capture/MicrophonePreview.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace fs = std::filesystem;

namespace {

class MicrophonePreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vd::test::PulseTestServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
        vd::test::meetingPulse();
    }
};

// Plays a tone into the fake microphone's room while the test runs.
class RoomTone {
public:
    explicit RoomTone(double seconds) {
        thread_ = std::thread(
            [seconds] { vd::test::meetingPulse().play(vd::test::tone(500, seconds, 0.3f, 16000), "room"); });
    }
    ~RoomTone() { thread_.join(); }

private:
    std::thread thread_;
};

}  // namespace

TEST(MeetingMicTestClip, KeepsItsLimitPlusTheCrossingBuffer) {
    vd::test::TempDir dir;
    MeetingMicTestClip clip(dir / "take.caf", 100, 1, 1000);
    const std::vector<float> buffer(600, 0.25f);
    clip.append(buffer.data(), 600);
    clip.append(buffer.data(), 600);  // crosses the limit: written whole
    clip.append(buffer.data(), 600);  // beyond it: ignored
    EXPECT_EQ(clip.frames(), 1200);
    EXPECT_FALSE(clip.close());
    clip.append(buffer.data(), 600);  // closed
    EXPECT_EQ(clip.frames(), 1200);
    struct stat st {};
    ASSERT_EQ(stat((dir / "take.caf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(dir / "take.caf");
        ASSERT_TRUE(probe);
        EXPECT_NEAR(probe->duration, 12.0, 0.01);
    }
}

TEST(MeetingMicTestClip, AFailedWriteIsReportedAtTheEnd) {
    vd::test::TempDir dir;
    MeetingMicTestClip clip(dir / "take.caf", 16000, 1, 160000);
    const std::vector<float> buffer(200000, 0.25f);
    {
        vd::test::FileSizeLimit full(4096);
        clip.append(buffer.data(), buffer.size());
    }
    clip.append(buffer.data(), 100);  // after a failure: ignored
    EXPECT_EQ(clip.close(), "Couldn't save the microphone test. Try recording again.");
}

TEST_F(MicrophonePreviewTest, RecordsATakeShowsItsLevelAndPlaysItBack) {
    MeetingMicrophonePreview preview;
    RoomTone tone(2.0);
    preview.start("");
    ASSERT_FALSE(preview.error()) << *preview.error();
    EXPECT_TRUE(preview.running());
    ASSERT_TRUE(preview.clipURL());
    const fs::path take = *preview.clipURL();
    EXPECT_EQ(take.filename().string().rfind("dadez-mic-test-", 0), 0u);
    EXPECT_EQ(take.extension(), ".caf");
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview.level() > 0.1f; }, 5000));
    preview.play();  // nothing while recording
    EXPECT_FALSE(preview.playing());

    QTest::qWait(600);
    preview.finishAndPlay();
    EXPECT_FALSE(preview.running());
    EXPECT_EQ(preview.level(), 0.0f);
    ASSERT_FALSE(preview.error()) << *preview.error();
    EXPECT_TRUE(preview.playing());
    EXPECT_TRUE(preview.hasRecording());
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(take);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->first("audio")->codecName, "pcm_f32le");
        EXPECT_GT(probe->duration, 0.3);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.playing(); }, 10000));
    EXPECT_FALSE(preview.error());
    EXPECT_TRUE(preview.hasRecording());
    preview.play();  // the same take again
    EXPECT_TRUE(preview.playing());

    preview.stop();
    EXPECT_FALSE(fs::exists(take));
    EXPECT_FALSE(preview.playing());
    EXPECT_FALSE(preview.hasRecording());
    EXPECT_FALSE(preview.clipURL());
}

TEST_F(MicrophonePreviewTest, ATakeEndsByItselfAtItsLength) {
    MeetingMicrophonePreview::Config config;
    config.takeLength = std::chrono::milliseconds(800);
    MeetingMicrophonePreview preview(config);
    RoomTone tone(3.0);
    {
        // Wait until the room's sound reaches the microphone.
        MeetingMicrophonePreview listener;
        listener.start("");
        ASSERT_TRUE(QTest::qWaitFor([&] { return listener.level() > 0.1f; }, 5000));
        listener.stop();
    }
    preview.start("");
    ASSERT_TRUE(preview.running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preview.running(); }, 5000));
    EXPECT_TRUE(preview.playing() || preview.hasRecording()) << preview.error().value_or("no error");
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(*preview.clipURL());
        ASSERT_TRUE(probe);
        // What arrived by then (the server delivers with some latency), and
        // never more than the limit and the buffer crossing it.
        EXPECT_GT(probe->duration, 0.4);
        EXPECT_LT(probe->duration, 0.9);
    }
    preview.stop();
}

TEST_F(MicrophonePreviewTest, AMissingMicrophoneSaysSoAndLeavesNothing) {
    MeetingMicrophonePreview preview;
    preview.finishAndPlay();  // nothing being recorded
    EXPECT_FALSE(preview.playing());
    preview.start("no-such-microphone");
    ASSERT_TRUE(preview.error());
    EXPECT_EQ(*preview.error(), "The selected microphone isn't connected.");
    EXPECT_FALSE(preview.running());
    EXPECT_FALSE(preview.clipURL());

    // A new test discards the earlier take and its file.
    preview.start("");
    ASSERT_TRUE(preview.clipURL());
    const fs::path first = *preview.clipURL();
    preview.start("");
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(preview.running());
    preview.stop();
}

}  // namespace vd::app
