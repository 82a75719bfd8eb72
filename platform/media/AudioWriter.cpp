#include "platform/media/AudioWriter.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/media/FfmpegText.hpp"
#include "platform/media/OutputFile.hpp"

namespace vd::media {

namespace {

using detail::ffmpegErrorText;

const char* muxerName(AudioWriterSettings::Container c) {
    switch (c) {
        case AudioWriterSettings::Container::m4a: return "ipod";
        case AudioWriterSettings::Container::wav: return "wav";
        case AudioWriterSettings::Container::caf: return "caf";
    }
    return "wav";
}

}  // namespace

struct AudioWriter::Impl {
    std::filesystem::path path;
    AudioWriterSettings settings;
    std::unique_ptr<detail::OutputFile> file;
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVAudioFifo* fifo = nullptr;  // planar floats waiting for a whole AAC frame
    std::int64_t pts = 0;
    std::int64_t written = 0;
    bool finished = false;

    ~Impl() {
        if (fifo) av_audio_fifo_free(fifo);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (format) avformat_free_context(format);
    }

    MediaError failure(const std::string& what, int rc) const {
        return MediaError(MediaError::Code::writeFailed,
                          "Couldn't write " + path.filename().string() + ": " + what + " (" + ffmpegErrorText(rc) + ")");
    }

    void drain() {
        for (;;) {
            const int rc = avcodec_receive_packet(encoder, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) throw failure("encoding failed", rc);
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int wrc = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (wrc < 0) throw failure("the file could not be written", wrc);
        }
    }

    // Encodes COUNT frames from the FIFO (AAC) or from SAMPLES (PCM).
    void encode(int count, const float* interleaved) {
        av_frame_unref(frame);
        frame->nb_samples = count;
        frame->format = encoder->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        frame->sample_rate = encoder->sample_rate;
        int rc = av_frame_get_buffer(frame, 0);
        if (rc < 0) throw failure("no memory for a frame", rc);
        const int channels = settings.channels;
        if (settings.codec == AudioWriterSettings::Codec::aac) {
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count);
        } else if (settings.codec == AudioWriterSettings::Codec::pcm16) {
            auto* out = reinterpret_cast<std::int16_t*>(frame->data[0]);
            for (int i = 0; i < count * channels; ++i) {
                const float v = std::clamp(interleaved[i] * 32768.0f, -32768.0f, 32767.0f);
                out[i] = static_cast<std::int16_t>(std::isnan(v) ? 0 : std::lrint(v));
            }
        } else {
            std::copy_n(interleaved, static_cast<std::size_t>(count * channels),
                        reinterpret_cast<float*>(frame->data[0]));
        }
        frame->pts = pts;
        pts += count;
        rc = avcodec_send_frame(encoder, frame);
        if (rc < 0) throw failure("encoding failed", rc);
        drain();
    }
};

AudioWriter::AudioWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioWriter::~AudioWriter() = default;

const AudioWriterSettings& AudioWriter::settings() const { return impl_->settings; }
std::int64_t AudioWriter::framesWritten() const { return impl_->written; }

std::unique_ptr<AudioWriter> AudioWriter::create(const std::filesystem::path& path,
                                                 const AudioWriterSettings& settings, const FileCreation& creation) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->settings = settings;
    const std::string name = path.filename().string();
    auto unsupported = [&](const std::string& why) {
        return MediaError(MediaError::Code::unsupportedFormat, "Can't write " + name + ": " + why);
    };
    if (settings.sampleRate <= 0 || settings.channels < 1 || settings.channels > 8) {
        throw unsupported("unsupported audio layout");
    }

    AVCodecID codecId = AV_CODEC_ID_AAC;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_FLTP;
    switch (settings.codec) {
        case AudioWriterSettings::Codec::aac: break;
        case AudioWriterSettings::Codec::pcm16:
            codecId = AV_CODEC_ID_PCM_S16LE;
            sampleFormat = AV_SAMPLE_FMT_S16;
            break;
        case AudioWriterSettings::Codec::float32:
            codecId = AV_CODEC_ID_PCM_F32LE;
            sampleFormat = AV_SAMPLE_FMT_FLT;
            break;
    }
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) throw unsupported("no encoder");
    if (avformat_alloc_output_context2(&impl->format, nullptr, muxerName(settings.container), nullptr) < 0 ||
        !impl->format) {
        throw unsupported("no such container");
    }
    impl->encoder = avcodec_alloc_context3(codec);
    if (!impl->encoder) throw std::bad_alloc();
    AVCodecContext* enc = impl->encoder;
    enc->sample_rate = settings.sampleRate;
    enc->sample_fmt = sampleFormat;
    av_channel_layout_default(&enc->ch_layout, settings.channels);
    enc->time_base = AVRational{1, settings.sampleRate};
    if (settings.codec == AudioWriterSettings::Codec::aac) enc->bit_rate = settings.bitRate;
    if (impl->format->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(enc, codec, nullptr);
    if (rc < 0) throw unsupported(ffmpegErrorText(rc));
    impl->stream = avformat_new_stream(impl->format, nullptr);
    if (!impl->stream) throw std::bad_alloc();
    rc = avcodec_parameters_from_context(impl->stream->codecpar, enc);
    if (rc < 0) throw unsupported(ffmpegErrorText(rc));
    impl->stream->time_base = enc->time_base;
    impl->frame = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (!impl->frame || !impl->packet) throw std::bad_alloc();
    if (settings.codec == AudioWriterSettings::Codec::aac) {
        impl->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, std::max(enc->frame_size, 1024) * 2);
        if (!impl->fifo) throw std::bad_alloc();
    }

    impl->file = std::make_unique<detail::OutputFile>(path, creation);
    impl->format->pb = impl->file->io();
    rc = avformat_write_header(impl->format, nullptr);
    if (rc < 0) throw impl->failure("the header could not be written", rc);
    return std::unique_ptr<AudioWriter>(new AudioWriter(std::move(impl)));
}

void AudioWriter::write(const float* interleaved, std::size_t frames) {
    Impl& w = *impl_;
    if (w.finished) throw MediaError(MediaError::Code::writeFailed, "Couldn't write " + w.path.filename().string() + ": finished");
    if (frames == 0) return;
    const int channels = w.settings.channels;
    if (w.settings.codec == AudioWriterSettings::Codec::aac) {
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(frames));
        for (std::size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) planes[static_cast<std::size_t>(c)][i] = interleaved[i * channels + c];
        }
        std::vector<void*> pointers;
        for (auto& p : planes) pointers.push_back(p.data());
        if (av_audio_fifo_write(w.fifo, pointers.data(), static_cast<int>(frames)) < static_cast<int>(frames)) {
            throw std::bad_alloc();
        }
        const int size = w.encoder->frame_size;
        while (av_audio_fifo_size(w.fifo) >= size) w.encode(size, nullptr);
    } else {
        constexpr std::size_t block = 4096;
        for (std::size_t at = 0; at < frames; at += block) {
            const std::size_t count = std::min(block, frames - at);
            w.encode(static_cast<int>(count), interleaved + at * static_cast<std::size_t>(channels));
        }
    }
    w.written += static_cast<std::int64_t>(frames);
}

void AudioWriter::finish() {
    Impl& w = *impl_;
    if (w.finished) return;
    w.finished = true;
    if (w.fifo) {
        const int left = av_audio_fifo_size(w.fifo);
        if (left > 0) w.encode(left, nullptr);
    }
    int rc = avcodec_send_frame(w.encoder, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) throw w.failure("encoding failed", rc);
    w.drain();
    rc = av_write_trailer(w.format);
    if (rc < 0) throw w.failure("the file could not be completed", rc);
    rc = w.file->sync();
    if (rc < 0) throw w.failure("the file could not be saved", rc);
}

}  // namespace vd::media
