// Reading tracks as 16 kHz mono and writing a meeting's mix.
#include <gtest/gtest.h>


#include <cmath>
#include <fstream>
#include <set>

#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "app/Meetings/Transcription/SpooledTrack.hpp"
#include "app/Meetings/Capture/WavWriter.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/media/MediaError.hpp"
#include "platform/media/WavFile.hpp"
#include "platform/sys/InterruptedWrites.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;

float rootMeanSquare(const std::vector<float>& samples) { return dsp::rootMeanSquare(samples.data(), samples.size()); }

// A constant level per part, SECONDS long each, at RATE.
std::vector<float> levels(const std::vector<std::pair<double, float>>& parts, int rate) {
    std::vector<float> out;
    for (const auto& [seconds, level] : parts) out.insert(out.end(), static_cast<std::size_t>(seconds * rate), level);
    return out;
}

fs::path wav(const fs::path& path, const std::vector<float>& mono, int rate,
             media::WavEncoding encoding = media::WavEncoding::pcm16, int channels = 1) {
    std::vector<float> interleaved;
    for (float s : mono) interleaved.insert(interleaved.end(), static_cast<std::size_t>(channels), s);
    media::writeWavFile(path, interleaved.data(), mono.size(), channels, rate, encoding);
    return path;
}

// A file's first channel at its own rate, and that rate.
std::pair<std::vector<float>, double> readWhole(const fs::path& path) {
    auto file = media::AudioFile::openForReading(path);
    auto buffer = media::PcmBuffer::make(file.processingFormat(), 65536);
    std::vector<float> out;
    while (file.read(*buffer, 65536) > 0) {
        const auto chunk = buffer->copyFirstChannel();
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return {out, file.processingFormat().sampleRate()};
}

float meanOver(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += s[i];
    return static_cast<float>(sum / static_cast<double>(to - from));
}

TEST(TrackReaderTest, ReadsSixteenKilohertzFloatAsItIs) {
    test::TempDir dir;
    std::vector<float> ramp(40000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    EXPECT_EQ(FinalizeEngine::samples(wav(dir / "f.wav", ramp, 16000, media::WavEncoding::float32)), ramp);
    EXPECT_TRUE(FinalizeEngine::samples(wav(dir / "empty.wav", {}, 16000)).empty());
}

TEST(TrackReaderTest, ConvertsOtherRatesAndChannelsToSixteenKilohertzMono) {
    test::TempDir dir;
    const auto capture = FinalizeEngine::samples(wav(dir / "mic_x.wav", levels({{3.0, 0.25f}}, 48000), 48000));
    EXPECT_NEAR(static_cast<double>(capture.size()), 48000.0, 64.0);  // a third, within the converter's edges
    EXPECT_NEAR(meanOver(capture, 1000, 47000), 0.25f, 0.002f);

    const auto stereo =
        FinalizeEngine::samples(wav(dir / "s.wav", levels({{1.0, 0.5f}}, 44100), 44100, media::WavEncoding::pcm16, 2));
    EXPECT_NEAR(static_cast<double>(stereo.size()), 16000.0, 64.0);
    EXPECT_NEAR(meanOver(stereo, 1000, 15000), 0.5f, 0.01f);
}

TEST(TrackReaderTest, ReadsCompressedFilesToTheirEnd) {
    test::TempDir dir;
    const fs::path m4a = dir / "mic_track.m4a";
    auto settings = media::AudioWriterSettings::defaults();
    settings.sampleRate = 48000;
    auto writer = media::AudioWriter::create(m4a, settings);
    std::vector<float> tone(48000 * 7);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    writer->write(tone.data(), tone.size());
    writer->finish();
    const auto samples = FinalizeEngine::samples(m4a);
    EXPECT_NEAR(static_cast<double>(samples.size()), 7.0 * 16000, 3000.0);
    EXPECT_NEAR(rootMeanSquare(std::vector<float>(samples.end() - 16000, samples.end() - 4000)), 0.3f / std::sqrt(2.0f),
                0.03f);
}

TEST(TrackReaderTest, UnreadableFilesThrowTheMediaError) {
    test::TempDir dir;
    EXPECT_THROW(FinalizeEngine::samples(dir / "missing.wav"), media::MediaError);
    std::ofstream(dir / "junk.wav") << "not audio at all";
    EXPECT_THROW(FinalizeEngine::samples(dir / "junk.wav"), media::MediaError);
}

// A track's length is only its header's claim: one claiming 37 hours sets
// aside room for minutes, not gigabytes.
TEST(TrackReaderTest, ALengthClaimedByTheHeaderReservesLittle) {
    test::TempDir dir;
    const fs::path flac = dir / "mic_claims-days.flac";
    ASSERT_TRUE(test::writeFlacClaimingBillionFrames(flac));
    ASSERT_EQ(media::AudioFile::openForReading(flac).length(), std::int64_t{1} << 30);
    const auto samples = FinalizeEngine::samples(flac);
    EXPECT_NEAR(static_cast<double>(samples.size()), 1600.0, 64.0);
    EXPECT_LE(samples.capacity(), 16000u * 600u + 8192u);
}

// A header may declare any rate; one no audio uses is refused before the
// conversion sets aside room for it (a 1 Hz track of 108 bytes would become
// 4 GB of buffer).
TEST(TrackReaderTest, RatesNoAudioUsesAreRefused) {
    test::TempDir dir;
    for (const int rate : {1, 999, 384001, 16'700'000}) {
        SCOPED_TRACE(rate);
        const fs::path track = wav(dir / "mic_odd.wav", std::vector<float>(32, 0.1f), rate);
        try {
            FinalizeEngine::samples(track);
            ADD_FAILURE() << "read";
        } catch (const FinalizeEngineError& e) {
            EXPECT_EQ(e.code(), FinalizeEngineError::Code::conversionUnavailable);
            EXPECT_EQ(std::string(e.what()), "Can't convert mic_odd.wav: its sample rate of " + std::to_string(rate) +
                                                 " Hz is not one audio uses");
        }
    }
    const auto lowest = FinalizeEngine::samples(wav(dir / "mic_8k.wav", std::vector<float>(8000, 0.1f), 8000));
    EXPECT_NEAR(static_cast<double>(lowest.size()), 16000.0, 64.0);
}

// The final pass reads its tracks back from a spooled copy a stretch at a
// time; every stretch must be what reading the whole file gives.
TEST(TrackReaderTest, ASpooledTrackReadsBackTheWholeFileReadersSamples) {
    test::TempDir dir;
    const auto path = wav(dir / "mic_s.wav", levels({{0.7, 0.25f}, {0.6, 0.5f}}, 48000), 48000);
    const auto whole = FinalizeEngine::samples(path);
    const auto track = SpooledTrack::convert(path);
    ASSERT_EQ(track.size(), whole.size());
    EXPECT_EQ(track.piece(0, track.size()), whole);
    EXPECT_EQ(track.piece(5000, 5100), std::vector<float>(whole.begin() + 5000, whole.begin() + 5100));
    EXPECT_EQ(track.piece(whole.size() - 10, whole.size() + 50).size(), 10u);  // clipped at the end
    EXPECT_TRUE(track.piece(whole.size(), whole.size() + 5).empty());
    float out[4];
    EXPECT_EQ(track.copy(out, whole.size() + 1, 4), 0u);
    EXPECT_FLOAT_EQ(track.rootMeanSquare(), rootMeanSquare(whole));

    const auto odd = wav(dir / "mic_odd.wav", std::vector<float>(32, 0.1f), 999);
    EXPECT_THROW(SpooledTrack::convert(odd), FinalizeEngineError);
}

TEST(MixdownTest, BalancingGains) {
    const std::pair<float, float> cases[] = {{0.005f, 1.0f}, {0.04f, 2.0f}, {0.01f, 4.0f}, {0.5f, 0.25f}, {0.1f, 0.8f}};
    for (const auto& [level, gain] : cases) {
        EXPECT_NEAR(FinalizeEngine::balanceGain(std::vector<float>(1000, level), 0.08f), gain, 1e-5f) << level;
    }
    EXPECT_EQ(FinalizeEngine::balanceGain({}, 0.08f), 1.0f);
    // An hour of a quiet level keeps its level.
    EXPECT_NEAR(rootMeanSquare(std::vector<float>(57'600'000, 0.08f)), 0.08f, 1e-6f);
}

TEST(MixdownTest, SumsBalancedTracksAndScalesThePeak) {
    // A lone spike leaves a track essentially silent (gain 1), so the
    // spike alone decides the scaling.
    struct Case {
        float spike, expected;
    };
    const Case cases[] = {
        {0.02f, 0.02f},  // at the limit: unscaled
        {0.05f, 0.4f},   // 19 times would reach 0.95; 8 at most
        {1.9f, 0.95f},   // halved
    };
    for (const auto& c : cases) {
        std::vector<float> track(1'000'000, 0.0f);
        track[3] = c.spike;
        const auto out = FinalizeEngine::mixdown(track, {});
        EXPECT_NEAR(out[3], c.expected, 1e-6f) << c.spike;
    }
    // Loud tracks are balanced to 0.08 each; here they cancel, and the
    // longer one runs on alone at 0.08, lifted by the largest factor, 8.
    const auto mixed = FinalizeEngine::mixdown(std::vector<float>(100, 0.2f), std::vector<float>(200, -0.2f));
    ASSERT_EQ(mixed.size(), 200u);
    EXPECT_NEAR(mixed[10], 0.0f, 1e-6f);
    EXPECT_NEAR(mixed[150], -0.64f, 1e-5f);
    EXPECT_TRUE(FinalizeEngine::mixdown({}, {}).empty());
}

TEST(MixdownTest, NamesTheMixBesideTheMicrophoneTrack) {
    EXPECT_EQ(FinalizeEngine::mixURL("/r/mic_ABC.wav"), fs::path("/r/mix_ABC.wav"));
    EXPECT_EQ(FinalizeEngine::mixURL("/r/mic_a_mic_b.m4a"), fs::path("/r/mix_a_mix_b.m4a"));
    // A name without "mic_" must not become the microphone track itself.
    EXPECT_EQ(FinalizeEngine::mixURL("/r/track.wav"), fs::path("/r/mix_track.wav"));
    EXPECT_EQ(FinalizeEngine::mixURL("/mic_r/track.wav"), fs::path("/mic_r/mix_track.wav"));
}

// A recording's two tracks in DIR at 48 kHz, each one level for its length
// (seconds, level), and their samples as the final pass reads them.
struct Tracks {
    fs::path micURL, systemURL;
    std::vector<float> mic, system;
};
Tracks captured(const test::TempDir& dir, const std::string& id, std::pair<double, float> mic,
                std::pair<double, float> system) {
    Tracks t;
    t.micURL = wav(dir / ("mic_" + id + ".wav"), levels({mic}, 48000), 48000);
    t.systemURL = wav(dir / ("system_" + id + ".wav"), levels({system}, 48000), 48000);
    t.mic = FinalizeEngine::samples(t.micURL);
    t.system = FinalizeEngine::samples(t.systemURL);
    return t;
}

TEST(MixdownTest, MixesCaptureTracksAtTheirOwnRate) {
    test::TempDir dir;
    const auto [micURL, systemURL, mic, system] = captured(dir, "M1", {2.0, 0.1f}, {3.0, 0.3f});
    std::ofstream(dir / "mix_M1.wav") << "an older mix";

    const auto out = FinalizeEngine::mix(micURL, systemURL, mic, system);
    EXPECT_EQ(out, dir / "mix_M1.wav");
    const auto [mixed, rate] = readWhole(out);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(mixed.size(), 144000u);  // as long as the longer track
    // Both balanced to 0.08: 0.16 together, lifted to 0.95; the system
    // track alone afterwards at half of that.
    EXPECT_NEAR(meanOver(mixed, 1000, 90000), 0.95f, 0.01f);
    EXPECT_NEAR(meanOver(mixed, 100000, 143000), 0.475f, 0.01f);
    // The microphone track is untouched.
    EXPECT_EQ(readWhole(micURL).first.size(), 96000u);
}

TEST(MixdownTest, TracksOfDifferentFormatsAreMixedAtSixteenKilohertz) {
    test::TempDir dir;
    const auto micURL = wav(dir / "track.wav", levels({{1.0, 0.1f}}, 48000), 48000);
    const auto systemURL = wav(dir / "system.wav", levels({{2.0, 0.1f}}, 16000), 16000, media::WavEncoding::pcm16, 2);
    const auto mic = FinalizeEngine::samples(micURL);
    const auto system = FinalizeEngine::samples(systemURL);
    const auto out = FinalizeEngine::mix(micURL, systemURL, mic, system);
    EXPECT_EQ(out, dir / "mix_track.wav");
    const auto [mixed, rate] = readWhole(out);
    EXPECT_EQ(rate, 16000.0);
    EXPECT_EQ(mixed.size(), 32000u);
    // The resampler rings a little at the microphone's hard edges, which
    // lifts the peak the mix is scaled by.
    EXPECT_NEAR(meanOver(mixed, 17000, 31000), 0.475f, 0.025f);
    // Written a block at a time, the file holds the mix made at once (to
    // within a few steps of its 16-bit samples).
    const auto whole = FinalizeEngine::mixdown(mic, system);
    ASSERT_EQ(whole.size(), mixed.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, std::abs(whole[i] - mixed[i]));
    EXPECT_LT(worst, 1e-4f);
    EXPECT_EQ(readWhole(micURL).first.size(), 48000u);
}

// The names in FOLDER.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(MixdownTest, AnUnwritableMixFailsAndLeavesNothing) {
    test::TempDir dir;
    const auto micURL = wav(dir / "mic_A.wav", levels({{0.5, 0.1f}}, 16000), 16000);
    fs::create_directory(dir / "mix_A.wav");  // a folder where the mix would go
    const auto samples = FinalizeEngine::samples(micURL);
    EXPECT_ANY_THROW(FinalizeEngine::mix(micURL, micURL, samples, samples));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"mic_A.wav", "mix_A.wav"}));
    EXPECT_TRUE(fs::is_directory(dir / "mix_A.wav"));
}

// The program ends (killed, or quitting past its wait) while a long
// meeting's mix is being written: no part of a mix is left under the
// mix's name, where the next launch would file it with the meeting; the
// temporary it was written under is swept as an interrupted write.
TEST(MixdownTest, AMixCutShortLeavesNoPartUnderItsName) {
    test::TempDir dir;
    const auto [micURL, systemURL, mic, system] = captured(dir, "L", {180.0, 0.1f}, {180.0, 0.2f});
    const std::set<std::string> tracks{"mic_L.wav", "system_L.wav"};
    // Killed once a good part of the mix is on disk.
    const auto partWritten = [&] {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir.path(), ignored)) {
            if (tracks.count(entry.path().filename().string())) continue;
            if (fs::file_size(entry.path(), ignored) > (4u << 20)) return true;
        }
        return false;
    };
    ASSERT_TRUE(test::killedPartway([&] { FinalizeEngine::mix(micURL, systemURL, mic, system); }, partWritten))
        << "the mix was written before it could be cut short";

    EXPECT_FALSE(fs::exists(dir / "mix_L.wav")) << "a part of the mix is under the mix's name";
    EXPECT_EQ(vd::sys::sweepInterruptedWrites(dir.path(), vd::sys::TemporaryNames::anyOfOurs), 1);
    EXPECT_EQ(namesIn(dir.path()), tracks);
    // Run again, the mix is written whole.
    EXPECT_EQ(FinalizeEngine::mix(micURL, systemURL, mic, system), dir / "mix_L.wav");
    EXPECT_EQ(readWhole(dir / "mix_L.wav").first.size(), 180u * 48000u);
    EXPECT_EQ(namesIn(dir.path()).size(), 3u);
}

}  // namespace
}  // namespace vd::app
