// Writing and reading movies with FFmpeg: VideoWriter's and VideoReader's
// part of the codec module (see Codecs.hpp).

#include "platform/media/FfmpegCodecs.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sched.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "platform/media/FfmpegAudioTrack.hpp"
#include "platform/media/FfmpegText.hpp"
#include "platform/media/OutputFile.hpp"
#include "platform/media/PictureConversion.hpp"

namespace vd::media {

namespace {

using detail::ffmpegErrorText;

constexpr AVRational timeBase{1, 60000};

std::int64_t ticks(double seconds) { return std::llround(seconds * timeBase.den); }

// The cores this process may run on.
int usableCores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

}  // namespace

// ---------------------------------------------------------------- frames

struct FfmpegPicture final : detail::Picture {
    FramePtr frame;
    double seconds_ = 0;

    double seconds() const override { return seconds_; }
    int width() const override { return frame->width; }
    int height() const override { return frame->height; }

    void drawBgra(std::uint8_t* out, int width, int height, int stride) const override {
        // One scaler a thread, reused while the sizes and formats stay.
        struct Scaler {
            SwsContext* context = nullptr;
            ~Scaler() { sws_freeContext(context); }
        };
        thread_local Scaler scaler;
        if (width < 1 || height < 1 || stride < width * 4) {
            throw MediaError(MediaError::Code::conversionFailed, "A picture cannot be drawn at that size.");
        }
        scaler.context =
            sws_getCachedContext(scaler.context, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler.context) throw MediaError(MediaError::Code::conversionFailed, "The picture cannot be converted.");
        std::uint8_t* planes[4] = {out, nullptr, nullptr, nullptr};
        const int strides[4] = {stride, 0, 0, 0};
        sws_scale(scaler.context, frame->data, frame->linesize, 0, frame->height, planes, strides);
    }
};

// ---------------------------------------------------------------- conversion

namespace {

// Converts pictures of any size and format into an encoder's, writing over
// the last picture it made once nothing else holds it: a new picture each
// frame meant fresh pages for the kernel to find and clear, megabytes a
// frame.
class FrameConverter {
public:
    // PATH, the movie's file, is only named in errors.
    FrameConverter(std::filesystem::path path, int width, int height, AVPixelFormat format)
        : path_(std::move(path)), width_(width), height_(height), format_(format) {}
    ~FrameConverter() { sws_freeContext(scaler_); }
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // SOURCE as a picture of the encoder's size and format, in REUSE's
    // buffer when it is free and fits. Throws MediaError(writeFailed).
    FramePtr convert(const std::uint8_t* const planes[], const int strides[], int width, int height,
                     AVPixelFormat sourceFormat, FramePtr reuse) {
        scaler_ = sws_getCachedContext(scaler_, width, height, sourceFormat, width_, height_, format_, SWS_BILINEAR,
                                       nullptr, nullptr, nullptr);
        if (!scaler_) throw detail::writeFailure(path_, "the picture cannot be converted", 0);
        FramePtr converted = writable(std::move(reuse));
        sws_scale(scaler_, planes, strides, 0, height, converted->data, converted->linesize);
        return converted;
    }

    FramePtr convert(const BgraImage& image, FramePtr reuse) {
        if (!image.data || image.width < 1 || image.height < 1 || image.stride < image.width * 4) {
            throw detail::writeFailure(path_, "an empty picture", 0);
        }
        // A picture of the movie's own size (a screen recording's) takes our
        // one-pass conversion; one to be scaled, FFmpeg's scaler.
        if (format_ == AV_PIX_FMT_YUV420P && image.width == width_ && image.height == height_ && width_ % 2 == 0 &&
            height_ % 2 == 0) {
            FramePtr converted = writable(std::move(reuse));
            bgraToYuv420(image, {converted->data[0], converted->linesize[0], converted->data[1], converted->linesize[1],
                                 converted->data[2], converted->linesize[2]});
            return converted;
        }
        const std::uint8_t* planes[4] = {image.data, nullptr, nullptr, nullptr};
        const int strides[4] = {image.stride, 0, 0, 0};
        return convert(planes, strides, image.width, image.height, AV_PIX_FMT_BGRA, std::move(reuse));
    }

private:
    // REUSE when it is free and fits, else a new picture of the encoder's
    // size and format.
    FramePtr writable(FramePtr reuse) {
        if (reuse && av_frame_is_writable(reuse.get()) && reuse->format == format_ && reuse->width == width_ &&
            reuse->height == height_) {
            reuse->pict_type = AV_PICTURE_TYPE_NONE;
            return reuse;
        }
        FramePtr converted(av_frame_alloc());
        if (!converted) throw std::bad_alloc();
        converted->format = format_;
        converted->width = width_;
        converted->height = height_;
        const int rc = av_frame_get_buffer(converted.get(), 0);
        if (rc < 0) throw detail::writeFailure(path_, "no memory for a picture", rc);
        return converted;
    }

    const std::filesystem::path path_;
    const int width_;
    const int height_;
    const AVPixelFormat format_;
    SwsContext* scaler_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------- writer

struct FfmpegVideoWriter final : detail::MovieEncoder {
    std::filesystem::path path;
    VideoWriterSettings settings;
    std::unique_ptr<detail::EncodedFile> out;
    std::unique_ptr<detail::AudioTrackEncoder> sound;  // goes before the file it writes into
    AVPacket* held = nullptr;                          // the last packet, written once its duration is known
    bool holding = false;
    std::unique_ptr<FrameConverter> converter;  // made with the encoder
    FramePtr spare;                             // the last converted picture, to be written over
    std::optional<double> start;
    std::optional<std::int64_t> end;
    std::int64_t lastPts = LLONG_MIN;
    // The pts of the last key frame asked for or seen, and the gap between
    // the last two frames: key frames go by time, whatever the frame rate.
    std::optional<std::int64_t> lastKeyPts;
    std::int64_t lastGap = 0;
    std::int64_t appended = 0;
    bool finished = false;

    ~FfmpegVideoWriter() override { av_packet_free(&held); }

    // Moves finished packets to the file, one behind: a packet's duration
    // is the distance to the next one's decoding time.
    void drain() {
        out->drain([this](AVPacket* packet) {
            if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE &&
                (!lastKeyPts || packet->pts > *lastKeyPts)) {
                lastKeyPts = packet->pts;
            }
            if (holding) {
                const std::int64_t gap = packet->dts - held->dts;
                held->duration = gap > 0 ? gap : 1;
                out->write(held);
            }
            av_packet_unref(held);
            av_packet_move_ref(held, packet);
            holding = true;
        });
    }

    // The pts of a frame shown from SECONDS; none before the session.
    std::optional<std::int64_t> ptsFor(double seconds) {
        if (!start) start = seconds;
        std::int64_t pts = ticks(seconds - *start);
        if (pts < 0) return std::nullopt;
        if (pts <= lastPts) pts = lastPts + 1;
        if (lastPts != LLONG_MIN) lastGap = pts - lastPts;
        lastPts = pts;
        return pts;
    }

    // Makes FRAME a key frame when waiting for the next one would leave
    // more than the interval since the last: a count of frames (the
    // encoder's own group size) stretches to many seconds when capture
    // slows down under load, and a killed recording loses everything after
    // its last key frame.
    void keyByTime(AVFrame* frame) {
        const auto interval = static_cast<std::int64_t>(std::llround(settings.keyFrameIntervalSeconds * timeBase.den));
        if (!lastKeyPts || frame->pts + lastGap - *lastKeyPts > interval) {
            frame->pict_type = AV_PICTURE_TYPE_I;
            lastKeyPts = frame->pts;
        }
    }

    void send(AVFrame* frame) {
        const int rc = avcodec_send_frame(out->context(), frame);
        if (rc < 0) throw out->failure("encoding failed", rc);
        drain();
        ++appended;
    }

    std::int64_t framesAppended() const override { return appended; }

    void startSession(double seconds) override {
        if (!start) start = seconds;
    }

    std::unique_ptr<detail::PictureMaker> pictureMaker() const override;

    void append(const BgraImage& image, double seconds) override {
        if (finished) throw out->failure("the movie is finished", 0);
        if (!image.data || image.width < 1 || image.height < 1) throw out->failure("an empty picture", 0);
        const auto pts = ptsFor(seconds);
        if (!pts) return;
        FramePtr frame = converter->convert(image, std::move(spare));
        frame->pts = *pts;
        keyByTime(frame.get());
        send(frame.get());
        spare = std::move(frame);
    }

    void append(const detail::Picture& decoded, double seconds) override {
        if (finished) throw out->failure("the movie is finished", 0);
        const auto pts = ptsFor(seconds);
        if (!pts) return;
        const AVFrame* source = static_cast<const FfmpegPicture&>(decoded).frame.get();
        FramePtr frame;
        bool converted = false;
        const AVCodecContext* encoder = out->context();
        if (source->format == encoder->pix_fmt && source->width == encoder->width &&
            source->height == encoder->height) {
            // The picture itself, not a copy of it: a decoded frame, or one
            // a converter of this movie made.
            frame.reset(av_frame_clone(source));
            if (!frame) throw std::bad_alloc();
        } else {
            frame = converter->convert(source->data, source->linesize, source->width, source->height,
                                       static_cast<AVPixelFormat>(source->format), std::move(spare));
            converted = true;
        }
        frame->pts = *pts;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        keyByTime(frame.get());
        send(frame.get());
        if (converted) spare = std::move(frame);
    }

    void appendAudio(const float* interleaved, std::size_t frames) override {
        if (!sound) throw out->failure("the movie has no sound track", 0);
        sound->write(interleaved, frames);
    }

    void endSession(double seconds) override {
        if (start) end = ticks(seconds - *start);
    }

    void finish() override {
        if (finished) return;
        finished = true;
        const int rc = avcodec_send_frame(out->context(), nullptr);
        if (rc < 0 && rc != AVERROR_EOF) throw out->failure("encoding failed", rc);
        drain();
        if (holding) {
            const std::int64_t frame = timeBase.den / std::max(1, settings.expectedFrameRate);
            // The muxer ends the picture track at the last packet's
            // presentation time plus its duration, so the end is measured
            // from its pts: with reordered frames its dts lies earlier and
            // would stretch the movie by the reorder delay.
            const std::int64_t from = held->pts != AV_NOPTS_VALUE ? held->pts : held->dts;
            const std::int64_t untilEnd = end ? *end - from : frame;
            held->duration = untilEnd > 0 ? untilEnd : 1;
            out->write(held);
            holding = false;
        }
        if (sound) sound->finish();
        out->end();
    }
};

namespace {

// Pictures for one writer, made on another thread than its own; it needs
// nothing of the writer and may outlive it.
struct FfmpegPictureMaker final : detail::PictureMaker {
    FrameConverter converter;

    FfmpegPictureMaker(const std::filesystem::path& path, const AVCodecContext* encoder)
        : converter(path, encoder->width, encoder->height, encoder->pix_fmt) {}

    std::unique_ptr<detail::Picture> make(const BgraImage& image, std::unique_ptr<detail::Picture> reuse) override {
        FramePtr old;
        if (auto* mine = dynamic_cast<FfmpegPicture*>(reuse.get())) old = std::move(mine->frame);
        auto picture = std::make_unique<FfmpegPicture>();
        picture->frame = converter.convert(image, std::move(old));
        return picture;
    }
};

}  // namespace

std::unique_ptr<detail::PictureMaker> FfmpegVideoWriter::pictureMaker() const {
    return std::make_unique<FfmpegPictureMaker>(path, out->context());
}

std::unique_ptr<detail::MovieEncoder> detail::createFfmpegVideoWriter(const std::filesystem::path& path,
                                                                      const VideoWriterSettings& settings,
                                                                      const FileCreation& creation) {
    auto impl = std::make_unique<FfmpegVideoWriter>();
    impl->path = path;
    impl->settings = settings;
    const bool h264 = settings.codec == VideoWriterSettings::Codec::h264;
    impl->out = std::make_unique<detail::EncodedFile>(path, h264 ? "mp4" : "mov");
    detail::EncodedFile& out = *impl->out;
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2) {
        throw out.unsupported("unsupported picture size");
    }
    if (settings.sound && !h264) throw out.unsupported("a sound track needs H.264");
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!codec) throw out.unsupported(h264 ? "no H.264 encoder" : "no HEVC encoder");
    AVCodecContext* enc = out.encoder(codec);
    const int fps = std::max(1, settings.expectedFrameRate);
    enc->width = settings.width;
    enc->height = settings.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = timeBase;
    // The rate control reads the frame rate from here, not from the time base.
    enc->framerate = AVRational{fps, 1};
    enc->bit_rate = settings.bitRate;
    enc->gop_size = std::max(1, static_cast<int>(std::lround(settings.keyFrameIntervalSeconds * fps)));
    enc->max_b_frames = settings.allowFrameReordering ? 4 : 0;
    // FFmpeg's own default is one encoding thread.
    if (settings.everyCore) enc->thread_count = 0;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", settings.realTime ? "ultrafast" : "medium", 0);
    // Closed groups of pictures: every key frame starts a fragment that
    // decodes on its own (x264's are closed unless asked otherwise).
    if (!h264) {
        std::string params = "log-level=error:open-gop=0";
        // The HEVC encoder takes no thread count from FFmpeg: left alone it
        // starts a worker for every core of the machine, wherever this
        // process may run, and the workers of a capture then fight each
        // other (and the grabbing) for the cores there are. Two keep a
        // capture's frames flowing while its grabs run beside them.
        if (!settings.everyCore) params += ":pools=" + std::to_string(std::min(2, usableCores()));
        // Live capture without psychovisual rate-distortion: it spends a
        // tenth of the encoder's time keeping the grain of camera pictures,
        // and a screen's flat areas and sharp text come out as well without
        // it (the same PSNR and SSIM, the same size).
        if (settings.realTime) params += ":psy-rd=0";
        av_dict_set(&options, "x265-params", params.c_str(), 0);
    }
    // A key frame asked for by time is an instantaneous refresh, where a
    // fragment can start.
    av_dict_set(&options, "forced-idr", "1", 0);
    try {
        out.open(&options);
    } catch (...) {
        av_dict_free(&options);
        throw;
    }
    av_dict_free(&options);
    if (!h264) out.stream()->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    if (settings.displayMatrix) {
        auto* side = av_stream_new_side_data(out.stream(), AV_PKT_DATA_DISPLAYMATRIX, sizeof(DisplayMatrix));
        if (side) std::memcpy(side, settings.displayMatrix->data(), sizeof(DisplayMatrix));
    }
    impl->converter = std::make_unique<FrameConverter>(path, enc->width, enc->height, enc->pix_fmt);
    impl->held = av_packet_alloc();
    if (!impl->held) throw std::bad_alloc();
    if (settings.sound) {
        detail::AudioTrackFormat format;
        format.codecId = AV_CODEC_ID_AAC;
        format.sampleFormat = AV_SAMPLE_FMT_FLTP;
        format.sampleRate = settings.sound->sampleRate;
        format.channels = settings.sound->channels;
        format.bitRate = settings.sound->bitRate;
        impl->sound = std::make_unique<detail::AudioTrackEncoder>(out, format);
    }

    AVDictionary* muxing = nullptr;
    av_dict_set(&muxing, "video_track_timescale", "60000", 0);
    if (settings.fragmented) av_dict_set(&muxing, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    try {
        out.begin(creation, &muxing);
    } catch (...) {
        av_dict_free(&muxing);
        throw;
    }
    av_dict_free(&muxing);
    return impl;
}

// ---------------------------------------------------------------- reader

struct FfmpegVideoReader final : detail::MovieDecoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    int streamIndex = -1;
    bool demuxEnded = false;
    bool drained = false;
    std::deque<std::unique_ptr<detail::Picture>> ahead;  // decoded by a seek, handed out first

    ~FfmpegVideoReader() override {
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    bool hasVideo() const override { return streamIndex >= 0; }

    int width() const override { return hasVideo() ? format->streams[streamIndex]->codecpar->width : 0; }

    int height() const override { return hasVideo() ? format->streams[streamIndex]->codecpar->height : 0; }

    double duration() const override {
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
            return static_cast<double>(format->duration) / AV_TIME_BASE;
        }
        if (hasVideo()) {
            const AVStream* s = format->streams[streamIndex];
            if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
                return static_cast<double>(s->duration) * av_q2d(s->time_base);
        }
        return 0;
    }

    std::optional<DisplayMatrix> displayMatrix() const override {
        if (!hasVideo()) return std::nullopt;
        std::size_t size = 0;
        const std::uint8_t* data =
            av_stream_get_side_data(format->streams[streamIndex], AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (!data || size < sizeof(DisplayMatrix)) return std::nullopt;
        DisplayMatrix m{};
        std::memcpy(m.data(), data, sizeof m);
        return m;
    }

    std::unique_ptr<detail::Picture> next() override {
        if (!ahead.empty()) {
            std::unique_ptr<detail::Picture> picture = std::move(ahead.front());
            ahead.pop_front();
            return picture;
        }
        return decode();
    }

    // Enters the stream at the key frame before SECONDS and decodes up to
    // the frame shown at SECONDS, which next() hands out first, with the
    // frame after it.
    void seek(double seconds) override {
        if (streamIndex < 0) return;
        const AVStream* stream = format->streams[streamIndex];
        const auto ts = static_cast<std::int64_t>(std::floor(seconds / av_q2d(stream->time_base)));
        const int rc = av_seek_frame(format, streamIndex, ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0)
            throw MediaError(MediaError::Code::readFailed, "Seeking in the movie failed: " + ffmpegErrorText(rc));
        avcodec_flush_buffers(decoder);
        demuxEnded = drained = false;
        ahead.clear();
        std::unique_ptr<detail::Picture> shown = decode();
        while (shown) {
            std::unique_ptr<detail::Picture> after = decode();
            if (!after || after->seconds() > seconds) {
                ahead.push_back(std::move(shown));
                if (after) ahead.push_back(std::move(after));
                return;
            }
            shown = std::move(after);
        }
    }

    std::unique_ptr<detail::Picture> decode() {
        if (streamIndex < 0 || drained) return nullptr;
        FramePtr frame(av_frame_alloc());
        if (!frame) throw std::bad_alloc();
        for (;;) {
            int rc = avcodec_receive_frame(decoder, frame.get());
            if (rc == 0) {
                const std::int64_t ts =
                    frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
                auto picture = std::make_unique<FfmpegPicture>();
                picture->seconds_ = ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts) * av_q2d(decoder->pkt_timebase);
                picture->frame = std::move(frame);
                return picture;
            }
            if (rc == AVERROR_EOF) {
                drained = true;
                return nullptr;
            }
            if (rc != AVERROR(EAGAIN)) {
                throw MediaError(MediaError::Code::readFailed, "Decoding the movie failed: " + ffmpegErrorText(rc));
            }
            if (demuxEnded) {
                drained = true;
                return nullptr;
            }
            rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                demuxEnded = true;
                avcodec_send_packet(decoder, nullptr);
                continue;
            }
            if (rc < 0)
                throw MediaError(MediaError::Code::readFailed, "Reading the movie failed: " + ffmpegErrorText(rc));
            if (packet->stream_index == streamIndex) {
                rc = avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
                if (rc < 0 && rc != AVERROR(EAGAIN)) {
                    throw MediaError(MediaError::Code::readFailed, "Decoding the movie failed: " + ffmpegErrorText(rc));
                }
            } else {
                av_packet_unref(packet);
            }
        }
    }
};

std::unique_ptr<detail::MovieDecoder> detail::openFfmpegVideoReader(const std::filesystem::path& path) {
    auto impl = std::make_unique<FfmpegVideoReader>();
    const std::string name = path.filename().string();
    const std::string url = "file:" + path.string();
    int rc = avformat_open_input(&impl->format, url.c_str(), nullptr, nullptr);
    if (rc < 0) {
        throw MediaError(MediaError::Code::openFailed,
                         "The movie “" + name + "” could not be opened: " + ffmpegErrorText(rc));
    }
    rc = avformat_find_stream_info(impl->format, nullptr);
    if (rc < 0) {
        throw MediaError(MediaError::Code::openFailed,
                         "The movie “" + name + "” could not be read: " + ffmpegErrorText(rc));
    }
    const AVCodec* codec = nullptr;
    impl->streamIndex = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (impl->streamIndex >= 0 && codec) {
        impl->decoder = avcodec_alloc_context3(codec);
        if (!impl->decoder ||
            avcodec_parameters_to_context(impl->decoder, impl->format->streams[impl->streamIndex]->codecpar) < 0 ||
            avcodec_open2(impl->decoder, codec, nullptr) < 0) {
            throw MediaError(MediaError::Code::unsupportedFormat, "The video of “" + name + "” cannot be decoded.");
        }
        impl->decoder->pkt_timebase = impl->format->streams[impl->streamIndex]->time_base;
    } else {
        impl->streamIndex = -1;
    }
    impl->packet = av_packet_alloc();
    if (!impl->packet) throw std::bad_alloc();
    return impl;
}

}  // namespace vd::media
