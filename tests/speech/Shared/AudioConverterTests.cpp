#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <cstring>
#include <numeric>

#include "platform/media/AudioFile.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/WavFile.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "tests/speech/Shared/SharedTestSupport.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using vd::media::AudioFormat;
using vd::media::PcmBuffer;
using vd::media::SampleBuffer;
using vd::media::SampleFormat;
using vd::test::sine;
using vd::test::toneMagnitude;

std::vector<float> interleave(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> out;
    for (std::size_t i = 0; i < left.size(); ++i) {
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
    return out;
}

// 1.5 s of stereo at 44.1 kHz: 500 Hz at 0.6 on the left, 1500 Hz at 0.2 on
// the right. Mono is their average: 500 Hz at 0.3 and 1500 Hz at 0.1.
std::filesystem::path writeStereoFixture(const vd::test::TempDir& dir) {
    const auto left = sine(500, 44100, 66150, 0.6);
    const auto right = sine(1500, 44100, 66150, 0.2);
    const auto path = dir / "stereo.wav";
    const auto frames = interleave(left, right);
    vd::media::writeWavFile(path, frames.data(), left.size(), 2, 44100, vd::media::WavEncoding::pcm16);
    return path;
}

void expectStereoFixtureAsMono(const std::vector<float>& mono, std::size_t expectedLength, std::size_t tolerance) {
    EXPECT_NEAR(static_cast<double>(mono.size()), static_cast<double>(expectedLength), static_cast<double>(tolerance));
    // Look at the middle second, away from codec edges.
    ASSERT_GT(mono.size(), 20000u);
    const std::vector<float> middle(mono.begin() + 2000, mono.begin() + 18000);
    EXPECT_NEAR(toneMagnitude(middle, 500, 16000), 0.15, 0.01);
    EXPECT_NEAR(toneMagnitude(middle, 1500, 16000), 0.05, 0.006);
    EXPECT_LT(toneMagnitude(middle, 1000, 16000), 0.003);
}

TEST(AudioConverter, ArraysAtTheTargetRateOrEmptyComeBackUnchanged) {
    AudioConverter converter;
    EXPECT_TRUE(converter.resample(std::vector<float>{}, 48000).empty());
    const auto x = sine(300, 16000, 1234);
    EXPECT_EQ(converter.resample(x, 16000), x);
}

TEST(AudioConverter, ResamplesAnArrayKeepingTheTone) {
    AudioConverter converter;
    const auto x = sine(440, 48000, 48000);
    const auto y = converter.resample(x, 48000);
    EXPECT_NEAR(static_cast<double>(y.size()), 16000.0, 2.0);
    EXPECT_NEAR(toneMagnitude(std::vector<float>(y.begin() + 1000, y.end() - 1000), 440, 16000), 0.25, 0.005);

    // Up-sampling too, in slices smaller than the input.
    AudioConverter to24k(24000.0);
    EXPECT_NEAR(static_cast<double>(to24k.resample(sine(440, 16000, 32000), 16000).size()), 48000.0, 2.0);
}

TEST(AudioConverter, StereoWavAt44kBecomesMonoAt16k) {
    vd::test::TempDir dir;
    const auto mono = AudioConverter().resampleAudioFile(writeStereoFixture(dir));
    expectStereoFixtureAsMono(mono, 24000, 4);
}

TEST(AudioConverter, CompressedFilesAreDecoded) {
    vd::test::TempDir dir;
    const auto wav = writeStereoFixture(dir);
    struct Case {
        const char* name;
        const char* options;
        std::size_t tolerance;
    };
    const Case cases[] = {{"flac", "", 4}, {"mp3", "-b:a 192k", 1200}, {"m4a", "-c:a aac -b:a 192k", 1200}};
    for (const auto& c : cases) {
        const auto path = dir / (std::string("stereo.") + c.name);
        ASSERT_TRUE(vd::test::ffmpeg("-i " + wav.string() + " " + c.options + " " + path.string())) << c.name;
        SCOPED_TRACE(c.name);
        expectStereoFixtureAsMono(AudioConverter().resampleAudioFile(path), 24000, c.tolerance);
    }
}

TEST(AudioConverter, MonoFileAtTheTargetRateIsReturnedSampleForSample) {
    vd::test::TempDir dir;
    std::vector<float> x(40000);  // longer than one read chunk
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    const auto path = dir / "mono.wav";
    vd::media::writeWavFile(path, x.data(), x.size(), 1, 16000, vd::media::WavEncoding::float32);
    EXPECT_EQ(AudioConverter().resampleAudioFile(path), x);
}

TEST(AudioConverter, FileThatCannotBeOpenedFailsWithTheMediaError) {
    vd::test::TempDir dir;
    EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "missing.wav"), vd::media::MediaError);
    const auto junk = dir / "junk.wav";
    vd::test::writeBytes(junk, std::vector<std::uint8_t>(100, 7));
    EXPECT_THROW(AudioConverter().resampleAudioFile(junk), vd::media::MediaError);
}

// Serves the bytes of a file and fails with EIO once `limit` bytes were read.
vd::media::AudioFile failingFile(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
    auto position = std::make_shared<std::size_t>(0);
    return vd::media::AudioFile::openForReading(
        [bytes, limit, position](std::uint8_t* buffer, std::size_t size) -> long {
            if (*position >= limit) return -EIO;
            const std::size_t n = std::min({size, limit - *position, bytes.size() - *position});
            if (n == 0) return 0;
            std::memcpy(buffer, bytes.data() + *position, n);
            *position += n;
            return static_cast<long>(n);
        },
        "failing.wav");
}

TEST(AudioConverter, ReadFailureAfterSomeAudioReturnsThatAudioWithAWarning) {
    vd::test::TempDir dir;
    const auto x = sine(440, 16000, 48000);  // 3 s, 192 kB as floats
    const auto path = dir / "long.wav";
    vd::media::writeWavFile(path, x.data(), x.size(), 1, 16000, vd::media::WavEncoding::float32);
    const auto bytes = vd::test::readBytes(path);

    vd::test::LogCapture records;
    vd::test::StderrCapture quiet;
    auto file = failingFile(bytes, 100'000);
    const auto partial = AudioConverter().resampleAudioFile(file);
    quiet.text();
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), x.size());
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), x.begin()));
    std::vector<std::string> warnings;
    for (const auto& r : records.records()) {
        if (r.category == "AudioConverter" && r.type == vd::sys::LogType::error) warnings.push_back(r.text);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("returning only the audio read so far"), std::string::npos) << warnings[0];

    // A failure before any audio was read is the caller's error.
    EXPECT_THROW(
        {
            auto early = failingFile(bytes, 60);
            AudioConverter().resampleAudioFile(early);
        },
        vd::media::MediaError);
}

// A header's length is only a claim: a small FLAC file that says it holds
// days of audio must not make the conversion set aside gigabytes for it.
TEST(AudioConverter, ALengthClaimedByTheHeaderReservesLittle) {
    vd::test::TempDir dir;
    const auto x = sine(440, 8000, 800);
    const auto wav = dir / "short.wav";
    vd::media::writeWavFile(wav, x.data(), x.size(), 1, 8000, vd::media::WavEncoding::pcm16);
    const auto flac = dir / "claims-days.flac";
    ASSERT_TRUE(vd::test::ffmpeg("-i " + wav.string() + " " + flac.string()));
    auto bytes = vd::test::readBytes(flac);
    // STREAMINFO: rate (20 bits), channels (3), bits (5), then 36 bits of
    // total samples, from byte 18; claim 2^30 of them (37 hours).
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "fLaC");
    bytes[21] &= 0xf0;
    bytes[22] = 0x40;
    for (int i = 23; i < 26; ++i) bytes[i] = 0;
    std::ofstream(flac, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    auto file = vd::media::AudioFile::openForReading(flac);
    ASSERT_EQ(file.length(), std::int64_t{1} << 30);
    const auto converted = AudioConverter().resampleAudioFile(file);
    EXPECT_NEAR(static_cast<double>(converted.size()), 1600.0, 64.0);
    EXPECT_LE(converted.capacity(), 16000u * 600u + 8192u);
}

PcmBuffer fourChannelBuffer(double rate, std::uint32_t frames) {
    auto buffer = *PcmBuffer::make(*AudioFormat::makeFloat(rate, 4), frames);
    for (int c = 0; c < 4; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            buffer.floatChannelData(c)[i] = static_cast<float>(c + 1) * 0.01f * static_cast<float>(i % 97) - 0.3f;
        }
    }
    buffer.setFrameLength(frames);
    return buffer;
}

TEST(AudioConverter, FourChannelsAreAveragedAndInterpolatedLinearly) {
    AudioConverter converter;
    const auto atSameRate = converter.resampleBuffer(fourChannelBuffer(16000, 480));
    ASSERT_EQ(atSameRate.size(), 480u);
    std::vector<float> average(480);
    for (std::uint32_t i = 0; i < 480; ++i) {
        const auto buffer = fourChannelBuffer(16000, 480);
        float sum = 0;
        for (int c = 0; c < 4; ++c) sum += buffer.floatChannelData(c)[i];
        average[i] = 0.25f * sum;
        EXPECT_FLOAT_EQ(atSameRate[i], average[i]);
    }
    // 48 kHz to 16 kHz: every third average (the interpolation weight is 0).
    const auto down = converter.resampleBuffer(fourChannelBuffer(48000, 480));
    ASSERT_EQ(down.size(), 160u);
    for (std::size_t i = 0; i < 160; ++i) EXPECT_FLOAT_EQ(down[i], average[3 * i]) << i;
    // 16 kHz to 24 kHz: half-way points are the mean of two neighbours.
    const auto up = AudioConverter(24000.0).resampleBuffer(fourChannelBuffer(16000, 480));
    ASSERT_EQ(up.size(), 720u);
    EXPECT_NEAR(up[1], average[0] / 3.0f + (2.0f / 3.0f) * average[1], 1e-6f);
    EXPECT_FLOAT_EQ(up[719], average[479]);
}

TEST(AudioConverter, FourChannelIntegerBufferIsRefused) {
    auto buffer = *PcmBuffer::make(*AudioFormat::make(SampleFormat::int16, 48000, 4, true), 100);
    buffer.setFrameLength(100);
    try {
        AudioConverter().resampleBuffer(buffer);
        FAIL() << "expected a failure";
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.code(), AudioConverterError::Code::failedToCreateBuffer);
        EXPECT_STREQ(e.what(), "Failed to create conversion buffer");
    }
}

TEST(AudioConverter, BufferInTheTargetFormatIsCopiedAndOthersConverted) {
    AudioConverter converter;
    auto target = *PcmBuffer::make(converter.targetFormat(), 300);
    const auto x = sine(200, 16000, 300);
    std::copy(x.begin(), x.end(), target.floatChannelData(0));
    target.setFrameLength(300);
    EXPECT_EQ(converter.resampleBuffer(target), x);

    // Interleaved stereo 16-bit at 48 kHz, both channels the same tone.
    auto stereo = *PcmBuffer::make(*AudioFormat::make(SampleFormat::int16, 48000, 2, true), 48000);
    auto* samples = reinterpret_cast<std::int16_t*>(stereo.plane(0));
    const auto tone = sine(1000, 48000, 48000, 0.5);
    for (std::size_t i = 0; i < tone.size(); ++i) samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(tone[i] * 32767);
    stereo.setFrameLength(48000);
    const auto mono = converter.resampleBuffer(stereo);
    EXPECT_NEAR(static_cast<double>(mono.size()), 16000.0, 2.0);
    EXPECT_NEAR(toneMagnitude(std::vector<float>(mono.begin() + 1000, mono.end() - 1000), 1000, 16000), 0.25, 0.005);
}

TEST(AudioConverter, SampleBuffers) {
    AudioConverter converter;
    try {
        converter.resampleSampleBuffer(SampleBuffer(std::nullopt, 10, std::vector<std::uint8_t>(40)));
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_STREQ(e.what(), "Sample buffer is missing a valid audio format description.");
    }

    const vd::media::StreamDescription stereo16{SampleFormat::int16, 32000, 2, true};
    try {
        converter.resampleSampleBuffer(SampleBuffer(stereo16, 100, std::vector<std::uint8_t>(10)));
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.code(), AudioConverterError::Code::sampleBufferCopyFailed);
        EXPECT_EQ(std::string(e.what()), "Failed to copy samples from CMSampleBuffer (status: " +
                                             std::to_string(SampleBuffer::errorShortData) + ")");
    }
    try {
        converter.resampleSampleBuffer(SampleBuffer(vd::media::StreamDescription{SampleFormat::int16, 0, 2, true}, 1,
                                                    std::vector<std::uint8_t>(4)));
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_STREQ(e.what(), "Failed to create a source audio format description for CMSampleBuffer.");
    }

    std::vector<std::uint8_t> bytes(32000 * 4);
    const auto tone = sine(700, 32000, 32000, 0.5);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const auto v = static_cast<std::int16_t>(tone[i] * 32767);
        std::memcpy(&bytes[4 * i], &v, 2);
        std::memcpy(&bytes[4 * i + 2], &v, 2);
    }
    const SampleBuffer captured(stereo16, 32000, bytes);
    const auto pcm = converter.extractAVAudioPCMBuffer(captured);
    EXPECT_EQ(pcm.frameLength(), 32000u);
    EXPECT_EQ(pcm.format().channelCount(), 2);
    const auto mono = converter.resampleSampleBuffer(captured);
    EXPECT_NEAR(static_cast<double>(mono.size()), 16000.0, 2.0);
    EXPECT_NEAR(toneMagnitude(std::vector<float>(mono.begin() + 1000, mono.end() - 1000), 700, 16000), 0.25, 0.005);
}

std::int16_t sampleAt(const std::vector<std::uint8_t>& wav, std::size_t index) {
    std::int16_t v;
    std::memcpy(&v, &wav[44 + 2 * index], 2);
    return v;
}

std::uint32_t field32(const std::vector<std::uint8_t>& wav, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, &wav[offset], 4);
    return v;
}

TEST(AudioWAV, EncodesSixteenBitMonoFiles) {
    const std::vector<float> samples = {0.5f, -1.0f, 2.0f};
    const auto wav = AudioWAV::data(samples, 24000, false);
    ASSERT_EQ(wav.size(), 50u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(field32(wav, 4), 42u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(field32(wav, 24), 24000u);
    EXPECT_EQ(field32(wav, 28), 48000u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(field32(wav, 40), 6u);
    EXPECT_EQ(sampleAt(wav, 0), 16383);
    EXPECT_EQ(sampleAt(wav, 1), -32767);
    EXPECT_EQ(sampleAt(wav, 2), 32767);

    const auto normalised = AudioWAV::data(std::vector<float>{0.25f, -0.5f}, 16000, true);
    EXPECT_EQ(sampleAt(normalised, 0), 16383);
    EXPECT_EQ(sampleAt(normalised, 1), -32767);
    const auto zeros = AudioWAV::data(std::vector<float>{0.0f, 0.0f}, 16000, true);
    EXPECT_EQ(sampleAt(zeros, 0), 0);
    EXPECT_EQ(sampleAt(zeros, 1), 0);
    const auto empty = AudioWAV::data(std::vector<float>{}, 16000, false);
    EXPECT_EQ(empty.size(), 44u);
    EXPECT_EQ(field32(empty, 40), 0u);
}

}  // namespace
}  // namespace vd::speech
