/*
 * Forwards the public movie classes to codec objects that come from detail::codecs: an encoder
 * behind VideoWriter, a decoder behind VideoReader, a picture behind each VideoFrame. An image
 * reaches the encoder in two ways: straight through append, or first made into a VideoFrame by
 * Converter::convert, which append then takes like a frame from VideoReader::next. The Impl types
 * are completed here, so the codec types stay out of the public header.
 */
#include "platform/media/Video.hpp"

#include "platform/media/AudioFile.hpp"
#include "platform/media/Codecs.hpp"

namespace vd::media {

struct VideoFrame::Impl {
    std::unique_ptr<detail::Picture> picture;
};

VideoFrame::VideoFrame(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving takes the Impl pointer and leaves the source null. A moved-from frame may only be
// assigned to or destroyed, as the accessors dereference impl_ unchecked.
VideoFrame::VideoFrame(VideoFrame&&) noexcept = default;
VideoFrame& VideoFrame::operator=(VideoFrame&&) noexcept = default;
// Defaulted here rather than in the class, since unique_ptr can delete an Impl only where that
// type is complete.
VideoFrame::~VideoFrame() = default;
double VideoFrame::seconds() const { return impl_->picture->seconds(); }
int VideoFrame::width() const { return impl_->picture->width(); }
int VideoFrame::height() const { return impl_->picture->height(); }
void VideoFrame::drawBgra(std::uint8_t* out, int width, int height, int stride) const {
    impl_->picture->drawBgra(out, width, height, stride);
}

struct VideoWriter::Impl {
    std::unique_ptr<detail::MovieEncoder> encoder;
};

VideoWriter::VideoWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoWriter::~VideoWriter() = default;

std::unique_ptr<VideoWriter> VideoWriter::create(const std::filesystem::path& path, const VideoWriterSettings& settings,
                                                 const FileCreation& creation) {
    auto impl = std::make_unique<Impl>();
    impl->encoder = detail::codecs(path.filename().string()).createVideoWriter(path, settings, creation);
    // The constructor is private, so make_unique could not call it.
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(impl)));
}

std::int64_t VideoWriter::framesAppended() const { return impl_->encoder->framesAppended(); }
void VideoWriter::startSession(double seconds) { impl_->encoder->startSession(seconds); }
void VideoWriter::append(const BgraImage& image, double seconds) { impl_->encoder->append(image, seconds); }
void VideoWriter::appendAudio(const float* interleaved, std::size_t frames) {
    impl_->encoder->appendAudio(interleaved, frames);
}
void VideoWriter::append(const VideoFrame& frame, double seconds) {
    // The picture is lent by reference and FRAME keeps owning it, so the caller can hand the same
    // frame to convert as REUSE afterwards.
    impl_->encoder->append(*frame.impl_->picture, seconds);
}
struct VideoWriter::Converter::Impl {
    std::unique_ptr<detail::PictureMaker> maker;
};

std::unique_ptr<VideoWriter::Converter> VideoWriter::converter() const {
    auto impl = std::make_unique<Converter::Impl>();
    // The converter holds just this maker and no pointer back to the writer.
    impl->maker = impl_->encoder->pictureMaker();
    return std::unique_ptr<Converter>(new Converter(std::move(impl)));
}

VideoWriter::Converter::Converter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoWriter::Converter::~Converter() = default;

VideoFrame VideoWriter::Converter::convert(const BgraImage& image, std::optional<VideoFrame> reuse) {
    // REUSE is taken by value and emptied here, so the caller's frame is given up whether or not
    // its picture gets written over. When given, it must be a live frame: a moved-from one has no
    // Impl to read.
    std::unique_ptr<detail::Picture> old = reuse ? std::move(reuse->impl_->picture) : nullptr;
    auto frame = std::make_unique<VideoFrame::Impl>();
    frame->picture = impl_->maker->make(image, std::move(old));
    return VideoFrame(std::move(frame));
}

void VideoWriter::endSession(double seconds) { impl_->encoder->endSession(seconds); }
void VideoWriter::finish() { impl_->encoder->finish(); }

struct VideoReader::Impl {
    std::unique_ptr<detail::MovieDecoder> decoder;
};

VideoReader::VideoReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoReader::~VideoReader() = default;

std::unique_ptr<VideoReader> VideoReader::open(const std::filesystem::path& path) {
    checkRegularFile(path);
    auto impl = std::make_unique<Impl>();
    impl->decoder = detail::codecs(path.filename().string()).openVideoReader(path);
    return std::unique_ptr<VideoReader>(new VideoReader(std::move(impl)));
}

bool VideoReader::hasVideo() const { return impl_->decoder->hasVideo(); }
int VideoReader::width() const { return impl_->decoder->width(); }
int VideoReader::height() const { return impl_->decoder->height(); }
double VideoReader::duration() const { return impl_->decoder->duration(); }
std::optional<DisplayMatrix> VideoReader::displayMatrix() const { return impl_->decoder->displayMatrix(); }

std::optional<VideoFrame> VideoReader::next() {
    auto picture = impl_->decoder->next();
    // A null picture means the end of the movie. Turning it into nullopt here keeps the rule that
    // a frame given out has a picture behind it.
    if (!picture) return std::nullopt;
    auto frame = std::make_unique<VideoFrame::Impl>();
    frame->picture = std::move(picture);
    return VideoFrame(std::move(frame));
}

void VideoReader::seek(double seconds) { impl_->decoder->seek(seconds); }

}  // namespace vd::media
