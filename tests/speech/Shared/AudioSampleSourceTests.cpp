/*
 * Checks how audio files become sample sources: which WAV layouts are read in place, how windows
 * of samples are copied, and when a file is converted into a temporary raw file instead. The byte
 * helpers build WAV images from the inside out: chunk bodies first, then chunk headers, then the
 * RIFF wrapper. These images go straight to the parser or through a file on disk, while the
 * conversion tests write real tones. Their fixture points TMPDIR at its own folder, so leftovers
 * of a conversion can be seen. One test changes process-wide limits and has to put them back.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include <csignal>
#include <cstring>

#include "platform/media/WavFile.hpp"
#include "speech/Shared/AudioConverter.hpp"
#include "speech/Shared/AudioSampleSource.hpp"
#include "speech/Shared/AudioSourceFactory.hpp"
#include "tests/speech/Shared/SharedTestSupport.hpp"
#include "tests/support/Fifo.hpp"
#include "tests/support/TempHome.hpp"

namespace vd::speech {
namespace {

using vd::test::sine;

// WAV numbers are little-endian, so the low byte goes first whatever the byte order of the host;
// the cast drops the high byte.
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, for the same byte order: 16000 is 0x3E80 and becomes 80 3E 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
// Appends one RIFF chunk to out. declaredSize replaces the true length in the header only, which
// lets a test build a chunk that claims more bytes than it has. The tag must have at least four
// characters, as exactly four are copied.
void chunk(std::vector<std::uint8_t>& out, const char* tag, const std::vector<std::uint8_t>& body,
           std::optional<std::uint32_t> declaredSize = std::nullopt) {
    out.insert(out.end(), tag, tag + 4);
    put32(out, declaredSize.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    // Chunks start at even offsets. The pad byte is not part of the size written above, so a
    // reader has to skip it by itself.
    if (body.size() % 2) out.push_back(0);
}

// The defaults describe the one plain format the tests expect to be read in place at 16 kHz:
// integer PCM, mono, 16 bits. Each test changes just the field it is about.
struct Fmt {
    std::uint16_t code = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    bool extensible = false;  // code 0xFFFE with a sub-format
    std::uint16_t size = 16;  // for extensible: 40, or shorter
};

// Builds the body of a "fmt " chunk, without its header. An extensible body moves the real format
// code into the sub-format and puts 0xFFFE in its place.
std::vector<std::uint8_t> fmtBody(const Fmt& f) {
    std::vector<std::uint8_t> b;
    put16(b, f.extensible ? 0xFFFE : f.code);
    put16(b, f.channels);
    put32(b, f.rate);
    // Bytes per second: 16000 * 1 * 16 / 8 = 32000 with the defaults. The next field is the size
    // of one frame, here 2 bytes.
    put32(b, f.rate * f.channels * f.bits / 8);
    put16(b, static_cast<std::uint16_t>(f.channels * f.bits / 8));
    put16(b, f.bits);
    if (f.extensible) {
        put16(b, 22);      // extension size
        put16(b, f.bits);  // valid bits
        put32(b, 4);       // channel mask
        put16(b, f.code);  // sub-format: the real code, then the GUID tail
        const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), tail, tail + 14);
    }
    // The full extensible body is 16 + 2 + 2 + 4 + 16 = 40 bytes. A smaller size cuts it from the
    // end: 18 keeps the extension size but loses the sub-format, so the real code can no longer be
    // found.
    b.resize(f.extensible ? f.size : 16);
    return b;
}

std::vector<std::uint8_t> pcm16(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> b;
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is stored as FE FF.
    for (auto s : samples) put16(b, static_cast<std::uint16_t>(s));
    return b;
}

// A WAV file: "RIFF", "WAVE", the given chunks.
std::vector<std::uint8_t> wav(const std::vector<std::uint8_t>& chunks) {
    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows it, the four bytes of "WAVE" and the chunks, but not the
    // eight bytes of "RIFF" and the size itself.
    put32(out, static_cast<std::uint32_t>(4 + chunks.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// Puts fmt before data, the order the parser needs; tests of other orders or extra chunks call
// chunk and wav themselves.
std::vector<std::uint8_t> simpleWav(const Fmt& f, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> chunks;
    chunk(chunks, "fmt ", fmtBody(f));
    chunk(chunks, "data", data);
    return wav(chunks);
}

// Reads the whole source in one call, with the buffer sized from sampleCount beforehand because
// copySamples writes through a bare pointer.
std::vector<float> copyAll(const AudioSampleSource& source) {
    std::vector<float> out(source.sampleCount());
    source.copySamples(out.data(), 0, static_cast<std::ptrdiff_t>(out.size()));
    return out;
}

TEST(PcmWavLayout, RecognisesUsableFilesOnly) {
    const std::vector<std::int16_t> samples = {1, -2, 3, -4, 5};
    const auto data = pcm16(samples);

    std::vector<std::uint8_t> withList;
    chunk(withList, "fmt ", fmtBody(Fmt{}));
    chunk(withList, "LIST", {'a', 'b', 'c', 'd', 'e'});  // odd size: one pad byte follows
    chunk(withList, "data", data);
    auto layout = PcmWavLayout::parse(wav(withList), 16000);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->sampleCount, 5u);
    // RIFF header 12, fmt 8 + 16, LIST 8 + 5 + 1 pad byte, data header 8: the samples start at
    // byte 58. Without the pad byte the result would be 57 and each sample would be read across
    // two.
    EXPECT_EQ(layout->dataOffset, 12u + 24u + 14u + 8u);

    Fmt extensible;
    extensible.extensible = true;
    extensible.size = 40;
    EXPECT_TRUE(PcmWavLayout::parse(simpleWav(extensible, data), 16000).has_value());

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    Fmt at44k;
    at44k.rate = 44100;
    Fmt stereo;
    stereo.channels = 2;
    Fmt bits24;
    bits24.bits = 24;
    Fmt shortExtensible = extensible;
    shortExtensible.size = 18;
    Fmt floats;
    floats.code = 3;
    floats.bits = 32;
    std::vector<std::uint8_t> dataFirst;
    chunk(dataFirst, "data", data);
    chunk(dataFirst, "fmt ", fmtBody(Fmt{}));
    // No data chunk follows here, so the parser must stop at the oversized LIST chunk without
    // reading beyond the 1000 bytes it claims.
    std::vector<std::uint8_t> truncatedChunk;
    chunk(truncatedChunk, "fmt ", fmtBody(Fmt{}));
    chunk(truncatedChunk, "LIST", {}, 1000);  // claims more than the file holds
    // Each entry differs from an accepted file in one respect, and the name printed on failure
    // says which. The 64 bytes of 'x' are longer than a minimal WAV file, so length is not what
    // rules them out.
    const Case refused[] = {
        {"44.1 kHz", simpleWav(at44k, data)},
        {"stereo", simpleWav(stereo, data)},
        {"24-bit", simpleWav(bits24, data)},
        {"extensible with a short fmt chunk", simpleWav(shortExtensible, data)},
        {"float", simpleWav(floats, data)},
        {"data before fmt", wav(dataFirst)},
        {"chunk past the end", wav(truncatedChunk)},
        {"not RIFF", std::vector<std::uint8_t>(64, 'x')},
        {"too short", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm'}},
    };
    for (const auto& c : refused) EXPECT_FALSE(PcmWavLayout::parse(c.bytes, 16000).has_value()) << c.name;

    // A data chunk claiming more than the file holds counts what is there.
    std::vector<std::uint8_t> longData;
    chunk(longData, "fmt ", fmtBody(Fmt{}));
    // The header claims 1,000,000 bytes but only 10 follow, which gives 10 / 2 = 5 samples.
    chunk(longData, "data", data, 1'000'000);
    layout = PcmWavLayout::parse(wav(longData), 16000);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->sampleCount, 5u);
}

TEST(AudioSampleSource, CopyWindows) {
    const ArrayAudioSampleSource source(std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    std::vector<float> out(10, -1.0f);
    // A negative start counts as 0 and does not shorten the window: all ten values are written,
    // not just the five that a window from -5 to 5 would cover.
    source.copySamples(out.data(), -5, 10);
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    std::fill(out.begin(), out.end(), -1.0f);
    // A start equal to the sample count and a length of zero both leave the output alone, which
    // the -1 fill makes visible.
    source.copySamples(out.data(), 12, 10);
    source.copySamples(out.data(), 3, 0);
    EXPECT_EQ(out, std::vector<float>(10, -1.0f));

    // Samples 9, 10 and 11 land in out[0] to out[2]. The rest of the buffer keeps its old content
    // and is not zeroed, so callers must clear it themselves if they need silence there.
    source.copySamples(out.data(), 9, 10);  // only three remain
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_EQ(out[2], 11.0f);
    EXPECT_EQ(out[3], -1.0f);
}

// The upper-case extension and the odd LIST chunk before the data must not push the file onto the
// conversion path; pcm16 encoding and the lack of a temporary file show that it stayed off it.
TEST(AudioSourceFactory, SixteenBitMonoWavIsMappedInPlace) {
    vd::test::TempDir dir;
    std::vector<std::uint8_t> chunks;
    chunk(chunks, "fmt ", fmtBody(Fmt{}));
    chunk(chunks, "LIST", {'x', 'y', 'z'});
    chunk(chunks, "data", pcm16({-32768, 32767, 0, 16384}));
    const auto path = dir / "speech.WAV";
    vd::test::writeBytes(path, wav(chunks));

    const auto [source, seconds] = AudioSourceFactory().makeDiskBackedSource(path, 16000);
    EXPECT_GE(seconds, 0.0);
    EXPECT_EQ(source.encoding().kind, DiskBackedAudioSampleSource::Encoding::Kind::pcm16);
    EXPECT_FALSE(source.temporaryFileURL().has_value());
    ASSERT_EQ(source.sampleCount(), 4u);
    const auto samples = copyAll(source);
    // Samples are divided by 32768: -32768 gives exactly -1, 32767 gives 0.999969 and 16384 gives
    // exactly 0.5.
    EXPECT_EQ(samples[0], -1.0f);
    EXPECT_NEAR(samples[1], 0.999969f, 1e-6f);
    EXPECT_EQ(samples[3], 0.5f);
    source.cleanup();  // owns no file: the caller's file stays
    EXPECT_TRUE(std::filesystem::exists(path));
}

// Gives each test an input folder and a separate scratch folder, so anything found in the scratch
// folder was put there by the code under test.
class ConvertedSourceTest : public ::testing::Test {
protected:
    void SetUp() override { tmp_ = std::make_unique<vd::test::ScopedEnv>("TMPDIR", scratch_.path().c_str()); }

    std::vector<std::filesystem::path> scratchFiles() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) out.push_back(entry.path());
        return out;
    }

    vd::test::TempDir dir_;
    vd::test::TempDir scratch_;  // the temporary folder the factory uses
    // Declared last so that it is destroyed first, while the folder that TMPDIR names still
    // exists.
    std::unique_ptr<vd::test::ScopedEnv> tmp_;
};

TEST_F(ConvertedSourceTest, OtherFilesAreConvertedIntoATemporaryRawFile) {
    struct Case {
        const char* name;
        int rate;
        int channels;
        vd::media::WavEncoding encoding;
        const char* transcode;  // ffmpeg options, or nullptr for the WAV itself
    };
    const Case cases[] = {
        {"44.1 kHz", 44100, 1, vd::media::WavEncoding::pcm16, nullptr},
        {"48 kHz: the converter asks for more than one input block", 48000, 1, vd::media::WavEncoding::pcm16, nullptr},
        {"stereo", 16000, 2, vd::media::WavEncoding::pcm16, nullptr},
        {"24-bit", 16000, 1, vd::media::WavEncoding::pcm24, nullptr},
        {"mp3", 44100, 2, vd::media::WavEncoding::pcm16, "-b:a 128k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t frames = static_cast<std::size_t>(c.rate) * 2;  // 2 s
        const auto tone = sine(440, c.rate, frames, 0.5);
        std::vector<float> interleaved;
        // Repeats each tone sample once per channel. As all channels are equal, mixing down to
        // mono should keep the level, and one expected magnitude serves each case.
        for (float v : tone) interleaved.insert(interleaved.end(), static_cast<std::size_t>(c.channels), v);
        auto path = dir_ / (std::string("in-") + std::to_string(c.rate) + "-" + std::to_string(c.channels) + ".wav");
        vd::media::writeWavFile(path, interleaved.data(), frames, c.channels, c.rate, c.encoding);
        if (c.transcode) {
            const auto mp3 = dir_ / "in.mp3";
            ASSERT_TRUE(vd::test::ffmpeg("-i " + path.string() + " " + c.transcode + " " + mp3.string()));
            // From here on path is the encoded file, so the whole-file conversion below reads the
            // same input as the source does.
            path = mp3;
        }

        const auto [source, seconds] = AudioSourceFactory().makeDiskBackedSource(path, 16000);
        EXPECT_EQ(source.encoding().kind, DiskBackedAudioSampleSource::Encoding::Kind::float32);
        ASSERT_TRUE(source.temporaryFileURL().has_value());
        // Copied now because the file's absence is checked after cleanup.
        const auto raw = *source.temporaryFileURL();
        EXPECT_EQ(raw.parent_path(), scratch_.path());
        EXPECT_TRUE(raw.filename().string().starts_with("corvelaudio-streaming-"));
        EXPECT_EQ(raw.extension(), ".raw");
        EXPECT_EQ(source.sampleCount(), std::filesystem::file_size(raw) / 4);
        // Two seconds at 16 kHz are 32,000 samples, or 128,000 bytes of 4-byte floats. MP3 works
        // in whole frames and adds padding, hence the wider margin.
        EXPECT_NEAR(static_cast<double>(source.sampleCount()), 32000.0, c.transcode ? 1500.0 : 4.0);

        // The same reader and filter as a whole-file conversion.
        std::vector<float> all(source.sampleCount());
        source.copySamples(all.data(), 0, static_cast<std::ptrdiff_t>(all.size()));
        // Compared for exact equality: converting block by block must not leave any trace at the
        // block borders.
        EXPECT_EQ(all, AudioConverter().resampleAudioFile(path));

        // Samples 8000 to 23999, the second from 0.5 s to 1.5 s, stay clear of filter and encoder
        // effects at both ends. 440 Hz fits it in whole cycles, and the expected 0.25 is half the
        // tone's level of 0.5.
        std::vector<float> middle(16000);
        source.copySamples(middle.data(), 8000, 16000);
        EXPECT_NEAR(vd::test::toneMagnitude(middle, 440, 16000), 0.25,
                    c.transcode ? 0.03 : 0.01);  // the encoder loses a little

        source.cleanup();
        EXPECT_FALSE(std::filesystem::exists(raw));
    }
}

TEST_F(ConvertedSourceTest, UnreadableFileFailsWithTheWrappedDescription) {
    vd::test::StderrCapture quiet;
    try {
        AudioSourceFactory().makeDiskBackedSource(dir_ / "missing.m4a", 16000);
        FAIL();
    } catch (const AudioSourceError& e) {
        const std::string prefix = "Processing failed: Streaming audio source creation failed: ";
        EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(scratchFiles().empty());

    // A FIFO named like a WAV file is refused before it is mapped or opened.
    const auto fifo = dir_ / "fifo.wav";
    ASSERT_TRUE(vd::test::makeFifo(fifo));
    // Opening a FIFO for reading normally blocks until a writer appears, so the call runs under a
    // time limit; a regression then fails the test instead of hanging the run.
    const auto error = vd::test::errorWithin(fifo, std::chrono::seconds(10),
                                             [&] { AudioSourceFactory().makeDiskBackedSource(fifo, 16000); });
    ASSERT_TRUE(error) << "opening the FIFO blocked";
    EXPECT_NE(error->find("not a regular file"), std::string::npos) << *error;
}

TEST_F(ConvertedSourceTest, FailedConversionLeavesNoTemporaryFile) {
    const auto tone = sine(440, 44100, 44100 * 4, 0.5);
    const auto path = dir_ / "long.wav";
    // Must be written before the limit is lowered: four seconds of 16-bit audio at 44.1 kHz take
    // 352,800 bytes, well over 64 kB.
    vd::media::writeWavFile(path, tone.data(), tone.size(), 1, 44100, vd::media::WavEncoding::pcm16);

    // Files may not grow beyond 64 kB while the conversion runs: writing the
    // raw file fails part-way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so an ordinary process may raise the
    // soft one again afterwards. The raw file would need 4 * 16000 * 4 = 256,000 bytes and so hits
    // 65,536 part-way.
    small.rlim_cur = 64 * 1024;
    vd::test::StderrCapture quiet;
    setrlimit(RLIMIT_FSIZE, &small);
    // Stays empty if nothing is thrown, so a conversion that unexpectedly succeeds fails the check
    // below. The checks wait until the limit is restored, since it applies to every file the
    // process writes.
    std::string message;
    try {
        AudioSourceFactory().makeDiskBackedSource(path, 16000);
    } catch (const AudioSourceError& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    quiet.text();

    EXPECT_NE(message.find("Processing failed: Streaming audio source creation failed: "), std::string::npos)
        << message;
    EXPECT_TRUE(scratchFiles().empty());
}

}  // namespace
}  // namespace vd::speech
