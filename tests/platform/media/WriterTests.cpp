/*
 * Writes a known sine tone through AudioWriter, reads it back through AudioFile and compares the
 * two. One test runs three container and codec pairs from a table, checking samples one by one for
 * WAV and CAF and the signal's level for AAC. The other covers refusals: settings that can't be
 * written leave no file, and an exclusive create leaves an existing file as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioWriter.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::media {
namespace {

// Samples are interleaved, as AudioWriter::write takes them: a frame repeats its value for each
// channel, so 16000 stereo frames give 32000 floats.
std::vector<float> writerTone(double rate, std::size_t frames, int channels) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) out.push_back(static_cast<float>(v));
    }
    return out;
}

// Returns channel 0, one float per frame whatever the channel count. A pass appends frameLength
// values rather than 4096 because a read can come up short: 16000 is 3 × 4096 + 3712.
std::vector<float> firstChannelOf(const std::filesystem::path& path, int& rate, int& channels) {
    auto file = AudioFile::openForReading(path);
    rate = static_cast<int>(file.processingFormat().sampleRate());
    channels = file.processingFormat().channelCount();
    auto buffer = *PcmBuffer::make(file.processingFormat(), 4096);
    std::vector<float> out;
    while (file.read(buffer, 4096) > 0) {
        const float* data = buffer.floatChannelData(0);
        out.insert(out.end(), data, data + buffer.frameLength());
    }
    return out;
}

}  // namespace

TEST(AudioWriter, WritesEachContainerReadableAgain) {
    struct Case {
        AudioWriterSettings::Container container;
        AudioWriterSettings::Codec codec;
        const char* name;
        int channels;
        float tolerance;  // per sample; lossy AAC is checked by its level
    };
    const Case cases[] = {
        {AudioWriterSettings::Container::wav, AudioWriterSettings::Codec::pcm16, "a.wav", 1, 1.0f / 32768},
        {AudioWriterSettings::Container::caf, AudioWriterSettings::Codec::float32, "a.caf", 2, 0.0f},
        {AudioWriterSettings::Container::m4a, AudioWriterSettings::Codec::aac, "a.m4a", 1, -1},
    };
    for (const auto& c : cases) {
        vd::test::TempDir dir;
        AudioWriterSettings s;
        s.container = c.container;
        s.codec = c.codec;
        s.sampleRate = 16000;
        s.channels = c.channels;
        const auto samples = writerTone(16000, 16000, c.channels);
        auto writer = AudioWriter::create(dir / c.name, s);
        writer->write(samples.data(), 7000);
        // Counts are in frames but the pointer moves in floats, hence the factor: in stereo the
        // second part starts at float 14000.
        writer->write(samples.data() + 7000 * c.channels, 9000);
        writer->finish();
        EXPECT_EQ(writer->framesWritten(), 16000);
        struct stat st {};
        ASSERT_EQ(stat((dir / c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;

        int rate = 0, channels = 0;
        const auto back = firstChannelOf(dir / c.name, rate, channels);
        EXPECT_EQ(rate, 16000) << c.name;
        EXPECT_EQ(channels, c.channels) << c.name;
        if (c.tolerance >= 0) {
            ASSERT_EQ(back.size(), 16000u) << c.name;
            for (std::size_t i = 0; i < back.size(); ++i) {
                // The file's samples come back as one float per frame, while the source holds one
                // per channel: stereo frame 5 is at index 10.
                ASSERT_NEAR(back[i], samples[i * static_cast<std::size_t>(c.channels)], c.tolerance)
                    << c.name << " #" << i;
            }
        } else {
            ASSERT_GE(back.size(), 15000u);
            double sum = 0;
            // Skips both ends of the signal. The 12000 frames last 0.75 s, 330 whole cycles of 440
            // Hz, so a sine of amplitude 0.5 has a mean square of 0.125 and a root of about 0.354.
            for (std::size_t i = 2000; i < 14000; ++i) sum += back[i] * back[i];
            EXPECT_NEAR(std::sqrt(sum / 12000), 0.5 / std::sqrt(2.0), 0.05);
        }
    }
}

TEST(AudioWriter, RefusesWhatItCannotWriteWithoutLeavingAFile) {
    vd::test::TempDir dir;
    AudioWriterSettings bad;
    bad.channels = 0;
    try {
        AudioWriter::create(dir / "x.m4a", bad);
        FAIL() << "created";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.code(), MediaError::Code::unsupportedFormat);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.m4a"));

    // The temporary stream closes at the end of this statement, so the four bytes are in the file
    // before create is called.
    std::ofstream(dir / "taken.wav") << "keep";
    AudioWriterSettings wav;
    wav.container = AudioWriterSettings::Container::wav;
    wav.codec = AudioWriterSettings::Codec::pcm16;
    try {
        AudioWriter::create(dir / "taken.wav", wav, {.exclusive = true, .mode = 0600});
        FAIL() << "created over an existing file";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.code(), MediaError::Code::openFailed);
        EXPECT_EQ(std::string(e.what()), "Can't open " + (dir / "taken.wav").string() + " for writing");
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "taken.wav"), 4u);
}

}  // namespace vd::media
