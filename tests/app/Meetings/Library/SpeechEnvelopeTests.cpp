#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Library/SpeechEnvelope.hpp"
#include "platform/media/AudioStreamReader.hpp"
#include "platform/paths/Files.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

TEST(SpeechEnvelopeTest, LoadsOneLevelPerWholeTwentyMilliseconds) {
    if (vd::test::findProgram("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    vd::test::TempHome home;
    const auto write = [&](const std::string& name, const std::string& seconds) {
        const fs::path file = home.path() / name;
        // The first channel carries the tone, the second is silent.
        vd::test::runCommand(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
            "\"aevalsrc=0.5*sin(2*PI*400*t)|0:s=48000:d=" +
            seconds + "\" '" + file.string() + "'");
        return file;
    };
    const auto envelope = SpeechEnvelope::load(write("second.wav", "1"));
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->levels.size(), 50u);
    // A sine of peak 0.5 has an RMS of 0.5 / √2 over whole periods; the
    // silent second channel plays no part.
    EXPECT_NEAR(envelope->levels[10], 0.3536, 0.01);

    EXPECT_FALSE(SpeechEnvelope::load(write("short.wav", "0.01")));
    EXPECT_FALSE(SpeechEnvelope::load(home.path() / "missing.wav"));
}

// Over several reading blocks (44.1 kHz: 882 frames a window, blocks of
// 441,000) every level matches a plain calculation, and the part-window at
// the end gives none.
TEST(SpeechEnvelopeTest, LevelsOverSeveralBlocksMatchAPlainCalculation) {
    vd::test::TempHome home;
    const int rate = 44100;
    std::vector<float> samples(static_cast<std::size_t>(rate * 23.3));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>((i % 1000) / 1000.0 * std::sin(i * 0.01));
    const fs::path file = home.path() / "ramp.wav";
    vd::media::writeWavFile(file, samples.data(), samples.size(), 1, rate, vd::media::WavEncoding::float32);
    const auto envelope = SpeechEnvelope::load(file);
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->levels.size(), samples.size() / 882);
    for (std::size_t w = 0; w < envelope->levels.size(); ++w) {
        double sum = 0;
        for (std::size_t i = w * 882; i < (w + 1) * 882; ++i) sum += double(samples[i]) * samples[i];
        ASSERT_NEAR(envelope->levels[w], std::sqrt(sum / 882), 1e-5) << w;
    }
}

// A canonical 16-bit mono WAV header claiming RATE, and DATA bytes of
// silence.
std::string wavBytes(std::uint32_t rate, std::uint32_t dataBytes) {
    std::string bytes;
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    };
    const auto put16 = [&](std::uint16_t v) {
        bytes += static_cast<char>(v);
        bytes += static_cast<char>(v >> 8);
    };
    bytes += "RIFF";
    put32(36 + dataBytes);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    bytes += "data";
    put32(dataBytes);
    bytes.append(dataBytes, '\0');
    return bytes;
}

TEST(SpeechEnvelopeTest, AHeaderClaimingARateAudioNeverUsesIsRefusedByTheLibrarysReaders) {
    vd::test::TempHome home;
    StoredMeeting meeting;
    meeting.id = "m";
    meeting.micFile = "mic_m.wav";
    const fs::path file = home.path() / meeting.micFile;
    for (const std::uint32_t rate : {1u, 999u, 400000u, 2000000000u}) {
        SCOPED_TRACE(rate);
        vd::paths::writeFileAtomically(file, wavBytes(rate, 200000));
        EXPECT_FALSE(SpeechEnvelope::load(file));
        EXPECT_FALSE(MeetingStore::trackSeconds(file));
        EXPECT_THROW(MeetingPlaybackAsset::build(meeting, home.path(), file), std::exception);
        EXPECT_THROW(media::AudioStreamReader::open(file, -1, 48000, 2), std::exception);
    }
    // The same bytes at a rate audio uses read as a few seconds.
    vd::paths::writeFileAtomically(file, wavBytes(16000, 200000));
    EXPECT_TRUE(SpeechEnvelope::load(file));
    EXPECT_NEAR(*MeetingStore::trackSeconds(file), 6.25, 0.01);
    EXPECT_NEAR(MeetingPlaybackAsset::build(meeting, home.path(), file).duration, 6.25, 0.01);
}

TEST(SpeechEnvelopeTest, VoicedFractionCountsOnlyLoudWindowsBeforeThePlayhead) {
    SpeechEnvelope speech;
    for (int run = 0; run < 4; ++run)
        speech.levels.insert(speech.levels.end(), 5, run % 2 ? 0.5f : 0.001f);  // quiet, loud, quiet, loud
    struct Case {
        double start, end, now;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {0, 0.4, 0.2, 0.5},             // five of the ten loud windows lie before
        {-1, 100, 0.2, 0.5},            // the range is cut to the recording
        {0, 0.4, -1, 0.0},              // playhead before the range
        {0, 0.4, 5, 1.0},               // playhead after it
        {0, 0.04, 0.02, std::nullopt},  // two windows cannot be judged
        // Times far outside the recording or not numbers never become window numbers unchecked.
        {-1e300, 1e300, 1e300, 1.0},
        {0, 0.4, -1e300, 0.0},
        {1e300, 2e300, 0, std::nullopt},
        {std::nan(""), 0.4, 0.2, std::nullopt},
        {0, HUGE_VAL, 0.2, std::nullopt},
        {0, 0.4, std::nan(""), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(speech.voicedFraction(c.start, c.end, c.now), c.expected) << c.start << c.now;

    EXPECT_FALSE((SpeechEnvelope{std::vector<float>(20, 0.3f)}.voicedFraction(0, 0.4, 0.2)));  // no contrast
    EXPECT_FALSE((SpeechEnvelope{std::vector<float>(20, 0.0f)}.voicedFraction(0, 0.4, 0.2)));  // silence

    // The threshold is 0.2 here; a level equal to it is voiced.
    const SpeechEnvelope edge{{0, 0, 0, 0, 0, 0.2f, 1, 1, 1, 1}};
    EXPECT_EQ(edge.voicedFraction(0, 0.2, 0.13), 0.2);
}

}  // namespace
}  // namespace vd::app
