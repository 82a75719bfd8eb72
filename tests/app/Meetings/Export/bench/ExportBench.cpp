// Prints the export's figures beside their peers: a two-track meeting of
// 48 kHz WAVs exported to M4A with loudness balancing, beside ffmpeg doing
// the same gains, mix and AAC encode; a meeting with one screen clip
// exported as H.264 + AAC video at 1280 × 720 and 15 frames a second,
// beside ffmpeg's libx264 on the same clip and audio; and the speech
// envelope of a 48 kHz WAV. Targets: export ≤ 1.2 × ffmpeg, envelope ≤ 0.5 s for 60 minutes.
// "--minutes N" sets the audio length (default 60), "--video-minutes N"
// the video's (default 10); "--envelope FILE" times only FILE's envelope.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Meetings/Export/MeetingExport.hpp"
#include "app/Meetings/Library/SpeechEnvelope.hpp"
#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "platform/media/AudioWriter.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempHome.hpp"

using namespace vd::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// SECONDS of a 48 kHz mono track: a tone at LEVEL that pauses every other
// second, written in pieces so memory stays small.
void track(const fs::path& file, double seconds, float level, double hz) {
    vd::media::AudioWriterSettings settings;
    settings.container = vd::media::AudioWriterSettings::Container::wav;
    settings.codec = vd::media::AudioWriterSettings::Codec::pcm16;
    settings.sampleRate = 48000;
    auto writer = vd::media::AudioWriter::create(file, settings);
    std::vector<float> block(48000);
    const auto total = static_cast<long long>(seconds);
    for (long long s = 0; s < total; ++s) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = (s % 2) ? 0.0f : level * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000);
        writer->write(block.data(), block.size());
    }
    writer->finish();
}

double timed(const std::string& command) {
    const auto start = Clock::now();
    vd::test::runCommand(command);
    return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 60, videoMinutes = 10;
    for (int i = 1; i + 1 < argc; ++i) {
        // "--envelope FILE": only the envelope of FILE, for profiling.
        if (std::strcmp(argv[i], "--envelope") == 0) {
            const auto start = Clock::now();
            const auto envelope = SpeechEnvelope::load(argv[i + 1]);
            std::printf("envelope: %.3f s, %zu levels\n", secondsSince(start), envelope ? envelope->levels.size() : 0);
            return 0;
        }
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--video-minutes") == 0) videoMinutes = std::atof(argv[i + 1]);
    }
    if (vd::test::findProgram("ffmpeg").empty()) {
        std::printf("ffmpeg is not installed: no peer to compare with\n");
        return 1;
    }
    vd::test::TempDir dir;
    const double seconds = minutes * 60;
    track(dir / "mic.wav", seconds, 0.3f, 220);
    track(dir / "sys.wav", seconds, 0.05f, 330);

    // --- Two-track export with balancing -----------------------------------
    StoredMeeting meeting;
    meeting.id = "bench";
    meeting.micFile = "mic.wav";
    meeting.systemFile = "sys.wav";
    const MeetingExport::Services services{FinalizeEngine::samples, FinalizeEngine::balanceGain};
    auto start = Clock::now();
    MeetingExport::run(meeting, dir.path(), dir / "ours.m4a", services);
    const double ours = secondsSince(start);
    // The peer measures nothing: it is given the gains the export computed.
    start = Clock::now();
    const float micGain = FinalizeEngine::balanceGain(FinalizeEngine::samples(dir / "mic.wav"), 0.08f);
    const float sysGain = FinalizeEngine::balanceGain(FinalizeEngine::samples(dir / "sys.wav"), 0.08f);
    const double measuring = secondsSince(start);
    const std::string peer =
        "ffmpeg -nostdin -loglevel error -y -i '" + (dir / "mic.wav").string() + "' -i '" + (dir / "sys.wav").string() +
        "' -filter_complex '[0]volume=" + std::to_string(micGain) + "[a];[1]volume=" + std::to_string(sysGain) +
        "[b];[a][b]amix=inputs=2:normalize=0' -ac 2 -c:a aac -b:a 128k '" + (dir / "peer.m4a").string() + "'";
    const double theirs = timed(peer);
    std::printf(
        "export %.0f min two-track to M4A, balanced: ours %.2f s (measuring both tracks side by side, mixing, "
        "encoding; measuring them one after the other alone takes %.2f s), ffmpeg volume+amix+aac %.2f s (given "
        "the gains), ratio %.2f (target <= 1.2)\n",
        minutes, ours, measuring, theirs, ours / theirs);

    // --- Video ---------------------------------------------------------------
    // A meeting whose one screen clip runs as long as its audio.
    const std::string duration = std::to_string(videoMinutes * 60);
    track(dir / "vmic.wav", videoMinutes * 60, 0.3f, 220);
    vd::test::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=15:duration=" +
                         duration + " -c:v mpeg4 -q:v 4 '" + (dir / "clip.mov").string() + "'");
    StoredMeeting screen;
    screen.id = "video";
    screen.micFile = "vmic.wav";
    screen.screenClips = std::vector<ScreenCaptureClip>{{"c", "clip.mov", "Screen", 0, videoMinutes * 60, {}}};
    start = Clock::now();
    const auto plan = MeetingExport::run(screen, dir.path(), dir / "ours.mp4", services);
    const double oursVideo = secondsSince(start);
    const double theirsVideo = timed("ffmpeg -nostdin -loglevel error -y -i '" + (dir / "clip.mov").string() +
                                     "' -i '" + (dir / "vmic.wav").string() +
                                     "' -map 0:v -map 1:a -c:v libx264 -r 15 -b:v 2500k -c:a aac -b:a 128k -ac 2 '" +
                                     (dir / "peer.mp4").string() + "'");
    std::printf(
        "video export %.0f min 1280x720 15 fps (%s): ours %.2f s, ffmpeg -c:v libx264 -r 15 on the same clip "
        "%.2f s, ratio %.2f (target <= 1.2)\n",
        videoMinutes, MeetingExport::kindName(plan.kind), oursVideo, theirsVideo, oursVideo / theirsVideo);

    // --- Envelope --------------------------------------------------------------
    start = Clock::now();
    const auto envelope = SpeechEnvelope::load(dir / "mic.wav");
    const double envelopeSeconds = secondsSince(start);
    const double theirsEnvelope = timed("ffmpeg -nostdin -loglevel error -i '" + (dir / "mic.wav").string() +
                                        "' -af astats=metadata=1:reset=1 -f null -");
    std::printf(
        "envelope of %.0f min 48 kHz WAV: ours %.3f s (%zu levels, target <= 0.5 s for 60 min), ffmpeg "
        "astats per frame %.2f s\n",
        minutes, envelopeSeconds, envelope ? envelope->levels.size() : 0, theirsEnvelope);
    return 0;
}
