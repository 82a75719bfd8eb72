// One audio stream of a file, decoded from any frame on, at the caller's
// rate and channel count: AudioStreamReader's part of the codec module (see
// Codecs.hpp).

#include "platform/media/AudioFormat.hpp"
#include "platform/media/FfmpegCodecs.hpp"
#include "platform/media/FfmpegInput.hpp"
#include "platform/media/FfmpegText.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vd::media {

namespace {

using detail::ffmpegErrorText;

// How far before a seek's point a compressed stream is entered: enough
// packets for the decoder to have settled (its overlapping transforms)
// when the point comes.
constexpr double kPrerollSeconds = 0.25;

// Packets become decoded frames, frames become floats in `pending`, and read() copies them out.
// Positions come in two scales: `position_` counts output frames at `outRate`, while `target` and
// `nextSource` count samples at the source's rate. seek() has to reset the whole chain together,
// or samples from the old place would leak into the new one.
struct FfmpegAudioStream final : detail::AudioStreamDecoder {
    std::string name;
    int outRate = 0;
    int outChannels = 0;
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* toFloat = nullptr;
    int streamIndex = -1;
    int sourceRate = 0;
    int sourceChannels = 0;
    AVRational timeBase{1, 1};
    // Timestamps are taken relative to this, so source sample 0 is the stream's start even when
    // its first timestamp is not zero.
    std::int64_t startPts = 0;
    bool pcm = false;
    std::vector<float> converted;  // the resampler's output, source channels interleaved
    std::vector<float> pending;    // ready output frames, output channels interleaved
    std::size_t pendingAt = 0;     // floats of PENDING already handed out
    std::int64_t position_ = 0;
    std::int64_t target = 0;  // the source sample the next output begins at, while aligning
    // True from the start with `target` 0, so a first read without a seek also drops samples
    // stamped before zero, such as an encoder's priming.
    bool aligning = true;
    std::int64_t nextSource = 0;  // the source sample after the last one decoded
    bool demuxEnded = false;
    bool drained = false;
    bool flushed = false;

    std::filesystem::path path;
    int wanted = -1;

    ~FfmpegAudioStream() override { close(); }

    // The FFmpeg free functions accept null and null the pointer they are given, so this may run
    // on a half-opened stream, before a reopening, and again in the destructor.
    void close() {
        swr_free(&toFloat);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    MediaError failure(const std::string& what, int rc) const {
        return MediaError(MediaError::Code::readFailed,
                          "The audio of “" + name + "” " + what + ": " + ffmpegErrorText(rc));
    }

    // Also called by seek() after close(), so it relies on the pointers being null and on `path`,
    // `wanted` and `name` still being set. When it throws, whatever was already allocated stays in
    // the members for close() to free.
    void open() {
        // The "file:" prefix makes FFmpeg take the rest as a local path, even when the name holds
        // a colon that would otherwise read as a protocol.
        detail::openAudioInput(format, "file:" + path.string(), name);
        // A negative `wanted` asks for the stream FFmpeg rates best. An index that is out of range
        // or not audio leaves `streamIndex` at -1 and ends in the exception below.
        if (wanted < 0) {
            streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        } else if (wanted < static_cast<int>(format->nb_streams) &&
                   format->streams[wanted]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            streamIndex = wanted;
        }
        const AVCodec* codec =
            streamIndex >= 0 ? avcodec_find_decoder(format->streams[streamIndex]->codecpar->codec_id) : nullptr;
        if (!codec) {
            throw MediaError(MediaError::Code::unsupportedFormat,
                             "The file “" + name + "” holds no such audio stream that can be decoded.");
        }
        AVStream* stream = format->streams[streamIndex];
        // Demuxers may skip the packets of discarded streams, which spares reading a film's
        // pictures for its sound. decodeMore() still checks the index of the packets it gets.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
        decoder = avcodec_alloc_context3(codec);
        if (!decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0 ||
            avcodec_open2(decoder, codec, nullptr) < 0) {
            throw MediaError(MediaError::Code::unsupportedFormat, "The audio of “" + name + "” cannot be decoded.");
        }
        decoder->pkt_timebase = stream->time_base;
        timeBase = stream->time_base;
        // Without a known start time, timestamps are taken to count from zero.
        startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
        sourceRate = decoder->sample_rate > 0 ? decoder->sample_rate : stream->codecpar->sample_rate;
        sourceChannels = decoder->ch_layout.nb_channels;
        if (sourceRate <= 0 || sourceChannels <= 0) {
            throw MediaError(MediaError::Code::unsupportedFormat, "The audio of “" + name + "” has no usable layout.");
        }
        // A rate audio never uses (a damaged or hostile header claiming
        // 1 Hz) would have every sample turned into thousands.
        if (!AudioFormat::isAudioSampleRate(sourceRate)) {
            throw MediaError(MediaError::Code::unsupportedFormat, "The audio of “" + name + "” claims " +
                                                                      std::to_string(sourceRate) +
                                                                      " samples a second, a rate audio does not use.");
        }
        // Codecs with a fixed number of bits per sample count as `pcm`, and seek() enters them
        // without a preroll. For others FFmpeg reports 0.
        pcm = av_get_bits_per_sample(stream->codecpar->codec_id) > 0;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!packet || !frame) throw std::bad_alloc();
    }

    // The resampler for FRAME's layout: to floats, source channels
    // interleaved, at the output rate.
    void prepareResampler(AVFrame* decoded) {
        // Built from the first frame that is kept after opening or seeking, since only a decoded
        // frame shows the real sample format and layout. seek() frees it, so the next frame builds
        // a new one.
        if (toFloat) return;
        AVChannelLayout outLayout{};
        // The output has as many channels as the source: the resampler changes only rate and
        // sample format, and convert() does the channel mapping.
        av_channel_layout_default(&outLayout, decoded->ch_layout.nb_channels);
        int rc = swr_alloc_set_opts2(&toFloat, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &decoded->ch_layout,
                                     static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        if (rc >= 0) rc = swr_init(toFloat);
        if (rc < 0) {
            swr_free(&toFloat);
            throw failure("cannot be converted", rc);
        }
        // The decoded frame may disagree with the header read in open(). convert() steps through
        // the resampler's output by this count, so it must match the layout just set.
        sourceChannels = decoded->ch_layout.nb_channels;
    }

    // Appends the resampler's output for COUNT source samples at INPUT
    // (none: its tail) to PENDING, mapped onto the output channels.
    void convert(const std::uint8_t** input, int count) {
        // The resampler may still hold samples from earlier calls, so the room needed is asked of
        // it rather than worked out from `count`; the 16 are spare frames.
        const int room = swr_get_out_samples(toFloat, count) + 16;
        converted.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(sourceChannels));
        auto* out = reinterpret_cast<std::uint8_t*>(converted.data());
        const int got = swr_convert(toFloat, &out, room, input, count);
        if (got < 0) throw failure("cannot be converted", got);
        const std::size_t base = pending.size();
        // `pending` is sized by what really came out, `got`, not by the larger `room`.
        pending.resize(base + static_cast<std::size_t>(got) * static_cast<std::size_t>(outChannels));
        float* to = pending.data() + base;
        const float* from = converted.data();
        const int in = sourceChannels;
        for (int f = 0; f < got; ++f, from += in, to += outChannels) {
            // Equal counts are copied, mono goes to all outputs, and a mono output gets the mean:
            // 0.2 and 0.6 give 0.4. Otherwise channels go by index and the last source channel
            // fills the rest, so 2 to 4 gives L, R, R, R, and 6 to 2 keeps the first two.
            if (in == outChannels) {
                std::memcpy(to, from, sizeof(float) * static_cast<std::size_t>(in));
            } else if (in == 1) {
                std::fill(to, to + outChannels, from[0]);
            } else if (outChannels == 1) {
                float sum = 0;
                for (int c = 0; c < in; ++c) sum += from[c];
                to[0] = sum / static_cast<float>(in);
            } else {
                for (int c = 0; c < outChannels; ++c) to[c] = from[std::min(c, in - 1)];
            }
        }
    }

    // Takes one decoded frame: drops what lies before the point being
    // sought, converts the rest.
    void take(AVFrame* decoded) {
        // A frame without a timestamp is assumed to follow the one before it.
        std::int64_t first = nextSource;
        if (decoded->pts != AV_NOPTS_VALUE) {
            first = av_rescale_q(decoded->pts - startPts, timeBase, AVRational{1, decoded->sample_rate});
        }
        int skip = 0;
        if (aligning) {
            // With `target` 48000, a frame of 1024 samples from 46080 ends at 47104 and is dropped
            // whole. The next one, from 47104, ends at 48128, so 896 samples are skipped and 128
            // converted. Dropped frames leave `pending` as it was, which keeps decodeMore()
            // looping.
            if (first + decoded->nb_samples <= target) {
                nextSource = first + decoded->nb_samples;
                return;
            }
            skip = static_cast<int>(std::max<std::int64_t>(0, target - first));
            aligning = false;
        }
        nextSource = first + decoded->nb_samples;
        prepareResampler(decoded);
        const auto sampleFormat = static_cast<AVSampleFormat>(decoded->format);
        const int bytes = av_get_bytes_per_sample(sampleFormat);
        const bool planar = av_sample_fmt_is_planar(sampleFormat);
        const int channels = decoded->ch_layout.nb_channels;
        // Planar audio has one pointer for each channel, interleaved audio a single one.
        // `extended_data` is used because `data` holds no more than eight pointers.
        std::vector<const std::uint8_t*> planes(static_cast<std::size_t>(planar ? channels : 1));
        for (std::size_t p = 0; p < planes.size(); ++p) {
            // Skipping 896 samples of interleaved 16-bit stereo moves the one pointer by 896 * 2 *
            // 2 = 3584 bytes; in planar audio each plane moves by its own channel's bytes only.
            planes[p] = decoded->extended_data[p] + static_cast<std::ptrdiff_t>(skip) * bytes * (planar ? 1 : channels);
        }
        convert(planes.data(), decoded->nb_samples - skip);
    }

    // Decodes until PENDING grew or the stream ended; false at the end.
    bool decodeMore() {
        const std::size_t before = pending.size();
        while (pending.size() == before) {
            int rc = avcodec_receive_frame(decoder, frame);
            if (rc == 0) {
                take(frame);
                av_frame_unref(frame);
                continue;
            }
            // Once the demuxer has ended there is nothing left to feed, so a decoder asking for
            // more input counts as finished too.
            if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && demuxEnded)) {
                drained = true;
                if (toFloat && !flushed) {
                    flushed = true;
                    // The resampler keeps back some samples for its filter, and this brings them
                    // out. They may be the last growth of `pending`, so the result can be true
                    // although `drained` is already set.
                    convert(nullptr, 0);
                }
                return pending.size() > before;
            }
            if (rc != AVERROR(EAGAIN)) continue;  // a frame the decoder rejected is skipped
            rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                demuxEnded = true;
                // A null packet puts the decoder into draining, so the frames it still holds come
                // out before it reports the end.
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (rc < 0) throw failure("cannot be read", rc);
            if (packet->stream_index == streamIndex) avcodec_send_packet(decoder, packet);  // damaged: dropped
            av_packet_unref(packet);
        }
        return true;
    }

    void seek(std::int64_t frameIndex) override {
        position_ = frameIndex;
        // Output frame 44100 at 44100 Hz is source sample 48000 of a 48000 Hz stream. The preroll
        // is then 12000 samples, so a compressed stream is entered at 36000 and take() drops what
        // lies before 48000.
        target = av_rescale(frameIndex, sourceRate, outRate);
        const std::int64_t preroll = pcm ? 0 : static_cast<std::int64_t>(kPrerollSeconds * sourceRate);
        const std::int64_t entry = std::max<std::int64_t>(0, target - preroll);
        if (entry == 0) {
            // From the top the file is opened afresh: a container's seek to
            // its start need not drop the encoder's priming as opening does.
            close();
            // open() sets the index only when a stream matches, so an old value would hide that
            // none was found.
            streamIndex = -1;
            open();
        } else {
            // The reverse of the conversion in take(): the start time is added back here. Seeking
            // backward lands at or before `entry`, leaving only surplus samples, which aligning
            // removes.
            const std::int64_t ts = av_rescale_q(entry, AVRational{1, sourceRate}, timeBase) + startPts;
            const int rc = av_seek_frame(format, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
            if (rc < 0) throw failure("cannot be sought", rc);
            // Drops frames from the old place and also takes the decoder out of draining, so that
            // it accepts packets again after the end was reached.
            avcodec_flush_buffers(decoder);
        }
        swr_free(&toFloat);
        pending.clear();
        pendingAt = 0;
        aligning = true;
        nextSource = entry;
        demuxEnded = drained = flushed = false;
    }

    // Returns fewer frames than asked for only when the stream has ended; further calls then give
    // 0 until a seek() clears `drained`.
    std::size_t read(float* out, std::size_t frames) override {
        std::size_t done = 0;
        while (done < frames) {
            if (pendingAt == pending.size()) {
                pending.clear();
                pendingAt = 0;
                if (drained || !decodeMore()) break;
            }
            // `pendingAt` and the size of `pending` count floats, so both are divided down to
            // whole frames: 960 floats left in stereo are 480 frames.
            const std::size_t n = std::min(frames - done, (pending.size() - pendingAt) / outChannels);
            std::memcpy(out + done * outChannels, pending.data() + pendingAt, sizeof(float) * n * outChannels);
            pendingAt += n * outChannels;
            done += n;
        }
        position_ += static_cast<std::int64_t>(done);
        return done;
    }

    std::int64_t position() const override { return position_; }
};

}  // namespace

// The fields are filled before open(), which reads them. If it throws, the unique_ptr destroys the
// half-opened object.
std::unique_ptr<detail::AudioStreamDecoder> detail::openFfmpegAudioStream(const std::filesystem::path& path, int stream,
                                                                          int sampleRate, int channels) {
    auto impl = std::make_unique<FfmpegAudioStream>();
    impl->name = path.filename().string();
    impl->outRate = sampleRate;
    impl->outChannels = channels;
    impl->path = path;
    impl->wanted = stream;
    impl->open();
    return impl;
}

}  // namespace vd::media
