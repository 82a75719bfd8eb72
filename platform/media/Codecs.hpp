#pragma once

// Internal to the media layer: the seam between the public classes that
// read and write media files (AudioFile, AudioWriter, VideoWriter,
// VideoReader) and the module that does it with FFmpeg. FFmpeg's muxers,
// demuxers, encoders and decoders bring about a hundred libraries with
// them (every codec it was built with), so they live in a shared module of
// their own, opened when the first file is, and processes that touch no
// media file (the self-test, the tray) never load them. Resampling
// (FormatConverter) needs only libswresample and stays linked.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/AudioFile.hpp"
#include "platform/media/AudioStreamReader.hpp"
#include "platform/media/AudioWriter.hpp"
#include "platform/media/MediaProbe.hpp"
#include "platform/media/Tempo.hpp"
#include "platform/media/Video.hpp"

namespace vd::media::detail {

// Each interface does what its public class documents.

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual const AudioFormat& processingFormat() const noexcept = 0;
    virtual std::int64_t length() const noexcept = 0;
    virtual std::int64_t framePosition() const noexcept = 0;
    virtual std::uint32_t read(PcmBuffer& buffer, std::uint32_t frames) = 0;
};

class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    virtual void write(const float* interleaved, std::size_t frames) = 0;
    virtual void finish() = 0;
    virtual std::int64_t framesWritten() const = 0;
};

class Picture {
public:
    virtual ~Picture() = default;
    virtual double seconds() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual void drawBgra(std::uint8_t* out, int width, int height, int stride) const = 0;
};

// Converts BGRA images into pictures of one encoder's size and format; one
// thread at a time. REUSE, when given, is a picture it made earlier whose
// buffer may be written over.
class PictureMaker {
public:
    virtual ~PictureMaker() = default;
    virtual std::unique_ptr<Picture> make(const BgraImage& image, std::unique_ptr<Picture> reuse) = 0;
};

class MovieEncoder {
public:
    virtual ~MovieEncoder() = default;
    virtual std::unique_ptr<PictureMaker> pictureMaker() const = 0;
    virtual void startSession(double seconds) = 0;
    virtual void append(const BgraImage& image, double seconds) = 0;
    // `picture` comes from a MovieDecoder of the same module.
    virtual void append(const Picture& picture, double seconds) = 0;
    virtual void appendAudio(const float* interleaved, std::size_t frames) = 0;
    virtual void endSession(double seconds) = 0;
    virtual void finish() = 0;
    virtual std::int64_t framesAppended() const = 0;
};

class MovieDecoder {
public:
    virtual ~MovieDecoder() = default;
    virtual bool hasVideo() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual double duration() const = 0;
    virtual std::optional<DisplayMatrix> displayMatrix() const = 0;
    virtual std::unique_ptr<Picture> next() = 0;
    virtual void seek(double seconds) = 0;
};

class AudioStreamDecoder {
public:
    virtual ~AudioStreamDecoder() = default;
    virtual void seek(std::int64_t frame) = 0;
    virtual std::size_t read(float* out, std::size_t frames) = 0;
    virtual std::int64_t position() const = 0;
};

class TempoStage {
public:
    virtual ~TempoStage() = default;
    virtual void reset(double tempo) = 0;
    virtual void push(const float* interleaved, std::size_t frames) = 0;
    virtual std::size_t pull(float* interleaved, std::size_t frames) = 0;
};

class Codecs {
public:
    virtual ~Codecs() = default;
    virtual std::unique_ptr<Decoder> openAudioFile(const std::filesystem::path& path) = 0;
    virtual std::unique_ptr<Decoder> openAudioFile(AudioFile::ByteSource read, const std::string& name) = 0;
    virtual std::unique_ptr<AudioEncoder> createAudioWriter(const std::filesystem::path& path,
                                                            const AudioWriterSettings& settings,
                                                            const FileCreation& creation) = 0;
    virtual std::unique_ptr<MovieEncoder> createVideoWriter(const std::filesystem::path& path,
                                                            const VideoWriterSettings& settings,
                                                            const FileCreation& creation) = 0;
    virtual std::unique_ptr<MovieDecoder> openVideoReader(const std::filesystem::path& path) = 0;
    virtual MediaInfo probe(const std::filesystem::path& path) = 0;
    virtual std::unique_ptr<AudioStreamDecoder> openAudioStream(const std::filesystem::path& path, int stream,
                                                                int sampleRate, int channels) = 0;
    virtual std::unique_ptr<TempoStage> createTempo(int sampleRate, int channels, double tempo) = 0;
};

// The module's codecs, opened on the first call. Throws
// MediaError(unsupportedFormat) naming `subject` (the file at hand) when the
// module cannot be loaded.
Codecs& codecs(const std::string& subject);

// Bumped whenever these interfaces or the types they pass change shape.
constexpr int kCodecsInterfaceVersion = 5;
extern "C" using CodecsEntry = Codecs * (*)(int interfaceVersion);
constexpr const char* kCodecsEntryName = "vd_media_codecs";
constexpr const char* kCodecsModuleName = "libvd_media_ffmpeg.so";

}  // namespace vd::media::detail
