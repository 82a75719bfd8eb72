#pragma once

// What ffprobe says of a media file: every written file in the tests is
// checked by the same outside tool a user would reach for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vd::test {

struct ProbedStream {
    std::string codecType;  // "audio", "video"
    std::string codecName;  // "pcm_s16le", "aac", "hevc", …
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int width = 0;
    int height = 0;
    long long bitRate = 0;
    double duration = 0;
    long long frames = 0;  // counted packets (video), 0 when not asked
};

struct MediaProbe {
    std::string formatName;  // "wav", "mov,mp4,m4a,3gp,3g2,mj2", …
    double duration = 0;
    std::vector<ProbedStream> streams;

    const ProbedStream* first(const std::string& codecType) const;
};

// Whether ffprobe is installed.
bool ffprobeInstalled();

// Probes PATH; none when ffprobe cannot read it as media. With COUNT_FRAMES
// the video packets are counted too (slower).
std::optional<MediaProbe> probeMedia(const std::filesystem::path& path, bool countFrames = false);

// Decodes the first audio stream of PATH to mono float samples at RATE
// through ffmpeg; empty when it cannot be decoded.
std::vector<float> decodeAudio(const std::filesystem::path& path, int rate);

// Writes PATH as a FLAC file of 0.1 s of a 440 Hz tone at 8 kHz whose
// header claims 2^30 frames (37 hours): a length claim far beyond what the
// file holds. False when ffmpeg cannot write it.
bool writeFlacClaimingBillionFrames(const std::filesystem::path& path);

// Writes PATH as a 16-bit mono PCM WAV file whose header declares RATE
// over DATA_BYTES bytes of samples: a rate no audio uses, in the tests of
// the readers that must refuse it.
void writeWavDeclaringRate(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t dataBytes);

}  // namespace vd::test
