// Voice cloning with a tiny encoder of the real interface: frame counts and
// values from samples and from real WAV and MP3 files (made with sox), the
// bounds of the audio, the reprojection against numpy, the conditioning
// layouts an encoder may hand back, and the voice file read back byte for
// byte.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/ml/DataType.hpp"
#include "platform/ml/Model.hpp"
#include "platform/paths/Files.hpp"
#include "speech/TTS/PocketTTS/Pipeline/PocketTtsDadezCloner.hpp"
#include "speech/TTS/PocketTTS/PocketTtsError.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/PocketTtsTestSupport.hpp"
#include "tests/speech/TTS/PocketTTS/Pipeline/TinyFlowLm.hpp"
#include "tests/support/FakeModelHub.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/PythonReference.hpp"
#include "tests/support/SoxFiles.hpp"
#include "tests/support/TempHome.hpp"

namespace {

namespace fs = std::filesystem;
namespace Cloner = vd::speech::PocketTtsDadezCloner;
using vd::speech::PocketTtsDadezData;
using vd::speech::PocketTTSError;

using vd::test::pocket::gaussian;

// The whole description of the processing failure CALL throws.
std::string describedFailure(const std::function<void()>& call) {
    // processingMessage() gives the text without its prefix. Putting the prefix back lets the
    // tables below hold whole messages, including one where the prefix occurs a second time
    // inside.
    return "Processing failed: " + vd::test::pocket::processingMessage(call);
}

// Each 1,920-sample frame k holds the level (k + 1) / 200.
std::vector<float> steppedLevels(std::size_t samples) {
    std::vector<float> out(samples);
    // The integer division makes the steps: samples 0 to 1,919 give 1/200 = 0.005 and sample 1,920
    // starts 0.01. Neighbouring frames differ by 0.005, far above the tolerances used, so a
    // shifted or swapped frame shows.
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<float>(i / 1920 + 1) / 200.0f;
    return out;
}

// What the tiny encoder gives for a frame of mean M in column D.
float encoded(double mean, int d, int width = 1024) {
    // Both the factor and the added term depend on the column, so a misplaced column shows too. A
    // mean of 0.2 gives 0.2 in column 0; a mean of 0.005 gives about 1.033 in column 1,023 of
    // 1,024.
    return static_cast<float>(mean * (1.0 + static_cast<double>(d) / width) + d / 1000.0);
}

// The tests of this fixture share one folder of encoders and audio files, so the file names they
// write there must not clash.
class DadezCloner : public ::testing::Test {
protected:
    static std::shared_ptr<vd::ml::Model> encoder(int frames = 125, int width = 1024, int rank = 3) {
        // The folder name carries all three parameters, for example enc_125_1024_3.mlmodelc, so a
        // model is written the first time it is asked for and reused later. A new parameter has to
        // join the name, or two different encoders would share a folder.
        const auto folder = home().path() / ("enc_" + std::to_string(frames) + "_" + std::to_string(width) + "_" +
                                             std::to_string(rank) + ".mlmodelc");
        if (!fs::exists(folder)) vd::test::pocket::writeTinyMimiEncoder(folder, frames, width, rank);
        return vd::ml::loadModel(folder, {});
    }
    static vd::test::TempHome& home() {
        // Made on first use and kept until the program ends, so the folder outlives the separate
        // tests that use it.
        static vd::test::TempHome instance;
        return instance;
    }
};

TEST_F(DadezCloner, FramesFollowTheAudioLengthWithinTheEncodersRows) {
    struct Case {
        std::size_t samples;
        int encoderFrames;
        std::int64_t frames;
        const char* logLine;
    };
    // Frames are the audio's length over 1,920, rounded up, then capped by the encoder's rows:
    // 24,000 gives 12.5 and so 13, or 10 with a ten-row encoder, and 48,001 gives 26 for a single
    // extra sample. The seconds in the log come from the whole recording, which is why 300,000
    // samples are logged as 240,000 with 12.5s.
    const Case cases[] = {
        {24000, 125, 13, "Encoding 24000 samples (1.0s) padded/truncated to 240000"},
        {24000, 10, 10, "Encoding 24000 samples (1.0s) padded/truncated to 240000"},
        {48001, 125, 26, "Encoding 48001 samples (2.0s) padded/truncated to 240000"},
        // Past ten seconds only the first ten are encoded; the log names the whole.
        {300000, 125, 125, "Encoding 240000 samples (12.5s) padded/truncated to 240000"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        vd::test::LogCapture log;
        const auto audio = steppedLevels(c.samples);
        const auto dadez = Cloner::cloneDadez(audio, *encoder(c.encoderFrames), std::nullopt);
        // Stops the test on a mismatch, because the loops below index the prompt by the expected
        // number of frames.
        ASSERT_EQ(dadez.promptLength, c.frames) << c.samples;
        ASSERT_EQ(dadez.audioPrompt.size(), static_cast<std::size_t>(c.frames * 1024));
        EXPECT_FALSE(dadez.cacheSnapshot);
        // Row f is frame f's audio: its level, or its share of it in the padded tail.
        for (std::int64_t f = 0; f < c.frames; ++f) {
            const std::size_t begin = static_cast<std::size_t>(f) * 1920;
            // The frame ends at the first of its own end, the end of the audio and the ten-second
            // cut. For 24,000 samples frame 12 runs from 23,040 to 24,000, half a frame.
            const std::size_t end = std::min<std::size_t>(begin + 1920, std::min<std::size_t>(c.samples, 240000));
            double sum = 0;
            for (std::size_t i = begin; i < end; ++i) sum += audio[i];
            // The sum is divided by 1,920 even for a short frame, since the rest is zero padding
            // that the encoder averages in: 960 samples of 0.065 give 0.0325. Checking the first
            // and last column is enough to expose a wrong row width.
            for (int d : {0, 1023})
                EXPECT_NEAR(dadez.audioPrompt[static_cast<std::size_t>(f * 1024 + d)], encoded(sum / 1920, d), 1e-5)
                    << c.samples << " frame " << f;
        }
        const auto messages = log.messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.logLine), messages.end()) << c.logLine;
    }
    // Both sides of the minimum are covered: 24,000 samples pass above and 23,999 fail here. The
    // length is printed with one decimal, so it reads as 1.0s.
    EXPECT_EQ(describedFailure([&] { Cloner::cloneDadez(steppedLevels(23999), *encoder(), std::nullopt); }),
              "Processing failed: Audio too short for dadez cloning: 1.0s (minimum 1.0s required)");
    EXPECT_EQ(describedFailure([&] { Cloner::cloneDadez(std::vector<float>{}, *encoder(), std::nullopt); }),
              "Processing failed: Audio too short for dadez cloning: 0.0s (minimum 1.0s required)");
}

TEST_F(DadezCloner, ClonesFromWavAndMp3FilesAtAnyRateAndLayout) {
    const auto dir = home().path();
    // Two seconds: the first at level 0.2, the second at 0.4 (as sox writes them).
    std::vector<float> audio(48000, 0.2f);
    // The change of level falls at sample 24,000, in the middle of frame 12, so the frames checked
    // below are chosen well away from it.
    std::fill(audio.begin() + 24000, audio.end(), 0.4f);
    // Stereo at 48,000 Hz, so the reader has to mix down and resample to reach the encoder's mono
    // 24,000 Hz. A missed step would change the frame count or the levels.
    const auto wav = vd::test::soxWrite(audio, dir / "voice.wav", "rate 48000 channels 2", 24000);
    const auto mp3 = vd::test::soxWrite(audio, dir / "voice.mp3", "", 24000);

    const auto fromWav = Cloner::cloneDadez(wav, *encoder(), std::nullopt);
    ASSERT_EQ(fromWav.promptLength, 25);
    EXPECT_NEAR(fromWav.audioPrompt[0], encoded(0.2, 0), 2e-3);
    // Frame 20 starts at sample 38,400, inside the louder second half, so this fails if time is
    // stretched or the tail is lost.
    EXPECT_NEAR(fromWav.audioPrompt[20 * 1024], encoded(0.4, 0), 2e-3);

    // MP3 frames carry the encoder's delay and padding: about the same length.
    const auto fromMp3 = Cloner::cloneDadez(mp3, *encoder(), std::nullopt);
    EXPECT_GE(fromMp3.promptLength, 25);
    // Two extra frames allow for up to 3,840 samples of codec padding.
    EXPECT_LE(fromMp3.promptLength, 27);
    // Frame 10 covers samples 19,200 to 21,119, still before the change of level even with some
    // delay. The tolerance is ten times the WAV's because the codec is lossy.
    EXPECT_NEAR(fromMp3.audioPrompt[10 * 1024], encoded(0.2, 0), 2e-2);

    // A long recording: only ten seconds are decoded, the log has its length.
    const auto longFile = vd::test::soxWrite(std::vector<float>(30 * 24000, 0.1f), dir / "long.wav", "", 24000);
    vd::test::LogCapture log;
    const auto loaded = Cloner::loadAudio(longFile);
    // The samples stop at ten seconds, 240,000, while durationSeconds keeps the recording's full
    // 30, and the log line checked below is built from both.
    EXPECT_EQ(loaded.samples.size(), 240000u);
    EXPECT_NEAR(loaded.durationSeconds, 30.0, 1e-6);
    EXPECT_EQ(Cloner::cloneDadez(longFile, *encoder(), std::nullopt).promptLength, 125);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Encoding 240000 samples (30.0s) padded/truncated to 240000"),
              messages.end());
}

TEST_F(DadezCloner, AudioThatCannotBeReadIsReportedAsSuch) {
    const auto dir = home().path();
    vd::test::writeFile(dir / "text.wav", "this is not audio at all");
    vd::test::writeFile(dir / "empty.mp3", "");
    // A valid WAV with no samples in it: it opens without error, so it needs a check of its own
    // after decoding.
    const auto silentWav = vd::test::soxWrite({}, dir / "silent.wav", "", 24000);
    // The last entry is the folder itself, a path that exists but is no file.
    const fs::path files[] = {dir / "missing.wav", dir / "text.wav", dir / "empty.mp3", dir};
    for (const auto& file : files) {
        const auto message = describedFailure([&] { Cloner::cloneDadez(file, *encoder(), std::nullopt); });
        // Only the start is compared, because the reason after it depends on what went wrong with
        // the file.
        EXPECT_TRUE(message.starts_with("Processing failed: Failed to load audio file: ")) << message;
    }
    // The empty-audio failure is raised while loading and then wrapped by the loader, so the
    // prefix appears twice in the text.
    EXPECT_EQ(describedFailure([&] { Cloner::loadAudio(silentWav); }),
              "Processing failed: Failed to load audio file: Processing failed: Audio file contains no samples");
}

TEST_F(DadezCloner, ReprojectionMatchesNumpy) {
    // numpy is an outside tool here, so a machine without it skips the comparison instead of
    // failing.
    if (!vd::test::pythonHas({"numpy"})) GTEST_SKIP() << "python3-numpy is needed";
    const auto dir = home().path();
    const std::int64_t frames = 125;
    const auto conditioning = gaussian(frames * 1024, 1);
    // Both matrices are 1,024 by 32, thus 32,768 values each. The rows pass through 32 columns and
    // back: 125x1024 by 1024x32 gives 125x32, and times the transposed second matrix gives
    // 125x1024 again.
    const Cloner::SpeakerProjection projection{gaussian(32768, 2, 1.0f / 32), gaussian(32768, 3, 0.18f)};
    const auto ours = Cloner::reproject(conditioning, frames, projection);
    vd::test::writeNpy(dir / "c.npy", std::span<const float>(conditioning), {frames, 1024});
    vd::test::writeNpy(dir / "p.npy", std::span<const float>(projection.encoderRecoverPinv), {1024, 32});
    vd::test::writeNpy(dir / "t.npy", std::span<const float>(projection.targetProj), {1024, 32});
    // Works in float64 and saves the result for the comparison below. The transpose of the second
    // matrix matters: both are stored the same way round, but the product needs it as 32x1024.
    vd::test::runPythonSource(R"(
import sys, numpy as np
d = sys.argv[1]
c, p, t = (np.load(d + n).astype(np.float64) for n in ("/c.npy", "/p.npy", "/t.npy"))
np.save(d + "/out.npy", (c @ p) @ t.T)
)",
                              {dir.string()});
    const auto reference = vd::test::readNpy(dir / "out.npy");
    ASSERT_EQ(reference.shape, (std::vector<std::int64_t>{frames, 1024}));
    // A tolerance is needed because our values are single precision while the reference is
    // computed in double.
    EXPECT_LE(vd::test::maxAbsDifference(ours, reference.floats()), 1e-4);

    // Through the cloner the rows come out projected.
    const auto cloned = Cloner::cloneDadez(steppedLevels(48000), *encoder(), projection);
    const auto raw = Cloner::cloneDadez(steppedLevels(48000), *encoder(), std::nullopt);
    // Equality can be exact here: the cloner applies the same reproject() to the same encoder
    // rows, so any difference means that it projects something else or at another point.
    EXPECT_EQ(cloned.audioPrompt, Cloner::reproject(raw.audioPrompt, raw.promptLength, projection));
}

TEST_F(DadezCloner, RefusesEncoderOutputsAndProjectionsItCannotUse) {
    // Well-formed matrices, so the width case below can fail for the encoder's width alone.
    const Cloner::SpeakerProjection good{std::vector<float>(32768, 0.01f), std::vector<float>(32768, 0.01f)};
    const auto audio = steppedLevels(48000);
    struct Case {
        std::shared_ptr<vd::ml::Model> model;
        std::optional<Cloner::SpeakerProjection> projection;
        std::string message;
    };
    const Case cases[] = {
        {encoder(125, 1024, 2), std::nullopt, "Processing failed: Encoder conditioning has 2 dimensions, expected 3"},
        {encoder(125, 512), good,
         "Processing failed: Encoder conditioning width 512 cannot be reprojected (expected 1024)"},
        {encoder(), Cloner::SpeakerProjection{std::vector<float>(32767), std::vector<float>(32768)},
         "Processing failed: Speaker projection holds 32767 and 32768 values, expected 32768 each"},
    };
    // Each case breaks one thing: the rank of the output, its width, or one matrix that is a
    // single value short. The exact message shows that the intended check answered and not a later
    // one.
    for (const auto& c : cases)
        EXPECT_EQ(describedFailure([&] { Cloner::cloneDadez(audio, *c.model, c.projection); }), c.message);
    // Without a projection an encoder of another width is taken as it is.
    EXPECT_EQ(Cloner::cloneDadez(audio, *encoder(125, 512), std::nullopt).audioPrompt.size(), 25u * 512);
}

TEST(DadezClonerConditioning, ReadsBatchZeroOfAnyLayoutAndType) {
    // [2, 3, 4]: batch 0 holds 0…11, batch 1 100…111.
    vd::ml::MultiArray dense({2, 3, 4}, vd::ml::DataType::float32);
    // The hundred added to the second batch makes any value read from it stand out: index 12 holds
    // 100, not 12.
    for (int i = 0; i < 24; ++i) dense.set(i, i < 12 ? i : 100 + i - 12);
    const std::vector<float> firstTwo = {0, 1, 2, 3, 4, 5, 6, 7};
    // Two of the three rows are asked for, so this also shows that the reader takes the requested
    // count and not all it finds.
    EXPECT_EQ(Cloner::extractConditioning(dense, 2, 4), firstTwo);

    vd::ml::MultiArray half({1, 3, 4}, vd::ml::DataType::float16);
    // Multiples of one half are exact in half precision, so the comparison needs no tolerance.
    for (int i = 0; i < 12; ++i) half.set(i, i * 0.5);
    EXPECT_EQ(Cloner::extractConditioning(half, 1, 4), (std::vector<float>{0, 0.5f, 1, 1.5f}));

    // Columns outermost in memory: strides [12, 1, 3].
    vd::ml::MultiArray strided({1, 3, 4}, vd::ml::DataType::float32, {12, 1, 3});
    // Element (0, r, d) lies at r + 3 * d, so row 1, column 2 is at 7. A reader that copied memory
    // in order would return 0, 10, 20, 1 and so on in place of the rows expected below.
    for (std::int64_t r = 0; r < 3; ++r)
        for (std::int64_t d = 0; d < 4; ++d) strided.set({0, r, d}, static_cast<double>(r * 10 + d));
    EXPECT_EQ(Cloner::extractConditioning(strided, 2, 4), (std::vector<float>{0, 1, 2, 3, 10, 11, 12, 13}));

    // More rows than the array has, or another width: refused, nothing read.
    EXPECT_FALSE(describedFailure([&] { Cloner::extractConditioning(dense, 4, 4); }).empty());
    EXPECT_FALSE(describedFailure([&] { Cloner::extractConditioning(dense, 1, 5); }).empty());
}

TEST(DadezClonerFiles, SavesAndLoadsTheHeaderlessFloatFile) {
    vd::test::TempHome home;
    const auto dir = home.path();
    PocketTtsDadezData voice;
    voice.promptLength = 2;
    voice.audioPrompt = gaussian(2048, 7);
    // Negative zero equals positive zero under ==, so the comparison of whole voices cannot see a
    // lost sign. The signbit check at the end of the round trip does.
    voice.audioPrompt[5] = -0.0f;
    Cloner::saveDadez(voice, dir / "voice.bin");
    const auto bytes = vd::paths::readFile(dir / "voice.bin");
    ASSERT_EQ(bytes.size(), 8192u);
    // Little-endian floats, nothing before or after.
    float first;
    // Copies the bytes out instead of casting the pointer, which avoids reading a float from a
    // character buffer that may not be aligned for one.
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, voice.audioPrompt[0]);
    const auto back = Cloner::loadDadez(dir / "voice.bin");
    EXPECT_EQ(back, voice);
    EXPECT_TRUE(std::signbit(back.audioPrompt[5]));

    struct Case {
        std::uintmax_t bytes;
        std::string outcome;  // frames, or the message
    };
    // The size is first divided by four, dropping a remainder, and then must be a non-zero
    // multiple of 1,024. So 4,097 bytes make 1,024 floats and one frame, 4,095 make 1,023 and are
    // refused, and 2 bytes make none. 516,096 / 4,096 = 126 is one frame over the limit.
    const Case cases[] = {
        {4097, "1"},
        {512000, "125"},
        {4095, "Processing failed: Invalid dadez file size: 4095 bytes (not divisible by embedding dim 1024)"},
        {2, "Processing failed: Invalid dadez file size: 2 bytes (not divisible by embedding dim 1024)"},
        {0, "Processing failed: Invalid dadez file size: 0 bytes (not divisible by embedding dim 1024)"},
        {516096, "Processing failed: Dadez file too large: 126 frames (max 125)"},
        // Eight gigabytes (sparse): refused by its size before a byte is read.
        {std::uintmax_t(8) << 30, "Processing failed: Dadez file too large: 2097152 frames (max 125)"},
    };
    for (const auto& c : cases) {
        const auto file = dir / ("size" + std::to_string(c.bytes) + ".bin");
        vd::test::writeFile(file, "");
        // Growing an empty file fills it with zeros without writing them out, which lets the
        // eight-gigabyte case run without that much data.
        fs::resize_file(file, c.bytes);
        // Frame counts have at most three digits and messages are much longer, so the length tells
        // which kind of outcome the entry holds.
        if (c.outcome.size() <= 3) {
            EXPECT_EQ(Cloner::loadDadez(file).promptLength, std::stoll(c.outcome)) << c.bytes;
        } else {
            EXPECT_EQ(describedFailure([&] { Cloner::loadDadez(file); }), c.outcome);
        }
    }
    // A missing file keeps the file system's own exception type and is not turned into a
    // processing failure.
    EXPECT_THROW(Cloner::loadDadez(dir / "missing.bin"), fs::filesystem_error);
}

TEST(DadezClonerFiles, RefusesVoicesItsReaderWouldMisreadAndWritesNothing) {
    vd::test::TempHome home;
    const auto file = home.path() / "kept.bin";
    vd::test::writeFile(file, "old voice");
    // Takes the frame count and the number of values separately, so that the two can disagree.
    const auto voice = [](std::int64_t frames, std::size_t values) {
        PocketTtsDadezData d;
        d.promptLength = frames;
        d.audioPrompt.assign(values, 0.25f);
        return d;
    };
    // A 512-wide clone of 2 frames, too many frames, values short of the
    // frames, no frames at all.
    for (const auto& bad : {voice(2, 1024), voice(126, 126 * 1024), voice(3, 2 * 1024), voice(0, 0)}) {
        const auto message = describedFailure([&] { Cloner::saveDadez(bad, file); });
        EXPECT_TRUE(message.starts_with("Processing failed: Cannot save dadez")) << message;
        // Checked after each refusal, so a voice that is rejected only after the file was opened
        // for writing would be noticed at the case that caused it.
        EXPECT_EQ(vd::paths::readFile(file), "old voice");
    }
    // A folder that does not exist is the file system's error.
    EXPECT_THROW(Cloner::saveDadez(voice(1, 1024), home.path() / "no" / "voice.bin"), fs::filesystem_error);
}

}  // namespace
