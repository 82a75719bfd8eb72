/*
 * Renders stored meetings to samples and pixels and compares them with media whose content is
 * known for each moment. The tests make tones and coloured movies, name them in a StoredMeeting
 * and pass that through MeetingPlaybackAsset::build; the resulting item feeds CompositionAudio for
 * sound and CompositionFrames for pictures. The media files have to exist before the build, which
 * looks for them in the recordings directory. A tone or colour that changes partway shows whether
 * a seek landed at the right time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Meetings/Export/CompositionRender.hpp"
#include "platform/media/AudioStreamReader.hpp"
#include "platform/media/Video.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using vd::test::ffmpegWrite;
using vd::test::toneFrequency;

constexpr int kRate = 48000;

class CompositionRenderTest : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running, so the tests can count on both
    // tools and on the directory.
    void SetUp() override {
        if (vd::test::findProgram("ffmpeg").empty() || !vd::test::ffprobeInstalled())
            GTEST_SKIP() << "ffmpeg is not installed";
        fs::create_directories(dir);
    }

    // 440 Hz for 30 s, then 880 Hz up to 40 s.
    fs::path meetingAudio(const std::string& name, int rate = kRate) {
        const fs::path file = vd::test::writeSwitchingTone(dir / name, 440, 880, 30, 40, rate);
        const auto probed = vd::test::probeMedia(file);
        // The generated file is checked here so that a broken input is reported as such and not as
        // a rendering fault. It is an EXPECT because gtest's fatal assertions cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(probed && probed->first("audio") && std::abs(probed->duration - 40) < 0.1) << name;
        return file;
    }

    // A solid movie of COLOUR, or GREEN then BLUE halves.
    fs::path movie(const std::string& name, const std::string& size, double seconds, const std::string& colour) {
        const std::string d = std::to_string(seconds / 2);
        const std::string source = "color=c=" + colour + ":size=" + size + ":rate=15:duration=";
        // For "halves" two sources of half the duration are joined: 10 seconds become 5 of green
        // and 5 of blue. At 15 frames a second, -g 15 puts key frames at most a second apart.
        const fs::path file =
            colour == "halves"
                ? ffmpegWrite("-f lavfi -i color=c=green:size=" + size + ":rate=15:duration=" + d +
                                  " -f lavfi -i color=c=blue:size=" + size + ":rate=15:duration=" + d,
                              "-filter_complex '[0:v][1:v]concat=n=2:v=1:a=0' -c:v mpeg4 -g 15", dir / name)
                : ffmpegWrite("-f lavfi -i " + source + std::to_string(seconds), "-c:v mpeg4", dir / name);
        const auto probed = vd::test::probeMedia(file);
        EXPECT_TRUE(probed && probed->first("video")) << name;
        return file;
    }

    // Counts are in frames on the way in and in interleaved samples on the way out. The result
    // shrinks to what was really read, so a short read shows in its size.
    std::vector<float> readAll(CompositionAudio& audio, std::size_t frames) {
        std::vector<float> out(frames * static_cast<std::size_t>(audio.format().channels));
        out.resize(audio.read(out.data(), frames) * static_cast<std::size_t>(audio.format().channels));
        return out;
    }

    // Must stay above dir: members are initialized in the order of declaration, and dir takes its
    // path from home.
    vd::test::TempHome home;
    fs::path dir = home.path() / "recordings";
};

struct Pixel {
    int b, g, r;
};
// The canvas is packed rows of four bytes a pixel, in the order blue, green, red, alpha. The point
// has to lie inside the canvas.
Pixel at(const std::vector<std::uint8_t>& canvas, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * CompositionFrames::kWidth + x) * 4;
    return {canvas[i], canvas[i + 1], canvas[i + 2]};
}
// Allows a few levels above zero, so that small colour conversion errors still count as black.
bool black(Pixel p) { return p.r < 8 && p.g < 8 && p.b < 8; }

// A file at another rate is resampled to the mix's.
TEST_F(CompositionRenderTest, SeeksLandOnTheToneOfTheirTimeInWavAndM4a) {
    for (const auto& [name, rate] : {std::pair{"mic.wav", kRate}, {"mic.m4a", kRate}, {"mic44.wav", 44100}}) {
        StoredMeeting meeting;
        meeting.mixFile = name;
        const auto asset = MeetingPlaybackAsset::build(meeting, dir, meetingAudio(name, rate));
        CompositionAudio audio(asset.item, {kRate, 2});
        EXPECT_NEAR(static_cast<double>(audio.length()) / kRate, 40, 0.05) << name;
        // 29.5 and 30.2 lie on either side of the tone change at 30 s, and the quarter second read
        // from 29.5 ends at 29.75, before it. The order also makes the mix seek backwards, from
        // 30.2 to 3.0.
        for (const auto& [seconds, hz] : {std::pair{29.5, 440.0}, {30.2, 880.0}, {3.0, 440.0}, {39.0, 880.0}}) {
            audio.seek(audio.frameAt(mediaTicks(seconds)));
            const auto mix = readAll(audio, kRate / 4);
            ASSERT_EQ(mix.size(), static_cast<std::size_t>(kRate / 4) * 2);
            EXPECT_NEAR(toneFrequency(mix.data(), kRate / 4, kRate, 2), hz, 3) << name << " at " << seconds;
            EXPECT_EQ(mix[0], mix[1]) << "a mono file fills both channels";
        }
        // Only 100 of the 1000 frames asked for are left, which makes 200 samples in stereo.
        audio.seek(audio.length() - 100);
        EXPECT_EQ(readAll(audio, 1000).size(), 200u) << "the mix ends with its longest track";
    }
}

// A seek gives exactly the frames a reading from the start reaches there:
// one frame early or late shows on a 440 Hz tone.
TEST_F(CompositionRenderTest, SeeksAreExactToTheFrame) {
    for (const std::string name : {"exact.wav", "exact.m4a"}) {
        const fs::path file = meetingAudio(name);
        // This reader never seeks, so its samples are the reference. 36 seconds cover the furthest
        // comparison, which ends 12601 frames after second 35.
        const auto continuous = vd::media::AudioStreamReader::open(file, -1, kRate, 1);
        std::vector<float> whole(static_cast<std::size_t>(kRate) * 36);
        ASSERT_EQ(continuous->read(whole.data(), whole.size()), whole.size());
        const auto sought = vd::media::AudioStreamReader::open(file, -1, kRate, 1);
        // The first two frames, the last one before a full second, the tone change itself, and a
        // late frame on no round boundary.
        for (const std::int64_t frame : {std::int64_t{0}, std::int64_t{1}, std::int64_t{47999},
                                         std::int64_t{30} * kRate, std::int64_t{35} * kRate + 12345}) {
            sought->seek(frame);
            std::vector<float> part(256);
            ASSERT_EQ(sought->read(part.data(), part.size()), part.size());
            EXPECT_EQ(sought->position(), frame + 256);
            double worst = 0;
            for (std::size_t i = 0; i < part.size(); ++i)
                worst = std::max(worst, static_cast<double>(std::abs(part[i] - whole[frame + i])));
            // One frame of a 440 Hz tone is about 0.058 radians, so a slip by one frame differs by
            // up to 5.8 % of the peak. That exceeds this limit for any tone with a peak above
            // about 0.035.
            EXPECT_LT(worst, 2e-3) << name << " at frame " << frame;
        }
    }
}

TEST_F(CompositionRenderTest, MixesTracksWithTheirGainsForTheirLengths) {
    const fs::path mic =
        ffmpegWrite("-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20", "", dir / "mic.wav");
    ffmpegWrite("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=8", "-ac 2", dir / "sys.m4a");
    StoredMeeting meeting;
    meeting.micFile = "mic.wav";
    meeting.systemFile = "sys.wav";  // stored as m4a: its sibling encoding is used
    const auto asset = MeetingPlaybackAsset::build(meeting, dir, mic);
    ASSERT_EQ(asset.item.audioTracks.size(), 2u);
    // Gains go with the tracks by position: the microphone at full level, the system sound at
    // half.
    CompositionAudio audio(asset.item, {kRate, 2}, {1.0f, 0.5f});
    const auto a = vd::media::AudioStreamReader::open(mic, -1, kRate, 2);
    const auto b = vd::media::AudioStreamReader::open(asset.item.audioTracks[1].file, -1, kRate, 2);
    for (const double seconds : {4.0, 12.0}) {
        const std::int64_t frame = static_cast<std::int64_t>(seconds * kRate);
        audio.seek(frame);
        a->seek(frame);
        b->seek(frame);
        const auto mix = readAll(audio, 1024);
        std::vector<float> x(2048), y(2048, 0.0f);
        a->read(x.data(), 1024);
        // The system track lasts 8 seconds. At 12 its samples stay at zero, so the mix has to be
        // the microphone alone.
        if (seconds < 8) b->read(y.data(), 1024);
        double worst = 0;
        for (std::size_t i = 0; i < mix.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::abs(mix[i] - (x[i] + 0.5f * y[i]))));
        // The reference readers decode the same files at the same rate and channel count, so only
        // float rounding may remain.
        EXPECT_LT(worst, 1e-6) << "at " << seconds << " s";
    }
}

TEST_F(CompositionRenderTest, FramesShowBlackOrTheClipOfTheirTimeFittedAndCentred) {
    movie("c1.mov", "320x240", 10, "halves");  // 4:3, green for 5 s then blue
    movie("c2.mov", "640x360", 4, "red");
    StoredMeeting meeting;
    meeting.mixFile = "mic.wav";
    // The clips cover 10 to 20 and 28 to 32 seconds of the meeting. The first turns blue 5 seconds
    // in, at meeting time 15, so 15.5 shows blue and 12 shows green.
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"a", "c1.mov", "Screen", 10, 20, std::nullopt},
                                                         {"b", "c2.mov", "Screen", 28, 32, std::nullopt}};
    const auto asset = MeetingPlaybackAsset::build(meeting, dir, meetingAudio("mic.wav"));
    ASSERT_TRUE(asset.hasVideo);
    CompositionFrames frames(asset.item);
    std::vector<std::uint8_t> canvas(CompositionFrames::kBytes);
    // The 4:3 clip is 960 × 720, from x = 160 to 1120.
    enum Shows { nothing, green, blue, red };
    const struct {
        double seconds;
        Shows shows;
    } cases[] = {{5, nothing}, {12, green}, {15.5, blue}, {17, blue}, {12.5, green}, {30, red}, {25, nothing}};
    for (const auto& c : cases) {
        EXPECT_EQ(frames.render(mediaTicks(c.seconds), canvas.data()),
                  c.shows == nothing ? CompositionFrames::Shows::nothing : CompositionFrames::Shows::clip);
        // The outer points, x = 100 and 1180, fall in the bars beside the 4:3 clip but inside the
        // 16:9 one, which fills the canvas.
        const Pixel middle = at(canvas, 640, 360), left = at(canvas, 100, 360), right = at(canvas, 1180, 360);
        EXPECT_EQ(canvas[3], 255) << "opaque";
        switch (c.shows) {
            case nothing: EXPECT_TRUE(black(middle) && black(left) && black(right)) << c.seconds; break;
            case green:
            case blue:
                EXPECT_TRUE(black(left) && black(right)) << c.seconds;
                EXPECT_FALSE(black(at(canvas, 170, 10)))
                    << "the clip reaches the left edge of its box at " << c.seconds;
                EXPECT_TRUE(c.shows == green ? middle.g > 100 && middle.b < 60 : middle.b > 100 && middle.g < 60)
                    << c.seconds << ": " << middle.r << "," << middle.g << "," << middle.b;
                break;
            case red: EXPECT_TRUE(middle.r > 150 && left.r > 150 && right.r > 150 && middle.g < 60) << c.seconds; break;
        }
    }
}

TEST_F(CompositionRenderTest, ATurnedClipStandsUpright) {
    vd::test::writeQuarterTurnedMovie(dir / "turned.mov");
    StoredMeeting meeting;
    meeting.mixFile = "mic.wav";
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"a", "turned.mov", "Screen", 1, 2, std::nullopt}};
    const auto asset = MeetingPlaybackAsset::build(meeting, dir, meetingAudio("mic.wav"));
    CompositionFrames frames(asset.item);
    std::vector<std::uint8_t> canvas(CompositionFrames::kBytes);
    ASSERT_EQ(frames.render(mediaTicks(1.5), canvas.data()), CompositionFrames::Shows::clip);
    // Upright it is 180 × 320, fitted 405 × 720: x from 437.5 to 842.5.
    for (const auto& [x, y, lit] : {std::tuple{640, 360, true},
                                    {445, 5, true},
                                    {835, 715, true},
                                    {425, 360, false},
                                    {855, 360, false},
                                    {100, 100, false}}) {
        // The scale is 720 / 320 = 2.25, so 180 becomes 405. The points at 445 and 835 are just
        // inside the picture, those at 425 and 855 just outside. Were the turn ignored, the
        // picture would lie on its side, fill the canvas and light up 100,100.
        EXPECT_EQ(!black(at(canvas, x, y)), lit) << x << "," << y;
    }
}

TEST_F(CompositionRenderTest, AClipFileGoneAfterTheBuildRendersBlackAndSaysSo) {
    movie("gone.mov", "320x240", 4, "red");
    StoredMeeting meeting;
    meeting.mixFile = "mic.wav";
    meeting.screenClips = std::vector<ScreenCaptureClip>{{"a", "gone.mov", "Screen", 1, 5, std::nullopt}};
    const auto asset = MeetingPlaybackAsset::build(meeting, dir, meetingAudio("mic.wav"));
    // The build still saw the file, so the clip is in the item. The renderer is made only after
    // the removal and must report the loss through render's result, not by throwing.
    fs::remove(dir / "gone.mov");
    CompositionFrames frames(asset.item);
    std::vector<std::uint8_t> canvas(CompositionFrames::kBytes, 7);
    EXPECT_EQ(frames.render(mediaTicks(2), canvas.data()), CompositionFrames::Shows::unreadableClip);
    EXPECT_TRUE(black(at(canvas, 640, 360)));
    // Second 8 is past the clip's end at 5, so the lost file no longer matters and the answer is
    // nothing, not unreadableClip.
    EXPECT_EQ(frames.render(mediaTicks(8), canvas.data()), CompositionFrames::Shows::nothing);
}

}  // namespace
}  // namespace vd::app
