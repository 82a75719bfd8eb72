// Writing audio files with FFmpeg: AudioWriter's part of the codec module
// (see Codecs.hpp).

#include "platform/media/FfmpegCodecs.hpp"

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

#include "platform/media/OutputFile.hpp"

namespace vd::media {

namespace {

const char* muxerName(AudioWriterSettings::Container c) {
    switch (c) {
        case AudioWriterSettings::Container::m4a: return "ipod";
        case AudioWriterSettings::Container::wav: return "wav";
        case AudioWriterSettings::Container::caf: return "caf";
    }
    return "wav";
}

class FfmpegAudioWriter final : public detail::AudioEncoder {
public:
    std::filesystem::path path;
    AudioWriterSettings settings;
    std::unique_ptr<detail::EncodedFile> out;
    AVFrame* frame = nullptr;
    AVAudioFifo* fifo = nullptr;  // planar floats waiting for a whole AAC frame
    std::int64_t pts = 0;
    std::int64_t written = 0;
    bool finished = false;

    ~FfmpegAudioWriter() override {
        if (fifo) av_audio_fifo_free(fifo);
        av_frame_free(&frame);
    }

    void drain() {
        out->drain([this](AVPacket* packet) { out->write(packet); });
    }

    // Encodes COUNT frames from the FIFO (AAC) or from INTERLEAVED (PCM).
    void encode(int count, const float* interleaved) {
        AVCodecContext* encoder = out->context();
        av_frame_unref(frame);
        frame->nb_samples = count;
        frame->format = encoder->sample_fmt;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        frame->sample_rate = encoder->sample_rate;
        int rc = av_frame_get_buffer(frame, 0);
        if (rc < 0) throw out->failure("no memory for a frame", rc);
        const int channels = settings.channels;
        if (settings.codec == AudioWriterSettings::Codec::aac) {
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count);
        } else if (settings.codec == AudioWriterSettings::Codec::pcm16) {
            auto* samples = reinterpret_cast<std::int16_t*>(frame->data[0]);
            for (int i = 0; i < count * channels; ++i) {
                const float v = std::clamp(interleaved[i] * 32768.0f, -32768.0f, 32767.0f);
                samples[i] = static_cast<std::int16_t>(std::isnan(v) ? 0 : std::lrint(v));
            }
        } else {
            std::copy_n(interleaved, static_cast<std::size_t>(count * channels),
                        reinterpret_cast<float*>(frame->data[0]));
        }
        frame->pts = pts;
        pts += count;
        rc = avcodec_send_frame(encoder, frame);
        if (rc < 0) throw out->failure("encoding failed", rc);
        drain();
    }

    std::int64_t framesWritten() const override { return written; }

    void write(const float* interleaved, std::size_t frames) override {
        if (finished) throw out->failure("the file is finished", 0);
        if (frames == 0) return;
        const int channels = settings.channels;
        if (settings.codec == AudioWriterSettings::Codec::aac) {
            std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(frames));
            for (std::size_t i = 0; i < frames; ++i) {
                for (int c = 0; c < channels; ++c)
                    planes[static_cast<std::size_t>(c)][i] = interleaved[i * channels + c];
            }
            std::vector<void*> pointers;
            for (auto& p : planes) pointers.push_back(p.data());
            if (av_audio_fifo_write(fifo, pointers.data(), static_cast<int>(frames)) < static_cast<int>(frames)) {
                throw std::bad_alloc();
            }
            const int size = out->context()->frame_size;
            while (av_audio_fifo_size(fifo) >= size) encode(size, nullptr);
        } else {
            constexpr std::size_t block = 4096;
            for (std::size_t at = 0; at < frames; at += block) {
                const std::size_t count = std::min(block, frames - at);
                encode(static_cast<int>(count), interleaved + at * static_cast<std::size_t>(channels));
            }
        }
        written += static_cast<std::int64_t>(frames);
    }

    void finish() override {
        if (finished) return;
        finished = true;
        if (fifo) {
            const int left = av_audio_fifo_size(fifo);
            if (left > 0) encode(left, nullptr);
        }
        const int rc = avcodec_send_frame(out->context(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) throw out->failure("encoding failed", rc);
        drain();
        out->end();
    }
};

}  // namespace

std::unique_ptr<detail::AudioEncoder> detail::createFfmpegAudioWriter(const std::filesystem::path& path,
                                                                      const AudioWriterSettings& settings,
                                                                      const FileCreation& creation) {
    auto impl = std::make_unique<FfmpegAudioWriter>();
    impl->path = path;
    impl->settings = settings;
    impl->out = std::make_unique<detail::EncodedFile>(path, muxerName(settings.container));
    detail::EncodedFile& out = *impl->out;
    if (settings.sampleRate <= 0 || settings.channels < 1 || settings.channels > 8) {
        throw out.unsupported("unsupported audio layout");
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
    if (!codec) throw out.unsupported("no encoder");
    AVCodecContext* enc = out.encoder(codec);
    enc->sample_rate = settings.sampleRate;
    enc->sample_fmt = sampleFormat;
    av_channel_layout_default(&enc->ch_layout, settings.channels);
    enc->time_base = AVRational{1, settings.sampleRate};
    if (settings.codec == AudioWriterSettings::Codec::aac) enc->bit_rate = settings.bitRate;
    out.open(nullptr);
    impl->frame = av_frame_alloc();
    if (!impl->frame) throw std::bad_alloc();
    if (settings.codec == AudioWriterSettings::Codec::aac) {
        impl->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channels, std::max(enc->frame_size, 1024) * 2);
        if (!impl->fifo) throw std::bad_alloc();
    }
    out.begin(creation, nullptr);
    return impl;
}

}  // namespace vd::media
