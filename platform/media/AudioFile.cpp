#include "platform/media/AudioFile.hpp"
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
#include <vector>

namespace vd::media {

std::string detail::ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

using detail::ffmpegErrorText;

// FFmpeg prints its warnings to standard error; a library that reads files
// for others keeps quiet unless something is really wrong.
void quietenFfmpegOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_FATAL);
    });
}

int readFromSource(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<AudioFile::ByteSource*>(opaque);
    const long n = (*source)(buffer, static_cast<std::size_t>(size));
    if (n == 0) return AVERROR_EOF;
    if (n < 0) return AVERROR(static_cast<int>(-n));
    return static_cast<int>(n);
}

}  // namespace

struct AudioFile::Impl {
    std::string name;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVIOContext* customIo = nullptr;
    std::unique_ptr<ByteSource> source;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* toFloat = nullptr;
    AVChannelLayout toFloatLayout{};
    int toFloatFormat = -1;
    int toFloatRate = 0;
    AVAudioFifo* fifo = nullptr;
    int streamIndex = -1;
    std::optional<AudioFormat> processing;
    std::int64_t length = 0;
    std::int64_t position = 0;
    bool demuxEnded = false;
    bool drained = false;
    int consecutiveErrors = 0;
    std::vector<std::vector<float>> scratch;

    ~Impl() {
        swr_free(&toFloat);
        av_channel_layout_uninit(&toFloatLayout);
        if (fifo) av_audio_fifo_free(fifo);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (customIo) {
            av_freep(&customIo->buffer);
            avio_context_free(&customIo);
        }
    }

    void open(const std::string& url) {
        quietenFfmpegOnce();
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
            throw MediaError(MediaError::Code::unsupportedFormat,
                             "The audio of “" + name + "” cannot be decoded.");
        }
        const int rate = decoder->sample_rate > 0 ? decoder->sample_rate : stream->codecpar->sample_rate;
        const int channels = decoder->ch_layout.nb_channels > 0 ? decoder->ch_layout.nb_channels
                                                                  : stream->codecpar->ch_layout.nb_channels;
        processing = AudioFormat::makeFloat(rate, channels);
        if (!processing) {
            throw MediaError(MediaError::Code::unsupportedFormat,
                             "The audio of “" + name + "” has an unsupported layout (" + std::to_string(channels) +
                                 " channels at " + std::to_string(rate) + " Hz).");
        }
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            length = av_rescale_q(stream->duration, stream->time_base, AVRational{1, rate});
        } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            length = av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
        }
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, 4096);
        if (!packet || !frame || !fifo) throw std::bad_alloc();
        scratch.resize(static_cast<std::size_t>(channels));
    }

    // Turns one decoded frame into planar floats at the processing rate and
    // appends it to the FIFO.
    void append(AVFrame* decoded) {
        const int channels = processing->channelCount();
        const int rate = static_cast<int>(processing->sampleRate());
        if (!toFloat || av_channel_layout_compare(&toFloatLayout, &decoded->ch_layout) != 0 ||
            toFloatFormat != decoded->format || toFloatRate != decoded->sample_rate) {
            swr_free(&toFloat);
            av_channel_layout_uninit(&toFloatLayout);
            AVChannelLayout outLayout{};
            av_channel_layout_default(&outLayout, channels);
            int rc = swr_alloc_set_opts2(&toFloat, &outLayout, AV_SAMPLE_FMT_FLTP, rate, &decoded->ch_layout,
                                         static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0,
                                         nullptr);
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
        const int room = swr_get_out_samples(toFloat, decoded->nb_samples);
        if (room <= 0) return;
        std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            auto& s = scratch[static_cast<std::size_t>(c)];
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
    }

    // Decodes until at least one more frame reached the FIFO; false at the end.
    bool decodeMore() {
        while (true) {
            int rc = avcodec_receive_frame(decoder, frame);
            if (rc == 0) {
                consecutiveErrors = 0;
                const int before = av_audio_fifo_size(fifo);
                append(frame);
                av_frame_unref(frame);
                if (av_audio_fifo_size(fifo) > before) return true;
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
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (rc < 0) {
                throw MediaError(MediaError::Code::readFailed,
                                 "Reading “" + name + "” failed: " + ffmpegErrorText(rc));
            }
            if (packet->stream_index == streamIndex) {
                avcodec_send_packet(decoder, packet);  // a damaged packet is dropped
            }
            av_packet_unref(packet);
        }
    }
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;

AudioFile AudioFile::openForReading(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->name = path.filename().string();
    impl->open("file:" + path.string());
    return AudioFile(std::move(impl));
}

AudioFile AudioFile::openForReading(ByteSource read, const std::string& name) {
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->source = std::make_unique<ByteSource>(std::move(read));
    constexpr int bufferSize = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
    if (!buffer) throw std::bad_alloc();
    impl->customIo = avio_alloc_context(buffer, bufferSize, 0, impl->source.get(), readFromSource, nullptr, nullptr);
    if (!impl->customIo) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    impl->customIo->seekable = 0;
    impl->format = avformat_alloc_context();
    if (!impl->format) throw std::bad_alloc();
    impl->format->pb = impl->customIo;
    impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    impl->open(name);
    return AudioFile(std::move(impl));
}

const AudioFormat& AudioFile::processingFormat() const noexcept { return *impl_->processing; }

std::int64_t AudioFile::length() const noexcept { return impl_->length; }

std::int64_t AudioFile::framePosition() const noexcept { return impl_->position; }

std::uint32_t AudioFile::read(PcmBuffer& buffer, std::uint32_t frames) {
    if (!(buffer.format() == *impl_->processing)) {
        throw std::invalid_argument("AudioFile::read: the buffer is not in the processing format");
    }
    buffer.setFrameLength(0);
    frames = std::min(frames, buffer.frameCapacity());
    if (frames == 0) return 0;
    Impl& f = *impl_;
    while (av_audio_fifo_size(f.fifo) < static_cast<int>(std::min<std::uint32_t>(frames, 1u << 30)) && !f.drained) {
        f.decodeMore();
    }
    const int available = av_audio_fifo_size(f.fifo);
    const int n = std::min(available, static_cast<int>(std::min<std::uint32_t>(frames, 1u << 30)));
    if (n > 0) {
        std::vector<void*> planes(static_cast<std::size_t>(buffer.planeCount()));
        for (int c = 0; c < buffer.planeCount(); ++c) planes[static_cast<std::size_t>(c)] = buffer.plane(c);
        av_audio_fifo_read(f.fifo, planes.data(), n);
    }
    buffer.setFrameLength(static_cast<std::uint32_t>(n));
    f.position += n;
    if (f.drained) f.length = f.position + av_audio_fifo_size(f.fifo);
    return static_cast<std::uint32_t>(n);
}

}  // namespace vd::media
