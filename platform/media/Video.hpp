#pragma once

// Writing and reading video movies through FFmpeg: HEVC (libx265) in a
// QuickTime movie, or H.264 (libx264) in an MPEG-4 file with an optional
// AAC sound track, fed with 32-bit BGRA images of any size (scaled and
// converted with libswscale) or with frames decoded by VideoReader, on a
// timeline of seconds kept at 1/60000 s; and decoding a movie's first
// video stream frame by frame, from any point, into BGRA pictures of any
// size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/media/MediaError.hpp"
#include "platform/media/MediaWriter.hpp"

namespace vd::media {

// Pixels owned by the caller: blue, green, red, alpha bytes, STRIDE bytes a row.
struct BgraImage {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// A 3 × 3 display matrix (16.16 fixed point, the container's rotation of
// the picture), in the container's own layout.
using DisplayMatrix = std::array<std::int32_t, 9>;

// A decoded frame; move-only.
class VideoFrame {
public:
    VideoFrame(VideoFrame&&) noexcept;
    VideoFrame& operator=(VideoFrame&&) noexcept;
    ~VideoFrame();
    // Presentation time in seconds.
    double seconds() const;
    int width() const;
    int height() const;
    // Draws the picture scaled to WIDTH × HEIGHT as BGRA (opaque) into OUT,
    // STRIDE bytes a row. Throws MediaError(conversionFailed).
    void drawBgra(std::uint8_t* out, int width, int height, int stride) const;

private:
    friend class VideoReader;
    friend class VideoWriter;
    struct Impl;
    explicit VideoFrame(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct VideoWriterSettings {
    // HEVC in a QuickTime movie (compact, for capture), or H.264 in an
    // MPEG-4 file that every player opens (for export).
    enum class Codec { hevc, h264 };
    // A sound track beside the picture, fed with appendAudio (H.264 only).
    struct Sound {
        int sampleRate = 48000;
        int channels = 2;
        int bitRate = 128000;  // AAC, bits per second
    };

    Codec codec = Codec::hevc;
    std::optional<Sound> sound;
    int width = 0;  // even
    int height = 0;
    long long bitRate = 1000000;  // average, bits per second
    bool allowFrameReordering = false;
    double keyFrameIntervalSeconds = 2;  // at most this far apart
    int expectedFrameRate = 30;
    // Favour encoding speed (live capture) rather than quality (offline).
    bool realTime = true;
    // Encode on as many threads as the encoder likes (an export the user
    // waits for) rather than on a few: one for H.264, two for HEVC (capture
    // and background work).
    bool everyCore = false;
    // One movie fragment per key frame, so everything up to the last
    // fragment stays readable when the writer never finishes.
    bool fragmented = true;
    std::optional<DisplayMatrix> displayMatrix;

    static VideoWriterSettings defaults() { return VideoWriterSettings(); }
};

class VideoWriter {
public:
    // Turns BGRA images into pictures of one movie's size and pixel format,
    // to be appended with append(const VideoFrame&, …). Converting is a good
    // share of appending an image; a converter lets it run on another thread
    // than the encoder, beside it. Use it on one thread at a time; it may
    // outlive its writer.
    class Converter {
    public:
        ~Converter();
        Converter(const Converter&) = delete;
        Converter& operator=(const Converter&) = delete;
        // IMAGE (any size) as a picture of the movie's size and format.
        // REUSE, a picture this converter made before, is written over
        // unless the writer still holds it. Throws MediaError(writeFailed).
        VideoFrame convert(const BgraImage& image, std::optional<VideoFrame> reuse = std::nullopt);

    private:
        friend class VideoWriter;
        struct Impl;
        explicit Converter(std::unique_ptr<Impl> impl);
        std::unique_ptr<Impl> impl_;
    };

    // Throws MediaError: unsupportedFormat (no encoder for the codec, bad
    // size, sound with HEVC; no file is made), openFailed (the file cannot be created), writeFailed
    // (the header cannot be written).
    static std::unique_ptr<VideoWriter> create(const std::filesystem::path& path, const VideoWriterSettings& settings,
                                               const FileCreation& creation = FileCreation::defaults());
    // An unfinished movie is closed as it stands.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // The timeline starts at SECONDS: a frame appended at that time opens
    // the movie. Frames before it are not taken.
    void startSession(double seconds);
    // Appends a frame shown from SECONDS on; times must increase. Throws
    // MediaError(writeFailed).
    void append(const BgraImage& image, double seconds);
    void append(const VideoFrame& frame, double seconds);
    // A converter into this movie's pictures.
    std::unique_ptr<Converter> converter() const;
    // Appends FRAMES frames of sound (interleaved floats at the sound
    // track's rate and channel count) after those before; the track starts
    // with the session. Throws MediaError(writeFailed), also without a
    // sound track.
    void appendAudio(const float* interleaved, std::size_t frames);
    // The movie ends at SECONDS (the last frame lasts until then).
    void endSession(double seconds);
    // Encodes what is left, completes the movie and flushes it to disk.
    // Throws MediaError(writeFailed).
    void finish();

    std::int64_t framesAppended() const;

private:
    struct Impl;
    explicit VideoWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class VideoReader {
public:
    // Throws MediaError(openFailed) when the file is not a readable movie.
    static std::unique_ptr<VideoReader> open(const std::filesystem::path& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool hasVideo() const;
    // The first video stream's picture size.
    int width() const;
    int height() const;
    // The movie's length in seconds (0 when unknown).
    double duration() const;
    std::optional<DisplayMatrix> displayMatrix() const;

    // The next decoded frame in presentation order; none at the end.
    // Throws MediaError(readFailed).
    std::optional<VideoFrame> next();
    // Positions the reader so that next() gives the frame shown at SECONDS
    // (the last one starting at or before it; the first frame when SECONDS
    // comes before it), then the frames after it. Decodes from the key
    // frame before SECONDS. Throws MediaError(readFailed).
    void seek(double seconds);

private:
    struct Impl;
    explicit VideoReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vd::media
