/*
 * Opens audio from a path or a byte source and passes every later call to the decoder made at that
 * time. Position and length live in that decoder, not in AudioFile. Two helpers serve other
 * readers too: one refuses paths that are not regular files, the other limits how much output is
 * reserved up front.
 */
#include "platform/media/AudioFile.hpp"

#include <algorithm>
#include <cmath>

#include "platform/media/Codecs.hpp"

namespace vd::media {

struct AudioFile::Impl {
    std::unique_ptr<detail::Decoder> decoder;
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;
// A moved-from AudioFile has a null impl_, which the accessors dereference unchecked: only destroy
// it or assign to it.
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;

std::size_t outputFramesToReserve(std::int64_t claimedFrames, double fromRate, double toRate) {
    constexpr double kReservedSeconds = 600;
    // Written as a negated comparison so that a NaN rate is caught as well.
    if (!(fromRate > 0) || !(toRate > 0)) return 0;
    const double frames = std::ceil(toRate / fromRate * static_cast<double>(std::max<std::int64_t>(claimedFrames, 0)));
    // At 16000 Hz the cap is 16000 * 600 = 9,600,000 frames, whatever length is claimed; a
    // negative claim gives 0.
    return static_cast<std::size_t>(std::min(frames, toRate * kReservedSeconds));
}

void checkRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A failed status query passes too, leaving the open that follows to report it.
    if (error || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return;
    throw MediaError(MediaError::Code::openFailed,
                     "“" + path.filename().string() + "” could not be opened: it is not a regular file");
}

AudioFile AudioFile::openForReading(const std::filesystem::path& path) {
    checkRegularFile(path);
    auto impl = std::make_unique<Impl>();
    impl->decoder = detail::codecs(path.filename().string()).openAudioFile(path);
    return AudioFile(std::move(impl));
}

AudioFile AudioFile::openForReading(ByteSource read, const std::string& name) {
    auto impl = std::make_unique<Impl>();
    impl->decoder = detail::codecs(name).openAudioFile(std::move(read), name);
    return AudioFile(std::move(impl));
}

const AudioFormat& AudioFile::processingFormat() const noexcept { return impl_->decoder->processingFormat(); }

std::int64_t AudioFile::length() const noexcept { return impl_->decoder->length(); }

std::int64_t AudioFile::framePosition() const noexcept { return impl_->decoder->framePosition(); }

std::uint32_t AudioFile::read(PcmBuffer& buffer, std::uint32_t frames) { return impl_->decoder->read(buffer, frames); }

}  // namespace vd::media
