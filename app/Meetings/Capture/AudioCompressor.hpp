#pragma once

// Turns a finished WAV track into a much smaller mono AAC file (".m4a")
// beside it, and any readable audio back into a 16 kHz mono 16-bit WAV.
// Both go through one transcoding routine that writes a temporary
// ".partial" file and renames it over the destination only once everything
// succeeded: a crash or failure never leaves a half-written destination and
// never removes an old one before its replacement is complete.
//
// The operations block: run them on the shared executor, never on the UI
// thread. Different files may be transcoded at once; two calls must not
// target the same destination. They stop with vd::exec::CancelledError
// when the calling thread's cancellation token is cancelled.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vd::app {

class AudioCompressor {
public:
    AudioCompressor() = delete;

    // The kind of audio compressed.
    enum class Role {
        mix,    // a meeting's mixdown: the source's rate within 16–48 kHz, 64 kbit/s (32 at 16 kHz or less)
        track,  // one microphone or system track: 16 kHz, 32 kbit/s
    };

    class CompressionError : public std::runtime_error {
    public:
        enum class Code {
            encodeFailed,      // reading or writing failed once transcoding had begun
            unreadableSource,  // no readable audio, or reader or writer cannot be set up
        };
        CompressionError(Code code, const std::string& description);
        Code code() const { return code_; }
        // encodeFailed: the underlying error's description, or "unknown error".
        const std::string& description() const { return description_; }

    private:
        Code code_;
        std::string description_;
    };

    // Writes the source's name with the extension "m4a" beside it and
    // returns it; the source is left untouched, an existing file there is
    // replaced.
    static std::filesystem::path compress(const std::filesystem::path& source, Role role);

    // Writes DESTINATION as linear PCM, 16,000 Hz, one channel, 16 bits.
    static void decodeToWAV(const std::filesystem::path& source, const std::filesystem::path& destination);

    // The temporary file of a destination: meeting.m4a → meeting.partial.m4a.
    static std::filesystem::path partialPath(const std::filesystem::path& destination);
};

}  // namespace vd::app
