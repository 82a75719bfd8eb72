#include "platform/media/Video.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/media/FfmpegText.hpp"
#include "platform/media/OutputFile.hpp"

namespace vd::media {

namespace {

using detail::ffmpegErrorText;

constexpr AVRational timeBase{1, 60000};

std::int64_t ticks(double seconds) { return std::llround(seconds * timeBase.den); }

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

}  // namespace

// ---------------------------------------------------------------- frames

struct VideoFrame::Impl {
    FramePtr frame;
    double seconds = 0;
};

VideoFrame::VideoFrame(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoFrame::VideoFrame(VideoFrame&&) noexcept = default;
VideoFrame& VideoFrame::operator=(VideoFrame&&) noexcept = default;
VideoFrame::~VideoFrame() = default;
double VideoFrame::seconds() const { return impl_->seconds; }
int VideoFrame::width() const { return impl_->frame->width; }
int VideoFrame::height() const { return impl_->frame->height; }

// ---------------------------------------------------------------- writer

struct VideoWriter::Impl {
    std::filesystem::path path;
    VideoWriterSettings settings;
    std::unique_ptr<detail::EncodedFile> out;
    AVPacket* held = nullptr;  // the last packet, written once its duration is known
    bool holding = false;
    SwsContext* scaler = nullptr;
    std::optional<double> start;
    std::optional<std::int64_t> end;
    std::int64_t lastPts = LLONG_MIN;
    std::int64_t appended = 0;
    bool finished = false;

    ~Impl() {
        sws_freeContext(scaler);
        av_packet_free(&held);
    }

    // Moves finished packets to the file, one behind: a packet's duration
    // is the distance to the next one's decoding time.
    void drain() {
        out->drain([this](AVPacket* packet) {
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
        lastPts = pts;
        return pts;
    }

    void send(AVFrame* frame) {
        const int rc = avcodec_send_frame(out->context(), frame);
        if (rc < 0) throw out->failure("encoding failed", rc);
        drain();
        ++appended;
    }

    // Converts SOURCE (any size and format) into a new frame of the
    // encoder's size and format.
    FramePtr convert(const std::uint8_t* const planes[], const int strides[], int width, int height,
                     AVPixelFormat sourceFormat) {
        const AVCodecContext* encoder = out->context();
        scaler = sws_getCachedContext(scaler, width, height, sourceFormat, encoder->width, encoder->height,
                                      encoder->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) throw out->failure("the picture cannot be converted", 0);
        FramePtr converted(av_frame_alloc());
        if (!converted) throw std::bad_alloc();
        converted->format = encoder->pix_fmt;
        converted->width = encoder->width;
        converted->height = encoder->height;
        const int rc = av_frame_get_buffer(converted.get(), 0);
        if (rc < 0) throw out->failure("no memory for a picture", rc);
        sws_scale(scaler, planes, strides, 0, height, converted->data, converted->linesize);
        return converted;
    }
};

VideoWriter::VideoWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoWriter::~VideoWriter() = default;
std::int64_t VideoWriter::framesAppended() const { return impl_->appended; }

std::unique_ptr<VideoWriter> VideoWriter::create(const std::filesystem::path& path, const VideoWriterSettings& settings,
                                                 const FileCreation& creation) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->settings = settings;
    impl->out = std::make_unique<detail::EncodedFile>(path, "mov");
    detail::EncodedFile& out = *impl->out;
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2) {
        throw out.unsupported("unsupported picture size");
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) throw out.unsupported("no HEVC encoder");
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
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", settings.realTime ? "ultrafast" : "medium", 0);
    // Closed groups of pictures: every key frame starts a fragment that
    // decodes on its own.
    av_dict_set(&options, "x265-params", "log-level=error:open-gop=0", 0);
    try {
        out.open(&options);
    } catch (...) {
        av_dict_free(&options);
        throw;
    }
    av_dict_free(&options);
    out.stream()->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    if (settings.displayMatrix) {
        auto* side = av_stream_new_side_data(out.stream(), AV_PKT_DATA_DISPLAYMATRIX, sizeof(DisplayMatrix));
        if (side) std::memcpy(side, settings.displayMatrix->data(), sizeof(DisplayMatrix));
    }
    impl->held = av_packet_alloc();
    if (!impl->held) throw std::bad_alloc();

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
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(impl)));
}

void VideoWriter::startSession(double seconds) {
    if (!impl_->start) impl_->start = seconds;
}

void VideoWriter::append(const BgraImage& image, double seconds) {
    Impl& w = *impl_;
    if (w.finished) throw w.out->failure("the movie is finished", 0);
    if (!image.data || image.width < 1 || image.height < 1) throw w.out->failure("an empty picture", 0);
    const auto pts = w.ptsFor(seconds);
    if (!pts) return;
    const std::uint8_t* planes[4] = {image.data, nullptr, nullptr, nullptr};
    const int strides[4] = {image.stride, 0, 0, 0};
    FramePtr frame = w.convert(planes, strides, image.width, image.height, AV_PIX_FMT_BGRA);
    frame->pts = *pts;
    w.send(frame.get());
}

void VideoWriter::append(const VideoFrame& decoded, double seconds) {
    Impl& w = *impl_;
    if (w.finished) throw w.out->failure("the movie is finished", 0);
    const auto pts = w.ptsFor(seconds);
    if (!pts) return;
    const AVFrame* source = decoded.impl_->frame.get();
    FramePtr frame;
    const AVCodecContext* encoder = w.out->context();
    if (source->format == encoder->pix_fmt && source->width == encoder->width && source->height == encoder->height) {
        frame.reset(av_frame_clone(source));  // the decoded picture itself, not a copy of it
        if (!frame) throw std::bad_alloc();
    } else {
        frame = w.convert(source->data, source->linesize, source->width, source->height,
                          static_cast<AVPixelFormat>(source->format));
    }
    frame->pts = *pts;
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    w.send(frame.get());
}

void VideoWriter::endSession(double seconds) {
    if (impl_->start) impl_->end = ticks(seconds - *impl_->start);
}

void VideoWriter::finish() {
    Impl& w = *impl_;
    if (w.finished) return;
    w.finished = true;
    const int rc = avcodec_send_frame(w.out->context(), nullptr);
    if (rc < 0 && rc != AVERROR_EOF) throw w.out->failure("encoding failed", rc);
    w.drain();
    if (w.holding) {
        const std::int64_t frame = timeBase.den / std::max(1, w.settings.expectedFrameRate);
        const std::int64_t untilEnd = w.end ? *w.end - w.held->dts : frame;
        w.held->duration = untilEnd > 0 ? untilEnd : 1;
        w.out->write(w.held);
        w.holding = false;
    }
    w.out->end();
}

// ---------------------------------------------------------------- reader

struct VideoReader::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    int streamIndex = -1;
    bool demuxEnded = false;
    bool drained = false;

    ~Impl() {
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }
};

VideoReader::VideoReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoReader::~VideoReader() = default;

std::unique_ptr<VideoReader> VideoReader::open(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    const std::string name = path.filename().string();
    const std::string url = "file:" + path.string();
    int rc = avformat_open_input(&impl->format, url.c_str(), nullptr, nullptr);
    if (rc < 0) {
        throw MediaError(MediaError::Code::openFailed, "The movie “" + name + "” could not be opened: " + ffmpegErrorText(rc));
    }
    rc = avformat_find_stream_info(impl->format, nullptr);
    if (rc < 0) {
        throw MediaError(MediaError::Code::openFailed, "The movie “" + name + "” could not be read: " + ffmpegErrorText(rc));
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
    return std::unique_ptr<VideoReader>(new VideoReader(std::move(impl)));
}

bool VideoReader::hasVideo() const { return impl_->streamIndex >= 0; }

int VideoReader::width() const {
    return hasVideo() ? impl_->format->streams[impl_->streamIndex]->codecpar->width : 0;
}

int VideoReader::height() const {
    return hasVideo() ? impl_->format->streams[impl_->streamIndex]->codecpar->height : 0;
}

double VideoReader::duration() const {
    if (impl_->format->duration != AV_NOPTS_VALUE && impl_->format->duration > 0) {
        return static_cast<double>(impl_->format->duration) / AV_TIME_BASE;
    }
    if (hasVideo()) {
        const AVStream* s = impl_->format->streams[impl_->streamIndex];
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0) return static_cast<double>(s->duration) * av_q2d(s->time_base);
    }
    return 0;
}

std::optional<DisplayMatrix> VideoReader::displayMatrix() const {
    if (!hasVideo()) return std::nullopt;
    std::size_t size = 0;
    const std::uint8_t* data =
        av_stream_get_side_data(impl_->format->streams[impl_->streamIndex], AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < sizeof(DisplayMatrix)) return std::nullopt;
    DisplayMatrix m{};
    std::memcpy(m.data(), data, sizeof m);
    return m;
}

std::optional<VideoFrame> VideoReader::next() {
    Impl& r = *impl_;
    if (r.streamIndex < 0 || r.drained) return std::nullopt;
    FramePtr frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    for (;;) {
        int rc = avcodec_receive_frame(r.decoder, frame.get());
        if (rc == 0) {
            const std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            auto impl = std::make_unique<VideoFrame::Impl>();
            impl->seconds = ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts) * av_q2d(r.decoder->pkt_timebase);
            impl->frame = std::move(frame);
            return VideoFrame(std::move(impl));
        }
        if (rc == AVERROR_EOF) {
            r.drained = true;
            return std::nullopt;
        }
        if (rc != AVERROR(EAGAIN)) {
            throw MediaError(MediaError::Code::readFailed, "Decoding the movie failed: " + ffmpegErrorText(rc));
        }
        if (r.demuxEnded) {
            r.drained = true;
            return std::nullopt;
        }
        rc = av_read_frame(r.format, r.packet);
        if (rc == AVERROR_EOF) {
            r.demuxEnded = true;
            avcodec_send_packet(r.decoder, nullptr);
            continue;
        }
        if (rc < 0) throw MediaError(MediaError::Code::readFailed, "Reading the movie failed: " + ffmpegErrorText(rc));
        if (r.packet->stream_index == r.streamIndex) {
            rc = avcodec_send_packet(r.decoder, r.packet);
            av_packet_unref(r.packet);
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                throw MediaError(MediaError::Code::readFailed, "Decoding the movie failed: " + ffmpegErrorText(rc));
            }
        } else {
            av_packet_unref(r.packet);
        }
    }
}

}  // namespace vd::media
