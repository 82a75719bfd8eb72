/*
 * Re-encodes a clip frame by frame into a copy of the same picture size, then reopens that copy to
 * measure its length before deciding whether to offer it. The copy lives in a TemporaryFolder
 * whose destructor deletes it, so an exception, a cancellation or a refused copy cleans up without
 * further code. Only the last step of compact() calls keep(), and from then on the folder belongs
 * to the caller.
 */
#include "app/Meetings/Capture/VideoCompactor.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <system_error>

#include "app/Meetings/Capture/ScreenClip.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/media/Video.hpp"

namespace vd::app {

namespace fs = std::filesystem;
using vd::media::MediaError;

namespace {

// A folder that is deleted with everything in it unless it is kept.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const fs::path& beside) {
        // Named with this process, in the form the library's sweep of
        // interrupted writes knows: a compaction killed part-way leaves the
        // folder and its part of a copy, which nothing else would remove.
        std::string pattern = (beside / (".compacting.tmp-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkdtemp replaces the six X's inside the string's own buffer, so pattern holds the real
        // folder name once the call succeeds.
        if (!::mkdtemp(pattern.data())) {
            throw fs::filesystem_error("cannot create a folder for the compacted copy", beside,
                                       std::error_code(errno, std::generic_category()));
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        if (keep_) return;
        // The error_code overload reports instead of throwing: this destructor also runs while a
        // failure unwinds, and a second exception there would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const fs::path& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    fs::path path_;
    bool keep_ = false;
};

// The size of the file at PATH; 0 when it cannot be read.
std::int64_t sizeOrZero(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::string describeStep(VideoCompactor::Failure::Code code, const std::string& step) {
    switch (code) {
        case VideoCompactor::Failure::Code::writer: return "The compacted video could not be written (" + step + ").";
        case VideoCompactor::Failure::Code::noVideo: return "The movie has no video.";
        case VideoCompactor::Failure::Code::unreadable: return "The movie's frames cannot be read.";
    }
    return "The video could not be compacted.";
}

}  // namespace

// The base class is initialised first, so the message is built from step while it still holds its
// text; only then is it moved into step_.
VideoCompactor::Failure::Failure(Code code, std::string step)
    : std::runtime_error(describeStep(code, step)), code_(code), step_(std::move(step)) {}

// Both limits are strict. For a 600 s clip of 100 MB, a copy of 600.3 s and 85 MB is kept, one of
// 95 MB or of 600.5 s is not. A copy size of 0, which sizeOrZero() gives for an unreadable file,
// fails the test for at least one byte.
bool VideoCompactor::worthKeeping(double sourceSeconds, double copySeconds, std::int64_t sourceBytes,
                                  std::int64_t copyBytes) {
    return std::abs(copySeconds - sourceSeconds) < 0.5 && copyBytes >= 1 &&
           static_cast<double>(copyBytes) < 0.9 * static_cast<double>(sourceBytes);
}

std::optional<fs::path> VideoCompactor::compact(const fs::path& movie) {
    auto reader = vd::media::VideoReader::open(movie);
    if (!reader->hasVideo()) throw Failure(Failure::Code::noVideo);
    const int width = reader->width();
    const int height = reader->height();
    if (width < 1 || height < 1) throw Failure(Failure::Code::noVideo);
    const double duration = reader->duration();

    // A bare file name has an empty parent path, so the current folder stands in for it. The
    // writer is declared after this object and is therefore destroyed first, before the folder is
    // removed.
    TemporaryFolder folder(movie.parent_path().empty() ? fs::path(".") : movie.parent_path());
    const fs::path copy = folder.path() / movie.filename();

    vd::media::VideoWriterSettings settings;
    settings.width = width;
    settings.height = height;
    settings.bitRate = ScreenRecording::compactBitRate(width, height);
    settings.allowFrameReordering = true;
    settings.expectedFrameRate = 30;
    settings.keyFrameIntervalSeconds = 10;
    settings.realTime = false;
    settings.fragmented = false;
    settings.displayMatrix = reader->displayMatrix();
    std::unique_ptr<vd::media::VideoWriter> writer;
    try {
        writer = vd::media::VideoWriter::create(copy, settings, {.exclusive = true, .mode = 0600});
    } catch (const MediaError& e) {
        if (e.code() == MediaError::Code::unsupportedFormat)
            throw Failure(Failure::Code::writer, "can't add video input");
        if (e.code() == MediaError::Code::writeFailed) throw Failure(Failure::Code::writer, "can't start");
        throw;
    }

    // The first frame is read before the session starts because the session begins at that frame's
    // own time, which need not be zero.
    auto frame = reader->next();
    if (!frame) throw Failure(Failure::Code::unreadable);
    vd::exec::checkCurrent();
    writer->startSession(frame->seconds());
    double last = frame->seconds();
    while (frame) {
        last = frame->seconds();
        writer->append(*frame, last);
        frame = reader->next();
        vd::exec::checkCurrent();
    }
    // With a last frame at 12.4 s and a clip length of 12.5 s the session ends at 12.5, so the
    // final picture keeps its time on screen.
    writer->endSession(std::max(duration, last));
    writer->finish();
    writer.reset();

    const double copySeconds = vd::media::VideoReader::open(copy)->duration();
    if (!worthKeeping(duration, copySeconds, sizeOrZero(movie), sizeOrZero(copy))) {
        return std::nullopt;
    }
    folder.keep();
    return copy;
}

}  // namespace vd::app
