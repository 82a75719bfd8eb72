// Prints the export's figures beside their peers: a two-track meeting of
// 48 kHz WAVs exported to M4A with loudness balancing, beside ffmpeg doing
// the same gains, mix and AAC encode; H.264 + AAC video at 1280 × 720 and
// 15 frames a second through the video writer, beside ffmpeg's libx264 on
// a test pattern of the same length; and the speech envelope of a 48 kHz
// WAV. Targets: export ≤ 1.2 × ffmpeg, envelope ≤ 0.5 s for 60 minutes.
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

#include "app/Meetings/MeetingExport.hpp"
#include "app/Meetings/SpeechEnvelope.hpp"
#include "app/Meetings/Transcription/FinalizeEngine.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/media/Video.hpp"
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
    const float micGain = FinalizeEngine::balanceGain(FinalizeEngine::samples(dir / "mic.wav"), 0.08f);
    const float sysGain = FinalizeEngine::balanceGain(FinalizeEngine::samples(dir / "sys.wav"), 0.08f);
    const std::string peer =
        "ffmpeg -nostdin -loglevel error -y -i '" + (dir / "mic.wav").string() + "' -i '" + (dir / "sys.wav").string() +
        "' -filter_complex '[0]volume=" + std::to_string(micGain) + "[a];[1]volume=" + std::to_string(sysGain) +
        "[b];[a][b]amix=inputs=2:normalize=0' -c:a aac -b:a 64k '" + (dir / "peer.m4a").string() + "'";
    const double theirs = timed(peer);
    std::printf(
        "export %.0f min two-track to M4A, balanced: ours %.2f s (measuring both tracks, encoding the "
        "main track: the mix of the two is not built yet), ffmpeg volume+amix+aac %.2f s, ratio %.2f "
        "(target <= 1.2)\n",
        minutes, ours, theirs, ours / theirs);

    // --- Video ---------------------------------------------------------------
    vd::media::VideoWriterSettings settings;
    settings.codec = vd::media::VideoWriterSettings::Codec::h264;
    settings.sound = vd::media::VideoWriterSettings::Sound{48000, 1, 64000};
    settings.width = 1280;
    settings.height = 720;
    settings.expectedFrameRate = 15;
    settings.bitRate = 2000000;
    settings.realTime = false;
    settings.fragmented = false;
    const long long frames = std::llround(videoMinutes * 60 * 15);
    std::vector<std::uint8_t> pixels(1280 * 720 * 4);
    std::vector<float> sound(3200);
    start = Clock::now();
    {
        auto writer = vd::media::VideoWriter::create(dir / "ours.mp4", settings);
        writer->startSession(0);
        for (long long f = 0; f < frames; ++f) {
            // A bar moving across a grey picture: some change every frame.
            std::fill(pixels.begin(), pixels.end(), 96);
            const int x0 = static_cast<int>((f * 8) % 1280);
            for (int y = 0; y < 720; ++y)
                std::memset(&pixels[(static_cast<std::size_t>(y) * 1280 + x0) * 4], 230,
                            static_cast<std::size_t>(std::min(64, 1280 - x0)) * 4);
            for (std::size_t i = 0; i < sound.size(); ++i)
                sound[i] = 0.2f * std::sin(2 * M_PI * 440 * static_cast<double>(f * 3200 + i) / 48000);
            writer->appendAudio(sound.data(), sound.size());
            writer->append({pixels.data(), 1280, 720, 1280 * 4}, static_cast<double>(f) / 15);
        }
        writer->endSession(static_cast<double>(frames) / 15);
        writer->finish();
    }
    const double oursVideo = secondsSince(start);
    const std::string duration = std::to_string(videoMinutes * 60);
    const double theirsVideo =
        timed("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=15:duration=" + duration +
              " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + duration +
              " -c:v libx264 -r 15 -b:v 2M -c:a aac -b:a 64k '" + (dir / "peer.mp4").string() + "'");
    std::printf(
        "video %.0f min 1280x720 15 fps H.264+AAC: ours %.2f s (the writer fed with generated frames: "
        "the canvas renderer is not built yet), ffmpeg -c:v libx264 -r 15 %.2f s, ratio %.2f (target <= "
        "1.2)\n",
        videoMinutes, oursVideo, theirsVideo, oursVideo / theirsVideo);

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
