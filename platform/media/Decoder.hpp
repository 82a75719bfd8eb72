#pragma once

// Internal to the media layer: the seam between AudioFile and the module
// that decodes files. FFmpeg's demuxers and decoders bring some hundred
// libraries with them (every codec it was built with), so they live in a
// shared module of their own, opened when the first file is, and processes
// that read no file never load them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/media/AudioFile.hpp"

namespace vd::media::detail {

// One open file; AudioFile's operations, as AudioFile documents them.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual const AudioFormat& processingFormat() const noexcept = 0;
    virtual std::int64_t length() const noexcept = 0;
    virtual std::int64_t framePosition() const noexcept = 0;
    virtual std::uint32_t read(PcmBuffer& buffer, std::uint32_t frames) = 0;
};

class Decoders {
public:
    virtual ~Decoders() = default;
    virtual std::unique_ptr<Decoder> open(const std::filesystem::path& path) = 0;
    virtual std::unique_ptr<Decoder> open(AudioFile::ByteSource read, const std::string& name) = 0;
};

// Bumped whenever these interfaces or the types they pass change shape.
constexpr int kDecodersInterfaceVersion = 1;
extern "C" using DecodersEntry = Decoders* (*)(int interfaceVersion);
constexpr const char* kDecodersEntryName = "vd_media_decoders";
constexpr const char* kDecodersModuleName = "libvd_media_ffmpeg.so";

}  // namespace vd::media::detail
