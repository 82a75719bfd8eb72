// Loading audio files as 16 kHz mono: ranges, channel folding, resampling
// in pieces, model windows and several files at once.

#include "tests/whisper/support/LogCapture.hpp"
#include "whisper/Core/Audio/AudioInputConfig.hpp"
#include "whisper/Core/Audio/AudioProcessor.hpp"
#include "whisper/Utilities/WhisperError.hpp"

#include "platform/json/Json.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/support/TempHome.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace vd::whisper {
namespace {

using vd::media::AudioFormat;
using vd::media::PcmBuffer;

// Values climb in steps of 0.00001 and start again after 50000 entries, so up to that length each
// index holds its own value. A range read from the wrong offset therefore fails an exact
// comparison instead of passing by chance.
std::vector<float> ramp(std::size_t n, float scale = 1.0f / 100000.0f) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(i % 50000) * scale;
    return out;
}

// Takes samples in frame order, L R L R for two channels, and derives the frame count by dividing
// by the channel count. The float32 encoding stores the samples without quantising them, which
// lets tests compare loaded audio with EXPECT_EQ.
std::filesystem::path writeWav(const std::filesystem::path& path, const std::vector<float>& interleaved, int channels,
                               int rate) {
    vd::media::writeWavFile(path, interleaved.data(), interleaved.size() / static_cast<std::size_t>(channels), channels,
                            rate, vd::media::WavEncoding::float32);
    return path;
}

// The buffer is sized from left alone, so right must not be longer or its copy would run past
// channel 1. Each channel lies in its own plane here, unlike the interleaved input of writeWav.
PcmBuffer stereo(const std::vector<float>& left, const std::vector<float>& right) {
    auto buffer = *PcmBuffer::make(*AudioFormat::makeFloat(16000, 2), static_cast<std::uint32_t>(left.size()));
    buffer.setFrameLength(static_cast<std::uint32_t>(left.size()));
    std::copy(left.begin(), left.end(), buffer.floatChannelData(0));
    std::copy(right.begin(), right.end(), buffer.floatChannelData(1));
    return buffer;
}

std::vector<float> samplesOf(const PcmBuffer& buffer) { return buffer.copyFirstChannel(); }

TEST(AudioFilesTest, SixteenKilohertzMonoComesBackAsStored) {
    vd::test::TempDir dir;
    const auto samples = ramp(40000);
    const auto path = writeWav(dir / "mono.wav", samples, 1, 16000);
    // Channel 3 doesn't exist in a mono file, yet both modes must give back the one channel
    // unchanged.
    for (const auto& mode : {ChannelMode::sumChannels(), ChannelMode::specificChannel(3)}) {
        EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path.string(), mode), samples);
        // The last argument makes the load work in small pieces; the joined result must equal the
        // whole ramp, with no sample lost or repeated at a seam.
        EXPECT_EQ(samplesOf(AudioProcessor::loadAudio(path.string(), mode, 0.0, std::nullopt, 1000)), samples);
    }
    // A range, an end beyond the file, an end before the start.
    const auto middle = AudioProcessor::loadAudioAsFloatArray(path.string(), ChannelMode::sumChannels(), 1.0, 2.0);
    // Seconds become frames at 16 kHz: 1.0 to 2.0 is samples 16000 up to, but not including,
    // 32000.
    EXPECT_EQ(middle, std::vector<float>(samples.begin() + 16000, samples.begin() + 32000));
    // The end is clamped to the file: 40000 samples minus the 32000 before second 2 leaves 8000.
    EXPECT_EQ(AudioProcessor::loadAudioAsFloatArray(path.string(), ChannelMode::sumChannels(), 2.0, 99.0).size(),
              8000u);
    // A reversed range gives an empty result here, not an exception.
    EXPECT_TRUE(AudioProcessor::loadAudioAsFloatArray(path.string(), ChannelMode::sumChannels(), 2.0, 1.0).empty());
    // Reading back over a range that starts before the last read.
    AudioFileReader reader(path);
    // The result is dropped on purpose; the call only moves the shared reader to the end of the
    // file, so the next load has to seek back.
    AudioProcessor::loadAudio(reader, ChannelMode::sumChannels(), 2.0, std::nullopt);
    EXPECT_EQ(samplesOf(AudioProcessor::loadAudio(reader, ChannelMode::sumChannels(), 0.0, 0.5)),
              std::vector<float>(samples.begin(), samples.begin() + 8000));
}

TEST(AudioFilesTest, MissingFilesAndBadRanges) {
    vd::test::TempDir dir;
    try {
        AudioProcessor::loadAudioAsFloatArray((dir / "none.wav").string());
        // Reached only if nothing was thrown, since otherwise a silent success would skip the
        // checks in the catch block.
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.code(), WhisperError::Code::loadAudioFailed);
        EXPECT_EQ(e.message(), "Resource path does not exist " + (dir / "none.wav").string());
    }
    const auto path = writeWav(dir / "short.wav", ramp(16000), 1, 16000);
    // The file lasts one second, so a start at 5.0 has nothing to read and throws, as does a
    // negative start. Only the end is forgiving.
    EXPECT_THROW(AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), 5.0, std::nullopt), WhisperError);
    EXPECT_THROW(AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), -1.0, std::nullopt),
                 WhisperError);
}

TEST(AudioFilesTest, ResamplingInPiecesKeepsTheDuration) {
    vd::test::TempDir dir;
    // Three seconds at 44100 Hz is 132300 frames, which should become 48000 at 16 kHz.
    std::vector<float> tone(44100 * 3);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100.0);
    const auto path = writeWav(dir / "tone.wav", tone, 1, 44100);
    const auto whole =
        samplesOf(AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), 0.0, std::nullopt));
    const auto pieces =
        samplesOf(AudioProcessor::loadAudio(path.string(), ChannelMode::sumChannels(), 0.0, std::nullopt, 10000));
    EXPECT_NEAR(static_cast<double>(whole.size()), 48000.0, 2.0);
    // The tolerance is wider than for the whole file because each piece can round its own output
    // length, and those errors add up.
    EXPECT_NEAR(static_cast<double>(pieces.size()), 48000.0, 20.0);
    // The tone survives: the same level in the middle of both.
    auto level = [](const std::vector<float>& s) {
        // Only the middle second is measured, which keeps the edges of the file out of the level.
        return AudioProcessor::calculateAverageEnergy(std::vector<float>(s.begin() + 16000, s.begin() + 32000));
    };
    // The energy is a root mean square, which for a sine of amplitude 0.5 is 0.5 / √2, about
    // 0.354. Gaps or clicks at the seams would shift it.
    EXPECT_NEAR(level(whole), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(level(pieces), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(AudioFilesTest, StereoFilesAreFoldedByTheChannelMode) {
    vd::test::TempDir dir;
    std::vector<float> interleaved;
    for (int i = 0; i < 16000; ++i) {
        interleaved.push_back(0.25f);
        interleaved.push_back(-0.5f);
    }
    const auto path = writeWav(dir / "stereo.wav", interleaved, 2, 16000);
    // Channel indices count from zero, so 1 is the right channel.
    const auto right = AudioProcessor::loadAudioAsFloatArray(path.string(), ChannelMode::specificChannel(1));
    ASSERT_EQ(right.size(), 16000u);
    EXPECT_FLOAT_EQ(right[100], -0.5f);
    const auto sum = AudioProcessor::loadAudioAsFloatArray(path.string(), ChannelMode::sumChannels());
    // 0.25 − 0.5 = −0.25, scaled back to the loudest channel's peak 0.5.
    EXPECT_NEAR(sum[100], -0.5f, 1e-5);
}

TEST(ChannelFoldingTest, Table) {
    const std::vector<float> left{0.1f, -0.2f, 0.3f}, right{0.05f, 0.1f, -0.4f};
    struct Case {
        ChannelMode mode;
        std::vector<float> expected;
        bool logsFallback;
    };
    const float scale = 0.4f / 0.15f;  // peak of the channels over the peak of the sum
    // An index beyond the channels falls back to the first one silently, while a sum list with no
    // valid index does so with a log message. Listing channel 1 twice still yields it at its own
    // level. An empty list means the same as no list: the sums 0.15, -0.1, -0.1 are scaled to
    // about 0.4, -0.267, -0.267.
    for (const auto& c : std::vector<Case>{
             {ChannelMode::specificChannel(5), left, false},
             {ChannelMode::specificChannel(1), right, false},
             {ChannelMode::sumChannels(std::vector<std::int64_t>{1, 1}), right, false},
             {ChannelMode::sumChannels(std::vector<std::int64_t>{7}), left, true},
             {ChannelMode::sumChannels(std::vector<std::int64_t>{}),
              {0.15f * scale, -0.1f * scale, -0.1f * scale},
              false},
             {ChannelMode::sumChannels(), {0.15f * scale, -0.1f * scale, -0.1f * scale}, false},
         }) {
        // A fresh capture for each case keeps the fallback message of one case from satisfying or
        // failing the next.
        test::LogCapture capture;
        const auto mono = AudioProcessor::convertToMono(stereo(left, right), c.mode);
        ASSERT_TRUE(mono);
        const auto got = samplesOf(*mono);
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6);
        EXPECT_EQ(capture.contains("No valid channel indices provided, defaulting to first channel"), c.logsFallback);
    }
}

TEST(ChannelFoldingTest, CancellingChannels) {
    const std::vector<float> a{0.5f, -0.5f}, b{-0.5f, 0.5f};
    // The sum is silent, so its peak is zero; the rescaling must give zeros and not NaN from a
    // division by zero.
    EXPECT_EQ(samplesOf(*AudioProcessor::convertToMono(stereo(a, b), ChannelMode::sumChannels())),
              (std::vector<float>{0, 0}));
    const std::vector<float> c{0.5f, 0.0f}, d{-0.49999f, 0.0f};
    const auto almost = samplesOf(*AudioProcessor::convertToMono(stereo(c, d), ChannelMode::sumChannels()));
    // The sum's peak, 0.00001, is below a floor of 0.0001 that is used as divisor instead. The
    // result is about 0.05, where dividing by the real peak would blow the residue up to 0.5.
    EXPECT_NEAR(almost[0], 0.00001f * 0.5f / 0.0001f, 1e-3);
}

TEST(ResampleBufferTest, CapacityIsRounded) {
    auto input = *PcmBuffer::make(*AudioFormat::makeFloat(44100, 1), 1000);
    input.setFrameLength(1000);
    auto converter = vd::media::FormatConverter::make(input.format(), *AudioFormat::makeFloat(16000, 1));
    test::LogCapture capture;
    const auto out = AudioProcessor::resampleBuffer(input, *converter);
    // 1000 frames × 16000 / 44100 is 362.81, which is rounded to the nearest whole frame, 363.
    EXPECT_EQ(out.frameCapacity(), 363u);
    EXPECT_TRUE(capture.contains("Rounding buffer frame capacity from 362.81"));
}

TEST(PadOrTrimTest, Windows) {
    const auto samples = ramp(100);
    // Starting at 90 leaves ten samples, so indices 0 to 9 hold samples 90 to 99 and the rest of
    // the window is zero. 480000 samples are 30 seconds at 16 kHz.
    const auto tail = AudioProcessor::padOrTrimAudio(samples, 90, 480000);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->count(), 480000);
    EXPECT_FLOAT_EQ(static_cast<float>(tail->get(9)), samples[99]);
    EXPECT_EQ(tail->get(10), 0.0);
    EXPECT_EQ(tail->dataType(), vd::ml::DataType::float32);
    test::LogCapture capture(Logging::LogLevel::error);
    // A start equal to the size is already outside, which also rules out start 0 on empty input.
    // These cases return no value and don't throw.
    EXPECT_FALSE(AudioProcessor::padOrTrimAudio(samples, 100, 10));
    EXPECT_FALSE(AudioProcessor::padOrTrimAudio({}, 0, 10));
    EXPECT_FALSE(AudioProcessor::padOrTrimAudio(samples, -1, 10));
    EXPECT_TRUE(capture.contains("startIndex is outside the buffer size"));
    AudioProcessor processor;
    // The member function is checked on the trimming side: 100 samples cut to 50.
    EXPECT_EQ(processor.padOrTrim(samples, 0, 50)->count(), 50);
}

TEST(BufferToArrayTest, CopiesChannelZeroAndClearsIt) {
    auto buffer = stereo({1, 2, 3, 4, 5}, {9, 9, 9, 9, 9});
    // Five samples don't divide evenly by two, so the last piece is a short one and must still be
    // copied.
    EXPECT_EQ(AudioProcessor::convertBufferToArray(buffer, 2), (std::vector<float>{1, 2, 3, 4, 5}));
    // The conversion zeroes the caller's channel 0 as it goes, so the samples can't be read from
    // the buffer again. Channel 1 stays untouched.
    EXPECT_EQ(samplesOf(buffer), (std::vector<float>{0, 0, 0, 0, 0}));
    EXPECT_EQ(buffer.floatChannelData(1)[0], 9.0f);
}

TEST(AudioFilesTest, SeveralFilesInPathOrder) {
    vd::test::TempDir dir;
    const auto a = writeWav(dir / "a.wav", std::vector<float>(1600, 0.1f), 1, 16000);
    const auto c = writeWav(dir / "c.wav", std::vector<float>(3200, 0.2f), 1, 16000);
    // Unlike the single-file load, a missing file doesn't throw here: its error takes its own slot
    // and the other files still load. The differing lengths, 1600 and 3200, would expose results
    // in the wrong order.
    const auto loaded = AudioProcessor::loadAudio({a.string(), (dir / "missing.wav").string(), c.string()});
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].value().size(), 1600u);
    EXPECT_FALSE(loaded[1].isSuccess());
    EXPECT_EQ(loaded[1].errorMessage(), "Resource path does not exist " + (dir / "missing.wav").string());
    EXPECT_EQ(loaded[2].value().size(), 3200u);
}

TEST(WaveformImageTest, NeedsEnoughSamples) {
    // Too few samples for the requested size give no image, and so does a NaN width further down.
    EXPECT_FALSE(AudioProcessor::createWaveformImage(std::vector<float>(10), 4, 4));
    const auto image = AudioProcessor::createWaveformImage(std::vector<float>(16, 1.0f), 4, 4);
    ASSERT_TRUE(image);
    // Four pixels per row at four bytes each.
    EXPECT_EQ(image->bytesPerRow, 16);
    EXPECT_FALSE(AudioProcessor::createWaveformImage(std::vector<float>(16), NAN, 4));
}

TEST(AudioInputConfigTest, ChannelModeJson) {
    // The mode is the single key of the object and its value sits under "_0", which is left out
    // when sumChannels has no list.
    EXPECT_EQ(nlohmann::json(ChannelMode::specificChannel(3)).dump(), R"({"specificChannel":{"_0":3}})");
    EXPECT_EQ(nlohmann::json(ChannelMode::sumChannels()).dump(), R"({"sumChannels":{}})");
    // Unknown keys beside a recognised one are ignored.
    EXPECT_EQ(nlohmann::json::parse(R"({"sumChannels":{"_0":[1,1]},"extra":1})").get<ChannelMode>(),
              ChannelMode::sumChannels(std::vector<std::int64_t>{1, 1}));
    EXPECT_EQ(nlohmann::json::parse(R"({"sumChannels":{}})").get<ChannelMode>(), ChannelMode::sumChannels());
    // A channel index is required here, whereas sumChannels may go without its list.
    EXPECT_THROW(nlohmann::json::parse(R"({"specificChannel":{}})").get<ChannelMode>(), vd::json::JsonError);
    try {
        // With no recognised key at all, the error is about the number of keys found, not about
        // the unknown name.
        nlohmann::json::parse(R"({"other":{}})").get<ChannelMode>();
        FAIL();
    } catch (const vd::json::JsonError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
    // Equality compares the lists in order, even though the same channels are named.
    EXPECT_FALSE(ChannelMode::sumChannels(std::vector<std::int64_t>{1, 2}) ==
                 ChannelMode::sumChannels(std::vector<std::int64_t>{2, 1}));
}

}  // namespace
}  // namespace vd::whisper
