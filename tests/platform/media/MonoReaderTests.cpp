// Reading audio files as one channel at 16 kHz (or another rate) through
// the one reader every component uses.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/media/AudioFile.hpp"
#include "platform/media/MonoReader.hpp"
#include "platform/media/Video.hpp"
#include "platform/media/MediaProbe.hpp"
#include "platform/media/AudioStreamReader.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/support/Fifo.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::media {
namespace {

// Interleaved frames: channel c holds the tone at (c + 1) times the
// amplitude, so channels differ.
std::vector<float> tone(double frequency, double rate, std::size_t frames, int channels) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = 0.2 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) out.push_back(static_cast<float>(v * (c + 1)));
    }
    return out;
}

std::filesystem::path writeTone(const std::filesystem::path& path, int rate, std::size_t frames, int channels) {
    const auto x = tone(440, rate, frames, channels);
    writeWavFile(path, x.data(), frames, channels, rate, WavEncoding::float32);
    return path;
}

std::vector<float> concatenated(MonoReader& reader) {
    std::vector<float> out;
    for (auto block = reader.next(); !block.empty(); block = reader.next())
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

}  // namespace

// Blocks one by one or the whole file at once, with the channels averaged
// or folded by the caller: the same samples, as long as the file at 16 kHz.
TEST(MonoReader, BlocksAndWholeFileAgree) {
    vd::test::TempDir dir;
    struct Case {
        int rate, channels;
    };
    for (const Case c : {Case{16000, 1}, Case{44100, 2}, Case{48000, 6}, Case{8000, 1}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz x" + std::to_string(c.channels));
        const auto path = writeTone(dir / "tone.wav", c.rate, static_cast<std::size_t>(c.rate) * 5 / 2, c.channels);
        auto streamed = MonoReader::open(path);
        const auto blocks = concatenated(streamed);
        const auto whole = MonoReader::open(path).readAll();
        EXPECT_EQ(blocks, whole);
        EXPECT_NEAR(static_cast<double>(whole.size()), 40000.0, 2.0);
        // The average of channels 1…C scaled tone is (C + 1) / 2 times the first.
        double sum = 0;
        for (std::size_t i = 8000; i < 32000; ++i) sum += static_cast<double>(whole[i]) * whole[i];
        EXPECT_NEAR(std::sqrt(sum / 24000), 0.2 / std::sqrt(2.0) * (c.channels + 1) / 2.0, 0.002);
    }
    // A fold of the caller's: the second channel alone.
    const auto stereo = writeTone(dir / "stereo.wav", 16000, 16000, 2);
    MonoReader::Options options;
    options.fold = [](const float* const* planes, int, std::uint32_t frames, float* mono) {
        std::copy(planes[1], planes[1] + frames, mono);
    };
    const auto second = MonoReader::open(stereo, options).readAll();
    const auto x = tone(440, 16000, 16000, 2);
    ASSERT_EQ(second.size(), 16000u);
    for (std::size_t i = 0; i < second.size(); i += 997) EXPECT_EQ(second[i], x[2 * i + 1]);
}

// Past what the header's length sets aside (ten minutes of output), the
// result grows to what the file claims, not by doublings.
TEST(MonoReader, GrowsPastTheReservationToWhatTheFileHolds) {
    vd::test::TempDir dir;
    const std::size_t frames = 1000 * 60 * 11;  // eleven minutes at 1 kHz, read at 1 kHz
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = static_cast<float>(i % 1000) / 1000.0f;
    writeWavFile(dir / "long.wav", x.data(), frames, 1, 1000, WavEncoding::float32);
    MonoReader::Options options;
    options.targetRate = 1000;
    const auto y = MonoReader::open(dir / "long.wav", options).readAll();
    EXPECT_EQ(y, x);
    EXPECT_LE(y.capacity(), frames + 8192);
}

TEST(MonoReader, RatesAudioDoesNotUseAreRefusedBeforeReading) {
    vd::test::TempDir dir;
    for (const std::uint32_t rate : {1u, 999u, 384'001u, 16'777'213u}) {
        SCOPED_TRACE(rate);
        vd::test::writeWavDeclaringRate(dir / "hostile.wav", rate, 20000);
        try {
            MonoReader::open(dir / "hostile.wav").readAll();
            FAIL() << "expected the conversion error";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.code(), MediaError::Code::conversionFailed);
            EXPECT_NE(std::string(e.what()).find("sample rate of " + std::to_string(rate) + ".0 Hz"), std::string::npos)
                << e.what();
        }
    }
}

// Opening a FIFO blocks until someone writes to it: it is refused before,
// as is a folder.
TEST(MonoReader, NonRegularFilesAreRefusedWithoutBlocking) {
    vd::test::TempDir dir;
    const auto fifo = dir / "audio.wav";
    ASSERT_TRUE(vd::test::makeFifo(fifo));
    for (const auto& path : {fifo, dir.path()}) {
        SCOPED_TRACE(path);
        const auto error = vd::test::errorWithin(fifo, std::chrono::seconds(10), [&] {
            try {
                MonoReader::open(path).readAll();
            } catch (const MediaError& e) {
                EXPECT_EQ(e.code(), MediaError::Code::openFailed);
                throw;
            }
        });
        ASSERT_TRUE(error) << "opening blocked";
        EXPECT_NE(error->find("not a regular file"), std::string::npos) << *error;
    }
    // Every other reader of media asks the same first.
    const std::vector<std::pair<const char*, std::function<void()>>> readers{
        {"probe", [&] { probeMedia(fifo); }},
        {"video", [&] { VideoReader::open(fifo); }},
        {"stream", [&] { AudioStreamReader::open(fifo, -1, 48000, 2); }},
    };
    for (const auto& [name, read] : readers) {
        const auto error = vd::test::errorWithin(fifo, std::chrono::seconds(10), read);
        ASSERT_TRUE(error) << name << " blocked";
        EXPECT_NE(error->find("not a regular file"), std::string::npos) << name << ": " << *error;
    }
}

}  // namespace vd::media
