#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/Meetings/Export/ExportMeetingCommand.hpp"
#include "app/Meetings/Export/MeetingExport.hpp"
#include "app/Meetings/Export/MeetingPlaybackAsset.hpp"
#include "platform/media/AudioFile.hpp"
#include "platform/paths/Files.hpp"
#include "tests/app/Meetings/Library/LibraryTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/MediaProbe.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/ToneFiles.hpp"

namespace vd::app {
namespace {

namespace fs = std::filesystem;
using Kind = MeetingExport::Plan::Kind;

TEST(MeetingExportNames, FileNamesAndPrintedSeconds) {
    const struct {
        const char* title;
        Kind kind;
        const char* name;
    } names[] = {
        {"  Weekly sync  ", Kind::video, "Weekly sync.mp4"},
        {"Q3: plan/budget", Kind::audio, "Q3- plan-budget.m4a"},
        {" \n\t \n", Kind::audio, "Meeting.m4a"},
        {"m-1", Kind::audio, "m-1.m4a"},
        {"a/\u0301b", Kind::audio, "a/\u0301b.m4a"},  // a slash carrying an accent is another character
        {"\u2003..x\u2028", Kind::video, "..x.mp4"},  // Unicode blanks and line breaks trimmed, dots kept
    };
    for (const auto& c : names) EXPECT_EQ(MeetingExport::filename(c.title, c.kind), c.name) << c.title;

    const struct {
        double seconds;
        const char* text;
    } numbers[] = {{0, "0.0"},   {42.5, "42.5"}, {95.25, "95.25"},
                   {60, "60.0"}, {0.1, "0.1"},   {1.0 / 3, "0.3333333333333333"}};
    for (const auto& c : numbers) EXPECT_EQ(ExportMeetingCommand::shortestSeconds(c.seconds), c.text) << c.text;
}

std::atomic<int> earlierHandlerRuns{0};
extern "C" void countEarlierHandler(int) { earlierHandlerRuns.fetch_add(1); }

// The command's runner turns SIGINT and SIGTERM into the work's token
// being cancelled, and gives the signals back to whoever held them once
// the work is done.
TEST(ExportCommandSignals, ASignalCancelsTheWorkAndTheEarlierHandlersComeBack) {
    struct sigaction earlier {};
    earlier.sa_handler = countEarlierHandler;
    sigemptyset(&earlier.sa_mask);
    struct sigaction savedInt {}, savedTerm {};
    ASSERT_EQ(sigaction(SIGINT, &earlier, &savedInt), 0);
    ASSERT_EQ(sigaction(SIGTERM, &earlier, &savedTerm), 0);

    for (const int which : {SIGINT, SIGTERM}) {
        bool cancelledInside = false;
        const int status = ExportMeetingCommand::runCancellingOnSignals([&](const vd::exec::CancelToken& cancel) {
            std::promise<void> heard;
            const auto registration = cancel.onCancel([&] { heard.set_value(); });
            ::kill(::getpid(), which);
            cancelledInside = heard.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            return 7;
        });
        EXPECT_EQ(status, 7);
        EXPECT_TRUE(cancelledInside) << which;
    }
    // Work that no signal interrupts keeps its token and its result.
    bool cancelled = true;
    EXPECT_EQ(ExportMeetingCommand::runCancellingOnSignals([&](const vd::exec::CancelToken& cancel) {
        cancelled = cancel.isCancelled();
        return 3;
    }),
              3);
    EXPECT_FALSE(cancelled);

    EXPECT_EQ(earlierHandlerRuns.load(), 0);
    ::raise(SIGINT);
    ::raise(SIGTERM);
    EXPECT_EQ(earlierHandlerRuns.load(), 2);
    sigaction(SIGINT, &savedInt, nullptr);
    sigaction(SIGTERM, &savedTerm, nullptr);
}

// Meetings of real files in a private library folder; every written file
// is checked with ffprobe.
class MeetingExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (vd::test::findProgram("ffmpeg").empty() || !vd::test::ffprobeInstalled())
            GTEST_SKIP() << "ffmpeg is not installed";
        fs::create_directories(dir);
        fs::create_directories(out);
    }

    // A tone of HZ at AMPLITUDE, 48 kHz.
    void tone(const std::string& name, double seconds, double amplitude = 0.5, int channels = 1, int hz = 440) {
        vd::test::ffmpegWrite("-f lavfi -i 'aevalsrc=" + std::to_string(amplitude) + "*sin(2*PI*" + std::to_string(hz) +
                                  "*t):s=48000:d=" + std::to_string(seconds) + "'",
                              "-ac " + std::to_string(channels), dir / name);
    }

    void movie(const std::string& name, double seconds) {
        vd::test::ffmpegWrite("-f lavfi -i testsrc=size=320x180:rate=15:duration=" + std::to_string(seconds),
                              "-c:v mpeg4", dir / name);
    }

    StoredMeeting meeting(const std::string& mic) const {
        StoredMeeting m;
        m.id = "m-1";
        m.micFile = mic;
        return m;
    }

    // Records the files measured; the microphone track gets MIC_GAIN, any
    // other SYSTEM_GAIN.
    MeetingExport::Services services(float micGain = 1, float systemGain = 1) {
        return {[this](const fs::path& file) {
                    // The tracks are measured side by side.
                    const std::lock_guard lock(measuring);
                    measured.insert(file.filename().string());
                    return std::vector<float>(16000, file.filename() == "mic.wav" ? 1.0f : 2.0f);
                },
                [=](const std::vector<float>& samples, float target) {
                    EXPECT_EQ(target, 0.08f);
                    return samples.at(0) == 1.0f ? micGain : systemGain;
                }};
    }

    // The RMS level of the written file's first channel (a fold to mono
    // would weigh the channels by its own rule).
    static double rms(const fs::path& file) {
        auto audio = vd::media::AudioFile::openForReading(file);
        auto buffer = vd::media::PcmBuffer::make(audio.processingFormat(), 4096);
        double sum = 0;
        std::size_t count = 0;
        while (const auto got = audio.read(*buffer, 4096)) {
            const float* first = buffer->floatChannelData(0);
            for (std::uint32_t i = 0; i < got; ++i) sum += double(first[i]) * first[i];
            count += got;
        }
        return count ? std::sqrt(sum / count) : 0;
    }

    // The mean grey level (0 … 255) of the picture at SECONDS.
    static double brightness(const fs::path& file, double seconds) {
        const std::string grey =
            vd::test::runCommand("ffmpeg -nostdin -loglevel error -ss " + std::to_string(seconds) + " -i '" +
                                 file.string() + "' -frames:v 1 -vf scale=64:36 -f rawvideo -pix_fmt gray -");
        double sum = 0;
        for (unsigned char c : grey) sum += c;
        return grey.empty() ? -1 : sum / grey.size();
    }

    // Nothing but the files the test named: no side file left behind.
    std::vector<std::string> outFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    vd::test::TempHome home;
    fs::path dir = home.path() / "recordings";
    fs::path out = home.path() / "out";
    std::mutex measuring;
    std::set<std::string> measured;
};

TEST_F(MeetingExportTest, TheKeptRangeBecomesAnM4aFileThatReplacesAnEarlierOne) {
    tone("mic.wav", 3, 0.5, 2);
    const fs::path destination = out / "m-1.m4a";
    vd::test::writeText(destination, "an earlier export");

    const auto whole = MeetingExport::run(meeting("mic.wav"), dir, destination, services());
    EXPECT_EQ(whole, (MeetingExport::Plan{Kind::audio, 0, 3}));
    auto probe = vd::test::probeMedia(destination);
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->formatName.find("m4a"), std::string::npos);
    ASSERT_TRUE(probe->first("audio"));
    EXPECT_EQ(probe->first("audio")->codecName, "aac");
    EXPECT_EQ(probe->first("audio")->sampleRate, 48000);
    EXPECT_EQ(probe->first("audio")->channels, 2);
    EXPECT_NEAR(probe->duration, 3, 0.05);

    // A trim ending up to 10 ms past the audio stops at the audio's end.
    auto trimmed = meeting("mic.wav");
    trimmed.trim = RecordingTrim{1.25, 3.005};
    EXPECT_EQ(MeetingExport::run(trimmed, dir, destination, services()), (MeetingExport::Plan{Kind::audio, 1.25, 3}));
    probe = vd::test::probeMedia(destination);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->duration, 1.75, 0.05);
    EXPECT_TRUE(measured.empty());  // one track: nothing to balance
    EXPECT_EQ(outFiles(), std::vector<std::string>{"m-1.m4a"});
}

TEST_F(MeetingExportTest, FailuresAndCancellationKeepTheEarlierFileByteForByte) {
    tone("mic.wav", 2);
    const fs::path destination = out / "m-1.m4a";
    vd::test::writeText(destination, "an earlier export");

    auto reversed = meeting("mic.wav");
    reversed.trim = RecordingTrim{1.5, 0.5};
    EXPECT_THROW(MeetingExport::run(reversed, dir, destination, services()), RecordingTrim::TrimError);

    EXPECT_ANY_THROW(MeetingExport::run(meeting("gone.wav"), dir, destination, services()));

    vd::exec::CancelToken cancelled;
    cancelled.cancel();
    try {
        MeetingExport::run(meeting("mic.wav"), dir, destination, services(), cancelled);
        ADD_FAILURE() << "a cancelled export finished";
    } catch (const MeetingExport::ExportError& e) {
        EXPECT_STREQ(e.what(), "The export didn't finish.");
    }

    // A track that cannot be measured ends the export before anything is written.
    tone("sys.wav", 2);
    auto twoTracks = meeting("mic.wav");
    twoTracks.systemFile = "sys.wav";
    MeetingExport::Services unreadable = services();
    unreadable.samples = [](const fs::path&) -> std::vector<float> { throw std::runtime_error("unreadable"); };
    EXPECT_THROW(MeetingExport::run(twoTracks, dir, destination, unreadable), std::runtime_error);

    EXPECT_EQ(vd::test::readText(destination), "an earlier export");
    EXPECT_EQ(outFiles(), std::vector<std::string>{"m-1.m4a"});
}

// An export the program was killed in left its temporary beside the file
// in the user's folder; the next export there takes it away, and nothing
// else of the user's.
TEST_F(MeetingExportTest, AnExportCutShortLeavesNothingOnceTheNextOneIsDone) {
    tone("mic.wav", 2);
    const fs::path destination = out / "m-1.m4a";
    fs::create_directories(out);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::ofstream(vd::paths::temporarySiblingOf(destination)) << "the first half of an export";
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    vd::test::writeText(out / ".m-1.m4a.part", "the user's own");
    ASSERT_EQ(outFiles().size(), 2u);

    MeetingExport::run(meeting("mic.wav"), dir, destination, services());
    EXPECT_EQ(outFiles(), (std::vector<std::string>{".m-1.m4a.part", "m-1.m4a"}));
    EXPECT_EQ(vd::test::readText(out / ".m-1.m4a.part"), "the user's own");
    const auto probe = vd::test::probeMedia(destination);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->duration, 2, 0.05);
}

TEST_F(MeetingExportTest, OnlyAMeetingOfTwoSeparateTracksIsBalanced) {
    tone("mic.wav", 2, 0.4, 1, 440);
    tone("sys.wav", 2, 0.1, 1, 660);
    tone("mix.wav", 2, 0.4);
    const fs::path destination = out / "x.m4a";

    // Both tracks mixed, each with its own gain: tones of different pitch
    // add up in power.
    auto twoTracks = meeting("mic.wav");
    twoTracks.systemFile = "sys.wav";
    MeetingExport::run(twoTracks, dir, destination, services(0.25f, 2.0f));
    EXPECT_EQ(measured, (std::set<std::string>{"mic.wav", "sys.wav"}));
    EXPECT_NEAR(rms(destination), std::sqrt(0.1 * 0.1 / 2 + 0.2 * 0.2 / 2), 0.01);

    measured.clear();
    auto mixed = twoTracks;
    mixed.mixFile = "mix.wav";
    MeetingExport::run(mixed, dir, destination, services(0.25f, 2.0f));
    EXPECT_TRUE(measured.empty());
    EXPECT_NEAR(rms(destination), 0.4 / std::sqrt(2.0), 0.01);

    auto systemGone = twoTracks;
    systemGone.systemFile = "gone.wav";
    MeetingExport::run(systemGone, dir, destination, services(0.25f, 2.0f));
    EXPECT_TRUE(measured.empty());
    EXPECT_NEAR(rms(destination), 0.4 / std::sqrt(2.0), 0.01);
}

// A delete that failed part way can leave the far end alone: it is what
// the export writes, for its whole length, rather than no file at all.
TEST_F(MeetingExportTest, TheFarEndIsExportedWhenItIsAllThatIsLeft) {
    tone("sys.wav", 2.5, 0.3, 1, 660);
    const fs::path destination = out / "m-1.m4a";
    auto farEndLeft = meeting("mic.wav");  // the microphone track is gone
    farEndLeft.systemFile = "sys.wav";
    EXPECT_EQ(MeetingExport::run(farEndLeft, dir, destination, services()), (MeetingExport::Plan{Kind::audio, 0, 2.5}));
    const auto probe = vd::test::probeMedia(destination);
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->duration, 2.5, 0.05);
    EXPECT_NEAR(rms(destination), 0.3 / std::sqrt(2.0), 0.01);
    EXPECT_TRUE(measured.empty());  // one track: nothing to balance
    EXPECT_EQ(outFiles(), std::vector<std::string>{"m-1.m4a"});
}

TEST_F(MeetingExportTest, AMeetingWithScreenClipsBecomesH264VideoOfItsKeptRange) {
    tone("mic.wav", 3);
    movie("clip.mov", 1);
    auto withClip = meeting("mic.wav");
    withClip.screenClips = std::vector<ScreenCaptureClip>{{"c1", "clip.mov", "Screen", 1.0, 2.0, std::nullopt}};
    const fs::path destination = out / "m-1.mp4";
    EXPECT_EQ(MeetingExport::run(withClip, dir, destination, services()), (MeetingExport::Plan{Kind::video, 0, 3}));
    auto probe = vd::test::probeMedia(destination, true);
    ASSERT_TRUE(probe);
    EXPECT_NE(probe->formatName.find("mp4"), std::string::npos);
    const auto* video = probe->first("video");
    const auto* sound = probe->first("audio");
    ASSERT_TRUE(video && sound);
    EXPECT_EQ(video->codecName, "h264");
    EXPECT_EQ(video->width, 1280);
    EXPECT_EQ(video->height, 720);
    EXPECT_EQ(video->frames, 45);
    EXPECT_EQ(sound->codecName, "aac");
    EXPECT_NEAR(probe->duration, 3, 0.04);  // a picture longer is 0.067 s
    EXPECT_NEAR(rms(destination), 0.5 / std::sqrt(2.0), 0.01);

    withClip.trim = RecordingTrim{0.5, 2.5};
    EXPECT_EQ(MeetingExport::run(withClip, dir, destination, services()), (MeetingExport::Plan{Kind::video, 0.5, 2.5}));
    probe = vd::test::probeMedia(destination, true);
    ASSERT_TRUE(probe && probe->first("video"));
    EXPECT_EQ(probe->first("video")->frames, 30);
    EXPECT_NEAR(probe->duration, 2, 0.04);
    // The kept range starts at 0.5 s: the clip (1.0 … 2.0 s of the
    // recording) shows from 0.5 s to 1.5 s of the file, black around it.
    EXPECT_LT(brightness(destination, 0.2), 5);
    EXPECT_GT(brightness(destination, 0.7), 40);
    EXPECT_LT(brightness(destination, 1.7), 5);
    EXPECT_EQ(outFiles(), std::vector<std::string>{"m-1.mp4"});
}

TEST_F(MeetingExportTest, TheCommandPrintsOneLineAndNeverLeavesTheLibrary) {
    tone("mic.wav", 2);
    auto stored = meeting("mic.wav");
    MeetingStore::save(dir, stored, {});
    std::ostringstream text;
    EXPECT_EQ(ExportMeetingCommand::run("m-1", (out / "a/b").string(), dir, services(), text), 0);
    EXPECT_EQ(text.str(), "m-1 | audio 0.0-2.0s | " + (out / "a/b/m-1.m4a").string() + "\n");
    EXPECT_TRUE(vd::test::probeMedia(out / "a/b/m-1.m4a"));

    // Ids that would lead out of the library are never joined to a path,
    // even when the record they point at exists.
    fs::copy_file(dir / "m-1.meeting.json", home.path() / "m-1.meeting.json");
    for (const std::string& id :
         std::vector<std::string>{"../m-1", (home.path() / "m-1").string(), "..", ".", "", "nosuch"}) {
        std::ostringstream line;
        EXPECT_EQ(ExportMeetingCommand::run(id, (out / "c").string(), dir, services(), line), 1) << id;
        EXPECT_EQ(line.str(), id + " | no such meeting\n");
    }
    EXPECT_FALSE(fs::exists(out / "c"));

    // Clips listed but none usable: the file is named for video, the
    // line says what was written.
    auto unusable = stored;
    unusable.screenClips = std::vector<ScreenCaptureClip>{{"c1", "gone.mov", "Screen", 0.5, 1.0, std::nullopt}};
    MeetingStore::save(dir, unusable, {});
    std::ostringstream audioInMp4;
    EXPECT_EQ(ExportMeetingCommand::run("m-1", out.string(), dir, services(), audioInMp4), 0);
    EXPECT_EQ(audioInMp4.str(), "m-1 | audio 0.0-2.0s | " + (out / "m-1.mp4").string() + "\n");

    // A failure names the error after the prefix.
    stored.trim = RecordingTrim{30, 20};
    MeetingStore::save(dir, stored, {});
    std::ostringstream failed;
    EXPECT_EQ(ExportMeetingCommand::run("m-1", (out / "a/b").string(), dir, services(), failed), 1);
    EXPECT_EQ(failed.str(),
              "m-1 | FAILED Choose an end after the start, within the recording. [TrimError: invalidRange]\n");
}

// A link inside the library leads nowhere for the command: neither a track
// linked to a file elsewhere nor a record that is a link is read, and
// nothing is written.
TEST_F(MeetingExportTest, TheCommandReadsNoLinkInTheLibrary) {
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    tone("real.wav", 2);
    fs::rename(dir / "real.wav", elsewhere / "private.wav");
    fs::create_symlink(elsewhere / "private.wav", dir / "mic.wav");
    MeetingStore::save(dir, meeting("mic.wav"), {});

    std::ostringstream track;
    EXPECT_EQ(ExportMeetingCommand::run("m-1", (out / "t").string(), dir, services(), track), 1);
    EXPECT_TRUE(track.str().starts_with("m-1 | FAILED ")) << track.str();
    EXPECT_NE(track.str().find("is a symbolic link"), std::string::npos) << track.str();
    EXPECT_NE(track.str().find((dir / "mic.wav").string()), std::string::npos) << track.str();
    EXPECT_FALSE(fs::exists(out / "t"));

    // The record itself as a link to a copy outside.
    fs::remove(dir / "mic.wav");
    tone("mic.wav", 2);
    fs::rename(dir / "m-1.meeting.json", elsewhere / "m-1.meeting.json");
    fs::create_symlink(elsewhere / "m-1.meeting.json", dir / "m-1.meeting.json");
    std::ostringstream record;
    EXPECT_EQ(ExportMeetingCommand::run("m-1", (out / "r").string(), dir, services(), record), 1);
    EXPECT_NE(record.str().find("is a symbolic link"), std::string::npos) << record.str();
    EXPECT_FALSE(fs::exists(out / "r"));
}

}  // namespace
}  // namespace vd::app
