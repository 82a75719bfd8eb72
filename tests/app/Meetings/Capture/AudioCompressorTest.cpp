/*
 * Writes short tones to temporary folders, runs them through AudioCompressor and inspects the
 * results with ffprobe and a fresh decode, so format, length and pitch are judged from the files
 * themselves. The other tests cover bad input, leftovers of earlier runs, cancelling and a
 * compression killed midway. They share one naming rule: name.wav becomes name.m4a by way of
 * name.partial.m4a. The last test hands such a leftover partial to MeetingStore, whose sweep must
 * know the same rule.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

using vd::app::AudioCompressor;
namespace fs = std::filesystem;

namespace {

// Writes a mono 16-bit WAV of a 440 Hz tone; the pitch checks below rely on that frequency. Two
// seconds at 48000 Hz make 96000 samples.
fs::path wav(const vd::test::TempDir& dir, const std::string& name, int rate, double seconds = 2.0) {
    const auto samples = vd::test::tone(440, seconds, 0.4f, rate);
    const fs::path path = dir / name;
    vd::media::writeWavFile(path, samples.data(), samples.size(), 1, rate, vd::media::WavEncoding::pcm16);
    return path;
}

class AudioCompressorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so without ffprobe the tests that
        // never probe a file are skipped too.
        if (!vd::test::ffprobeInstalled()) GTEST_SKIP() << "ffprobe is not installed";
    }
};

}  // namespace

TEST_F(AudioCompressorTest, RolesChooseRateAndBitRate) {
    struct Case {
        int sourceRate;
        AudioCompressor::Role role;
        int rate;
        long long bitRate;
    };
    // A track gets 16000 Hz at 32000 bit/s even from a 48000 Hz source. A mix keeps its source's
    // rate within 16000 to 48000: 8000 is raised to 16000 and 96000 lowered to 48000, with 64000
    // bit/s at the higher rate.
    const Case cases[] = {
        {48000, AudioCompressor::Role::track, 16000, 32000}, {48000, AudioCompressor::Role::mix, 48000, 64000},
        {16000, AudioCompressor::Role::mix, 16000, 32000},   {8000, AudioCompressor::Role::mix, 16000, 32000},
        {96000, AudioCompressor::Role::mix, 48000, 64000},
    };
    for (const auto& c : cases) {
        // Each case needs its own folder because the file names repeat; an output of the case
        // before would otherwise be there already.
        vd::test::TempDir dir;
        const fs::path source = wav(dir, "mic_A.wav", c.sourceRate);
        const auto before = fs::file_size(source);
        const fs::path out = AudioCompressor::compress(source, c.role);
        EXPECT_EQ(out, dir / "mic_A.m4a");
        EXPECT_EQ(fs::file_size(source), before);  // the source is untouched
        EXPECT_FALSE(fs::exists(dir / "mic_A.partial.m4a"));
        const auto probe = vd::test::probeMedia(out);
        ASSERT_TRUE(probe) << c.sourceRate;
        const auto* a = probe->first("audio");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->codecName, "aac");
        EXPECT_EQ(a->channels, 1);
        EXPECT_EQ(a->sampleRate, c.rate) << c.sourceRate;
        // The encoder only aims at a bit rate, so a quarter either way passes: 24000 to 40000 for
        // a target of 32000.
        EXPECT_NEAR(static_cast<double>(a->bitRate), static_cast<double>(c.bitRate), c.bitRate * 0.25) << c.sourceRate;
        EXPECT_NEAR(probe->duration, 2.0, 0.1);
        // It still sounds like the source.
        const auto decoded = vd::test::decodeAudio(out, 16000);
        // Cutting 4000 samples, 0.25 s at 16000 Hz, from each end keeps the encoder's padding and
        // the tone's edges out of the pitch measurement.
        EXPECT_NEAR(vd::test::frequencyOf(std::vector<float>(decoded.begin() + 4000, decoded.end() - 4000), 16000), 440,
                    5);
    }
}

TEST_F(AudioCompressorTest, ASourceThatIsNotAudioFailsAndLeavesEverythingAsItWas) {
    vd::test::TempDir dir;
    const fs::path source = dir / "mic_B.wav";
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // compress opens the file.
    std::ofstream(source) << "not audio at all";
    std::ofstream(dir / "mic_B.m4a") << "old";
    std::ofstream(dir / "mic_B.partial.m4a") << "stale";
    try {
        AudioCompressor::compress(source, AudioCompressor::Role::track);
        FAIL() << "compressed";
    } catch (const AudioCompressor::CompressionError& e) {
        EXPECT_EQ(e.code(), AudioCompressor::CompressionError::Code::unreadableSource);
    }
    std::ifstream old(dir / "mic_B.m4a");
    std::string content;
    old >> content;
    EXPECT_EQ(content, "old");  // the earlier compressed file stays
}

TEST_F(AudioCompressorTest, ALeftOverPartialFileIsReplacedAndTheDestinationSwappedWhole) {
    vd::test::TempDir dir;
    const fs::path source = wav(dir, "mix_C.wav", 48000);
    std::ofstream(dir / "mix_C.partial.m4a") << "stale";
    std::ofstream(dir / "mix_C.m4a") << "old";
    const fs::path out = AudioCompressor::compress(source, AudioCompressor::Role::mix);
    EXPECT_FALSE(fs::exists(dir / "mix_C.partial.m4a"));
    const auto probe = vd::test::probeMedia(out);
    ASSERT_TRUE(probe);
    // Finding AAC also proves the swap, since the text "old" could not be probed as audio.
    EXPECT_EQ(probe->first("audio")->codecName, "aac");
}

TEST_F(AudioCompressorTest, DecodesStereoAACToSixteenKilohertzMonoWAV) {
    vd::test::TempDir dir;
    const fs::path aac = dir / "stereo.m4a";
    {
        vd::media::AudioWriterSettings s;
        s.sampleRate = 48000;
        s.channels = 2;
        s.bitRate = 128000;
        auto writer = vd::media::AudioWriter::create(aac, s);
        const auto left = vd::test::tone(440, 2.0, 0.4f, 48000);
        std::vector<float> interleaved;
        // Each mono sample is written twice, left then right. The write below counts frames, not
        // floats: 96000 frames for 192000 values.
        for (float v : left) interleaved.insert(interleaved.end(), {v, v});
        writer->write(interleaved.data(), left.size());
        writer->finish();
    }
    const fs::path out = dir / "upload.wav";
    // The source differs from the wanted output in both rate and channel count, so the decode has
    // to resample and mix down.
    AudioCompressor::decodeToWAV(aac, out);
    const auto probe = vd::test::probeMedia(out);
    ASSERT_TRUE(probe);
    const auto* a = probe->first("audio");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->codecName, "pcm_s16le");
    EXPECT_EQ(a->sampleRate, 16000);
    EXPECT_EQ(a->channels, 1);
    EXPECT_NEAR(probe->duration, 2.0, 0.1);
    const auto samples = vd::test::decodeAudio(out, 16000);
    EXPECT_NEAR(vd::test::frequencyOf(std::vector<float>(samples.begin() + 2000, samples.end() - 2000), 16000), 440, 5);
}

TEST_F(AudioCompressorTest, ACancelledTranscodeLeavesNoFile) {
    vd::test::TempDir dir;
    const fs::path source = wav(dir, "mic_D.wav", 48000);
    vd::exec::CancelToken token;
    // The token is cancelled before the work starts, which makes the outcome independent of
    // timing. compress takes no token argument; it learns of this one through the CancelScope,
    // which must be alive during the call.
    token.cancel();
    vd::exec::CancelScope scope(token);
    EXPECT_THROW(AudioCompressor::compress(source, AudioCompressor::Role::track), vd::exec::CancelledError);
    EXPECT_FALSE(fs::exists(dir / "mic_D.m4a"));
    EXPECT_FALSE(fs::exists(dir / "mic_D.partial.m4a"));
}

// A compression the program was killed in (a quit while the library
// compacted a meeting just filed) leaves its temporary beside the track. The
// library's sweep files no meeting of it, and removes it once old.
TEST_F(AudioCompressorTest, ACompressionCutShortIsNoRecordingOfItsOwn) {
    using vd::app::MeetingStore;
    using Clock = std::chrono::system_clock;
    vd::test::TempDir dir;
    // Ten minutes of audio give the encoder enough work to be interrupted in the middle.
    const fs::path source = wav(dir, "mic_K.wav", 48000, 600.0);
    const fs::path partial = dir / "mic_K.partial.m4a";
    // Pins the temporary's name first, because the predicate below watches that exact path and
    // would never come true if compress wrote elsewhere.
    ASSERT_EQ(AudioCompressor::partialPath(dir / "mic_K.m4a"), partial);
    // The error_code overload reports a file that does not exist yet instead of throwing. At 32000
    // bit/s, 64 KiB is about 16 s of the 600, so the encoder is well under way but far from done.
    const auto partWritten = [&] {
        std::error_code missing;
        const auto size = fs::file_size(partial, missing);
        return !missing && size > 64 * 1024;
    };
    ASSERT_TRUE(vd::test::killedPartway([&] { AudioCompressor::compress(source, AudioCompressor::Role::track); },
                                        partWritten))
        << "the compression ended before it could be cut short";
    ASSERT_TRUE(fs::exists(partial));

    // At the next launch the track is filed as the recording it is, and the
    // temporary as nothing.
    const auto reclaimed = MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now(), {}, Clock::now());
    // The id is what follows "mic_" in the file name. Were the partial taken for a recording, a
    // second id would show up here.
    EXPECT_EQ(reclaimed.adopted, std::vector<std::string>{"K"});
    EXPECT_EQ(MeetingStore::list(dir.path()).meetings.size(), 1u);
    EXPECT_EQ(MeetingStore::load(dir.path(), "K").micFile, "mic_K.wav");
    EXPECT_TRUE(fs::exists(partial)) << "a temporary of today was taken";
    // Two days on, it goes.
    fs::last_write_time(partial, fs::file_time_type::clock::now() - std::chrono::hours(49));
    // 49 hours is just past two days. The count of 1 is the partial alone: the WAV now belongs to
    // a meeting, so the sweep leaves it.
    EXPECT_EQ(MeetingStore::reclaimOrphanedAudio(dir.path(), Clock::now()).files, 1);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(MeetingStore::list(dir.path()).meetings.size(), 1u);
    // Neither of these two files exists, so the answer comes from the name: the partial form
    // counts as a temporary, the finished one does not.
    EXPECT_TRUE(MeetingStore::isCompressionTemporary(AudioCompressor::partialPath(dir / "mix_K.m4a")));
    EXPECT_FALSE(MeetingStore::isCompressionTemporary(dir / "mic_K.m4a"));
}
