#pragma once

// Internal to the codec module: one audio stream of an EncodedFile, fed
// with interleaved 32-bit floats. AAC takes whole frames of the encoder's
// size, gathered in a FIFO; PCM is encoded as it comes. What the audio
// writer and the video writer's sound track share.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct AVAudioFifo;
struct AVFrame;

namespace vd::media::detail {

class EncodedFile;

struct AudioTrackFormat {
    int codecId = 0;  // an AVCodecID
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_FLTP;
    int sampleRate = 48000;
    int channels = 1;
    int bitRate = 0;  // compressed codecs only
};

class AudioTrackEncoder {
public:
    // Adds the stream to OUT, before OUT.begin(). Throws
    // MediaError(unsupportedFormat).
    AudioTrackEncoder(EncodedFile& out, const AudioTrackFormat& format);
    ~AudioTrackEncoder();
    AudioTrackEncoder(const AudioTrackEncoder&) = delete;
    AudioTrackEncoder& operator=(const AudioTrackEncoder&) = delete;

    // Encodes FRAMES frames and writes their packets. Throws
    // MediaError(writeFailed).
    void write(const float* interleaved, std::size_t frames);
    // Encodes what is left and writes the last packets.
    void finish();

private:
    void encode(int count, const float* interleaved);
    void drain();

    EncodedFile& out_;
    AudioTrackFormat format_;
    int index_ = 0;
    AVFrame* frame_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;  // planar floats waiting for a whole compressed frame
    std::int64_t pts_ = 0;
    bool finished_ = false;
};

}  // namespace vd::media::detail
