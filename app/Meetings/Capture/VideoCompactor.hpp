#pragma once

// Re-encodes a finished screen clip offline at half its recording bit rate,
// with frame reordering and long key-frame intervals, into a copy in a
// temporary folder of its own beside the clip; the copy is offered only
// when its length is within half a second of the clip's and its size
// under 90 % of it. The clip itself is never changed: the caller decides
// what to do with the copy (and deletes the folder).
//
// compact() blocks: run it on the shared executor. It stops with
// vd::exec::CancelledError when the calling thread's token is cancelled.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vd::app {

class VideoCompactor {
public:
    VideoCompactor() = delete;

    class Failure : public std::runtime_error {
    public:
        enum class Code {
            writer,      // the encoder side failed at step(): "can't add video input", "can't start", "append failed",
                         // "finish failed"
            noVideo,     // no video track, or one without a usable size
            unreadable,  // the frames cannot be read
        };
        Failure(Code code, std::string step = {});
        Code code() const { return code_; }
        const std::string& step() const { return step_; }

    private:
        Code code_;
        std::string step_;
    };

    // The copy (same file name, in a new folder beside MOVIE), or none when
    // it was not worth keeping (its folder is already gone). Throws Failure,
    // the media layer's or file system's own errors, or CancelledError; the
    // temporary folder never outlives a failure.
    static std::optional<std::filesystem::path> compact(const std::filesystem::path& movie);

    // Whether a copy of length COPY_SECONDS and COPY_BYTES replaces a clip
    // of SOURCE_SECONDS and SOURCE_BYTES.
    static bool worthKeeping(double sourceSeconds, double copySeconds, std::int64_t sourceBytes,
                             std::int64_t copyBytes);
};

}  // namespace vd::app
