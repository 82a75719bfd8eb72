/*
 * Checks the requested output format and the path, then has a decoder deliver one stream in that
 * format. The reader keeps its own copy of rate and channel count for its accessors, while the
 * position belongs to the decoder, so seek(), read() and position() all act on the same state.
 */
#include "platform/media/AudioStreamReader.hpp"

#include <stdexcept>

#include "platform/media/AudioFormat.hpp"
#include "platform/media/Codecs.hpp"

namespace vd::media {

struct AudioStreamReader::Impl {
    std::unique_ptr<detail::AudioStreamDecoder> decoder;
};

AudioStreamReader::AudioStreamReader(std::unique_ptr<Impl> impl, int sampleRate, int channels)
    : impl_(std::move(impl)), sampleRate_(sampleRate), channels_(channels) {}
AudioStreamReader::~AudioStreamReader() = default;

std::unique_ptr<AudioStreamReader> AudioStreamReader::open(const std::filesystem::path& path, int stream,
                                                           int sampleRate, int channels) {
    // Tested before the file is touched, so a bad format is reported even when the path is bad
    // too.
    if (!AudioFormat::isAudioSampleRate(sampleRate) || channels < 1 || channels > AudioFormat::maxChannels) {
        throw std::invalid_argument("AudioStreamReader: unsupported output format");
    }
    checkRegularFile(path);
    auto impl = std::make_unique<Impl>();
    impl->decoder = detail::codecs(path.filename().string()).openAudioStream(path, stream, sampleRate, channels);
    // The constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<AudioStreamReader>(new AudioStreamReader(std::move(impl), sampleRate, channels));
}

void AudioStreamReader::seek(std::int64_t frame) { impl_->decoder->seek(frame < 0 ? 0 : frame); }
std::size_t AudioStreamReader::read(float* out, std::size_t frames) { return impl_->decoder->read(out, frames); }
std::int64_t AudioStreamReader::position() const { return impl_->decoder->position(); }

}  // namespace vd::media
