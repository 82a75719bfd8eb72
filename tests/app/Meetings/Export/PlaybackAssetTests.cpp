/*
 * Builds playback items from meetings whose media really exist on disk and compares tracks, clip
 * placement, instructions and play ends with the lengths asked of ffmpeg. A test writes files into
 * the fixture's recordings folder, names them in a StoredMeeting by bare file name, and passes
 * build the meeting, the folder and the full path of the main audio. Times that depend on a
 * written file's length get a 0.05 s margin; those set by the meeting's own numbers must match to
 * the tick.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/Video.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

// Real files written by ffmpeg: tones of a given length, and test-pattern
// movies, optionally turned a quarter by their display matrix.
class PlaybackAssetTest : public ::testing::Test {
protected:
    // GTEST_SKIP leaves SetUp at once and keeps the test body from running, so a machine without
    // ffmpeg reports skips, not failures.
    void SetUp() override {
        if (vd::test::findProgram("ffmpeg").empty() || !vd::test::ffprobeInstalled())
            GTEST_SKIP() << "ffmpeg is not installed";
        fs::create_directories(dir);
    }

    fs::path tone(const std::string& name, double seconds, int channels = 1) {
        const fs::path file = dir / name;
        vd::test::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                             std::to_string(seconds) + " -ac " + std::to_string(channels) + " '" + file.string() + "'");
        return file;
    }

    fs::path movie(const std::string& name, double seconds, int width, int height) {
        const fs::path file = dir / name;
        vd::test::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) +
                             "x" + std::to_string(height) + ":rate=15:duration=" + std::to_string(seconds) +
                             " -c:v mpeg4 '" + file.string() + "'");
        return file;
    }

    fs::path turnedMovie(const std::string& name) { return vd::test::writeQuarterTurnedMovie(dir / name); }

    // START and END are seconds of the recording, not of the clip's file. Two clips of one file
    // share an id, as a.mov does below.
    static ScreenCaptureClip clip(const std::string& file, double start, double end) {
        return {"id-" + file, file, "Screen", start, end, std::nullopt};
    }

    // home stands before dir because members are initialised in declaration order and dir's
    // initialiser reads home.path().
    vd::test::TempHome home;
    fs::path dir = home.path() / "recordings";
};

TEST_F(PlaybackAssetTest, AMixWithoutClipsIsAudioOnlyAndIgnoresTheSystemFile) {
    const fs::path mix = tone("m.m4a", 3, 2);
    tone("s.wav", 3);
    StoredMeeting meeting;
    meeting.mixFile = "m.m4a";
    meeting.systemFile = "s.wav";
    const auto result = MeetingPlaybackAsset::build(meeting, dir, mix);
    ASSERT_EQ(result.item.audioTracks.size(), 1u);
    EXPECT_EQ(result.item.audioTracks[0].file, mix);
    EXPECT_NEAR(result.duration, 3, 0.05);
    EXPECT_EQ(result.item.audioTracks[0].length, mediaTicks(result.duration));
    EXPECT_FALSE(result.hasVideo);
    EXPECT_FALSE(result.clipsUnavailable);
    EXPECT_TRUE(result.item.instructions.empty());
}

// Without a mixdown the two tracks play together, each to its own end:
// the meeting lasts as long as the longer one, as its record and the
// page's header say.
TEST_F(PlaybackAssetTest, TheSystemTrackIsFoundUnderItsOtherEncodingAndTheLongerTrackSetsTheLength) {
    const fs::path mic = tone("mic.wav", 2);
    const fs::path system = tone("sys.m4a", 5);
    tone("long-mic.wav", 5);
    tone("short-sys.wav", 2);
    // The longer track is the system's in one case and the microphone's in the other, so a length
    // taken from a fixed side would fail one of them.
    const struct {
        const char* mic;
        const char* system;
        double micSeconds, systemSeconds;
    } cases[] = {{"mic.wav", "sys.wav" /* stored only as m4a */, 2, 5}, {"long-mic.wav", "short-sys.wav", 5, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic);
        StoredMeeting meeting;
        meeting.micFile = c.mic;
        meeting.systemFile = c.system;
        const auto result = MeetingPlaybackAsset::build(meeting, dir, dir / c.mic);
        ASSERT_EQ(result.item.audioTracks.size(), 2u);
        EXPECT_EQ(result.item.audioTracks[0].file, dir / c.mic);
        EXPECT_NEAR(mediaSeconds(result.item.audioTracks[0].length), c.micSeconds, 0.05);
        EXPECT_NEAR(mediaSeconds(result.item.audioTracks[1].length), c.systemSeconds, 0.05);
        EXPECT_NEAR(result.duration, std::max(c.micSeconds, c.systemSeconds), 0.05);
    }
    StoredMeeting meeting;
    meeting.micFile = "mic.wav";
    meeting.systemFile = "sys.wav";
    EXPECT_EQ(MeetingPlaybackAsset::build(meeting, dir, mic).item.audioTracks[1].file, system);

    meeting.systemFile = "gone.wav";
    EXPECT_EQ(MeetingPlaybackAsset::build(meeting, dir, mic).item.audioTracks.size(), 1u);
}

TEST_F(PlaybackAssetTest, ClipsArePlacedAtTheirTimesWithBlackBetweenAndTheUnusableOnesFlagged) {
    const fs::path mic = tone("mic.wav", 10);
    movie("a.mov", 3, 320, 180);
    movie("same-start.mov", 3, 320, 180);
    movie("late.mov", 3, 320, 180);
    movie("after.mov", 3, 320, 180);
    StoredMeeting meeting;
    meeting.micFile = "mic.wav";
    // The list is out of time order, yet the result runs by start: 2 s, then 9 s. Of the two clips
    // starting at 2 s the one listed first wins, so their order here matters.
    meeting.screenClips = std::vector<ScreenCaptureClip>{
        clip("late.mov", 9, 14),       // cut at the audio's end
        clip("a.mov", 2, 7),           // the file is shorter than the span
        clip("same-start.mov", 2, 4),  // begins inside the clip placed before: left out silently
        clip("missing.mov", 6, 8),     // unusable
        clip("after.mov", 12, 13),     // after the audio: left out silently
        clip("a.mov", 8, 8),           // empty span: unusable
    };
    const auto result = MeetingPlaybackAsset::build(meeting, dir, mic);
    EXPECT_TRUE(result.hasVideo);
    EXPECT_TRUE(result.clipsUnavailable);
    const auto& item = result.item;
    ASSERT_EQ(item.clips.size(), 2u);
    EXPECT_EQ(item.clips[0].file, dir / "a.mov");
    EXPECT_EQ(item.clips[0].at, mediaTicks(2));
    // The span 2 to 7 s asks for 5 s, but the file holds 3, so the clip ends near 5 s and black
    // follows.
    EXPECT_NEAR(mediaSeconds(item.clips[0].length), 3, 0.05);
    EXPECT_EQ(item.clips[1].at, mediaTicks(9));
    const MediaTicks total = mediaTicks(result.duration);
    // By its file's length late.mov would run from 9 to 12 s; the 10 s of audio leave it about 1
    // s.
    EXPECT_EQ(item.clips[1].at + item.clips[1].length, total);

    const MediaTicks aEnd = item.clips[0].at + item.clips[0].length;
    // The instructions cover the whole length, each starting at the tick where the one before
    // ends: black 0 to 2, clip 0 to about 5, black to 9, clip 1 to about 10. The last field is an
    // index into item.clips, not into the meeting's list, where a.mov stands second.
    const std::vector<PlaybackInstruction> expected{{0, mediaTicks(2), std::nullopt},
                                                    {mediaTicks(2), aEnd, 0},
                                                    {aEnd, mediaTicks(9), std::nullopt},
                                                    {mediaTicks(9), total, 1}};
    EXPECT_EQ(item.instructions, expected);
    // A landscape clip of the canvas's shape fills it.
    EXPECT_EQ(item.clips[0].transform, (PlaybackTransform{4, 0, 0, 4, 0, 0}));
}

TEST_F(PlaybackAssetTest, AnUnusableFirstClipLetsTheNextOneWithTheSameStartIn) {
    const fs::path mic = tone("mic.wav", 4);
    movie("b.mov", 1, 320, 180);
    StoredMeeting meeting;
    meeting.micFile = "mic.wav";
    meeting.screenClips = std::vector<ScreenCaptureClip>{clip("missing.mov", 1, 2), clip("b.mov", 1, 2)};
    const auto result = MeetingPlaybackAsset::build(meeting, dir, mic);
    ASSERT_EQ(result.item.clips.size(), 1u);
    EXPECT_EQ(result.item.clips[0].file, dir / "b.mov");
    EXPECT_TRUE(result.clipsUnavailable);

    meeting.screenClips = std::vector<ScreenCaptureClip>{clip("missing.mov", 1, 2)};
    const auto none = MeetingPlaybackAsset::build(meeting, dir, mic);
    EXPECT_FALSE(none.hasVideo);
    EXPECT_TRUE(none.clipsUnavailable);
    EXPECT_TRUE(none.item.instructions.empty());
}

TEST_F(PlaybackAssetTest, ATurnedClipIsRotatedFittedToTheHeightAndCentred) {
    const fs::path mic = tone("mic.wav", 3);
    turnedMovie("turned.mov");
    StoredMeeting meeting;
    meeting.micFile = "mic.wav";
    meeting.screenClips = std::vector<ScreenCaptureClip>{clip("turned.mov", 0, 1)};
    const auto result = MeetingPlaybackAsset::build(meeting, dir, mic);
    ASSERT_EQ(result.item.clips.size(), 1u);
    const PlaybackTransform t = result.item.clips[0].transform;
    // Upright the picture is 180 × 320; fitted 720 high it is 405 wide.
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    // Maps the corners of the stored 320 × 180 frame and takes their bounding box, since after a
    // turn the corner that lands top left is no longer (0, 0).
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {320.0, 0.0}, {0.0, 180.0}, {320.0, 180.0}}) {
        minX = std::min(minX, t.a * x + t.c * y + t.tx), maxX = std::max(maxX, t.a * x + t.c * y + t.tx);
        minY = std::min(minY, t.b * x + t.d * y + t.ty), maxY = std::max(maxY, t.b * x + t.d * y + t.ty);
    }
    // The scale is 720 / 320 = 2.25, which makes the 180 side 405 wide; centred in 1280, the
    // picture spans 437.5 to 842.5.
    EXPECT_NEAR(minX, (1280 - 405) / 2.0, 1e-6);
    EXPECT_NEAR(maxX, (1280 + 405) / 2.0, 1e-6);
    EXPECT_NEAR(minY, 0, 1e-6);
    EXPECT_NEAR(maxY, 720, 1e-6);
    EXPECT_NEAR(t.a, 0, 1e-9);  // a quarter turn, not a stretch
}

TEST_F(PlaybackAssetTest, TrimSetsThePlayEndsAndAnAudioFileWithoutSoundFails) {
    const fs::path mic = tone("mic.wav", 5);
    StoredMeeting meeting;
    meeting.micFile = "mic.wav";
    meeting.trim = RecordingTrim{1, 3};
    const auto result = MeetingPlaybackAsset::build(meeting, dir, mic);
    // The trim moves only the play ends: forward play stops at 3 s, reverse play at 1 s, while the
    // duration stays 5 s.
    EXPECT_EQ(result.item.forwardEnd, mediaTicks(3));
    EXPECT_EQ(result.item.reverseEnd, mediaTicks(1));
    EXPECT_NEAR(result.duration, 5, 0.05);

    meeting.trim = RecordingTrim{1, 9};
    EXPECT_THROW(MeetingPlaybackAsset::build(meeting, dir, mic), RecordingTrim::TrimError);

    // The bad trim must go first, or its error could arrive in place of the ones expected below.
    meeting.trim.reset();
    const fs::path silentMovie = movie("video-only.mov", 1, 320, 180);
    try {
        MeetingPlaybackAsset::build(meeting, dir, silentMovie);
        FAIL() << "a file without audio was accepted";
    } catch (const PlaybackAssetError& error) {
        EXPECT_STREQ(error.what(), "The meeting audio couldn't be read.");
    }
    // A path that can't be opened raises MediaError, while a file that opens but has no audio
    // track gets the PlaybackAssetError above.
    EXPECT_THROW(MeetingPlaybackAsset::build(meeting, dir, dir / "nowhere.wav"), vd::media::MediaError);
}

}  // namespace
}  // namespace vd::app
