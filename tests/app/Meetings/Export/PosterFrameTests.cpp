/*
 * Takes posters from colour-coded movies and checks their size and the colours at chosen points.
 * The fixture writes the movies with ffmpeg, or copies one through VideoReader and VideoWriter to
 * give it a turned display matrix. Colours are judged by loose thresholds because the movies are
 * lossily encoded. A file without a usable picture must give an empty result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Meetings/Export/PosterFrame.hpp"
#include "platform/media/Video.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

// Movies written by ffmpeg: a green first second, then red left and blue
// right halves, so a poster taken before 1 s, or turned the wrong way,
// shows the wrong colours.
class PosterFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (vd::test::findProgram("ffmpeg").empty() || !vd::test::ffprobeInstalled())
            GTEST_SKIP() << "ffmpeg is not installed";
        fs::create_directories(dir);
    }

    // hstack joins two half-wide inputs and concat puts them after the green second, 3 s in all.
    // WIDTH must be even: 321 would give halves of 160, and concat refuses 320 beside 321.
    fs::path movie(const std::string& name, int width, int height) {
        const std::string half = std::to_string(width / 2) + "x" + std::to_string(height);
        const std::string whole = std::to_string(width) + "x" + std::to_string(height);
        const fs::path file = vd::test::ffmpegWrite(
            "-f lavfi -i color=c=green:size=" + whole + ":rate=15:duration=1 -f lavfi -i color=c=red:size=" + half +
                ":rate=15:duration=2 -f lavfi -i color=c=blue:size=" + half + ":rate=15:duration=2",
            "-filter_complex '[1:v][2:v]hstack[h];[0:v][h]concat=n=2:v=1:a=0' -c:v mpeg4 -q:v 2 -g 15", dir / name);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this helper returns a
        // path.
        const auto probed = vd::test::probeMedia(file);
        EXPECT_TRUE(probed && probed->first("video") && probed->first("video")->width == width) << name;
        return file;
    }

    // SOURCE's pictures again in a movie whose display matrix turns them a
    // quarter clockwise (ffmpeg's command line writes no rotation into a
    // QuickTime movie).
    fs::path turned(const fs::path& source, const std::string& name) {
        const auto reader = vd::media::VideoReader::open(source);
        vd::media::VideoWriterSettings settings;
        settings.width = reader->width();
        settings.height = reader->height();
        // The entries are fixed point, 65536 being 1, and send (x, y) to (height - y, x). For 640
        // × 360, (0, 0) lands at (360, 0) and (0, 360) at (0, 0), so the left edge becomes the
        // top. Without the height term the picture would lie at negative x.
        settings.displayMatrix =
            vd::media::DisplayMatrix{0, 65536, 0, -65536, 0, 0, reader->height() * 65536, 0, 1 << 30};
        const auto writer = vd::media::VideoWriter::create(dir / name, settings);
        writer->startSession(0);
        double last = 0;
        while (auto frame = reader->next()) writer->append(*frame, last = frame->seconds());
        // The last picture gets the 1/15 s it has at movie()'s rate: starting at 44/15 s, it ends
        // at 3 s.
        writer->endSession(last + 1.0 / 15);
        writer->finish();
        return dir / name;
    }

    // ffmpeg's own upright picture of FILE at 1 s, scaled to W × H, as BGRA.
    std::vector<std::uint8_t> reference(const fs::path& file, int w, int h) {
        const fs::path raw = dir / "reference.bgra";
        vd::test::runCommand("ffmpeg -nostdin -loglevel error -y -ss 1 -i '" + file.string() +
                             "' -frames:v 1 -vf scale=" + std::to_string(w) + ":" + std::to_string(h) +
                             " -f rawvideo -pix_fmt bgra '" + raw.string() + "'");
        std::ifstream in(raw, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    vd::test::TempHome home;
    fs::path dir = home.path() / "recordings";
};

struct Colour {
    int r, g, b;
};
// Rows follow each other without padding, four bytes a pixel with blue first. X and Y must lie
// inside the picture; nothing checks them here.
Colour at(const PosterPicture& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 4;
    return {p.bgra[i + 2], p.bgra[i + 1], p.bgra[i]};
}
bool red(Colour c) { return c.r > 180 && c.g < 60 && c.b < 60; }
bool blue(Colour c) { return c.b > 180 && c.r < 60 && c.g < 60; }

TEST_F(PosterFrameTest, ALargeMovieGivesItsPictureAtOneSecondWithinTheBound) {
    const auto poster = posterFrame(movie("wide.mov", 1920, 1080));
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 960);
    EXPECT_EQ(poster->height, 540);
    EXPECT_TRUE(red(at(*poster, 100, 270)));
    EXPECT_TRUE(blue(at(*poster, 860, 270)));
}

TEST_F(PosterFrameTest, ASmallMovieKeepsItsSize) {
    const auto poster = posterFrame(movie("small.mov", 320, 180));
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->width, 320);
    EXPECT_EQ(poster->height, 180);
}

// Upright the 640 × 360 picture stands 360 × 640, fitted 304 × 540, with
// what was its left half on top; ffmpeg, turning it itself, agrees.
TEST_F(PosterFrameTest, ATurnedMovieStandsUprightAsFfmpegShowsIt) {
    const fs::path file = turned(movie("source.mov", 640, 360), "turned.mov");
    // Proves that the turn reached the file, or the rest would test an unturned movie. ffprobe
    // counts anticlockwise, so a clockwise quarter reads -90; atoi makes 0 of empty output, which
    // fails too.
    const std::string rotation = vd::test::runCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 '" + file.string() +
        "'");
    ASSERT_EQ(std::atoi(rotation.c_str()), -90) << rotation;

    const auto poster = posterFrame(file);
    ASSERT_TRUE(poster);
    ASSERT_EQ(poster->width, 304);
    ASSERT_EQ(poster->height, 540);
    EXPECT_TRUE(red(at(*poster, 152, 100)));
    EXPECT_TRUE(blue(at(*poster, 152, 440)));

    const auto expected = reference(file, poster->width, poster->height);
    ASSERT_EQ(expected.size(), poster->bgra.size());
    long long off = 0;
    // Counts colour channels, skipping alpha, that differ by more than 48. The limit for 304 × 540
    // is 164160 / 50 = 3283; swapped red and blue halves would give about 328320.
    for (std::size_t i = 0; i < expected.size(); i += 4)
        for (std::size_t k = 0; k < 3; ++k) off += std::abs(int(expected[i + k]) - int(poster->bgra[i + k])) > 48;
    EXPECT_LT(off, static_cast<long long>(expected.size() / 4 / 50));  // under 2 % of the pixels differ
}

TEST_F(PosterFrameTest, AMovieShorterThanASecondGivesAPictureAndNoMovieNone) {
    const fs::path shortMovie =
        vd::test::ffmpegWrite("-f lavfi -i color=c=red:size=320x180:rate=15:duration=0.4", "-c:v mpeg4", dir / "s.mov");
    const auto poster = posterFrame(shortMovie);
    ASSERT_TRUE(poster);
    EXPECT_TRUE(red(at(*poster, 160, 90)));

    std::ofstream(dir / "notes.mov") << "not a movie";
    EXPECT_FALSE(posterFrame(dir / "notes.mov"));
    EXPECT_FALSE(posterFrame(dir / "absent.mov"));
    // This one opens as media but holds only sound, unlike the two before, which are no movie and
    // no file.
    const fs::path audio = vd::test::ffmpegWrite("-f lavfi -i sine=duration=1", "", dir / "tone.m4a");
    EXPECT_FALSE(posterFrame(audio));
}

}  // namespace
}  // namespace vd::app
