/*
 * Takes audio through files, sample buffers and rate conversion, and compares it with computed
 * sine waves or exact samples. The converter is driven in two styles: convert pulls blocks through
 * a callback that says whether there is data, none for now or no more, while push and flush work
 * on the caller's memory and report how many frames they used or made. Loops go on or stop by
 * those statuses and counts, so these are checked along with the samples. The FLAC input is made
 * during the test by the ffmpeg program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/media/AudioFile.hpp"
#include "platform/media/FormatConverter.hpp"
#include "platform/media/SampleBuffer.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::media {
namespace {

// Samples are interleaved, and channel c is scaled by c + 1 so that swapped channels are noticed.
// The loudest channel reaches amplitude times channels, which must stay within 1 for 16-bit files:
// 0.3 with two channels peaks at 0.6.
std::vector<float> tone(double frequency, double rate, std::size_t frames, int channels, double amplitude) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) out.push_back(static_cast<float>(v * (c + 1)));
    }
    return out;
}

// Reads the whole file in reads of `step` frames: one vector per channel.
std::vector<std::vector<float>> readAll(AudioFile& file, std::uint32_t step) {
    const int channels = file.processingFormat().channelCount();
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
    auto buffer = *PcmBuffer::make(file.processingFormat(), step);
    // A read that gives 0 frames is the end. The last block may be short, so frameLength and not
    // step decides how much is kept: 44223 frames in reads of 1000 end with 223.
    while (file.read(buffer, step) > 0) {
        for (int c = 0; c < channels; ++c) {
            // Copying a plain range is right only for planar data, where a channel's samples lie
            // next to each other.
            const float* data = buffer.floatChannelData(c);
            out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(), data,
                                                    data + buffer.frameLength());
        }
    }
    return out;
}

TEST(AudioFormat, Validation) {
    EXPECT_FALSE(AudioFormat::makeFloat(0, 1).has_value());
    EXPECT_FALSE(AudioFormat::makeFloat(NAN, 1).has_value());
    EXPECT_FALSE(AudioFormat::makeFloat(16000, 0).has_value());
    EXPECT_FALSE(AudioFormat::makeFloat(16000, 65).has_value());
    const auto f = AudioFormat::make(SampleFormat::int16, 44100, 2, true);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->description(), "2 ch, 44100 Hz, Int16, interleaved");
    // Two channels of two bytes each.
    EXPECT_EQ(f->bytesPerFrame(), 4u);

    auto buffer = *PcmBuffer::make(*f, 10);
    // Integer samples cannot be seen as floats, so callers must expect null here.
    EXPECT_EQ(buffer.floatChannelData(0), nullptr);
    EXPECT_THROW(buffer.setFrameLength(11), std::out_of_range);
    auto interleaved = *PcmBuffer::make(*AudioFormat::make(SampleFormat::float32, 8000, 3, true), 4);
    // In interleaved data a channel's next sample is one whole frame further on, here 3 floats,
    // and channel 2 starts two floats after channel 0.
    EXPECT_EQ(interleaved.floatStride(), 3u);
    EXPECT_EQ(interleaved.floatChannelData(2), interleaved.floatChannelData(0) + 2);
}

TEST(AudioFile, ReadsWavAndFlacAtTheirOwnRateAndChannels) {
    vd::test::TempDir dir;
    const std::size_t frames = 44100 + 123;
    const auto samples = tone(300, 44100, frames, 2, 0.3);
    const auto wav = dir / "a.wav";
    writeWavFile(wav, samples.data(), frames, 2, 44100, WavEncoding::pcm16);
    const auto flac = dir / "a.flac";
    // The assertion on the exit status makes the test fail here, and not skip, where ffmpeg cannot
    // run.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i " + wav.string() + " " + flac.string()).c_str()), 0);

    for (const auto& path : {wav, flac}) {
        SCOPED_TRACE(path.string());
        auto file = AudioFile::openForReading(path);
        EXPECT_EQ(file.processingFormat(), *AudioFormat::makeFloat(44100, 2));
        EXPECT_EQ(file.length(), static_cast<std::int64_t>(frames));
        const auto channels = readAll(file, 1000);
        EXPECT_EQ(file.framePosition(), static_cast<std::int64_t>(frames));
        ASSERT_EQ(channels[0].size(), frames);
        // Checking every 97th frame still covers the whole length. The tolerance is two 16-bit
        // steps, which leaves room for rounding on the way in and out.
        for (std::size_t i = 0; i < frames; i += 97) {
            EXPECT_NEAR(channels[0][i], samples[2 * i], 2.0 / 32767);
            EXPECT_NEAR(channels[1][i], samples[2 * i + 1], 2.0 / 32767);
        }
    }
}

TEST(AudioFile, OpenFailures) {
    vd::test::TempDir dir;
    try {
        AudioFile::openForReading(dir / "none.wav");
        FAIL();
    } catch (const MediaError& e) {
        EXPECT_EQ(e.code(), MediaError::Code::openFailed);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    const auto text = dir / "notes.txt";
    std::FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("just some words, not audio at all\n", f);
    std::fclose(f);
    EXPECT_THROW(AudioFile::openForReading(text), MediaError);
}

TEST(FormatConverter, ResamplesThroughSmallOutputBuffers) {
    const auto from = *AudioFormat::makeFloat(48000, 1);
    const auto to = *AudioFormat::makeFloat(16000, 1);
    auto converter = FormatConverter::make(from, to, FormatConverter::Quality::mastering);
    ASSERT_NE(converter, nullptr);
    const auto input = tone(1000, 48000, 48000, 1, 0.5);
    auto in = *PcmBuffer::make(from, 4800);
    std::size_t position = 0;
    // One buffer is refilled for every call, so the converter must be done with a block before it
    // asks for the next. The frame length is set after each fill, because it tells how much of the
    // buffer counts.
    const FormatConverter::InputBlock pull = [&](std::uint32_t,
                                                 FormatConverter::InputStatus& status) -> const PcmBuffer* {
        if (position >= input.size()) {
            status = FormatConverter::InputStatus::endOfStream;
            return nullptr;
        }
        const std::size_t n = std::min<std::size_t>(4800, input.size() - position);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(position), n, in.floatChannelData(0));
        in.setFrameLength(static_cast<std::uint32_t>(n));
        position += n;
        status = FormatConverter::InputStatus::haveData;
        return &in;
    };
    // A 4800-frame block becomes about 1600 frames at a third of the rate, more than the 1000 that
    // fit, so the converter has to carry the rest over to the next call.
    auto out = *PcmBuffer::make(to, 1000);
    std::vector<float> result;
    int full = 0;
    while (true) {
        std::string error;
        const auto status = converter->convert(out, pull, error);
        ASSERT_NE(status, FormatConverter::Status::error) << error;
        // Output is taken before the status is acted on, since the call that reports the end may
        // still bring the last samples.
        const auto chunk = out.copyFirstChannel();
        result.insert(result.end(), chunk.begin(), chunk.end());
        if (status == FormatConverter::Status::haveData) {
            EXPECT_EQ(out.frameLength(), 1000u);
            ++full;
        }
        if (status == FormatConverter::Status::endOfStream) break;
    }
    // One second gives about 16 buffers of 1000. The length may be a frame or two short and the
    // last buffer may come with the end status, so only 15 full ones are certain.
    EXPECT_GE(full, 15);
    EXPECT_NEAR(static_cast<double>(result.size()), 16000.0, 2.0);
    double re = 0, im = 0;
    // Skips the ends, where the filter has no full surroundings, and keeps 14000 samples, exactly
    // 875 periods of 16. Summing against both cosine and sine makes the result independent of
    // phase.
    for (std::size_t i = 1000; i < 15000; ++i) {
        re += result[i] * std::cos(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 16000);
        im += result[i] * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / 16000);
    }
    // A sine of amplitude 0.5 correlates to half its amplitude, hence 0.25.
    EXPECT_NEAR(std::hypot(re, im) / 14000, 0.25, 0.003);

    // Once finished it keeps reporting the end.
    std::string error;
    EXPECT_EQ(converter->convert(out, pull, error), FormatConverter::Status::endOfStream);
    EXPECT_EQ(out.frameLength(), 0u);
}

TEST(FormatConverter, DownMixAveragesAndInputMayRunDry) {
    const auto stereo = *AudioFormat::make(SampleFormat::int16, 16000, 2, true);
    const auto mono = *AudioFormat::makeFloat(16000, 1);
    auto converter = FormatConverter::make(stereo, mono);
    ASSERT_NE(converter, nullptr);
    auto in = *PcmBuffer::make(stereo, 100);
    auto* s = reinterpret_cast<std::int16_t*>(in.plane(0));
    for (int i = 0; i < 100; ++i) {
        s[2 * i] = 8192;       // 0.25
        s[2 * i + 1] = 24576;  // 0.75
    }
    in.setFrameLength(100);
    bool given = false;
    const FormatConverter::InputBlock once = [&](std::uint32_t,
                                                 FormatConverter::InputStatus& status) -> const PcmBuffer* {
        // Reporting noDataNow, not endOfStream, is what makes convert answer inputRanDry: the
        // stream is only paused and could go on.
        if (given) {
            status = FormatConverter::InputStatus::noDataNow;
            return nullptr;
        }
        given = true;
        status = FormatConverter::InputStatus::haveData;
        return &in;
    };
    auto out = *PcmBuffer::make(mono, 1000);
    std::string error;
    EXPECT_EQ(converter->convert(out, once, error), FormatConverter::Status::inputRanDry);
    ASSERT_EQ(out.frameLength(), 100u);
    // The average of 0.25 and 0.75 is 0.5; a plain sum would give 1.0.
    EXPECT_NEAR(out.floatChannelData(0)[50], 0.5f, 1e-4f);

    // The format itself accepts a fractional rate, but no converter is made for it, so callers
    // must check for null.
    EXPECT_EQ(FormatConverter::make(*AudioFormat::makeFloat(16000.5, 1), mono), nullptr);
}

// Whole-input blocks far larger than the output room (the SoX engine used
// to crash on them), output buffers smaller than what the filter holds back,
// and pushes from the caller's memory with too little room: every way of
// driving one conversion gives the same samples.
TEST(FormatConverter, EveryBufferSizeAndStyleGivesTheSameSamples) {
    const auto from = *AudioFormat::makeFloat(44100, 1);
    const auto to = *AudioFormat::makeFloat(16000, 1);
    const auto input = tone(440, 44100, 100'000, 1, 0.5);
    auto whole = *PcmBuffer::make(from, static_cast<std::uint32_t>(input.size()));
    std::copy(input.begin(), input.end(), whole.floatChannelData(0));
    whole.setFrameLength(static_cast<std::uint32_t>(input.size()));

    auto pull = [&](std::uint32_t outputFrames) {
        auto converter = FormatConverter::make(from, to, FormatConverter::Quality::mastering);
        bool given = false;
        const FormatConverter::InputBlock once = [&](std::uint32_t,
                                                     FormatConverter::InputStatus& status) -> const PcmBuffer* {
            status = given ? FormatConverter::InputStatus::endOfStream : FormatConverter::InputStatus::haveData;
            // exchange sets given and returns its old value, so the block is handed out once. The
            // status has to be set before this, while given still tells the first call from later
            // ones.
            return std::exchange(given, true) ? nullptr : &whole;
        };
        auto out = *PcmBuffer::make(to, outputFrames);
        std::vector<float> result;
        while (true) {
            std::string error;
            const auto status = converter->convert(out, once, error);
            // Fatal assertions need a function returning void, so this lambda records an error and
            // the loop below ends on any status but haveData.
            EXPECT_NE(status, FormatConverter::Status::error) << error;
            if (status == FormatConverter::Status::haveData) { EXPECT_EQ(out.frameLength(), outputFrames); }
            const auto chunk = out.copyFirstChannel();
            result.insert(result.end(), chunk.begin(), chunk.end());
            if (status != FormatConverter::Status::haveData) break;
        }
        return result;
    };

    // The room is far above the expected 36281 frames, so this run is never cut by a full output
    // buffer and can serve as the measure for the others.
    const auto reference = pull(200'000);
    EXPECT_NEAR(static_cast<double>(reference.size()), 100'000 * 16000.0 / 44100, 2.0);
    for (const std::uint32_t frames : {64u, 1000u, 4096u}) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(pull(frames), reference);
    }

    // Pushing with less room than the input needs takes only what fits.
    auto converter = FormatConverter::make(from, to, FormatConverter::Quality::mastering);
    // Each push is promised room for 3000 frames however little is still to come, so the memory
    // must reach well past the expected end.
    std::vector<float> pushed(reference.size() + 10'000);
    std::size_t in = 0, out = 0;
    while (in < input.size()) {
        const auto* planeIn = reinterpret_cast<const std::uint8_t*>(input.data() + in);
        auto* planeOut = reinterpret_cast<std::uint8_t*>(pushed.data() + out);
        const auto progress = converter->push(&planeIn, static_cast<std::uint32_t>(input.size() - in), &planeOut, 3000);
        // Without this a push that takes nothing would keep the loop running forever.
        ASSERT_GT(progress.consumed, 0u);
        EXPECT_LE(progress.produced, 3000u);
        in += progress.consumed;
        out += progress.produced;
    }
    // An empty push takes nothing and must not disturb the samples still held back for flush.
    EXPECT_EQ(converter->push(nullptr, 0, nullptr, 3000).consumed, 0u);
    while (true) {
        auto* planeOut = reinterpret_cast<std::uint8_t*>(pushed.data() + out);
        // The filter keeps back a tail after the last input. Flushing 100 frames at a time until 0
        // comes back collects all of it.
        const std::uint32_t got = converter->flush(&planeOut, 100);
        if (got == 0) break;
        out += got;
    }
    pushed.resize(out);
    EXPECT_EQ(pushed, reference);
}

TEST(SampleBuffer, CopyStatuses) {
    const StreamDescription description{SampleFormat::float32, 8000, 2, false};
    std::vector<float> planes = {1, 2, 3, 10, 20, 30};  // channel 0, then channel 1
    std::vector<std::uint8_t> bytes(planes.size() * 4);
    std::memcpy(bytes.data(), planes.data(), bytes.size());
    const SampleBuffer buffer(description, 3, bytes);
    auto pcm = *PcmBuffer::make(*AudioFormat::makeFloat(8000, 2), 3);
    // Starts at frame 1 and takes two, so channel 0 gets 2 and 3, and channel 1 gets 20 and 30.
    EXPECT_EQ(buffer.copyPcmData(1, 2, pcm), SampleBuffer::noError);
    EXPECT_EQ(pcm.floatChannelData(0)[0], 2.0f);
    EXPECT_EQ(pcm.floatChannelData(1)[1], 30.0f);
    // Frames 2 and 3 are asked for, but only 0 to 2 exist.
    EXPECT_EQ(buffer.copyPcmData(2, 2, pcm), SampleBuffer::errorOutOfRange);
    auto other = *PcmBuffer::make(*AudioFormat::makeFloat(16000, 2), 3);
    EXPECT_EQ(buffer.copyPcmData(0, 3, other), SampleBuffer::errorFormatMismatch);
    EXPECT_EQ(SampleBuffer(std::nullopt, 3, bytes).copyPcmData(0, 3, pcm), SampleBuffer::errorNoFormat);
    // Three frames of two float channels need 24 bytes. With 8 even a single frame is refused, as
    // channel 1 would only start at byte 12.
    EXPECT_EQ(SampleBuffer(description, 3, std::vector<std::uint8_t>(8)).copyPcmData(0, 1, pcm),
              SampleBuffer::errorShortData);
}

TEST(WavFile, FloatFilesReadBackExactly) {
    vd::test::TempDir dir;
    // The value 1.5 would be clipped and -1e-7 rounded to zero in a 16-bit file, so exact equality
    // shows that floats pass through untouched.
    const std::vector<float> samples = {0.0f, 0.25f, -0.75f, 1.5f, -1e-7f};
    const auto path = dir / "f.wav";
    writeWavFile(path, samples.data(), samples.size(), 1, 22050, WavEncoding::float32);
    auto file = AudioFile::openForReading(path);
    EXPECT_EQ(file.processingFormat().sampleRate(), 22050);
    const auto read = readAll(file, 2);
    EXPECT_EQ(read[0], samples);
    // The writer does not create missing folders; it throws.
    EXPECT_THROW(writeWavFile(dir / "missing-folder" / "x.wav", samples.data(), 1, 1, 8000, WavEncoding::pcm16),
                 MediaError);
}

}  // namespace
}  // namespace vd::media
