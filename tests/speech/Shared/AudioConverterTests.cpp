/*
 * Checks the conversion of arrays, PCM buffers, sample buffers and audio files to mono float
 * samples, and the encoding of such samples as 16-bit WAV bytes. Most inputs are synthetic tones
 * written to a temporary directory or straight into a buffer. Where resampling is involved,
 * results are judged by their length and by the strength of a tone at a known frequency; where no
 * resampling is needed, samples are compared directly. Errors are checked by type, code or
 * message, so that a failure for some other reason does not pass.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <cstring>
#include <numeric>
#include <cmath>

#include "platform/media/AudioFile.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/WavFile.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/AudioWAV.hpp"
#include "tests/speech/Shared/SharedTestSupport.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using vd::media::AudioFormat;
using vd::media::PcmBuffer;
using vd::media::SampleBuffer;
using vd::media::SampleFormat;
using vd::test::sine;
using vd::test::toneMagnitude;

// The left channel sets the length, so the right one must be at least as long. Samples alternate
// left, right, which gives two floats per frame.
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
    // The count passed is in frames, not floats: 66150 frames stand for 132300 interleaved values.
    vd::media::writeWavFile(path, frames.data(), left.size(), 2, 44100, vd::media::WavEncoding::pcm16);
    return path;
}

// Shared by the WAV and compressed file tests. A failed ASSERT in here leaves only this helper,
// and the calling test goes on.
void expectStereoFixtureAsMono(const std::vector<float>& mono, std::size_t expectedLength, std::size_t tolerance) {
    EXPECT_NEAR(static_cast<double>(mono.size()), static_cast<double>(expectedLength), static_cast<double>(tolerance));
    // Look at the middle second, away from codec edges.
    ASSERT_GT(mono.size(), 20000u);
    // The slice is 16000 samples, exactly one second, so each probed tone completes whole cycles.
    // The size check above keeps both iterators in range.
    const std::vector<float> middle(mono.begin() + 2000, mono.begin() + 18000);
    // toneMagnitude yields half the amplitude of a sine, so 0.3 in the mono mix is expected as
    // 0.15 and 0.1 as 0.05. Nothing was put in at 1000 Hz, so a level there would be a product of
    // the conversion.
    EXPECT_NEAR(toneMagnitude(middle, 500, 16000), 0.15, 0.01);
    EXPECT_NEAR(toneMagnitude(middle, 1500, 16000), 0.05, 0.006);
    EXPECT_LT(toneMagnitude(middle, 1000, 16000), 0.003);
}

TEST(AudioConverter, ArraysAtTheTargetRateOrEmptyComeBackUnchanged) {
    AudioConverter converter;
    EXPECT_TRUE(converter.resample(std::vector<float>{}, 48000).empty());
    const auto x = sine(300, 16000, 1234);
    // Exact equality holds only because no filter runs when the rates already agree.
    EXPECT_EQ(converter.resample(x, 16000), x);
}

TEST(AudioConverter, ResamplesAnArrayKeepingTheTone) {
    AudioConverter converter;
    const auto x = sine(440, 48000, 48000);
    const auto y = converter.resample(x, 48000);
    EXPECT_NEAR(static_cast<double>(y.size()), 16000.0, 2.0);
    // A thousand samples are cut at each end, where the filter has no full neighbourhood. With
    // 16000 outputs, 14000 remain, which is 385 whole cycles of 440 Hz.
    EXPECT_NEAR(toneMagnitude(std::vector<float>(y.begin() + 1000, y.end() - 1000), 440, 16000), 0.25, 0.005);

    // Up-sampling too, in slices smaller than the input.
    AudioConverter to24k(24000.0);
    // Two seconds at 16 kHz become 48000 samples at 24 kHz.
    EXPECT_NEAR(static_cast<double>(to24k.resample(sine(440, 16000, 32000), 16000).size()), 48000.0, 2.0);
}

TEST(AudioConverter, StereoWavAt44kBecomesMonoAt16k) {
    vd::test::TempDir dir;
    const auto mono = AudioConverter().resampleAudioFile(writeStereoFixture(dir));
    // 1.5 s at 16 kHz makes 24000 samples.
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
    // FLAC is lossless and keeps the length, so it gets the same tolerance as WAV. MP3 and AAC
    // work in fixed blocks and may add samples at the ends, hence 1200 samples, or 75 ms at 16
    // kHz.
    const Case cases[] = {{"flac", "", 4}, {"mp3", "-b:a 192k", 1200}, {"m4a", "-c:a aac -b:a 192k", 1200}};
    for (const auto& c : cases) {
        const auto path = dir / (std::string("stereo.") + c.name);
        ASSERT_TRUE(vd::test::ffmpeg("-i " + wav.string() + " " + c.options + " " + path.string())) << c.name;
        // Failures are reported from inside the shared helper, so the trace is what names the
        // codec.
        SCOPED_TRACE(c.name);
        expectStereoFixtureAsMono(AudioConverter().resampleAudioFile(path), 24000, c.tolerance);
    }
}

TEST(AudioConverter, MonoFileAtTheTargetRateIsReturnedSampleForSample) {
    vd::test::TempDir dir;
    std::vector<float> x(40000);  // longer than one read chunk
    // The ramp runs from -0.5 to 0.499 and starts again every 1000 samples, so samples lost or
    // repeated where two chunks meet would shift it and show up. Float encoding stores the values
    // exactly, which the equality below relies on.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    const auto path = dir / "mono.wav";
    vd::media::writeWavFile(path, x.data(), x.size(), 1, 16000, vd::media::WavEncoding::float32);
    EXPECT_EQ(AudioConverter().resampleAudioFile(path), x);
}

TEST(AudioConverter, FileThatCannotBeOpenedFailsWithTheMediaError) {
    vd::test::TempDir dir;
    EXPECT_THROW(AudioConverter().resampleAudioFile(dir / "missing.wav"), vd::media::MediaError);
    // This file exists but holds a hundred bytes of value 7, so it has no RIFF header to
    // recognise.
    const auto junk = dir / "junk.wav";
    vd::test::writeBytes(junk, std::vector<std::uint8_t>(100, 7));
    EXPECT_THROW(AudioConverter().resampleAudioFile(junk), vd::media::MediaError);
}

// Serves the bytes of a file and fails with EIO once `limit` bytes were read.
vd::media::AudioFile failingFile(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
    // The position sits behind a shared pointer so that copies of the reading lambda advance
    // together. The bytes are captured by value, so the file does not depend on the caller's
    // vector staying alive.
    auto position = std::make_shared<std::size_t>(0);
    return vd::media::AudioFile::openForReading(
        [bytes, limit, position](std::uint8_t* buffer, std::size_t size) -> long {
            if (*position >= limit) return -EIO;
            // A read that would cross the limit is first cut short, and only the next call fails.
            // With a limit of 100,000, a request for 4096 bytes at position 99,000 gets 1000
            // bytes, then -EIO.
            const std::size_t n = std::min({size, limit - *position, bytes.size() - *position});
            // The data ended before the limit was reached, which is an ordinary end of file and
            // not an error.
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
    // The whole file holds more than 192,000 bytes, so at most 25,000 of the 48,000 samples can be
    // read before the failure.
    auto file = failingFile(bytes, 100'000);
    const auto partial = AudioConverter().resampleAudioFile(file);
    quiet.text();
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), x.size());
    // The file is mono at the target rate, so what was read must be an unaltered prefix of the
    // input.
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), x.begin()));
    std::vector<std::string> warnings;
    for (const auto& r : records.records()) {
        // Records of other categories are ignored. A warning carries the system type error, hence
        // the type compared here.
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
    const auto flac = dir / "claims-days.flac";
    ASSERT_TRUE(vd::test::writeFlacClaimingBillionFrames(flac));

    auto file = vd::media::AudioFile::openForReading(flac);
    // Without this the test would prove little: the file object must really report the claimed
    // length for the reservation to be tempted by it.
    ASSERT_EQ(file.length(), std::int64_t{1} << 30);
    const auto converted = AudioConverter().resampleAudioFile(file);
    // The audio actually present comes to about 1600 samples, a tenth of a second.
    EXPECT_NEAR(static_cast<double>(converted.size()), 1600.0, 64.0);
    // The bound is ten minutes of output plus 8192 samples, about 38 MB of floats. Reserving for
    // the claimed 2^30 frames would go far beyond it.
    EXPECT_LE(converted.capacity(), 16000u * 600u + 8192u);
}

// Level of a conversion's output relative to a full-scale input of the same
// RMS, in dB, away from the onset and end where the filter rings.
double outputLevelDb(const std::vector<float>& y, double inputRms) {
    const std::size_t edge = 8000;  // 0.5 s at 16 kHz
    // Too short a result counts as 0 dB, which fails the callers that demand less than -100. It
    // also keeps the unsigned subtractions below from wrapping.
    if (y.size() <= 2 * edge) return 0;
    double sum = 0;
    for (std::size_t i = edge; i < y.size() - edge; ++i) sum += static_cast<double>(y[i]) * y[i];
    const double rms = std::sqrt(sum / static_cast<double>(y.size() - 2 * edge));
    // The lower bound on the RMS keeps log10 finite for an all-zero output: with an input RMS of
    // 0.354 it gives about -591 dB.
    return 20 * std::log10(std::max(rms, 1e-30) / inputRms);
}

// Everything above the output's Nyquist frequency would fold back into the
// speech band as a false tone; it must be gone, also just above 8 kHz.
TEST(AudioConverterQuality, TonesAbove8kHzAreRejectedByAtLeast100dB) {
    AudioConverter converter;
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        // With 16 kHz output, 9000 Hz would fold to 7000 Hz, and both 12000 and 20000 Hz to 4000
        // Hz. 8010 Hz would land at 7990 Hz, so it tests how steep the filter is.
        for (const double frequency : {8010.0, 8100.0, 9000.0, 12000.0, 20000.0}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz input, tone at " + std::to_string(frequency));
            const auto x = sine(frequency, rate, static_cast<std::size_t>(3 * rate), 0.5);
            // A sine of amplitude 0.5 has an RMS of 0.5 divided by the square root of 2. -100 dB
            // leaves at most a hundred-thousandth of that.
            EXPECT_LT(outputLevelDb(converter.resample(x, rate), 0.5 / std::sqrt(2.0)), -100.0);
        }
    }
}

TEST(AudioConverterQuality, BandUpTo7kHzIsFlatWithin0_1dB) {
    AudioConverter converter;
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0}) {
        double worst = 0;
        // The steps go 50, 200 up to 950, then 1100, 1350 up to 6850 Hz. All are multiples of 50
        // Hz, which the whole-cycle slice below needs.
        for (double frequency = 50; frequency <= 7000; frequency += frequency < 1000 ? 150 : 250) {
            const auto y = converter.resample(sine(frequency, rate, static_cast<std::size_t>(3 * rate), 0.5), rate);
            ASSERT_GT(y.size(), 40000u);
            // Two whole seconds: every tone here completes whole cycles.
            const double magnitude =
                toneMagnitude(std::vector<float>(y.begin() + 8000, y.begin() + 40000), frequency, 16000);
            // 0.25 is the magnitude of an unchanged tone of amplitude 0.5. The absolute value
            // makes a dip count as much as a boost.
            worst = std::max(worst, std::abs(20 * std::log10(magnitude / 0.25)));
        }
        EXPECT_LT(worst, 0.1) << rate;
    }
}

// Builds a float buffer with one plane per channel. Each signal must hold at least as many samples
// as there are frames; longer ones are cut, which lets the caller reuse long signals for a short
// buffer.
PcmBuffer channelBuffer(double rate, int channels, std::uint32_t frames,
                        const std::vector<std::vector<float>>& signals) {
    auto buffer = *PcmBuffer::make(*AudioFormat::makeFloat(rate, channels), frames);
    for (int c = 0; c < channels; ++c) {
        std::copy_n(signals[static_cast<std::size_t>(c)].begin(), frames, buffer.floatChannelData(c));
    }
    buffer.setFrameLength(frames);
    return buffer;
}

// Buffers of three or more channels once skipped the low-pass (an average
// followed by linear interpolation), so 9 and 12 kHz came out as full-level
// false tones. Any channel count now takes the filtered path: the result is
// the conversion of the channels' average.
TEST(AudioConverter, AnyChannelCountIsAveragedAndFiltered) {
    AudioConverter converter;
    for (const int channels : {2, 3, 4, 6}) {
        SCOPED_TRACE(channels);
        std::vector<std::vector<float>> signals;
        std::vector<float> average(48000, 0.0f);
        for (int c = 0; c < channels; ++c) {
            // Each channel has its own frequency, 300, 600, 900 Hz and so on, so a channel left
            // out or weighted wrongly changes the mix.
            signals.push_back(sine(300.0 * (c + 1), 48000, 48000, 0.2));
            for (std::size_t i = 0; i < average.size(); ++i)
                average[i] += signals.back()[i] / static_cast<float>(channels);
        }
        const auto mixed = converter.resampleBuffer(channelBuffer(48000, channels, 48000, signals));
        const auto expected = converter.resample(average, 48000);
        ASSERT_EQ(mixed.size(), expected.size());
        for (std::size_t i = 0; i < mixed.size(); i += 37) EXPECT_NEAR(mixed[i], expected[i], 1e-5f) << i;

        // At the target rate the average itself comes back.
        const auto same = converter.resampleBuffer(channelBuffer(16000, channels, 480, signals));
        // The signals were made for 48 kHz, but only the rate given to the buffer counts. Labelled
        // 16 kHz, it is not resampled and 480 frames stay 480.
        ASSERT_EQ(same.size(), 480u);
        for (std::size_t i = 0; i < 480; ++i) EXPECT_NEAR(same[i], average[i], 1e-6f);

        std::vector<std::vector<float>> high;
        // Channels alternate between 9 and 12 kHz. Both lie above the output's 8 kHz limit, so
        // nearly nothing may remain.
        for (int c = 0; c < channels; ++c) high.push_back(sine(c % 2 ? 12000 : 9000, 48000, 48000 * 2, 0.5));
        EXPECT_LT(
            outputLevelDb(converter.resampleBuffer(channelBuffer(48000, channels, 96000, high)), 0.5 / std::sqrt(2.0)),
            -100.0);
    }
}

TEST(AudioConverter, IntegerBuffersOfManyChannelsAreConverted) {
    auto buffer = *PcmBuffer::make(*AudioFormat::make(SampleFormat::int16, 48000, 4, true), 4800);
    // In an interleaved buffer plane 0 holds all channels, so channel c of frame i is at 4 * i +
    // c.
    auto* samples = reinterpret_cast<std::int16_t*>(buffer.plane(0));
    const auto x = sine(500, 48000, 4800, 0.4);
    for (std::size_t i = 0; i < x.size(); ++i) {
        // The weights 1.5, 0.5, 1.5, 0.5 average to 1, so the mix has amplitude 0.4 and magnitude
        // 0.2. Taking channel 0 alone would give 0.3. The loudest channel peaks at 0.6 and still
        // fits 16 bits.
        for (int c = 0; c < 4; ++c)
            samples[4 * i + static_cast<std::size_t>(c)] =
                static_cast<std::int16_t>(x[i] * 32767 * (c % 2 ? 0.5 : 1.5));
    }
    buffer.setFrameLength(4800);
    const auto mono = AudioConverter().resampleBuffer(buffer);
    EXPECT_NEAR(static_cast<double>(mono.size()), 1600.0, 2.0);
    // These 800 samples hold 25 whole cycles of 500 Hz.
    EXPECT_NEAR(toneMagnitude(std::vector<float>(mono.begin() + 400, mono.begin() + 1200), 500, 16000), 0.2, 0.005);
}

// A 771-byte WAV file whose header declares 16.7 MHz once cost 1.75 GB and
// 12 s and produced nothing; one at 1 Hz asked for gigabytes of output.
// Rates audio does not use are refused before any buffer is made for them,
// with the conversion error.
TEST(AudioConverter, RatesAudioDoesNotUseAreRefused) {
    vd::test::TempDir dir;
    std::vector<std::uint8_t> wav;
    // Appends a number lowest byte first, as WAV fields require: put(16, 4) adds 16, 0, 0, 0.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto tag = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
    // 44 bytes of header leave 727 for data, and the RIFF size 36 + 727 = 763 is the file size
    // less its first 8 bytes. Byte rate and block size agree with the sample rate too, so the rate
    // is what gets refused.
    const std::uint32_t rate = 16'777'216, dataBytes = 771 - 44;
    tag("RIFF"), put(36 + dataBytes, 4), tag("WAVE"), tag("fmt "), put(16, 4), put(1, 2), put(1, 2), put(rate, 4),
        put(rate * 2, 4), put(2, 2), put(16, 2), tag("data"), put(dataBytes, 4);
    wav.resize(771, 0x11);
    const auto path = dir / "hostile.wav";
    vd::test::writeBytes(path, wav);

    // Both the code and the words about the sample rate are checked, as the code alone could come
    // from another failure. Any other exception type passes through and fails the test.
    auto expectRefused = [](auto&& convert) {
        try {
            convert();
            FAIL() << "expected the conversion error";
        } catch (const AudioConverterError& e) {
            EXPECT_EQ(e.code(), AudioConverterError::Code::conversionFailed);
            EXPECT_NE(std::string(e.what()).find("sample rate"), std::string::npos) << e.what();
        }
    };
    AudioConverter converter;
    expectRefused([&] { converter.resampleAudioFile(path); });
    const std::vector<float> x(100, 0.1f);
    // The list has values just outside both limits, then zero, a negative rate and NaN. NaN
    // compares false with everything, so a check of the form "below minimum or above maximum"
    // would let it through.
    for (const double rate : {16'777'216.0, 384'001.0, 999.0, 1.0, 0.0, -8000.0, std::nan("")}) {
        SCOPED_TRACE(rate);
        expectRefused([&] { converter.resample(x, rate); });
    }
    // Both limits themselves are accepted. 100 samples at 384 kHz shrink to 4.17, giving 4, and at
    // 1 kHz they grow to 1600.
    EXPECT_EQ(converter.resample(x, 384'000.0).size(), 4u);
    EXPECT_EQ(converter.resample(x, 1'000.0).size(), 1600u);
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
    for (std::size_t i = 0; i < tone.size(); ++i)
        samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(tone[i] * 32767);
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
        // A stereo 16-bit frame takes 4 bytes, so 100 frames need 400 while only 10 are supplied.
        converter.resampleSampleBuffer(SampleBuffer(stereo16, 100, std::vector<std::uint8_t>(10)));
        FAIL();
    } catch (const AudioConverterError& e) {
        EXPECT_EQ(e.code(), AudioConverterError::Code::sampleBufferCopyFailed);
        EXPECT_EQ(std::string(e.what()), "Failed to copy samples from CMSampleBuffer (status: " +
                                             std::to_string(SampleBuffer::errorShortData) + ")");
    }
    try {
        // Four bytes are right for one such frame, so the rate of zero is what makes the format
        // fail.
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
        // The same sample goes to the left slot at 4 * i and the right one at 4 * i + 2, so mixing
        // down leaves the amplitude as it is.
        std::memcpy(&bytes[4 * i], &v, 2);
        std::memcpy(&bytes[4 * i + 2], &v, 2);
    }
    const SampleBuffer captured(stereo16, 32000, bytes);
    const auto pcm = converter.extractAVAudioPCMBuffer(captured);
    // Extraction neither mixes nor resamples: all 32000 frames and both channels are still there.
    EXPECT_EQ(pcm.frameLength(), 32000u);
    EXPECT_EQ(pcm.format().channelCount(), 2);
    const auto mono = converter.resampleSampleBuffer(captured);
    EXPECT_NEAR(static_cast<double>(mono.size()), 16000.0, 2.0);
    EXPECT_NEAR(toneMagnitude(std::vector<float>(mono.begin() + 1000, mono.end() - 1000), 700, 16000), 0.25, 0.005);
}

// Skips the 44-byte header and reads one 16-bit sample in the host's byte order. The index is not
// checked, so it must lie within the data.
std::int16_t sampleAt(const std::vector<std::uint8_t>& wav, std::size_t index) {
    std::int16_t v;
    std::memcpy(&v, &wav[44 + 2 * index], 2);
    return v;
}

// Reads a 32-bit header field. The offsets used are 4 for the RIFF size, 24 for the sample rate,
// 28 for the byte rate and 40 for the data size.
std::uint32_t field32(const std::vector<std::uint8_t>& wav, std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, &wav[offset], 4);
    return v;
}

TEST(AudioWAV, EncodesSixteenBitMonoFiles) {
    const std::vector<float> samples = {0.5f, -1.0f, 2.0f};
    const auto wav = AudioWAV::data(samples, 24000, false);
    // Three samples of 2 bytes follow the 44-byte header. The RIFF size leaves out the first 8
    // bytes, hence 42 below, and the byte rate is 24000 * 2.
    ASSERT_EQ(wav.size(), 50u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(field32(wav, 4), 42u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(field32(wav, 24), 24000u);
    EXPECT_EQ(field32(wav, 28), 48000u);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(field32(wav, 40), 6u);
    // 0.5 * 32767 is 16383.5 and is cut to 16383. Full scale is symmetric, so -1 becomes -32767,
    // and 2.0 is limited to 1.
    EXPECT_EQ(sampleAt(wav, 0), 16383);
    EXPECT_EQ(sampleAt(wav, 1), -32767);
    EXPECT_EQ(sampleAt(wav, 2), 32767);

    // The largest magnitude, 0.5, is scaled to 1, which turns 0.25 into 0.5.
    const auto normalised = AudioWAV::data(std::vector<float>{0.25f, -0.5f}, 16000, true);
    EXPECT_EQ(sampleAt(normalised, 0), 16383);
    EXPECT_EQ(sampleAt(normalised, 1), -32767);
    // Silence has a peak of zero, and dividing by it would give NaN; the samples must stay zero.
    const auto zeros = AudioWAV::data(std::vector<float>{0.0f, 0.0f}, 16000, true);
    EXPECT_EQ(sampleAt(zeros, 0), 0);
    EXPECT_EQ(sampleAt(zeros, 1), 0);
    // No samples still give a complete header, with a data size of zero.
    const auto empty = AudioWAV::data(std::vector<float>{}, 16000, false);
    EXPECT_EQ(empty.size(), 44u);
    EXPECT_EQ(field32(empty, 40), 0u);
}

}  // namespace
}  // namespace vd::speech
