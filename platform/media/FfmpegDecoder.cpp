// Decoding of audio files with FFmpeg: AudioFile's part of the codec
// module (see Codecs.hpp).

#include "platform/media/FfmpegCodecs.hpp"
#include "platform/media/FfmpegText.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace vd::media {

namespace {

using detail::ffmpegErrorText;
using detail::quietenFfmpegOnce;

// The read callback behind customIo. FFmpeg wants the end of the data reported as AVERROR_EOF and
// not as 0, so a source's 0 is translated; a negative result is taken as a negated errno value, so
// -5 becomes AVERROR(5).
int readFromSource(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<AudioFile::ByteSource*>(opaque);
    const long n = (*source)(buffer, static_cast<std::size_t>(size));
    if (n == 0) return AVERROR_EOF;
    if (n < 0) return AVERROR(static_cast<int>(-n));
    return static_cast<int>(n);
}

// One open audio file. Packets go from the demuxer to the decoder, its frames through the
// resampler into the caller's buffer, and the FIFO keeps what a read had no room for. Both
// factories run open() before they hand the object out; read() and processingFormat() rely on
// that.
struct FfmpegDecoder final : detail::Decoder {
    std::string name;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVIOContext* customIo = nullptr;
    // On the heap because customIo keeps its bare address. It has to outlive customIo, and does:
    // members are destroyed after the destructor's body has run.
    std::unique_ptr<AudioFile::ByteSource> source;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* toFloat = nullptr;
    // The input layout, format and rate toFloat was built for; append() compares each frame with
    // them.
    AVChannelLayout toFloatLayout{};
    int toFloatFormat = -1;
    int toFloatRate = 0;
    AVAudioFifo* fifo = nullptr;
    int streamIndex = -1;
    std::optional<AudioFormat> processing;
    // At first an estimate from the container, 0 when it states none; read() replaces it with the
    // exact count at the end.
    std::int64_t length_ = 0;
    std::int64_t position = 0;
    // demuxEnded means the file has no more packets, drained that the decoder has no more frames
    // either. Between the two the decoder still returns frames it held back.
    bool demuxEnded = false;
    bool drained = false;
    int consecutiveErrors = 0;
    std::vector<std::vector<float>> scratch;

    // Runs for a half-opened file too, when open() throws, so any of these pointers may still be
    // null.
    ~FfmpegDecoder() override {
        swr_free(&toFloat);
        av_channel_layout_uninit(&toFloatLayout);
        if (fifo) av_audio_fifo_free(fifo);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        // With AVFMT_FLAG_CUSTOM_IO, avformat_close_input leaves this context to us, and it must
        // go after the format context that reads through it. The buffer is freed by way of the
        // context because FFmpeg may have replaced the one first allocated.
        if (customIo) {
            av_freep(&customIo->buffer);
            avio_context_free(&customIo);
        }
    }

    void open(const std::string& url) {
        quietenFfmpegOnce();
        // On failure FFmpeg frees the format context, even one we allocated, and nulls the
        // pointer, so the destructor does not free it again.
        int rc = avformat_open_input(&format, url.c_str(), nullptr, nullptr);
        if (rc < 0) {
            throw MediaError(MediaError::Code::openFailed,
                             "The audio file “" + name + "” could not be opened: " + ffmpegErrorText(rc));
        }
        rc = avformat_find_stream_info(format, nullptr);
        if (rc < 0) {
            throw MediaError(MediaError::Code::unsupportedFormat,
                             "The audio file “" + name + "” could not be read: " + ffmpegErrorText(rc));
        }
        const AVCodec* codec = nullptr;
        streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex < 0 || !codec) {
            throw MediaError(MediaError::Code::unsupportedFormat,
                             "The file “" + name + "” holds no audio stream that can be decoded.");
        }
        AVStream* stream = format->streams[streamIndex];
        decoder = avcodec_alloc_context3(codec);
        if (!decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0 ||
            avcodec_open2(decoder, codec, nullptr) < 0) {
            throw MediaError(MediaError::Code::unsupportedFormat, "The audio of “" + name + "” cannot be decoded.");
        }
        // The opened decoder's values come first; the container's fill in where the decoder knows
        // none yet.
        const int rate = decoder->sample_rate > 0 ? decoder->sample_rate : stream->codecpar->sample_rate;
        const int channels = decoder->ch_layout.nb_channels > 0 ? decoder->ch_layout.nb_channels
                                                                : stream->codecpar->ch_layout.nb_channels;
        // Fixed from here on: append() converts every frame to this format, even if the stream
        // changes its rate or layout on the way.
        processing = AudioFormat::makeFloat(rate, channels);
        if (!processing) {
            throw MediaError(MediaError::Code::unsupportedFormat,
                             "The audio of “" + name + "” has an unsupported layout (" + std::to_string(channels) +
                                 " channels at " + std::to_string(rate) + " Hz).");
        }
        // Converts ticks to frames: 180000 ticks of 1/90000 s are 2 s, or 96000 frames at 48000
        // Hz. The container's own duration, in units of 1/AV_TIME_BASE s, serves only when the
        // stream has none.
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            length_ = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
        } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            length_ = av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
        }
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        // 4096 frames is just the starting size; av_audio_fifo_write enlarges the FIFO as needed.
        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4096);
        if (!packet || !frame || !fifo) throw std::bad_alloc();
        scratch.resize(static_cast<std::size_t>(channels));
    }

    // Turns one decoded frame into planar floats at the processing rate:
    // straight into OUT when the FIFO is empty and OUT has room for all of
    // it (the common case, which saves two copies of every sample), onto
    // the FIFO otherwise. Returns the frames written to OUT.
    int append(AVFrame* decoded, std::uint8_t* const* out, int outRoom) {
        const int channels = processing->channelCount();
        const int rate = static_cast<int>(processing->sampleRate());
        // The resampler is kept from frame to frame and rebuilt only when the input changes, since
        // it can carry samples over between calls.
        if (!toFloat || av_channel_layout_compare(&toFloatLayout, &decoded->ch_layout) != 0 ||
            toFloatFormat != decoded->format || toFloatRate != decoded->sample_rate) {
            swr_free(&toFloat);
            av_channel_layout_uninit(&toFloatLayout);
            AVChannelLayout outLayout{};
            av_channel_layout_default(&outLayout, channels);
            int rc =
                swr_alloc_set_opts2(&toFloat, &outLayout, AV_SAMPLE_FMT_FLTP, rate, &decoded->ch_layout,
                                    static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&outLayout);
            if (rc >= 0) rc = swr_init(toFloat);
            if (rc < 0) {
                swr_free(&toFloat);
                throw MediaError(MediaError::Code::readFailed,
                                 "The audio of “" + name + "” cannot be converted: " + ffmpegErrorText(rc));
            }
            av_channel_layout_copy(&toFloatLayout, &decoded->ch_layout);
            toFloatFormat = decoded->format;
            toFloatRate = decoded->sample_rate;
        }
        // An upper bound that counts samples the resampler still holds, so the real output may be
        // smaller.
        const int room = swr_get_out_samples(toFloat, decoded->nb_samples);
        if (room <= 0) return 0;
        // The FIFO must be empty here, or these samples would overtake older ones waiting in it.
        // With a room of 1024 and an outRoom of 500 the frame takes the way over the FIFO, and the
        // part not read now waits for the next read.
        if (out && room <= outRoom && av_audio_fifo_size(fifo) == 0) {
            const int got = swr_convert(toFloat, const_cast<std::uint8_t**>(out), outRoom,
                                        const_cast<const std::uint8_t**>(decoded->extended_data), decoded->nb_samples);
            if (got < 0) {
                throw MediaError(MediaError::Code::readFailed,
                                 "The audio of “" + name + "” cannot be converted: " + ffmpegErrorText(got));
            }
            return got;
        }
        std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            auto& s = scratch[static_cast<std::size_t>(c)];
            // Only ever grows, so after the first few frames the conversion allocates no more
            // sample memory.
            if (s.size() < static_cast<std::size_t>(room)) s.resize(static_cast<std::size_t>(room));
            planes[static_cast<std::size_t>(c)] = reinterpret_cast<std::uint8_t*>(s.data());
        }
        const int got = swr_convert(toFloat, planes.data(), room,
                                    const_cast<const std::uint8_t**>(decoded->extended_data), decoded->nb_samples);
        if (got < 0) {
            throw MediaError(MediaError::Code::readFailed,
                             "The audio of “" + name + "” cannot be converted: " + ffmpegErrorText(got));
        }
        if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes.data()), got) < got) {
            throw std::bad_alloc();
        }
        return 0;
    }

    // Decodes until at least one more frame reached OUT (room for OUT_ROOM
    // frames; their count added to WRITTEN) or the FIFO; false at the end.
    bool decodeMore(std::uint8_t* const* out, int outRoom, int& written) {
        while (true) {
            int rc = avcodec_receive_frame(decoder, frame);
            if (rc == 0) {
                consecutiveErrors = 0;
                // append() returns 0 for samples put on the FIFO, so only the change in its size
                // tells whether the frame yielded anything. A frame that yielded nothing sends the
                // loop on to the next.
                const int before = av_audio_fifo_size(fifo);
                const int direct = append(frame, out, outRoom);
                av_frame_unref(frame);
                written += direct;
                if (direct > 0 || av_audio_fifo_size(fifo) > before) return true;
                continue;
            }
            if (rc == AVERROR_EOF) {
                drained = true;
                return false;
            }
            if (rc != AVERROR(EAGAIN)) {
                // A frame the decoder rejected is skipped, as players do; a
                // stream that yields nothing but rejections is damaged.
                if (++consecutiveErrors > 64) {
                    throw MediaError(MediaError::Code::readFailed,
                                     "The audio of “" + name + "” is damaged: " + ffmpegErrorText(rc));
                }
                continue;
            }
            if (demuxEnded) {
                // The decoder wants input although it was told the end came.
                drained = true;
                return false;
            }
            rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                demuxEnded = true;
                // A null packet starts draining: the decoder then returns its delayed frames and
                // finally AVERROR_EOF.
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (rc < 0) {
                throw MediaError(MediaError::Code::readFailed, "Reading “" + name + "” failed: " + ffmpegErrorText(rc));
            }
            // Packets of other streams, cover art for example, are read and dropped. The decoder
            // has just answered EAGAIN, so it has room for this one.
            if (packet->stream_index == streamIndex) {
                avcodec_send_packet(decoder, packet);  // a damaged packet is dropped
            }
            av_packet_unref(packet);
        }
    }

    const AudioFormat& processingFormat() const noexcept override { return *processing; }
    std::int64_t length() const noexcept override { return length_; }
    std::int64_t framePosition() const noexcept override { return position; }

    // Fills the buffer up to the smaller of FRAMES and its capacity. Fewer frames than that mean
    // the end was reached, and 0 means there are none left or none were asked for.
    std::uint32_t read(PcmBuffer& buffer, std::uint32_t frames) override {
        if (!(buffer.format() == *processing)) {
            throw std::invalid_argument("AudioFile::read: the buffer is not in the processing format");
        }
        buffer.setFrameLength(0);
        frames = std::min(frames, buffer.frameCapacity());
        if (frames == 0) return 0;
        // FFmpeg counts samples in int, which 1u << 30 still fits.
        const int wanted = static_cast<int>(std::min<std::uint32_t>(frames, 1u << 30));
        int n = 0;
        std::uint8_t* planes[AudioFormat::maxChannels];
        // Plane pointers moved on by FRAME frames, so each step writes behind the last. They share
        // one array, so a later call overwrites an earlier result.
        auto at = [&](int frame) {
            for (int c = 0; c < buffer.planeCount(); ++c) planes[c] = buffer.plane(c) + sizeof(float) * frame;
            return planes;
        };
        // What the FIFO holds comes first.
        auto takeFromFifo = [&] {
            const int k = std::min(av_audio_fifo_size(fifo), wanted - n);
            if (k <= 0) return;
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(at(n)), k);
            n += k;
        };
        takeFromFifo();
        // decodeMore() adds to n what it wrote directly; anything it queued is fetched right
        // after. If 1000 frames are wanted and 600 were written directly, the next round gets room
        // for 400.
        while (n < wanted && !drained) {
            decodeMore(at(n), wanted - n, n);
            takeFromFifo();
        }
        buffer.setFrameLength(static_cast<std::uint32_t>(n));
        position += n;
        // Once drained, the frames delivered plus those still queued are the whole file, so the
        // estimate gives way to the true length.
        if (drained) length_ = position + av_audio_fifo_size(fifo);
        return static_cast<std::uint32_t>(n);
    }
};

}  // namespace

std::unique_ptr<detail::Decoder> detail::openFfmpegAudioFile(const std::filesystem::path& path) {
    auto decoder = std::make_unique<FfmpegDecoder>();
    decoder->name = path.filename().string();
    // The "file:" prefix keeps FFmpeg from taking a colon in the path for a protocol, as in
    // "http:take.wav".
    decoder->open("file:" + path.string());
    return decoder;
}

// Reads through a callback instead of a path. What is allocated here belongs to the decoder as
// soon as it is stored there, so a later throw releases it.
std::unique_ptr<detail::Decoder> detail::openFfmpegAudioFile(AudioFile::ByteSource read, const std::string& name) {
    auto decoder = std::make_unique<FfmpegDecoder>();
    decoder->name = name;
    decoder->source = std::make_unique<AudioFile::ByteSource>(std::move(read));
    constexpr int bufferSize = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
    if (!buffer) throw std::bad_alloc();
    decoder->customIo =
        avio_alloc_context(buffer, bufferSize, 0, decoder->source.get(), readFromSource, nullptr, nullptr);
    if (!decoder->customIo) {
        // No context owns the buffer yet, so it is freed by hand.
        av_free(buffer);
        throw std::bad_alloc();
    }
    // The source can only be read forwards, and no seek callback was given above.
    decoder->customIo->seekable = 0;
    decoder->format = avformat_alloc_context();
    if (!decoder->format) throw std::bad_alloc();
    decoder->format->pb = decoder->customIo;
    decoder->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // With pb set, FFmpeg does not open the name as a file; it is only a label and a hint to the
    // format.
    decoder->open(name);
    return decoder;
}

}  // namespace vd::media
