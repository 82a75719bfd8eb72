#include "platform/media/AudioFile.hpp"

#include <mutex>

#include "platform/media/Decoder.hpp"
#include "platform/sys/ProgramModule.hpp"

#ifndef VD_MEDIA_DECODERS_BUILD_PATH
#define VD_MEDIA_DECODERS_BUILD_PATH nullptr
#endif

namespace vd::media {
namespace {

detail::Decoders& decoders(const std::string& name) {
    static std::once_flag once;
    static detail::Decoders* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<detail::DecodersEntry>(vd::sys::openProgramModule(
            detail::kDecodersModuleName, VD_MEDIA_DECODERS_BUILD_PATH, detail::kDecodersEntryName, problem));
        if (entry) loaded = entry(detail::kDecodersInterfaceVersion);
        if (entry && !loaded) problem = std::string(detail::kDecodersModuleName) + " is not a decoder of this build";
    });
    if (!loaded) {
        throw MediaError(MediaError::Code::unsupportedFormat,
                         "The audio file “" + name + "” cannot be read: the audio decoders could not be loaded (" +
                             problem + ")");
    }
    return *loaded;
}

}  // namespace

struct AudioFile::Impl {
    std::unique_ptr<detail::Decoder> decoder;
};

AudioFile::AudioFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioFile::~AudioFile() = default;
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;

AudioFile AudioFile::openForReading(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    impl->decoder = decoders(path.filename().string()).open(path);
    return AudioFile(std::move(impl));
}

AudioFile AudioFile::openForReading(ByteSource read, const std::string& name) {
    auto impl = std::make_unique<Impl>();
    impl->decoder = decoders(name).open(std::move(read), name);
    return AudioFile(std::move(impl));
}

const AudioFormat& AudioFile::processingFormat() const noexcept { return impl_->decoder->processingFormat(); }

std::int64_t AudioFile::length() const noexcept { return impl_->decoder->length(); }

std::int64_t AudioFile::framePosition() const noexcept { return impl_->decoder->framePosition(); }

std::uint32_t AudioFile::read(PcmBuffer& buffer, std::uint32_t frames) { return impl_->decoder->read(buffer, frames); }

}  // namespace vd::media
