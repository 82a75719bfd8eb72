/*
 * Turns interleaved floats into encoded packets of one stream in an EncodedFile. The constructor
 * adds and opens the encoder, write() passes samples to encode(), and encode() sends one frame and
 * drains the resulting packets into the file. Planar formats go through a FIFO that cuts the input
 * into frames of the encoder's size; the others are encoded directly in blocks. finish() must come
 * last, since it sends the short remainder and flushes the encoder. The EncodedFile is only
 * referenced, so it has to outlive this object.
 */
#include "platform/media/FfmpegAudioTrack.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/media/OutputFile.hpp"

namespace vd::media::detail {

AudioTrackEncoder::AudioTrackEncoder(EncodedFile& out, const AudioTrackFormat& format) : out_(out), format_(format) {
    if (format.sampleRate <= 0 || format.channels < 1 || format.channels > 8) {
        throw out.unsupported("unsupported audio layout");
    }
    const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(format.codecId));
    if (!codec) throw out.unsupported("no encoder");
    AVCodecContext* enc = out.encoder(codec);
    // The encoder was just added, so its track is the last one.
    index_ = out.trackCount() - 1;
    enc->sample_rate = format.sampleRate;
    enc->sample_fmt = format.sampleFormat;
    av_channel_layout_default(&enc->ch_layout, format.channels);
    // One tick is one sample, which lets `pts_` simply count frames.
    enc->time_base = AVRational{1, format.sampleRate};
    if (format.bitRate > 0) enc->bit_rate = format.bitRate;
    out.open(nullptr);
    frame_ = av_frame_alloc();
    if (!frame_) throw std::bad_alloc();
    if (format.sampleFormat == AV_SAMPLE_FMT_FLTP) {
        // The FIFO is made after the encoder is opened, because `frame_size` is known only from
        // then on.
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, format.channels, std::max(enc->frame_size, 1024) * 2);
        if (!fifo_) throw std::bad_alloc();
    }
}

AudioTrackEncoder::~AudioTrackEncoder() {
    if (fifo_) av_audio_fifo_free(fifo_);
    av_frame_free(&frame_);
}

void AudioTrackEncoder::drain() {
    out_.drain([this](AVPacket* packet) { out_.write(packet); }, index_);
}

// Encodes COUNT frames from the FIFO (planar) or from INTERLEAVED.
void AudioTrackEncoder::encode(int count, const float* interleaved) {
    AVCodecContext* encoder = out_.context(index_);
    av_frame_unref(frame_);
    frame_->nb_samples = count;
    frame_->format = encoder->sample_fmt;
    av_channel_layout_copy(&frame_->ch_layout, &encoder->ch_layout);
    frame_->sample_rate = encoder->sample_rate;
    int rc = av_frame_get_buffer(frame_, 0);
    if (rc < 0) throw out_.failure("no memory for a frame", rc);
    const int channels = format_.channels;
    if (fifo_) {
        av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), count);
    } else if (format_.sampleFormat == AV_SAMPLE_FMT_S16) {
        auto* samples = reinterpret_cast<std::int16_t*>(frame_->data[0]);
        for (int i = 0; i < count * channels; ++i) {
            // 1.0 scales to 32768, which does not fit 16 bits and is clamped to 32767, while -1.0
            // gives exactly -32768. NaN passes through the clamp and is written as 0.
            const float v = std::clamp(interleaved[i] * 32768.0f, -32768.0f, 32767.0f);
            samples[i] = static_cast<std::int16_t>(std::isnan(v) ? 0 : std::lrint(v));
        }
    } else {
        std::copy_n(interleaved, static_cast<std::size_t>(count * channels), reinterpret_cast<float*>(frame_->data[0]));
    }
    frame_->pts = pts_;
    pts_ += count;
    rc = avcodec_send_frame(encoder, frame_);
    if (rc < 0) throw out_.failure("encoding failed", rc);
    drain();
}

void AudioTrackEncoder::write(const float* interleaved, std::size_t frames) {
    if (finished_) throw out_.failure("the file is finished", 0);
    if (frames == 0) return;
    const int channels = format_.channels;
    if (fifo_) {
        // The FIFO takes one array per channel, so the interleaved input is first split into
        // planes.
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(frames));
        for (std::size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) planes[static_cast<std::size_t>(c)][i] = interleaved[i * channels + c];
        }
        std::vector<void*> pointers;
        for (auto& p : planes) pointers.push_back(p.data());
        if (av_audio_fifo_write(fifo_, pointers.data(), static_cast<int>(frames)) < static_cast<int>(frames)) {
            throw std::bad_alloc();
        }
        // With a frame size of 1024, writing 1500 frames encodes one frame and leaves 476 waiting
        // for the next write() or for finish().
        const int size = out_.context(index_)->frame_size;
        while (av_audio_fifo_size(fifo_) >= size) encode(size, nullptr);
    } else {
        constexpr std::size_t block = 4096;
        // 10000 frames go out as blocks of 4096, 4096 and 1808.
        for (std::size_t at = 0; at < frames; at += block) {
            const std::size_t count = std::min(block, frames - at);
            encode(static_cast<int>(count), interleaved + at * static_cast<std::size_t>(channels));
        }
    }
}

void AudioTrackEncoder::finish() {
    if (finished_) return;
    // Set before the work, so a call after a failure does not flush a second time.
    finished_ = true;
    if (fifo_) {
        const int left = av_audio_fifo_size(fifo_);
        if (left > 0) encode(left, nullptr);
    }
    // A null frame starts the encoder's flush; AVERROR_EOF only says that it was flushed already.
    const int rc = avcodec_send_frame(out_.context(index_), nullptr);
    if (rc < 0 && rc != AVERROR_EOF) throw out_.failure("encoding failed", rc);
    drain();
}

}  // namespace vd::media::detail
