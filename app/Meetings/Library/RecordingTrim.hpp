#pragma once

// The kept range of a stored recording, in seconds from its start. Nothing
// is cut from the recording's files: the transcript, playback, the upload
// and the export each apply the range themselves.
//
// JSON (a record's "trim"): {"start": number, "end": number}, both
// required; other members are ignored.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Meetings/MeetingInterfaces.hpp"
#include "platform/json/JsonFwd.hpp"

namespace vd::app {

struct RecordingTrim {
    double start = 0;
    double end = 0;

    class TrimError : public std::runtime_error {
    public:
        enum class Code { invalidRange, unreadableAudio };
        explicit TrimError(Code code);
        Code code() const { return code_; }
        bool operator==(const TrimError& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    bool operator==(const RecordingTrim&) const = default;

    // Passes when both bounds and DURATION are finite, start ≥ 0,
    // end ≤ duration + 10 ms and at least 100 ms are kept; throws
    // TrimError(invalidRange) otherwise.
    void validate(double duration) const;

    // The segments wholly inside the range, unchanged, in order; none for a
    // bound that is not finite or out of reach of a millisecond count.
    std::vector<LiveSegment> kept(const std::vector<LiveSegment>& segments) const;
    // The kept segments numbered from 0, their times relative to the start.
    std::vector<LiveSegment> segments(const std::vector<LiveSegment>& segments) const;
    // What of each segment lies in the range, for showing a trimmed meeting:
    // every segment that overlaps the range (or lies wholly inside it, also
    // when it has no length), its times cut to the range and still counted
    // from the recording's start, in order and otherwise unchanged. A
    // segment that began before the kept start therefore starts there.
    std::vector<LiveSegment> clipped(const std::vector<LiveSegment>& segments) const;

    // How far through the kept range (or the whole DURATION without one)
    // TIME lies, within 0 … 1; 0 for an empty range and for any value that
    // is not finite.
    static double keptFraction(double time, const RecordingTrim* trim, double duration);

    // Copies the kept range of SOURCE into DESTINATION as 16-bit PCM at the
    // source's rate and channel count, 16,384 frames at a time. Throws
    // TrimError (invalidRange before anything is written; unreadableAudio)
    // or the media layer's error; DESTINATION is removed after a failure.
    // Blocking.
    void exportAudio(const std::filesystem::path& source, const std::filesystem::path& destination) const;
};
VD_JSON_RECORD(RecordingTrim);

}  // namespace vd::app
