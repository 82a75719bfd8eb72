/*
 * Re-encodes generated screen clips and checks when the smaller copy is kept, where it is put and
 * what remains on disk after a failure, a cancellation or a kill. Each clip lies alone in a
 * temporary folder, so counting that folder's entries shows leftovers: 1 means the clip only, 2
 * means that a work folder stayed behind. The last test hands such a leftover to the library's
 * sweep.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "app/Meetings/Capture/VideoCompactor.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/media/Video.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

using vd::app::VideoCompactor;
namespace fs = std::filesystem;

namespace {

// A screen clip as the recorder writes it: busy pictures (noise on a
// moving bar), so its size follows its bit rate.
fs::path recordClip(const fs::path& path, double seconds) {
    vd::media::VideoWriterSettings s;
    s.width = 320;
    s.height = 240;
    s.bitRate = 1200000;
    auto writer = vd::media::VideoWriter::create(path, s);
    // The fixed seed gives the same noise on every run, so the clip's content does not vary
    // between runs.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> pixels(320 * 240 * 4);
    const int frames = static_cast<int>(seconds * 30);
    for (int i = 0; i < frames; ++i) {
        for (std::size_t p = 0; p < pixels.size(); p += 4) {
            const auto v = static_cast<std::uint8_t>(rng() & 0xFF);
            pixels[p] = v;
            pixels[p + 1] = static_cast<std::uint8_t>(v / 2 + i);
            // p / 4 is the pixel's index, and modulo the width of 320 it becomes the column. The
            // bar is 40 columns wide and moves 8 to the left per frame, wrapping at the edge:
            // columns 0 to 39 in frame 0, then 0 to 31 and 312 to 319 in frame 1.
            pixels[p + 2] =
                static_cast<std::uint8_t>((p / 4 + static_cast<std::size_t>(i) * 8) % 320 < 40 ? 255 : v / 3);
            pixels[p + 3] = 255;
        }
        writer->append({pixels.data(), 320, 240, 320 * 4}, i / 30.0);
    }
    // The last frame starts one thirtieth of a second before the end, at 89 / 30 s in a clip of 3
    // s. Ending the session at the full length gives that frame its duration too.
    writer->endSession(seconds);
    writer->finish();
    return path;
}

// Counts direct children only; a folder is one entry whatever it contains.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(VideoCompactor, KeepsOnlyACopyOfTheSameLengthThatIsClearlySmaller) {
    struct Case {
        double sourceSeconds, copySeconds;
        std::int64_t sourceBytes, copyBytes;
        bool kept;
    };
    const Case cases[] = {
        {10, 10, 1000, 890, true},   // 89 %
        {10, 10, 1000, 920, false},  // 92 %
        {10, 10.4, 1000, 500, true}, {10, 10.5, 1000, 500, false},
        {10, 9.6, 1000, 500, true},  {10, 10, 1000, 0, false},  // an empty copy is never kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoCompactor::worthKeeping(c.sourceSeconds, c.copySeconds, c.sourceBytes, c.copyBytes), c.kept)
            << c.copySeconds << " s, " << c.copyBytes << " bytes";
    }
}

TEST(VideoCompactor, ReencodesAClipIntoASmallerCopyBesideIt) {
    vd::test::TempDir dir;
    const fs::path clip = recordClip(dir / "screen_A.mov", 3.0);
    const auto before = fs::file_size(clip);
    const auto copy = VideoCompactor::compact(clip);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->filename(), "screen_A.mov");
    EXPECT_EQ(copy->parent_path().parent_path(), dir.path());  // a folder of its own, beside the clip
    EXPECT_NE(copy->parent_path(), dir.path());
    EXPECT_EQ(fs::file_size(clip), before);  // the clip is untouched
    EXPECT_LT(fs::file_size(*copy), before * 9 / 10);
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(*copy, true);
        ASSERT_TRUE(probe);
        const auto* v = probe->first("video");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->codecName, "hevc");
        EXPECT_EQ(v->width, 320);
        // 3 s at 30 frames a second: the copy drops no frame.
        EXPECT_EQ(v->frames, 90);
        EXPECT_NEAR(probe->duration, 3.0, 0.1);
    }
    // compact() leaves the folder to its caller, who has to remove it together with the copy.
    fs::remove_all(copy->parent_path());
}

TEST(VideoCompactor, AMovieWithoutVideoFailsAndLeavesNoFolder) {
    vd::test::TempDir dir;
    const fs::path audio = dir / "screen_B.mov";
    {
        auto writer = vd::media::AudioWriter::create(audio, vd::media::AudioWriterSettings::defaults());
        const std::vector<float> silence(16000, 0.0f);
        writer->write(silence.data(), silence.size());
        writer->finish();
    }
    try {
        VideoCompactor::compact(audio);
        FAIL() << "compacted a movie without video";
    } catch (const VideoCompactor::Failure& e) {
        EXPECT_EQ(e.code(), VideoCompactor::Failure::Code::noVideo);
    }
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(VideoCompactor, ACancelledCompactionLeavesNoFolder) {
    vd::test::TempDir dir;
    const fs::path clip = recordClip(dir / "screen_C.mov", 1.0);
    vd::exec::CancelToken token;
    token.cancel();
    // compact() takes no token; it finds the one that the scope has set, so the scope must exist
    // before the call.
    vd::exec::CancelScope scope(token);
    EXPECT_THROW(VideoCompactor::compact(clip), vd::exec::CancelledError);
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A compaction the program was killed in (the video of a long meeting
// takes minutes) leaves its folder and its part of a copy beside the clip;
// the library's launch sweep takes them, and nothing of the clip.
TEST(VideoCompactor, ACompactionCutShortIsSweptAtTheNextLaunch) {
    vd::test::TempDir dir;
    // Long enough, at 600 frames, for the kill to come while the copy is still being written.
    const fs::path clip = recordClip(dir / "screen_K.mov", 20.0);
    const auto before = fs::file_size(clip);
    const auto partWritten = [&] {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path(), ignored)) {
            // Looks only inside subfolders, which leaves out the clip itself, and waits for more
            // than 16 KiB so that the copy has really begun. The error has to be checked as well:
            // for a file that has just vanished, file_size() returns the largest possible number,
            // which would pass the size test.
            if (entry.path().parent_path() != dir.path() && fs::file_size(entry.path(), ignored) > 16 * 1024 &&
                !ignored)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(vd::test::killedPartway([&] { VideoCompactor::compact(clip); }, partWritten))
        << "the compaction ended before it could be cut short";
    ASSERT_EQ(entries(dir.path()), 2u) << "no folder left by the cut compaction";

    EXPECT_EQ(vd::app::MeetingStore::sweepTemporaries(dir.path()), 1);
    EXPECT_EQ(entries(dir.path()), 1u);
    EXPECT_EQ(fs::file_size(clip), before);
}
