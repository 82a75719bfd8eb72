#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/media/Video.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::media {
namespace {

// A solid picture of one colour (0xRRGGBB) at its own size.
struct Picture {
    std::vector<std::uint8_t> pixels;
    int width, height;
    Picture(int w, int h, std::uint32_t rgb) : pixels(static_cast<std::size_t>(w) * h * 4), width(w), height(h) {
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = rgb & 0xFF;
            pixels[i + 1] = (rgb >> 8) & 0xFF;
            pixels[i + 2] = (rgb >> 16) & 0xFF;
            pixels[i + 3] = 255;
        }
    }
    BgraImage image() const { return {pixels.data(), width, height, width * 4}; }
};

VideoWriterSettings small(bool fragmented) {
    VideoWriterSettings s;
    s.width = 320;
    s.height = 180;
    s.bitRate = 250000;
    s.fragmented = fragmented;
    return s;
}

// The times in seconds of the video's key frames, read back with FFmpeg
// itself, every other frame skipped.
std::vector<double> keyFrameTimes(const std::filesystem::path& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return {};
    std::vector<double> times;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        while (index >= 0 && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && (packet->flags & AV_PKT_FLAG_KEY)) {
                times.push_back(static_cast<double>(packet->pts) * av_q2d(format->streams[index]->time_base));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return times;
}

// A page of text as a screen shows it: one-pixel dark strokes in glyph
// cells on white, lines 12 pixels apart, seen from row TOP down.
struct Page {
    std::vector<std::uint8_t> pixels;
    int width, height;
    Page(int w, int h, int top) : pixels(static_cast<std::size_t>(w) * h * 4, 255), width(w), height(h) {
        for (int y = 0; y < h; ++y) {
            const int row = y + top, line = row / 12, inLine = row % 12;
            if (inLine < 2 || inLine > 9) continue;
            for (int x = 8; x + 8 < w; ++x) {
                const int cell = x / 6, inCell = x % 6;
                const std::uint32_t hash = static_cast<std::uint32_t>(line * 7919 + cell * 104729) * 2654435761u;
                if ((hash >> 28) < 3 || inCell == 5) continue;  // a space between words, a gap between glyphs
                const bool stroke = ((inCell == 0 || inCell == 4) && (hash >> (inCell + 8)) & 1) ||
                                    ((inLine == 2 || inLine == 5 || inLine == 9) && (hash >> (inLine + 12)) & 1);
                if (!stroke) continue;
                std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * w + x) * 4;
                p[0] = p[1] = p[2] = 30;
            }
        }
    }
    BgraImage image() const { return {pixels.data(), width, height, width * 4}; }
};

// The share of the pixels of B (BGRA) that are still dark ink where A's
// are ink and still light paper where A's are paper, by their green.
double sameInk(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t same = 0, count = 0;
    for (std::size_t i = 1; i < a.size() && i < b.size(); i += 4, ++count) same += a[i] < 128 ? b[i] < 100 : b[i] > 180;
    return count ? static_cast<double>(same) / static_cast<double>(count) : 0.0;
}

}  // namespace

// A screen recording as the capture writes it (live, HEVC in a fragmented
// QuickTime movie, 4:2:0 pictures tagged hvc1, as players and the library
// read them) of text scrolling by: every frame comes back at its time and
// size, and close enough to the screen that the text stays legible,
// whatever the live encoder leaves out to keep up.
TEST(VideoWriter, ALiveRecordingOfScrollingTextReadsBackCloseToTheScreen) {
    vd::test::TempDir dir;
    const auto path = dir / "screen.mov";
    constexpr int width = 640, height = 360, frames = 60;
    VideoWriterSettings settings = small(true);
    settings.width = width;
    settings.height = height;
    auto writer = VideoWriter::create(path, settings);
    auto converter = writer->converter();
    std::vector<Page> pages;
    writer->startSession(10);
    for (int i = 0; i < frames; ++i) {
        pages.emplace_back(width, height, i);
        writer->append(converter->convert(pages.back().image()), 10 + i / 30.0);
    }
    writer->endSession(10 + frames / 30.0);
    writer->finish();

    AVFormatContext* format = nullptr;
    ASSERT_GE(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    EXPECT_STREQ(format->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2");
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0);
    const AVCodecParameters* stream = format->streams[index]->codecpar;
    EXPECT_EQ(stream->codec_id, AV_CODEC_ID_HEVC);
    EXPECT_EQ(stream->codec_tag, MKTAG('h', 'v', 'c', '1'));
    EXPECT_EQ(stream->format, AV_PIX_FMT_YUV420P);
    avformat_close_input(&format);

    auto reader = VideoReader::open(path);
    EXPECT_EQ(reader->width(), width);
    EXPECT_EQ(reader->height(), height);
    EXPECT_NEAR(reader->duration(), 2.0, 0.05);
    std::vector<std::uint8_t> shown(static_cast<std::size_t>(width) * height * 4);
    int count = 0;
    double worst = 1;
    while (auto frame = reader->next()) {
        ASSERT_LT(count, frames);
        EXPECT_NEAR(frame->seconds(), count / 30.0, 1e-3);
        frame->drawBgra(shown.data(), width, height, width * 4);
        worst = std::min(worst, sameInk(pages[static_cast<std::size_t>(count)].pixels, shown));
        ++count;
    }
    EXPECT_EQ(count, frames);
    // About 96 % with the live settings; strokes smeared grey by the
    // coarsest quantiser leave 89 %, a picture of the wrong layout less.
    EXPECT_GE(worst, 0.94) << "the text is smeared";
}

TEST(VideoWriter, WritesHevcOnItsOwnTimelineScaledToItsSize) {
    if (!vd::test::ffprobeInstalled()) GTEST_SKIP() << "ffprobe is not installed";
    vd::test::TempDir dir;
    const auto path = dir / "clip.mov";
    auto writer = VideoWriter::create(path, small(true));
    const Picture red(640, 360, 0xCC2020), blue(500, 300, 0x2040CC);
    // The meeting clock starts the clip at 2.5 s; frames at 30 a second.
    writer->startSession(2.5);
    for (int i = 0; i < 45; ++i) writer->append((i < 30 ? red : blue).image(), 2.5 + i / 30.0);
    writer->endSession(5.0);
    writer->finish();
    EXPECT_EQ(writer->framesAppended(), 45);

    const auto probe = vd::test::probeMedia(path, true);
    ASSERT_TRUE(probe);
    const auto* v = probe->first("video");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->codecName, "hevc");
    EXPECT_EQ(v->width, 320);
    EXPECT_EQ(v->height, 180);
    EXPECT_EQ(v->frames, 45);
    EXPECT_NEAR(probe->duration, 2.5, 0.05);  // from its first frame to the session's end

    auto reader = VideoReader::open(path);
    ASSERT_TRUE(reader->hasVideo());
    EXPECT_EQ(reader->width(), 320);
    EXPECT_NEAR(reader->duration(), 2.5, 0.05);
    int frames = 0;
    double first = -1, last = 0;
    // Each frame shows its own picture: the writer reuses its converted
    // picture only once the encoder has let go of it.
    std::vector<std::uint8_t> pixel(4);
    int reds = 0, blues = 0;
    while (auto frame = reader->next()) {
        if (first < 0) first = frame->seconds();
        last = frame->seconds();
        frame->drawBgra(pixel.data(), 1, 1, 4);
        const bool isRed = pixel[2] > 150 && pixel[0]<90, isBlue = pixel[0]> 150 && pixel[2] < 90;
        EXPECT_TRUE(frames < 30 ? isRed : isBlue) << "frame " << frames;
        reds += isRed;
        blues += isBlue;
        ++frames;
    }
    EXPECT_EQ(frames, 45);
    EXPECT_EQ(reds, 30);
    EXPECT_EQ(blues, 15);
    EXPECT_NEAR(first, 0.0, 1e-3);
    EXPECT_NEAR(last, 44 / 30.0, 1e-3);
}

// Pictures made by a converter (as a capture does beside the encoder),
// each made in the buffer of the one before once it is appended: every
// frame keeps its own colours, and the converter works on after its
// writer is gone.
TEST(VideoWriter, ConvertedPicturesReusedFrameAfterFrameKeepTheirOwnColours) {
    vd::test::TempDir dir;
    const auto path = dir / "clip.mov";
    auto writer = VideoWriter::create(path, small(true));
    auto converter = writer->converter();
    const Picture red(640, 360, 0xCC2020), blue(320, 180, 0x2040CC);
    std::optional<VideoFrame> spare;
    for (int i = 0; i < 20; ++i) {
        VideoFrame picture = converter->convert((i % 2 ? blue : red).image(), std::move(spare));
        EXPECT_EQ(picture.width(), 320);
        EXPECT_EQ(picture.height(), 180);
        writer->append(picture, i / 30.0);
        spare = std::move(picture);
    }
    writer->finish();
    writer.reset();
    const VideoFrame after = converter->convert(red.image());
    EXPECT_EQ(after.width(), 320);
    EXPECT_THROW(converter->convert(BgraImage{}), MediaError);

    auto reader = VideoReader::open(path);
    std::vector<std::uint8_t> pixel(4);
    int frames = 0;
    while (auto frame = reader->next()) {
        frame->drawBgra(pixel.data(), 1, 1, 4);
        const bool isRed = pixel[2] > 150 && pixel[0]<90, isBlue = pixel[0]> 150 && pixel[2] < 90;
        EXPECT_TRUE(frames % 2 ? isBlue : isRed) << "frame " << frames;
        ++frames;
    }
    EXPECT_EQ(frames, 20);
}

// A writer that never finishes (the program was killed): the fragments
// written so far still play.
TEST(VideoWriter, AnUnfinishedFragmentedMovieStaysReadable) {
    if (!vd::test::ffprobeInstalled()) GTEST_SKIP() << "ffprobe is not installed";
    vd::test::TempDir dir;
    for (bool fragmented : {true, false}) {
        const auto path = dir / (fragmented ? "frag.mov" : "plain.mov");
        {
            auto writer = VideoWriter::create(path, small(fragmented));
            const Picture grey(320, 180, 0x808080);
            for (int i = 0; i < 150; ++i) writer->append(grey.image(), i / 30.0);  // 5 s, key frames every 2 s
        }
        const auto probe = vd::test::probeMedia(path, true);
        if (fragmented) {
            ASSERT_TRUE(probe);
            ASSERT_TRUE(probe->first("video"));
            EXPECT_GE(probe->first("video")->frames, 60);  // at most the last couple of seconds are lost
        } else {
            EXPECT_FALSE(probe && probe->first("video") && probe->first("video")->frames > 0);
        }
    }
}

// What an export writes: H.264 at 1280 × 720 and 15 frames a second with
// an AAC sound track, in an MPEG-4 file.
// Both ways an export may encode: in order, or with pictures reordered
// over every core (the encoder's delay then grows with the core count);
// either way the picture ends with the session, beside its sound.
TEST(VideoWriter, WritesH264WithAnAacSoundTrackInMpeg4) {
    if (!vd::test::ffprobeInstalled()) GTEST_SKIP() << "ffprobe is not installed";
    for (const bool reordered : {false, true}) {
        SCOPED_TRACE(reordered ? "reordered over every core" : "in order");
        vd::test::TempDir dir;
        const auto path = dir / "export.mp4";
        VideoWriterSettings settings;
        settings.codec = VideoWriterSettings::Codec::h264;
        settings.sound = VideoWriterSettings::Sound{48000, 2, 128000};
        settings.width = 1280;
        settings.height = 720;
        settings.expectedFrameRate = 15;
        settings.realTime = false;
        settings.fragmented = false;
        settings.allowFrameReordering = reordered;
        settings.everyCore = reordered;
        auto writer = VideoWriter::create(path, settings);
        const Picture black(1280, 720, 0x000000), green(320, 240, 0x20CC20);
        std::vector<float> tone(3200 * 2);  // one frame's worth of sound, 1/15 s
        writer->startSession(0);
        for (int i = 0; i < 30; ++i) {
            for (std::size_t f = 0; f < 3200; ++f) tone[2 * f] = tone[2 * f + 1] = 0.3f * std::sin(f * 0.0576f);
            writer->appendAudio(tone.data(), 3200);
            writer->append((i < 15 ? black : green).image(), i / 15.0);
        }
        writer->endSession(2.0);
        writer->finish();

        const auto probe = vd::test::probeMedia(path, true);
        ASSERT_TRUE(probe);
        EXPECT_NE(probe->formatName.find("mp4"), std::string::npos);
        const auto* v = probe->first("video");
        const auto* a = probe->first("audio");
        ASSERT_TRUE(v && a);
        EXPECT_EQ(v->codecName, "h264");
        EXPECT_EQ(v->width, 1280);
        EXPECT_EQ(v->height, 720);
        EXPECT_EQ(v->frames, 30);
        // Less than half a picture off.
        EXPECT_NEAR(v->duration, 2.0, 0.03);
        EXPECT_EQ(a->codecName, "aac");
        EXPECT_EQ(a->sampleRate, 48000);
        EXPECT_EQ(a->channels, 2);
        EXPECT_NEAR(a->duration, 2.0, 0.05);
        EXPECT_NEAR(probe->duration, 2.0, 0.05);
        EXPECT_NEAR(vd::test::decodeAudio(path, 16000).size(), 32000, 1100);
    }
}

TEST(VideoWriter, RefusesWhatItCannotEncodeWithoutLeavingAFile) {
    vd::test::TempDir dir;
    VideoWriterSettings odd = small(true);
    odd.width = 321;
    EXPECT_THROW(VideoWriter::create(dir / "odd.mov", odd), MediaError);
    EXPECT_FALSE(std::filesystem::exists(dir / "odd.mov"));
    VideoWriterSettings hevcWithSound = small(true);
    hevcWithSound.sound = VideoWriterSettings::Sound{};
    EXPECT_THROW(VideoWriter::create(dir / "sound.mov", hevcWithSound), MediaError);
    EXPECT_FALSE(std::filesystem::exists(dir / "sound.mov"));
    auto silent = VideoWriter::create(dir / "silent.mov", small(true));
    const float sample[2] = {0, 0};
    EXPECT_THROW(silent->appendAudio(sample, 1), MediaError);
    EXPECT_THROW(VideoReader::open(dir / "missing.mov"), MediaError);
}

// Capture slows down under load; key frames (and with them the fragments a
// killed recording keeps) must still come by time, not every so many frames.
TEST(VideoWriter, KeyFramesComeByTimeWhateverTheFrameRate) {
    vd::test::TempDir dir;
    const Picture grey(320, 180, 0x808080), white(320, 180, 0xF0F0F0);
    struct Case {
        double fps;
        double seconds;
    };
    for (const Case c : {Case{5, 9}, Case{7.5, 7}, Case{30, 5}}) {
        SCOPED_TRACE(c.fps);
        const auto path = dir / ("clip-" + std::to_string(static_cast<int>(c.fps * 10)) + ".mov");
        {
            auto writer = VideoWriter::create(path, small(true));  // expects 30 frames a second
            const int frames = static_cast<int>(c.fps * c.seconds);
            for (int i = 0; i < frames; ++i) writer->append((i % 2 ? grey : white).image(), i / c.fps);
            writer->finish();
        }
        const auto keys = keyFrameTimes(path);
        ASSERT_FALSE(keys.empty());
        EXPECT_NEAR(keys.front(), 0.0, 1e-3);
        EXPECT_GE(keys.size(), static_cast<std::size_t>(c.seconds / 2));
        for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6) << keys[i];
        EXPECT_LE(c.seconds - 1 / c.fps - keys.back(), 2.0 + 1e-6);
    }
}

}  // namespace vd::media
