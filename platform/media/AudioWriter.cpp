/*
 * Creates an encoder for a path and feeds it frames until finish() completes the file. The frame
 * count is the encoder's own; the settings are kept beside it.
 */
#include "platform/media/AudioWriter.hpp"

#include "platform/media/Codecs.hpp"

namespace vd::media {

struct AudioWriter::Impl {
    AudioWriterSettings settings;
    std::unique_ptr<detail::AudioEncoder> encoder;
};

AudioWriter::AudioWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Does not call finish() itself, so its errors reach only a caller who calls it.
AudioWriter::~AudioWriter() = default;

std::unique_ptr<AudioWriter> AudioWriter::create(const std::filesystem::path& path, const AudioWriterSettings& settings,
                                                 const FileCreation& creation) {
    auto impl = std::make_unique<Impl>();
    // A copy, so settings() stays valid after the caller's struct is gone.
    impl->settings = settings;
    impl->encoder = detail::codecs(path.filename().string()).createAudioWriter(path, settings, creation);
    return std::unique_ptr<AudioWriter>(new AudioWriter(std::move(impl)));
}

const AudioWriterSettings& AudioWriter::settings() const { return impl_->settings; }
std::int64_t AudioWriter::framesWritten() const { return impl_->encoder->framesWritten(); }
void AudioWriter::write(const float* interleaved, std::size_t frames) { impl_->encoder->write(interleaved, frames); }
void AudioWriter::finish() { impl_->encoder->finish(); }

}  // namespace vd::media
