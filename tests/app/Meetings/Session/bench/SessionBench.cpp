// Prints the meeting library's figures beside their peers: the search of
// 100 meetings of 3,000 segments each (warm cache) beside grep -il over the
// same transcripts; the stop of a two-hour recording to review without a
// final pass; and the compression of a two-hour 48 kHz track beside ffmpeg's
// AAC encoder on the same file. Targets: search ≤ 100 ms per query, stop
// ≤ 200 ms. "--minutes N" shortens the recordings (default 120).

#include <QCoreApplication>
#include <QTest>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/Meetings/Capture/AudioCompressor.hpp"
#include "app/Meetings/Library/MeetingLibraryActor.hpp"
#include "app/Meetings/Library/LiveSegment.hpp"
#include "app/Meetings/Library/MeetingStore.hpp"
#include "app/Meetings/Session/MeetingRecordingSession.hpp"
#include "platform/media/WavFile.hpp"
#include "tests/app/Meetings/Session/SilentLive.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of the calling thread.
double threadCpuMs() {
    // This clock advances only while the calling thread runs, so time asleep in the event loop is
    // left out. Two readings can be subtracted only if both were taken on the same thread.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A WAV header claiming SECONDS of 48 kHz mono 16-bit audio over a sparse
// file of that length: as large as a two-hour track without writing one.
void sparseTrack(const fs::path& file, double seconds) {
    // Samples are cut to a whole number before doubling, so the byte count is always even. For
    // 7,200 s that is 345,600,000 samples, or 691,200,000 bytes. The 32-bit field holds about 745
    // minutes at this rate.
    const std::uint32_t data = static_cast<std::uint32_t>(seconds * 48000) * 2;
    std::vector<float> none;
    // Writing zero samples leaves just the header, whose two size fields are patched below.
    vd::media::writeWavFile(file, none.data(), 0, 1, 48000, vd::media::WavEncoding::pcm16);
    // Opening for both reading and writing keeps the header already there; output mode alone would
    // truncate the file.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        f.seekp(static_cast<std::streamoff>(at));
        // WAV numbers are little-endian, so the low byte goes first whatever the host's byte
        // order.
        const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        f.write(bytes, 4);
    };
    // The RIFF size at offset 4 counts everything after its own first 8 bytes: the 36 header bytes
    // left plus the data. The data chunk's size sits at offset 40, just before the samples.
    put32(4, 36 + data);
    put32(40, data);
    f.close();
    // Growing the file past its 44 header bytes makes the added part read as zeros, which is
    // silence in 16-bit PCM.
    fs::resize_file(file, 44 + data);
}

void benchSearch() {
    vd::test::TempDir dir;
    // The fixed seed gives the same transcripts on each run, so figures from different runs can be
    // compared.
    std::mt19937 random(7);
    const char* words[] = {"budget",  "roadmap", "launch", "customer", "design", "review", "quarter", "hiring",
                           "pricing", "meeting", "follow", "up",       "next",   "week",   "numbers", "team"};
    for (int m = 0; m < 100; ++m) {
        StoredMeeting meeting;
        meeting.id = "m" + std::to_string(m);
        meeting.title = "Weekly sync " + std::to_string(m);
        meeting.micFile = "mic_" + meeting.id + ".wav";
        std::vector<LiveSegment> segments;
        for (int s = 0; s < 3000; ++s) {
            std::string text;
            // The 16 is the length of the word list and must change with it, or the index leaves
            // the array or misses words.
            for (int w = 0; w < 12; ++w) text += std::string(words[random() % 16]) + " ";
            // Segments start a second apart and last 900 ms: segment 2 spans 2,000 to 2,900 ms.
            // Odd ones are the microphone's, even ones speaker s1's.
            segments.push_back({s, s * 1000, s * 1000 + 900, text, s % 2 ? "mic" : "s1", true});
        }
        MeetingStore::save(dir.path(), meeting, segments);
    }
    const auto meetings = MeetingStore::list(dir.path()).meetings;
    const std::string query = "zebra crossing";  // in no transcript: every file is read
    for (const auto& m : meetings) MeetingStore::matches(dir.path(), m, query);  // warm the cache
    const int runs = 5;
    const auto start = Clock::now();
    for (int r = 0; r < runs; ++r) {
        for (const auto& m : meetings) MeetingStore::matches(dir.path(), m, query);
    }
    // One query means a pass over all 100 meetings, so the total is divided by the runs alone.
    const double ours = since(start) / runs;
    const auto grepStart = Clock::now();
    for (int r = 0; r < runs; ++r) {
        // With no match, grep cannot stop early in a file and reads each to its end. Its time
        // includes starting a shell and the process, and its non-zero exit status for no match is
        // ignored.
        std::system(
            ("cd '" + dir.path().string() + "' && grep -il 'zebra crossing' *.segments.json > /dev/null").c_str());
    }
    const double grep = since(grepStart) / runs;
    std::printf("search, 100 meetings × 3,000 segments, warm: %.1f ms per query (target ≤ 100)   grep -il: %.1f ms\n",
                ours, grep);
}

// Stands in for a finished long recording: starting it lays down two sparse tracks and returns,
// and the elapsed time reads as the full length from the first moment. Nothing is captured, so
// stopping has no audio to wait for here.
struct InstantCapture : AudioCapture {
    explicit InstantCapture(fs::path folder, double seconds) : folder(std::move(folder)), seconds(seconds) {}
    void setOptions(const MeetingAudioOptions&) override {}
    MeetingAudioOptions options() const override { return {}; }
    CaptureFiles start() override {
        CaptureFiles files{folder / "mic_B.wav", folder / "system_B.wav"};
        sparseTrack(files.mic, seconds);
        sparseTrack(files.system, seconds);
        return files;
    }
    void stop() override {}
    void setPaused(bool) override {}
    bool paused() const override { return false; }
    void setMicMuted(bool) override {}
    bool micMuted() const override { return false; }
    bool systemAudioActive() const override { return true; }
    double elapsedSeconds() const override { return seconds; }
    fs::path folder;
    double seconds;
};

bool benchStop(double seconds) {
    vd::test::TempDir dir;
    MeetingLibraryActor::Services libraryServices;
    // The folder is captured by reference, so it is declared before the library and the session,
    // which are destroyed first.
    libraryServices.directory = [&] { return dir.path(); };
    // Throwing at once keeps the encoder's work out of the stop's time.
    libraryServices.codecs.compressAudio = [](const fs::path& source, bool) -> fs::path {
        throw std::runtime_error("not in this figure " + source.string());
    };
    auto library = std::make_shared<MeetingLibraryActor>(std::move(libraryServices));
    MeetingRecordingSession::Services services;
    services.capture = std::make_unique<InstantCapture>(dir.path(), seconds);
    services.live = std::make_unique<vd::test::SilentLive>();
    services.settings = [] { return Settings(); };
    services.library = library;
    MeetingRecordingSession session(std::move(services));
    session.start({});
    if (!QTest::qWaitFor([&] { return session.state().kind == RecordingState::Kind::recording; }, 10000)) {
        std::fprintf(stderr, "stop: the session did not start recording in 10 s\n");
        return false;
    }
    bool done = false;
    const auto start = Clock::now();
    // Both clocks start just before the stop. The loop below sleeps between events, so waiting for
    // other threads adds to the total but not to this thread's CPU time.
    const double uiStart = threadCpuMs();
    session.stop([&] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf(
        "stop of a %.0f-minute recording to review, no final pass: %.1f ms on the UI thread "
        "(target ≤ 200), %.1f ms in all\n",
        seconds / 60, threadCpuMs() - uiStart, since(start));
    return true;
}

void benchCompression(double seconds) {
    vd::test::TempDir dir;
    const fs::path track = dir / "mic_T.wav";
    {
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        // Two hours need 345,600,000 floats, about 1.4 GB. The enclosing block frees them before
        // the compression is timed.
        std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // A tone of about 380 Hz swells and fades under a slow second sine, peaking at 0.3,
            // with noise on top.
            samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f) * std::sin(static_cast<float>(i) * 1e-4f) +
                         noise(random);
        }
        vd::media::writeWavFile(track, samples.data(), samples.size(), 1, 48000, vd::media::WavEncoding::pcm16);
    }
    auto start = Clock::now();
    const fs::path ours = AudioCompressor::compress(track, AudioCompressor::Role::track);
    const double oursMs = since(start);
    // The line is left open for ffmpeg's half, printed below on either path. The source track must
    // outlive our compression, since its size is read here and ffmpeg encodes it next.
    std::printf("compress a %.0f-minute 48 kHz track: %.1f s (%lld → %lld bytes)", seconds / 60, oursMs / 1000,
                static_cast<long long>(fs::file_size(track)), static_cast<long long>(fs::file_size(ours)));
    if (vd::test::findProgram("ffmpeg").empty()) {
        std::printf("   ffmpeg: not installed\n");
        return;
    }
    start = Clock::now();
    std::system(("ffmpeg -loglevel error -y -i '" + track.string() + "' -ac 1 -ar 16000 -c:a aac -b:a 32k '" +
                 (dir / "peer.m4a").string() + "'")
                    .c_str());
    std::printf("   ffmpeg -c:a aac: %.1f s (%lld bytes)\n", since(start) / 1000,
                static_cast<long long>(fs::file_size(dir / "peer.m4a")));
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 120;
    // Stopping one short of the end means a trailing "--minutes" without a value is ignored. Given
    // twice, the last one wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[i + 1]);
    }
    // The application object must exist before the stop figure, which runs the event loop.
    QCoreApplication app(argc, argv);
    vd::test::TempHome home;
    benchSearch();
    // A session that never starts recording ends the program with status 1, before the compression
    // figure.
    if (!benchStop(minutes * 60)) return 1;
    benchCompression(minutes * 60);
    return 0;
}
