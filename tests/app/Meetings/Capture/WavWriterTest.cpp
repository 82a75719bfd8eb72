/*
 * Checks the bytes a WavWriter leaves on disk. The tests write short 16-bit mono tracks into
 * temporary directories, then read back the file size, the decoded samples and the little header
 * fields that must agree with them: the length at offset 4 is the file size less 8, the data
 * length at offset 40 is the file size less 44. They follow a track from append through
 * checkpoints to finalizeFile, then through refused and failed writes. The last ones leave a track
 * unfinalized and let the static repairHeader rebuild its lengths from the file size.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Meetings/Capture/WavWriter.hpp"
#include "tests/app/Meetings/Capture/CaptureTestSupport.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"

using vd::app::WavWriter;
using vd::app::WavWriterError;
namespace fs = std::filesystem;

namespace {

WavWriter::Options at(int rate, double checkpointSeconds = 5.0) {
    WavWriter::Options o = WavWriter::Options::defaults();
    o.sampleRate = rate;
    o.checkpointInterval = std::chrono::duration<double>(checkpointSeconds);
    return o;
}

}  // namespace

TEST(WavWriter, AnEmptyTrackIsAValidHeaderOnly) {
    vd::test::TempDir dir;
    const fs::path file = dir / "a.wav";
    WavWriter(file, at(48000)).finalizeFile();
    // With no samples the file is its 44 header bytes, so the length at offset 4 is 44 - 8 = 36.
    // Offset 28 holds bytes per second: 48000 samples of 2 bytes on one channel make 96000.
    EXPECT_EQ(fs::file_size(file), 44u);
    EXPECT_EQ(vd::test::readU32(file, 4), 36u);
    EXPECT_EQ(vd::test::readU32(file, 40), 0u);
    EXPECT_EQ(vd::test::readU32(file, 24), 48000u);
    EXPECT_EQ(vd::test::readU32(file, 28), 96000u);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // meeting audio is private
}

TEST(WavWriter, SamplesAreScaledClippedAndTruncated) {
    struct Case {
        float gain;
        std::vector<float> in;
        std::vector<int> out;
    };
    // The scale is 32767, and the fraction is dropped rather than rounded: 0.5 gives 16383.5 and
    // is stored as 16383, 0.00002 gives about 0.66 and is stored as 0. Clipping comes after
    // scaling and is not symmetric, so -2.0 reaches -32768 while -1.0 stops at -32767. A NaN must
    // become silence.
    const std::vector<Case> cases = {
        {1.0f, {1.0f, -1.0f, 0.5f, 2.0f, -2.0f}, {32767, -32767, 16383, 32767, -32768}},
        {0.5f, {1.0f, -1.0f}, {16383, -16383}},
        {1.0f, {0.00002f, -0.00002f, std::nanf("")}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        vd::test::TempDir dir;
        const fs::path file = dir / "a.wav";
        WavWriter writer(file, at(16000));
        writer.append(c.in, c.gain);
        writer.finalizeFile();
        const auto samples = vd::test::wavSamples(file);
        ASSERT_EQ(samples.size(), c.out.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The samples come back as fractions of 32768; multiplying and rounding restores the
            // stored integer exactly.
            EXPECT_EQ(static_cast<int>(std::lround(samples[i] * 32768.0f)), c.out[i]) << "gain " << c.gain << " #" << i;
        }
        EXPECT_EQ(vd::test::readU32(file, 40), 2 * c.out.size());
    }
}

TEST(WavWriter, TheHeaderFollowsAtCheckpointsAndTheFileIsCompleteAfterFinalizing) {
    vd::test::TempDir dir;
    const fs::path file = dir / "a.wav";
    // The interval is measured in real time, not in recorded audio: 480 samples are only 10 ms of
    // sound, so it takes the 250 ms sleep below to get past 0.2 s.
    WavWriter writer(file, at(48000, 0.2));
    writer.append(std::vector<float>(480, 0.25f));
    EXPECT_EQ(writer.dataBytes(), 960u);
    EXPECT_EQ(vd::test::readU32(file, 40), 0u);  // not before the next checkpoint
    EXPECT_EQ(fs::file_size(file), 44u + 960u);  // but the samples are in the file
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // The append that finds the interval over updates the header with its own samples included: 2
    // × 480 samples × 2 bytes = 1920.
    writer.append(std::vector<float>(480, 0.25f));
    EXPECT_EQ(vd::test::readU32(file, 40), 1920u);
    writer.append(std::vector<float>(100, 0.25f));
    writer.finalizeFile();
    EXPECT_EQ(vd::test::readU32(file, 4), fs::file_size(file) - 8);
    EXPECT_EQ(vd::test::readU32(file, 40), fs::file_size(file) - 44);
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(file);
        ASSERT_TRUE(probe);
        const auto* a = probe->first("audio");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->codecName, "pcm_s16le");
        EXPECT_EQ(a->channels, 1);
        EXPECT_EQ(a->sampleRate, 48000);
        EXPECT_NEAR(probe->duration, 1060.0 / 48000, 1e-4);
    }
}

TEST(WavWriter, OpeningAFileThatCannotBeCreatedNamesIt) {
    vd::test::TempDir dir;
    // The directory in between is not created, so the open has to fail and the writer must not
    // make the directory itself.
    const fs::path file = dir / "missing" / "a.wav";
    try {
        WavWriter writer(file, at(48000));
        FAIL() << "opened";
    } catch (const WavWriterError& e) {
        EXPECT_EQ(e.code(), WavWriterError::Code::openFailed);
        EXPECT_EQ(std::string(e.what()), "Can't open " + file.string() + " for writing");
    }
    // An exclusive writer refuses an existing file and leaves it alone.
    const fs::path existing = dir / "b.wav";
    // The temporary stream closes at the end of this statement, so the four bytes are on disk
    // before the writer tries the path.
    std::ofstream(existing) << "keep";
    WavWriter::Options exclusive = at(48000);
    exclusive.exclusive = true;
    EXPECT_THROW(WavWriter(existing, exclusive), WavWriterError);
    EXPECT_EQ(fs::file_size(existing), 4u);
}

TEST(WavWriter, ATrackAtItsLimitRefusesWithoutWriting) {
    vd::test::TempDir dir;
    WavWriter::Options o = at(48000);
    // 500 samples take 1000 bytes and fit; the next one would need 1002.
    o.dataByteLimit = 1001;  // rounded down to whole samples
    WavWriter writer(dir / "a.wav", o);
    writer.append(std::vector<float>(500, 0.1f));
    try {
        writer.append(std::vector<float>(1, 0.1f));
        FAIL() << "appended past the limit";
    } catch (const WavWriterError& e) {
        EXPECT_EQ(e.code(), WavWriterError::Code::sizeLimit);
    }
    // The refused sample changes neither the count nor the file, and the writer can still be
    // finalized: 44 + 1000 bytes.
    EXPECT_EQ(writer.dataBytes(), 1000u);
    writer.finalizeFile();
    EXPECT_EQ(fs::file_size(dir / "a.wav"), 1044u);
}

TEST(WavWriter, AFailedWriteIsNotCountedAndTheNextOneTakesItsPlace) {
    vd::test::TempDir dir;
    const fs::path file = dir / "a.wav";
    WavWriter writer(file, at(48000));
    writer.append(std::vector<float>(100, 0.5f));
    {
        // The limit of 294 bytes leaves room for 50 of the second chunk's 200, so that write
        // cannot complete. It is lifted at the end of the block, before the next append.
        vd::test::FileSizeLimit limit(44 + 250);
        try {
            writer.append(std::vector<float>(100, 0.5f));
            FAIL() << "wrote past the disk's end";
        } catch (const WavWriterError& e) {
            EXPECT_EQ(e.code(), WavWriterError::Code::writeFailed);
        }
        EXPECT_EQ(writer.dataBytes(), 200u);
    }
    // The opposite sign tells this chunk from the failed one. Had leftover bytes been kept, sample
    // 100 would still be positive and the track longer than 200 samples.
    writer.append(std::vector<float>(100, -0.5f));
    writer.finalizeFile();
    const auto samples = vd::test::wavSamples(file);
    ASSERT_EQ(samples.size(), 200u);
    EXPECT_GT(samples[99], 0.4f);
    EXPECT_LT(samples[100], -0.4f);  // the failed bytes were written over
}

// A writer killed in the middle of a recording: the header is at most one
// checkpoint behind, and the repair recovers every sample written.
TEST(WavWriter, AKilledRecordingIsRepairedToEverySampleWritten) {
    vd::test::TempDir dir;
    const fs::path file = dir / "mic_crash.wav";
    // The child writes, checkpoints, writes one chunk more, tells the
    // parent and waits to be killed: the header is then always behind the
    // data. The checkpoint is asked for rather than waited for, so a child
    // held up by a busy machine cannot make a second one on its own.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        try {
            WavWriter writer(file, at(48000, 3600));
            const std::vector<float> chunk(480, 0.3f);
            for (int i = 0; i < 20; ++i) writer.append(chunk);
            writer.checkpoint();
            // The checkpoint stated 20 × 960 = 19200 bytes; this chunk brings the data to 20160
            // and leaves the header as it was.
            writer.append(chunk);
            const char byte = 1;
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            for (;;) pause();
        } catch (...) {
        }
        // The child must leave through _exit on every path. Returning or throwing would run the
        // parent's destructors and carry on with the test program in a second process.
        _exit(1);
    }
    // With the parent's write end closed, a child that dies early ends the read with 0 bytes
    // instead of leaving it blocked.
    close(ready[1]);
    char byte = 0;
    const bool childReady = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // The child is killed and reaped before childReady is asserted, so a failing test leaves no
    // process behind. SIGKILL cannot be caught, so the writer gets no chance to finalize.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(childReady);

    const std::uint64_t size = fs::file_size(file);
    const std::uint32_t stated = vd::test::readU32(file, 40);
    ASSERT_GT(stated, 0u);         // a checkpoint happened
    ASSERT_LE(stated, size - 44);  // never more than written
    // The result says whether the file was changed, hence true here and false on the second call
    // below.
    EXPECT_TRUE(WavWriter::repairHeader(file));
    const std::uint64_t repaired = fs::file_size(file);
    EXPECT_EQ(repaired % 2, 0u);
    EXPECT_EQ(vd::test::readU32(file, 40), repaired - 44);
    EXPECT_EQ(vd::test::readU32(file, 4), repaired - 8);
    EXPECT_FALSE(WavWriter::repairHeader(file));  // consistent now
    const auto samples = vd::test::wavSamples(file);
    ASSERT_EQ(samples.size(), (repaired - 44) / 2);
    for (float s : samples) ASSERT_NEAR(s, 0.3f, 1e-3);
    if (vd::test::ffprobeInstalled()) {
        const auto probe = vd::test::probeMedia(file);
        ASSERT_TRUE(probe);
        EXPECT_NEAR(probe->duration, static_cast<double>(samples.size()) / 48000, 1e-3);
    }
}

TEST(WavWriter, RepairDropsAHalfSampleAndLeavesOtherFilesAlone) {
    vd::test::TempDir dir;
    const fs::path file = dir / "a.wav";
    {
        WavWriter writer(file, at(48000));
        writer.append(std::vector<float>(10, 0.1f));
    }  // released without finalizing: the header still says 0
    // The odd byte makes 44 + 20 + 1 = 65 bytes; the repair cuts the file to 64 and states 20
    // bytes of data.
    std::ofstream(file, std::ios::app | std::ios::binary).put('\x7f');
    EXPECT_TRUE(WavWriter::repairHeader(file));
    EXPECT_EQ(fs::file_size(file), 64u);
    EXPECT_EQ(vd::test::readU32(file, 40), 20u);

    const fs::path other = dir / "notes.wav";
    // The text is longer than 44 bytes, so the file must be turned down for its content and not
    // for its length.
    std::ofstream(other) << "this is not a track at all, though long enough to hold a header";
    const auto before = fs::file_size(other);
    EXPECT_FALSE(WavWriter::repairHeader(other));
    EXPECT_EQ(fs::file_size(other), before);
}
